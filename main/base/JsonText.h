#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

// JSON text in and out. Everything that reads JSON from outside the process
// (event files, provider replies, stored documents) parses it here, so one
// bound on nesting holds everywhere: deeper text is refused before anything
// can recurse over it (copies, comparisons, writers and most readers recurse).
namespace JsonText {

// The deepest nesting of arrays and objects accepted ("[[1]]" nests 2 deep).
inline constexpr int kMaxDepth = 256;

// The most values (each scalar, array and object; a member's name is part of
// its value) a reply from outside may hold. A page of a hundred charges,
// invoices or orders holds some tens of thousands; a tree of values costs
// 50-100 bytes each, so 8 MiB of "{}," alone would cost hundreds of megabytes.
inline constexpr std::size_t kMaxReplyValues = 500000;

enum class Numbers {
    plain, // every fractional number as the nearest double
    exact, // a fractional number that no double carries digit for digit is kept as its exact digits
};

// One JSON value, or none with the reason: not JSON, something after the
// value, or nesting deeper than kMaxDepth. The reason quotes at most the
// start of the text the reader stopped at.
std::optional<nlohmann::json> parse(std::string_view text, QString* error = nullptr,
                                    Numbers numbers = Numbers::plain);
std::optional<nlohmann::json> parse(const QByteArray& bytes, QString* error = nullptr,
                                    Numbers numbers = Numbers::plain);

// parse() holding at most `maxValues` values: the reading stops at the first
// one past them and answers none, with *tooMany set (else cleared).
std::optional<nlohmann::json> parse(std::string_view text, std::size_t maxValues, bool* tooMany,
                                    QString* error = nullptr, Numbers numbers = Numbers::plain);
std::optional<nlohmann::json> parse(const QByteArray& bytes, std::size_t maxValues, bool* tooMany,
                                    QString* error = nullptr, Numbers numbers = Numbers::plain);

// Whether `text` begins an object or an array and stops before its end, as a
// transfer cut short does; false for whole values and for text that is not
// JSON before its end.
bool endsEarly(std::string_view text);
bool endsEarly(const QByteArray& bytes);

// Compact text (no blanks, no indentation), with exact numbers written as
// their digits. Throws nlohmann::json::exception for text that is not UTF-8
// and std::length_error for nesting deeper than kMaxDepth.
std::string write(const nlohmann::json& value);

// An exact decimal number held in a JSON value: nlohmann::json keeps every
// fractional number as a double, so digits a double cannot carry ride in a
// binary value of their own subtype, which JSON text never produces. Only
// write() prints it, as the number it is; dump() would print a byte list.
nlohmann::json exactNumber(const std::string& digits);
// The digits of an exact number; none for any other value.
std::optional<std::string> exactNumberText(const nlohmann::json& value);

} // namespace JsonText
