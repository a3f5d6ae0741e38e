/*
 * Tests the time side of revenue history. RevenueWindow takes an instant and works out, in UTC,
 * asOf floored to the whole second and the starts of its day, Monday-based week and month.
 * RevenuePeriodTotals::add puts an amount into each period whose range from its start to asOf
 * holds the instant. Both types, and RevenuePeriod's raw names, are checked for the JSON they
 * write and what they accept back.
 */
#include <gtest/gtest.h>

#include "base/DecodingError.h"
#include "revenue/RevenueJson.h"
#include "revenue/RevenuePeriod.h"
#include "revenue/RevenueTestSupport.h"
#include "support/TestSupport.h"

using namespace revenue_test;


// Every case expects asOf to drop the milliseconds, the day to start at midnight, the week on the
// Monday at or before it and the month on the 1st, all in UTC.
TEST(RevenueWindow, BoundariesInUTC) {
    struct Case {
        const char* at;
        const char* asOf;
        const char* day;
        const char* week;
        const char* month;
    } cases[] = {
        // A Wednesday: the week began on Monday in the previous month.
        {"2026-04-01T12:34:56.789", "2026-04-01T12:34:56.000", "2026-04-01T00:00:00.000", "2026-03-30T00:00:00.000",
         "2026-04-01T00:00:00.000"},
        {"2026-04-05T23:59:59.999", "2026-04-05T23:59:59.000", "2026-04-05T00:00:00.000", "2026-03-30T00:00:00.000",
         "2026-04-01T00:00:00.000"},
        // Monday midnight: asOf, day and week all the same instant.
        {"2026-04-06T00:00:00.000", "2026-04-06T00:00:00.000", "2026-04-06T00:00:00.000", "2026-04-06T00:00:00.000",
         "2026-04-01T00:00:00.000"},
        // A Thursday New Year: the week began in the previous year.
        {"2026-01-01T08:00:00.000", "2026-01-01T08:00:00.000", "2026-01-01T00:00:00.000", "2025-12-29T00:00:00.000",
         "2026-01-01T00:00:00.000"},
        {"2024-02-29T23:00:00.500", "2024-02-29T23:00:00.000", "2024-02-29T00:00:00.000", "2024-02-26T00:00:00.000",
         "2024-02-01T00:00:00.000"},
        // Before 1970 the second floors toward the earlier one.
        {"1969-12-31T23:59:59.250", "1969-12-31T23:59:59.000", "1969-12-31T00:00:00.000", "1969-12-29T00:00:00.000",
         "1969-12-01T00:00:00.000"},
    };
    for (const auto& c : cases) {
        // Each text is read as a UTC instant and utcText writes instants back with milliseconds,
        // so the comparison is exact to the millisecond.
        const RevenueWindow w(utc(c.at));
        EXPECT_EQ(utcText(w.asOf), QString::fromLatin1(c.asOf)) << c.at;
        EXPECT_EQ(utcText(w.dayStart), QString::fromLatin1(c.day)) << c.at;
        EXPECT_EQ(utcText(w.weekStart), QString::fromLatin1(c.week)) << c.at;
        EXPECT_EQ(utcText(w.monthStart), QString::fromLatin1(c.month)) << c.at;
    }
}

TEST(RevenueWindow, DayKeyIgnoresTheMachinesZone) {
    // The old TZ is kept and put back at the end; EXPECT_EQ does not abort, so the restore is
    // reached.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Pacific/Kiritimati"); // UTC+14: local dates run a day ahead
    struct Case {
        const char* at;
        const char* key;
    } cases[] = {
        {"2026-04-01T23:30:00.000", "2026-04-01"},
        {"2026-12-31T12:00:00.000", "2026-12-31"}, // ISO week 53: never a week-year
        {"2027-01-01T00:00:00.000", "2027-01-01"},
        {"1969-12-31T23:59:59.999", "1969-12-31"},
    };
    // 23:30 UTC on the 1st is already the 2nd in this zone, so a key of 2026-04-01 shows the day
    // is taken in UTC.
    for (const auto& c : cases) EXPECT_EQ(RevenueWindow::day(utc(c.at)), QString::fromLatin1(c.key)) << c.at;
    qputenv("TZ", zone);
}

