#pragma once

#include <QString>

// A provider's key as a person pastes or pipes it in. Keys are one line: space
// and line breaks around one are trimmed by the provider's own check, but a
// line break inside (line feed, carriage return, vertical tab, form feed,
// U+0085, U+2028, U+2029) is a copy that wrapped. No provider's key has one
// and no request header can carry one, so the Settings window's forms and the
// command line refuse it before anything is sent.
namespace KeyText {

bool breaksInside(const QString& key);

inline const QString lineBreakInside = QStringLiteral("That key has a line break inside. Copy it again as one line.");

} // namespace KeyText
