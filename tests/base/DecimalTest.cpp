/*
 * Checks a decimal number type through its public surface: strict text parsing and canonical
 * printing, arithmetic that keeps 38 significant digits and rounds the 39th half away from zero,
 * ordering with NaN lowest, conversion from doubles, and JSON reading and writing. Overflow,
 * division by zero and NaN operands yield NaN, while values far too small to hold collapse to zero
 * instead. The JSON cases also pass through JsonText in its exact-number mode, so a value with
 * more digits than a double holds is written and read back unchanged.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/Decimal.h"
#include "base/JsonText.h"

namespace {
// Parses text the test expects to be valid; a failed parse records a failure naming the text and
// yields NaN, so the test carries on instead of aborting.
Decimal dec(const char* text) {
    auto d = Decimal::parse(std::string_view(text));
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(Decimal::nan());
}
// Thirty-eight nines times ten to the 127th, used as the top of the range: it parses to a number,
// yet doubling it or scaling it by ten must give NaN.
const std::string kMax = std::string(38, '9') + "e127";
} // namespace

TEST(Decimal, SumsOfTenthsAreExact) {
    // The doubles 0.1 and 0.2 do not sum to the double 0.3, but fromDouble reads each through its
    // shortest text, so the decimal sum is exactly 0.3.
    EXPECT_EQ(Decimal::fromDouble(0.1) + Decimal::fromDouble(0.2), Decimal::fromDouble(0.3));
    EXPECT_EQ(dec("0.1") + dec("0.2"), dec("0.3"));
    EXPECT_EQ((Decimal::fromDouble(0.1) + Decimal::fromDouble(0.2)).toStdString(), "0.3");
    // A default-constructed Decimal is zero, so ten additions of 0.1 must reach exactly 1 with no
    // drift.
    Decimal total;
    for (int i = 0; i < 10; ++i) total += dec("0.1");
    EXPECT_EQ(total, Decimal(1));
}

TEST(Decimal, EqualValuesAreEqualWhateverTheirDigits) {
    // Equality compares values, not spellings: trailing zeros and exponent form are ignored, and
    // negative zero equals zero and prints as 0.
    EXPECT_EQ(dec("100.5"), dec("100.50"));
    EXPECT_EQ(dec("100.50").toStdString(), "100.5");
    EXPECT_EQ(dec("1200"), dec("1.2e3"));
    EXPECT_EQ(dec("-0"), Decimal());
    EXPECT_EQ((Decimal(-1) * Decimal()).toStdString(), "0");
    EXPECT_NE(dec("100.49"), dec("100.5"));
}

TEST(Decimal, OrdersNumbersWithNaNBelowAll) {
    std::vector<Decimal> values = {dec("1"), dec("-2.5"), Decimal::nan(), dec("0.05"), dec("-0.5"), Decimal(), dec("1e3")};
    // std::sort needs a strict weak order; here NaN sorts below every number and compares equal to
    // itself, unlike a double NaN.
    std::sort(values.begin(), values.end());
    std::vector<std::string> texts;
    for (const auto& v : values) texts.push_back(v.toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"NaN", "-2.5", "-0.5", "0", "0.05", "1", "1000"}));
    EXPECT_EQ(Decimal::nan(), Decimal::nan());
    // The second value differs from 0.1 only in its 38th significant digit, which must still count
    // in ordering.
    EXPECT_LT(dec("0.1"), dec("0.10000000000000000000000000000000000001"));
}

TEST(Decimal, ArithmeticTable) {
    struct Case {
        const char* a;
        char op;
        const char* b;
        const char* result;
    } cases[] = {
        {"19.99", '*', "3", "59.97"},
        {"-2.5", '*', "-4", "10"},
        {"1999", '/', "100", "19.99"},
        {"12345", '/', "1000", "12.345"},
        {"10", '/', "4", "2.5"},
        {"1", '/', "3", "0.33333333333333333333333333333333333333"},
        {"2", '/', "3", "0.66666666666666666666666666666666666667"},
        {"-1", '/', "7", "-0.14285714285714285714285714285714285714"},
        {"100", '/', "3", "33.333333333333333333333333333333333333"},
        {"5", '-', "7.25", "-2.25"},
        {"0.1", '-', "0.1", "0"},
        {"0.25", '+', "0.75", "1"},
        {"-19.99", '+', "5", "-14.99"},
        {"-0.5", '-', "-0.5", "0"},
        // 38 digits stay exact; a 39th is rounded away (half away from zero).
        {"12345678901234567890123456789012345678", '+', "0", "12345678901234567890123456789012345678"},
        {"99999999999999999999999999999999999999", '+', "1", "100000000000000000000000000000000000000"},
        {"1e37", '+', "0.5", "10000000000000000000000000000000000001"},
        {"1e37", '+', "0.4", "10000000000000000000000000000000000000"},
        {"-1e37", '-', "0.5", "-10000000000000000000000000000000000001"},
    };
    for (const auto& c : cases) {
        const Decimal a = dec(c.a), b = dec(c.b);
        // Any op other than '+', '-' or '*' falls through to division; for example 2/3 ends in 7
        // because its 39th digit, a 6, rounds the 38th up.
        const Decimal r = c.op == '+' ? a + b : c.op == '-' ? a - b : c.op == '*' ? a * b : a / b;
        EXPECT_EQ(r.toStdString(), c.result) << c.a << ' ' << c.op << ' ' << c.b;
    }
    // 1e-128 lies far below the 38th significant digit of 1e127, so the sum rounds back to 1e127.
    EXPECT_EQ(dec("1e127") + dec("1e-128"), dec("1e127"));
}

TEST(Decimal, OverflowAndDivisionByZeroAreNaN) {
    const Decimal max = dec(kMax.c_str());
    EXPECT_FALSE(max.isNaN());
    EXPECT_TRUE((max + max).isNaN());
    EXPECT_TRUE((max * Decimal(10)).isNaN());
    EXPECT_TRUE((dec("1e100") * dec("1e100")).isNaN());
    // NaN beats every other rule: it survives even a multiplication by zero.
    EXPECT_TRUE((Decimal(1) / Decimal()).isNaN());
    EXPECT_TRUE((Decimal::nan() + Decimal(1)).isNaN());
    EXPECT_TRUE((Decimal::nan() * Decimal()).isNaN());
    // 1e165 overflows while 1e164 does not, so the limit is not just the exponent.
    EXPECT_TRUE(dec("1e165").isNaN());
    // Still in range: the coefficient takes up what the exponent cannot.
    EXPECT_EQ(dec("1e164").toStdString(), "1" + std::string(164, '0'));
    // Far below the smallest step a value becomes zero, not NaN.
    EXPECT_TRUE(dec("1e-200").isZero());
    EXPECT_TRUE((dec("1e-100") * dec("1e-100")).isZero());
}

TEST(Decimal, TextRoundTrip) {
    for (const char* text : {"0", "-2.5", "0.001", "1200", "NaN", "19.99", "-0.00000000000000000000000000000000000001",
                             "12345678901234567890.123456789012345678", "99999999999999999999999999999999999999"}) {
        // Each text is already canonical, so printing the parsed value must reproduce it exactly,
        // and toString must parse back to the same value.
        const auto d = Decimal::parse(std::string_view(text));
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(d->toStdString(), text);
        EXPECT_EQ(Decimal::parse(d->toString()), d) << text;
    }
    // A plus sign, an upper-case E, leading zeros and trailing zeros are accepted but normalized
    // away: 00012.500e-1 is 12.5 scaled by 0.1, printed as 1.25.
    EXPECT_EQ(dec("+3E+2").toStdString(), "300");
    EXPECT_EQ(dec("00012.500e-1").toStdString(), "1.25");
}

TEST(Decimal, RefusesMalformedText) {
    // Parsing is strict: no surrounding spaces, no point without digits on both sides, no grouping
    // commas, no lower-case nan or Infinity, no hex and no non-ASCII digits.
    for (const char* text : {"", " 1", "1 ", "1.", ".5", "1,000", "abc", "1e", "1e+", "--1", "+-1", "nan", "Infinity",
                             "0x10", "1.2.3", "1e5.5", "١٢"})
        EXPECT_FALSE(Decimal::parse(std::string_view(text))) << text;
}

TEST(Decimal, DoublesComeInThroughTheirShortestText) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.1, "0.1"}, {19.99, "19.99"}, {-2.5, "-2.5"}, {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
                 {100.0, "100"}, {-0.0, "0"}};
    for (const auto& c : cases) {
        const Decimal d = Decimal::fromDouble(c.value);
        EXPECT_EQ(d.toStdString(), c.text) << c.value;
        EXPECT_EQ(d.toDouble(), c.value);
    }
    // Below the smallest exponent a double's value is out of reach and reads as zero.
    EXPECT_TRUE(Decimal::fromDouble(5e-324).isZero());
    // Infinities and double NaN have no decimal value and become NaN.
    EXPECT_TRUE(Decimal::fromDouble(std::numeric_limits<double>::infinity()).isNaN());
    EXPECT_TRUE(Decimal::fromDouble(std::numeric_limits<double>::quiet_NaN()).isNaN());
}

// Amounts no double can hold (a division carried to 38 digits, a 16-digit
// amount) are written with their exact digits and read back unchanged.
TEST(Decimal, JSONCarriesTheExactDigitsOfEveryValue) {
    struct Case {
        Decimal value;
        const char* text;
    } cases[] = {
        {Decimal(100) / Decimal(12), "8.3333333333333333333333333333333333333"},
        {dec("90071992547409.93"), "90071992547409.93"},
        {dec("-0.30000000000000000000001"), "-0.30000000000000000000001"},
        {dec("19.99"), "19.99"},
        {dec("1e30"), "1e+30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // JsonText::write must put the exact digits in the text, and an exact-mode parse must
        // return them, although a double could not hold 8.333... to 38 digits; 1e30 comes out in
        // exponent form.
        const std::string written = JsonText::write(nlohmann::json{{"amount", c.value.toJSON()}});
        EXPECT_EQ(written, std::string("{\"amount\":") + c.text + "}");
        const auto read = JsonText::parse(written, nullptr, JsonText::Numbers::exact);
        ASSERT_TRUE(read);
        EXPECT_EQ(Decimal::fromJSON(read->at("amount")), c.value);
    }
}

TEST(Decimal, JSONRoundTrip) {
    const std::vector<Decimal> values = {dec("0.1"),
                                         dec("19.99"),
                                         dec("-2.5"),
                                         dec("0.0000001"),
                                         dec("12345678901234"),
                                         Decimal(std::numeric_limits<std::int64_t>::min()),
                                         Decimal(std::numeric_limits<std::uint64_t>::max()),
                                         dec("123456789012.345")};
    // These go through the library's own dump and parse without exact mode; the 64-bit integer
    // extremes survive because the library reads integer text as integers.
    for (const Decimal& d : values) {
        const std::string text = nlohmann::json{{"amount", d.toJSON()}}.dump();
        const auto back = Decimal::fromJSON(nlohmann::json::parse(text).at("amount"));
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, d) << text;
    }
    EXPECT_EQ(nlohmann::json(dec("0.1").toJSON()).dump(), "0.1");
    EXPECT_EQ(nlohmann::json(dec("1e3").toJSON()).dump(), "1000");
    // fromJSON keeps the digits as given rather than shortening them to 0.3.
    EXPECT_EQ(Decimal::fromJSON(nlohmann::json::parse("0.30000000000000004"))->toStdString(), "0.30000000000000004");
    // NaN is written as null, but null, strings and booleans are all refused on reading, so NaN
    // does not round-trip.
    EXPECT_TRUE(Decimal::nan().toJSON().is_null());
    EXPECT_FALSE(Decimal::fromJSON(nlohmann::json("1")));
    EXPECT_FALSE(Decimal::fromJSON(nlohmann::json(true)));
    EXPECT_FALSE(Decimal::fromJSON(nlohmann::json()));
}
