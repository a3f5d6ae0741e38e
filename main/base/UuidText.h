#pragma once

#include <QStringView>

// UUID texts as identifiers carry them: read strictly and never rewritten,
// so a text keeps the case it was written in wherever it is compared or hashed.
namespace UuidText {

// True only for the standard 36-character form: 8-4-4-4-12 hexadecimal digits
// in either case, separated by "-", with no braces, blanks or prefix.
bool isStandard(QStringView text);

} // namespace UuidText
