// The shop rules' readers and memory: wrong types and numbers out of range read
// as nothing, never as a guess.
#include <cmath>

#include <gtest/gtest.h>

#include "providers/shops/ShopSales.h"

using json = nlohmann::json;

namespace {
// A discarded value stands for a field that is absent altogether, as distinct from a JSON null.
const json kAbsent = json::value_t::discarded;
// Turns the absent marker into a null pointer, the form in which the readers take a missing field.
const json* valueOf(const json& v) { return v.is_discarded() ? nullptr : &v; }
} // namespace

// integer reads 0 for anything it cannot read.
TEST(ShopValuesTest, IntegerTable) {
    struct Case {
        const char* what;
        json value;
        qint64 expected;
    };
    // Numbers are cut toward zero (12.9 gives 12), but decimal text is rounded half away from zero
    // ("19.5" gives 20, "-12.5" gives -13). Anything outside the signed 64-bit range reads as 0
    // rather than being clamped. That covers the unsigned maximum, 1e19, and a 20-digit text that
    // overflows and is then read as a float. Non-finite text, booleans, objects and arrays read as
    // 0 too.
    const Case cases[] = {
        {"absent", kAbsent, 0},
        {"null", nullptr, 0},
        {"integer", 1999, 1999},
        {"negative integer", -42, -42},
        {"fraction cut toward zero", 12.9, 12},
        {"negative fraction cut toward zero", -12.9, -12},
        {"integer text", "1999", 1999},
        {"plus sign", "+7", 7},
        {"decimal text rounds up", "19.5", 20},
        {"half away from zero", "-12.5", -13},
        {"letters", "abc", 0},
        {"empty text", "", 0},
        {"boolean", true, 0},
        {"object", json::object(), 0},
        {"array", json::array({5}), 0},
        {"largest 64-bit", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
        {"unsigned beyond 64-bit", std::numeric_limits<std::uint64_t>::max(), 0},
        {"float beyond 64-bit", 1e19, 0},
        {"integer text beyond 64-bit, read as a float beyond", "99999999999999999999", 0},
        {"text 1e400", "1e400", 0},
        {"text inf", "inf", 0},
        {"text nan", "nan", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The value is passed by pointer, null when absent.
        EXPECT_EQ(ShopSales::integer(valueOf(c.value)), c.expected);
    }
}

// decimal returns no value rather than a guess.
TEST(ShopValuesTest, DecimalTable) {
    struct Case {
        const char* what;
        json value;
        std::optional<double> expected;
    };
    // Blanks and tabs around the text are trimmed but a line break is not, so "12.5\n" is refused.
    // Overflowing or non-finite text, booleans and objects give nothing.
    const Case cases[] = {
        {"absent", kAbsent, {}},
        {"null", nullptr, {}},
        {"money text", "49.00", 49.0},
        {"blanks and tabs around", " \t12.5\t ", 12.5},
        {"a line break spoils it", "12.5\n", {}},
        {"number", 3.25, 3.25},
        {"integer", 7, 7.0},
        {"letters", "forty", {}},
        {"boolean", false, {}},
        {"object", json{{"amount", "1"}}, {}},
        {"overflowing text", "1e400", {}},
        {"infinity text", "inf", {}},
        {"nan text", "nan", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares the optionals exactly, emptiness included.
        EXPECT_EQ(ShopSales::decimal(valueOf(c.value)), c.expected);
    }
}

// text trims all surrounding whitespace, line breaks included, unlike decimal. A string that is
// blank after trimming gives nothing, and non-strings are never converted.
TEST(ShopValuesTest, TextTable) {
    struct Case {
        const char* what;
        json value;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"absent", kAbsent, {}},
        {"null", nullptr, {}},
        {"name with blanks and line breaks", " \n Ada Lovelace \t", QStringLiteral("Ada Lovelace")},
        {"blanks only", "   ", {}},
        {"number", 5, {}},
        {"boolean", true, {}},
        {"array", json::array({"a"}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ShopSales::text(valueOf(c.value)), c.expected);
    }
}

// instant reads RFC 3339 text that carries a zone; a plain number of seconds is refused.
TEST(ShopValuesTest, InstantTable) {
    const double march1 = 1772359200; // 2026-03-01T10:00:00Z
    struct Case {
        const char* what;
        json value;
        std::optional<double> expected;
    };
    // Fractions are dropped downward, so .999 stays in the same second. Offsets are applied: 11:30
    // at +01:30 is the same instant as 10:00 in UTC. A time with no zone, a bare date or an
    // out-of-range month gives nothing.
    const Case cases[] = {
        {"absent", kAbsent, {}},
        {"whole seconds", "2026-03-01T10:00:00Z", march1},
        {"microseconds dropped", "2026-03-01T10:00:00.123456Z", march1},
        {"fraction just below the next second dropped", "2026-03-01T10:00:00.999Z", march1},
        {"offset", "2026-03-01T11:30:00+01:30", march1},
        {"fraction and offset", "2026-03-01T11:30:00.5+01:30", march1},
        {"no zone", "2026-03-01T10:00:00", {}},
        {"date only", "2026-03-01", {}},
        {"out-of-range month", "2026-13-01T10:00:00Z", {}},
        {"seconds number", 1772359200, {}},
        {"null", nullptr, {}},
        {"garbage", "yesterday", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto at = ShopSales::instant(valueOf(c.value));
        // Presence is checked first, so dereferencing the expectation below is valid.
        ASSERT_EQ(at.has_value(), c.expected.has_value());
        if (at) {
            EXPECT_EQ(at->unix(), *c.expected);
        }
    }
}

// A strict ordering, so equal times compare false. A time that is unreadable or missing sorts
// before any readable one.
TEST(ShopValuesTest, CreatedAscendingPutsUnreadableTimesFirst) {
    const json early = {{"created_at", "2026-03-01T10:00:00Z"}};
    const json late = {{"created_at", "2026-03-01T10:00:01Z"}};
    const json unreadable = {{"created_at", 5}};
    EXPECT_TRUE(ShopSales::createdAscending(early, late));
    EXPECT_FALSE(ShopSales::createdAscending(late, early));
    EXPECT_FALSE(ShopSales::createdAscending(early, early));
    EXPECT_TRUE(ShopSales::createdAscending(unreadable, early));
    EXPECT_TRUE(ShopSales::createdAscending(json::object(), early));
}

// remember keeps a list capped at ShopMemory::cap.
TEST(ShopValuesTest, RememberKeepsTheNewestFiveHundred) {
    QStringList full;
    for (int i = 0; i < ShopMemory::cap; ++i) full << QString::number(i);
    QStringList list = full;
    // An id already present leaves the list exactly as it was, neither moved nor duplicated.
    ShopSales::remember(list, QStringLiteral("250"));
    EXPECT_EQ(list, full);
    // A new id on a full list drops the oldest entry at the front ("0") and goes on the back.
    ShopSales::remember(list, QStringLiteral("new"));
    ASSERT_EQ(list.size(), ShopMemory::cap);
    EXPECT_EQ(list.front(), QStringLiteral("1"));
    EXPECT_EQ(list.back(), QStringLiteral("new"));
}

// fromJson gives an empty optional for any stored form of the wrong shape.
TEST(ShopValuesTest, MemoryRoundTripsAndRefusesWrongShapes) {
    ShopMemory m;
    m.seen = {QStringLiteral("a"), QStringLiteral("b#missed")};
    m.refunded = {{QStringLiteral("a"), 2500}};
    m.refundState = {{QStringLiteral("pay_1"), QStringLiteral("partial")}};
    m.subscriptions = {QStringLiteral("sub_1")};
    // Both a filled memory and an empty one must come back equal.
    EXPECT_EQ(ShopMemory::fromJson(m.toJson()), m);
    EXPECT_EQ(ShopMemory::fromJson(ShopMemory().toJson()), ShopMemory());

    struct Case {
        const char* what;
        const char* key;
        json value;
    };
    // Refunded values must be non-negative whole numbers below a bound that 1e18 exceeds. Text,
    // negatives and fractions are refused.
    const Case spoiled[] = {
        {"seen not an array", "seen", "a"},
        {"seen holds a number", "seen", json::array({1})},
        {"refunded holds text", "refunded", json{{"a", "2500"}}},
        {"refunded negative", "refunded", json{{"a", -1}}},
        {"refunded beyond any payment", "refunded", json{{"a", 1e18}}},
        {"refunded fraction", "refunded", json{{"a", 1.5}}},
        {"refundState holds a number", "refundState", json{{"a", 1}}},
        {"subscriptions an object", "subscriptions", json::object()},
    };
    for (const Case& c : spoiled) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy of the good form, so only one key is spoiled at a
        // time.
        json stored = m.toJson();
        stored[c.key] = c.value;
        EXPECT_FALSE(ShopMemory::fromJson(stored));
        // Removing the key is refused as well: every key is required, even one with nothing in it.
        stored.erase(c.key);
        EXPECT_FALSE(ShopMemory::fromJson(stored));
    }
    // A top-level array is not a memory at all.
    EXPECT_FALSE(ShopMemory::fromJson(json::array()));
}
