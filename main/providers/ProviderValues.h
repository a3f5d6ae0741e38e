#pragma once

#include <optional>
#include <utility>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// What the provider watchers read out of a reply. Replies come from outside:
// every value is checked for its type and range before it is used, and a value
// that fails reads as absent rather than as a guess.

// The text of `value` trimmed of spaces and tabs at both ends (line breaks
// stay), when something remains. A missing value, any other type (numbers,
// booleans, null, objects, arrays) and blank text read as absent.
std::optional<QString> nonEmpty(const nlohmann::json* value);

// The member `key` of `object` when `object` is a JSON object that has it;
// null otherwise, so lookups chain through replies of any shape.
const nlohmann::json* member(const nlohmann::json* object, const char* key);

// A whole number from min to max: a JSON integer, or a floating-point number
// with no fraction. Anything else (text, fractions, NaN, out of range) is absent.
std::optional<qint64> wholeNumber(const nlohmann::json* value, qint64 min, qint64 max);

// Outside text (a name, a title, a provider's message) as one plain line:
// control characters, bidirectional controls and line or paragraph separators
// become spaces, runs of white space one space, trimmed at both ends.
QString plainText(const QString& text);
// plainText cut to at most `limit` characters, ending in an ellipsis when cut.
QString plainLine(const QString& text, int limit);

// The present parts joined by " · " (the separator of every note's detail line).
QString joinPresent(const QList<std::optional<QString>>& parts);

// A whole double (the caller rounds or cuts it first) as a 64-bit integer;
// absent when it is not finite or lies outside the 64-bit range, so no
// conversion of an outside number is undefined.
std::optional<qint64> int64Of(double whole);

// An id from a reply that may become a settings value, an event id, a log
// text or a path segment: 1 to 255 ASCII letters, digits and "_" (the form
// Stripe's and Paddle's ids take).
bool isPlainID(const QString& id);

// A finite number: a JSON number, or text trimmed of blanks and tabs (line
// breaks stay and spoil it) that reads as one ("49.00" is 49). Anything else,
// and infinities or NaN however written, is absent.
std::optional<double> finiteNumber(const nlohmann::json* value);

// Lists of ids the watchers remember, oldest first.
namespace IDList {
// Appends an id the list lacks, then drops the oldest beyond `cap`.
void remember(QStringList& ids, const QString& id, qsizetype cap);
nlohmann::json toJson(const QStringList& ids);
// An array of strings; none for anything else.
std::optional<QStringList> fromJson(const nlohmann::json& v);
} // namespace IDList

// Money in a currency's smallest unit, as the providers send it.
namespace MoneyScale {

// Lower-case codes of the currencies without minor units, and with three decimals.
const QSet<QString>& zeroDecimal();
const QSet<QString>& threeDecimal();

// The largest amount in minor units taken from a reply: far above any real
// payment and still exact as a double.
inline constexpr qint64 kLargestMinorAmount = 1'000'000'000'000'000;

// An amount in minor units: a JSON number or a text that reads as one, whole,
// from 0 to kLargestMinorAmount.
std::optional<qint64> minorUnits(const nlohmann::json* amount);

// The amount in major units and the upper-cased currency code (1999 "usd" is
// 19.99 "USD", 500 "jpy" 500 "JPY", 12345 "kwd" 12.345 "KWD"). Absent when the
// amount is not minorUnits() or the currency is not text of three letters.
std::optional<std::pair<double, QString>> majorUnits(const nlohmann::json* amount, const nlohmann::json* currency);

// `minor` units in major units of `currency` (any letter case): 500 "JPY" is
// 500, 1999 "usd" 19.99, 12345 "KWD" 12.345. Absent when the currency is absent
// or empty.
std::optional<double> major(qint64 minor, const std::optional<QString>& currency);

// majorUnits() as money text for the user's locale.
std::optional<QString> amountText(const nlohmann::json* amount, const nlohmann::json* currency);

} // namespace MoneyScale
