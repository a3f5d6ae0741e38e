#pragma once

#include <QString>

// True for exactly three letters A-Z: the only codes handed to the currency
// formatter, which would otherwise keep the first three letters of a longer
// code ("USDT" as dollars).
bool isCurrencyCode(const QString& code);

// An amount as currency text for the user's locale, with the currency code
// upper-cased ("$9.99", "9,99 €", "¥500"). When no currency text can be made
// (a code that is not three letters, a locale the formatter refuses), the
// amount with two decimals, a space and the code: "9.99 EUR".
QString formatMoney(double amount, const QString& currency);

// The same in an explicit ICU locale ("en_US", "de_DE").
QString formatMoney(double amount, const QString& currency, const QString& locale);
