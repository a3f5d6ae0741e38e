#pragma once

#include <optional>

#include <QString>

// A provider's key as a person pastes or pipes it in. Keys are one line of
// printable characters. White space and line breaks around one are trimmed by
// the provider's own check; inside it, a line break (line feed, carriage
// return, vertical tab, form feed, U+0085, U+2028, U+2029) is a copy that
// wrapped, and a tab, NUL or other control character (U+0000 to U+001F,
// U+007F to U+009F) a copy that took more than the key. No provider's key has
// one and no request header can carry one, so the Settings window's forms and
// the command line refuse it before anything is sent.
namespace KeyText {

inline const QString lineBreakInside = QStringLiteral("That key has a line break inside. Copy it again as one line.");
inline const QString controlInside =
    QStringLiteral("That key has a tab or another control character inside. Copy it again.");

// The sentence that refuses `key`, or nothing when it may be sent.
std::optional<QString> refusal(const QString& key);

} // namespace KeyText
