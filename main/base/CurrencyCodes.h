#pragma once

#include <QString>

// Currency codes as outside data carries them.
namespace CurrencyCodes {

// True when `code` is exactly three letters "A" to "Z" and names a currency
// in ICU's list of ISO 4217 codes (current and historic). Lower case, two or
// four letters, or a well-formed code no currency has ("ABC") are refused.
bool isISOCode(const QString& code);

} // namespace CurrencyCodes