TEST(RevenuePeriodTotals, AddCountsIntoThePeriodsThatHoldTheInstant) {
    // Window: asOf 12:34:56.000, day and month both start on 2026-04-01, and the week starts on
    // 2026-03-30.
    const RevenueWindow w(utc("2026-04-01T12:34:56.789"));
    struct Case {
        const char* at;
        const char* today;
        const char* week;
        const char* month;
        const char* allTime;
    } cases[] = {
        {"2026-03-31T10:00:00.000", "{}", "{USD 10.1}", "{}", "{USD 10.1}"},
        {"2026-04-01T00:00:00.000", "{USD 10.1}", "{USD 10.1}", "{USD 10.1}", "{USD 10.1}"},
        {"2026-04-01T12:34:56.000", "{USD 10.1}", "{USD 10.1}", "{USD 10.1}", "{USD 10.1}"}, // equal to asOf counts
        {"2026-04-01T12:34:56.500", "{}", "{}", "{}", "{}"}, // after the floored asOf
        {"2001-01-01T00:00:00.000", "{}", "{}", "{}", "{USD 10.1}"},
    };
    // Each case starts from zero() and adds 10.10 USD at one instant. The 31 March instant falls
    // after the week start but before the day and month starts, so only week and all time hold it;
    // 12:34:56.500 is past the floored asOf and counts nowhere, not even in all time.
    for (const auto& c : cases) {
        RevenuePeriodTotals t = RevenuePeriodTotals::zero();
        t.add(dec("10.10"), QStringLiteral("USD"), utc(c.at), w);
        EXPECT_EQ(show(t.today), QString::fromLatin1(c.today)) << c.at;
        EXPECT_EQ(show(t.week), QString::fromLatin1(c.week)) << c.at;
        EXPECT_EQ(show(t.month), QString::fromLatin1(c.month)) << c.at;
        EXPECT_EQ(show(t.allTime), QString::fromLatin1(c.allTime)) << c.at;
    }

    // Absent maps stay absent; currencies are taken as written; sums are exact.
    RevenuePeriodTotals none;
    // A default-constructed value has all four maps absent, and add() does not create them.
    none.add(1, QStringLiteral("USD"), w.asOf, w);
    EXPECT_EQ(none, RevenuePeriodTotals());
    // Today and month are absent, week and all time present: 10.10 + 0.20 sums exactly to 10.3,
    // and lower-case usd is a separate key worth 1.
    RevenuePeriodTotals some{std::nullopt, CurrencyAmounts(), std::nullopt, CurrencyAmounts()};
    some.add(dec("10.10"), QStringLiteral("USD"), w.asOf, w);
    some.add(dec("0.20"), QStringLiteral("USD"), w.asOf, w);
    some.add(1, QStringLiteral("usd"), w.asOf, w);
    EXPECT_EQ(show(some.today), QStringLiteral("absent"));
    EXPECT_EQ(show(some.week), QStringLiteral("{USD 10.3, usd 1}"));
    EXPECT_EQ(show(some[RevenuePeriod::allTime]), QStringLiteral("{USD 10.3, usd 1}"));
}

