#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace Utf8Text {

// The bytes as UTF-8 text, or nothing when any sequence is not UTF-8 (a cut
// sequence at the end, an overlong form, a surrogate, Latin-1 bytes). Files and
// replies that must be UTF-8 go through here rather than Qt's lenient decoding,
// which would turn bad bytes into U+FFFD and carry on.
std::optional<QString> strict(const QByteArray& bytes);

} // namespace Utf8Text
