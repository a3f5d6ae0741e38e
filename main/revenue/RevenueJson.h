#pragma once

#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include "base/Decimal.h"
#include "base/Instant.h"

// The JSON text of the revenue caches and scopes, with money kept exact.
//
// A JSON number with a fraction or an exponent would pass through a double in
// the usual reader and writer, and 0.1 + 0.2 style digits would creep into
// stored amounts. Here such a number is kept in the tree as its own text (a
// tagged byte string no other value uses) from the moment it is read until it
// is written again, and amounts go in and out through Decimal's exact text.
namespace RevenueJson {

using json = nlohmann::json;

// Parses UTF-8 JSON text; every number that is not a plain integer keeps its
// exact text. None, with the reason in `error`, when the text is not JSON or
// nests deeper than JsonText::kMaxDepth.
std::optional<json> parse(const QByteArray& bytes, QString* error = nullptr);

// A value that has no JSON form (a NaN amount): the record holding it cannot
// be stored, and whatever was stored before stays.
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A JSON number written with exactly the digits of `amount` ("10.3",
// "12.345"). Throws EncodingError for NaN.
json number(const Decimal& amount);
// The exact amount of a JSON number (integer or kept text); none for anything else.
std::optional<Decimal> decimal(const json& value);

// Instants are JSON numbers of seconds since 2001-01-01 00:00:00 UTC.
json instant(Instant at);
// None unless the value is a finite JSON number.
std::optional<Instant> toInstant(const json& value);

// Compact JSON text: no blanks, object members in key order, strings with the
// standard escapes, "/" written "\/", characters outside ASCII as raw UTF-8,
// kept numbers exactly as written. None when the tree holds something that
// has no JSON text (a NaN or infinite double, a byte string of another kind).
std::optional<QByteArray> write(const json& value);

// Reading stored records; each failure throws DecodingError naming `key`.
// A member that is missing or null is absent.
const json* member(const json& object, const char* key);
const json& requiredMember(const json& object, const char* key);
void requireObject(const json& value, const char* what);
QString text(const json& value, const char* key);
Instant instantValue(const json& value, const char* key);
Decimal amountValue(const json& value, const char* key);

} // namespace RevenueJson