TEST(RevenuePeriodTotals, StoredForm) {
    // zero() writes four empty maps while a default value writes none; keys come out sorted.
    EXPECT_EQ(written(RevenuePeriodTotals::zero().toJSON()), R"({"allTime":{},"month":{},"today":{},"week":{}})");
    EXPECT_EQ(written(RevenuePeriodTotals().toJSON()), "{}");

    struct Case {
        const char* stored;
        const char* today;
        const char* allTime;
    } cases[] = {
        {R"({"allTime":null})", "absent", "absent"},
        {R"({"today":{"USD":10.30},"allTime":{"USD":12.345,"JPY":500},"year":{"USD":1}})", "{USD 10.3}",
         "{JPY 500, USD 12.345}"},
        {R"({"allTime":{"EUR":0.123456789012345678901234567}})", "absent", "{EUR 0.123456789012345678901234567}"},
    };
    // Each case must survive a write and a read back unchanged: a null map reads as absent, the
    // unknown key year is skipped, and a 27-digit fraction keeps every digit.
    for (const auto& c : cases) {
        const auto t = RevenuePeriodTotals::fromJSON(*RevenueJson::parse(c.stored));
        EXPECT_EQ(show(t.today), QString::fromLatin1(c.today)) << c.stored;
        EXPECT_EQ(show(t.allTime), QString::fromLatin1(c.allTime)) << c.stored;
        EXPECT_EQ(RevenuePeriodTotals::fromJSON(*RevenueJson::parse(written(t.toJSON()))), t) << c.stored;
    }
    // A string or null amount, a map given as an array, or a top level that is not an object is
    // refused with DecodingError.
    for (const char* bad : {R"({"today":{"USD":"10"}})", R"({"today":[1]})", R"({"week":{"USD":null}})", "[]"})
        EXPECT_THROW(RevenuePeriodTotals::fromJSON(*RevenueJson::parse(bad)), DecodingError) << bad;
}

TEST(RevenueWindow, StoredForm) {
    const RevenueWindow w(utc("2026-04-01T12:34:56.789"));
    // Instants are written as seconds since 2001. asOf minus dayStart is 45296 seconds, i.e.
    // 12:34:56. dayStart minus weekStart is 172800, the two days from Monday to Wednesday, and
    // monthStart equals dayStart because this is the 1st.
    EXPECT_EQ(written(w.toJSON()),
              R"({"asOf":796739696.0,"dayStart":796694400.0,"monthStart":796694400.0,"weekStart":796521600.0})");
    EXPECT_EQ(RevenueWindow::fromJSON(*RevenueJson::parse(written(w.toJSON()))), w);

    // Without "monthStart" it is worked out from asOf, which stays as read (not floored).
    const auto decoded =
        RevenueWindow::fromJSON(*RevenueJson::parse(R"({"asOf":796739696.75,"dayStart":1,"weekStart":2})"));
    // Read back, asOf keeps its .75, while the missing monthStart is derived from it and matches
    // the window built above.
    EXPECT_EQ(decoded.asOf, Instant::from2001(796739696.75));
    EXPECT_EQ(decoded.dayStart, Instant::from2001(1));
    EXPECT_EQ(decoded.weekStart, Instant::from2001(2));
    EXPECT_EQ(decoded.monthStart, w.monthStart);

    // weekStart and a numeric asOf are required, and asOf may not be left out even when monthStart
    // is given.
    for (const char* bad : {R"({"asOf":1,"dayStart":1})", R"({"asOf":"1","dayStart":1,"weekStart":1})",
                            R"({"dayStart":1,"weekStart":1,"monthStart":1})"})
        EXPECT_THROW(RevenueWindow::fromJSON(*RevenueJson::parse(bad)), DecodingError) << bad;
}

TEST(RevenuePeriod, RawValuesAndTitles) {
    QStringList seen;
    // allCases gives the four periods in order, and each raw value must read back to the same
    // period.
    for (RevenuePeriod p : RevenuePeriod::allCases()) {
        seen << p.rawValue() + QLatin1Char('=') + p.title();
        EXPECT_EQ(RevenuePeriod::fromRaw(p.rawValue()), p);
    }
    EXPECT_EQ(seen, QStringList({"today=Today", "week=This Week", "month=This Month", "allTime=All Time"}));
    // fromRaw matches exactly: a different case, an empty string or an unknown name gives no
    // period.
    for (const char* other : {"Today", "alltime", "", "year"}) EXPECT_FALSE(RevenuePeriod::fromRaw(QString::fromLatin1(other))) << other;
}
