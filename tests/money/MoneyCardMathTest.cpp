/*
 * Tests the pure MoneyCardMath helpers that turn stored money history and ledger sales into chart
 * points, along with the change percentages, texts and currency picks derived from those points,
 * and StripeHistorySeries::build. The helpers in the anonymous namespace build fixtures: `noon`
 * and `point` make day instants through MoneyCardMath::date itself, so expected values share its
 * convention for where a day sits. Most tests run a table of cases through one function and tag
 * each failure with the case's name or input. Wherever the code under test needs the current time
 * it receives a fixed `now`, so results do not depend on the wall clock.
 */
#include <gtest/gtest.h>

#include "ledger/SaleLedger.h"
#include "money/MoneyCardMath.h"
#include "money/MoneyTestSupport.h"
#include "support/TestSupport.h"

using namespace money_test;
using Kind = MoneyHistory::Kind;

namespace {

// Parses a full RFC 3339 timestamp; every literal passed here in this file is a well-formed UTC
// time.
Instant at(const char* rfc3339) { return *Rfc3339::parse(QString::fromLatin1(rfc3339)); }
// Builds expected instants through the same date function the tests exercise, so expectations
// follow whatever instant it picks for a day key; DayKeysToNoonUtc pins that instant to 12:00 UTC.
Instant noon(const char* day) { return *MoneyCardMath::date(QString::fromLatin1(day)); }

// One USD point on the given day, the shape series, change and rangeText take as input.
MoneyPoint point(const char* day, const char* amount) { return MoneyPoint{noon(day), usd(amount)}; }

// Defaults to USD, source "stripe" and no project; the id joins the timestamp text and the amount,
// so two sales at the same moment with different amounts (5 and 7 on the 15th in BackfilledDays)
// still get distinct ids.
LedgerSale sale(const char* when, double amount, const char* currency = "USD", const char* source = "stripe",
                std::optional<QString> project = std::nullopt) {
    LedgerSale s;
    s.id = QString::fromLatin1(when) + QString::number(amount);
    s.at = at(when);
    s.amount = amount;
    s.currency = QString::fromLatin1(currency);
    s.source = QString::fromLatin1(source);
    s.sourceProjectID = std::move(project);
    return s;
}

// Maps points back to their day-key strings so window edges can be compared as plain text.
QStringList keysOf(const QList<MoneyPoint>& points) {
    QStringList keys;
    for (const auto& p : points) keys << RevenueWindow::day(p.day);
    return keys;
}

// A function-local static, so every test shares one Berlin calendar built on first use; Berlin
// gives both daylight-saving changes and an offset from UTC.
const Calendar& berlin() {
    static const Calendar c(QStringLiteral("Europe/Berlin"), QStringLiteral("de_DE"));
    return c;
}

} // namespace

// 1741521600 is 2025-03-09 12:00 UTC: 1735689600 for Jan 1, plus 67 days, plus 12 hours.
TEST(MoneyCardMath, DayKeysToNoonUtc) {
    // An unpadded month and day parse to the same instant; the bad keys cover a missing part, a
    // non-digit, an empty string, an extra part and letters only.
    EXPECT_EQ(MoneyCardMath::date(QStringLiteral("2025-03-09")), Instant::fromUnix(1741521600));
    EXPECT_EQ(MoneyCardMath::date(QStringLiteral("2025-3-9")), Instant::fromUnix(1741521600));
    for (const char* bad : {"2025-03", "2025-03-x9", "", "2025-03-09-01", "abcd-ef-gh"})
        EXPECT_EQ(MoneyCardMath::date(QString::fromLatin1(bad)), std::nullopt) << bad;
}

// A day is kept only when every listed source has it: "a" has the 10th and 11th, "b" the 11th and
// 12th, so only the 11th remains, with USD 11 + 0.5 = 11.5 and b's EUR 2 carried alongside. A
// source with no data, an empty source list or a kind with nothing recorded each give an empty
// series.
TEST(MoneyCardMath, SeriesTakesTheDaysEverySourceHas) {
    MoneyHistory history;
    history.record("a", Kind::mrr, QStringLiteral("2026-12-10"), usd("10"));
    history.record("a", Kind::mrr, QStringLiteral("2026-12-11"), usd("11"));
    history.record("b", Kind::mrr, QStringLiteral("2026-12-11"), CurrencyAmounts{{"USD", dec("0.5")}, {"EUR", dec("2")}});
    history.record("b", Kind::mrr, QStringLiteral("2026-12-12"), usd("12"));
    const Instant now = at("2026-12-16T10:00:00Z");
    EXPECT_EQ(MoneyCardMath::series(history, {"a", "b"}, Kind::mrr, now),
              (QList<MoneyPoint>{{noon("2026-12-11"), CurrencyAmounts{{"USD", dec("11.5")}, {"EUR", dec("2")}}}}));
    EXPECT_TRUE(MoneyCardMath::series(history, {"a", "none"}, Kind::mrr, now).isEmpty());
    EXPECT_TRUE(MoneyCardMath::series(history, {}, Kind::mrr, now).isEmpty());
    EXPECT_TRUE(MoneyCardMath::series(history, {"a"}, Kind::allTime, now).isEmpty());
}

// The backfill and the live recording both hold the 11th; the live 20 wins over the backfilled 2,
// while the backfill alone still supplies the 10th.
TEST(MoneyCardMath, SeriesPrefersTheLiveDay) {
    MoneyHistory history;
    history.backfill("a", Kind::mrr, {{"2026-12-10", usd("1")}, {"2026-12-11", usd("2")}}, "c", std::nullopt, false);
    history.record("a", Kind::mrr, QStringLiteral("2026-12-11"), usd("20"));
    EXPECT_EQ(MoneyCardMath::series(history, {"a"}, Kind::mrr, at("2026-12-16T10:00:00Z")),
              (QList<MoneyPoint>{point("2026-12-10", "1"), point("2026-12-11", "20")}));
}

// The window reaches six months back from today, clamping to the end of a shorter month: Aug 31
// looks back to Feb 28 in 2026 and to Feb 29 in the leap year 2028. Each case records the day
// before the window, its first day, today and a far-future day, and only firstIn and today
// survive, so days before the window and after now are both dropped.
TEST(MoneyCardMath, WindowEdgesClampAtTheMonthsEnd) {
    struct Case {
        const char* now;
        const char* firstIn;  // the oldest day in the window
        const char* lastOut;  // the day before it
        const char* today;
    };
    const Case cases[] = {
        {"2026-12-16T10:00:00Z", "2026-06-16", "2026-06-15", "2026-12-16"},
        {"2026-08-31T23:59:59Z", "2026-02-28", "2026-02-27", "2026-08-31"},
        {"2028-08-31T00:00:00Z", "2028-02-29", "2028-02-28", "2028-08-31"},
        {"2027-01-01T00:00:01Z", "2026-07-01", "2026-06-30", "2027-01-01"},
    };
    for (const auto& c : cases) {
        MoneyHistory history;
        for (const char* day : {c.lastOut, c.firstIn, c.today, "2099-01-01"})
            history.record("a", Kind::allTime, QString::fromLatin1(day), usd("1"));
        EXPECT_EQ(keysOf(MoneyCardMath::series(history, {"a"}, Kind::allTime, at(c.now))),
                  (QStringList{c.firstIn, c.today}))
            << c.now;
        // windowDays must agree with series at both ends of the window.
        const QStringList window = MoneyCardMath::windowDays(at(c.now));
        EXPECT_EQ(window.first(), c.firstIn) << c.now;
        EXPECT_EQ(window.last(), c.today) << c.now;
    }
}

// 100.50 × 12 = 1206.00, on the same day.
TEST(MoneyCardMath, ArrIsTwelveTimesMrr) {
    EXPECT_EQ(MoneyCardMath::arr({point("2026-12-01", "100.50")}), (QList<MoneyPoint>{point("2026-12-01", "1206.00")}));
}

// With a project the id is "source:project"; an empty project string gives no id; without a
// project the source string is used as is; an empty source gives no id.
TEST(MoneyCardMath, LedgerSourceIds) {
    EXPECT_EQ(MoneyCardMath::ledgerSourceID(sale("2026-12-16T09:00:00Z", 1, "USD", "revenuecat", "p1")),
              QStringLiteral("revenuecat:p1"));
    EXPECT_EQ(MoneyCardMath::ledgerSourceID(sale("2026-12-16T09:00:00Z", 1, "USD", "revenuecat", QString())),
              std::nullopt);
    EXPECT_EQ(MoneyCardMath::ledgerSourceID(sale("2026-12-16T09:00:00Z", 1, "USD", "stripe:acct")),
              QStringLiteral("stripe:acct"));
    EXPECT_EQ(MoneyCardMath::ledgerSourceID(sale("2026-12-16T09:00:00Z", 1, "USD", "")), std::nullopt);
}

// Only a positive amount with a currency, at or before now, counts toward today, and the currency
// code is upper-cased ("usd" counts as USD). When sources are listed, a RevenueCat sale without a
// project drops out, but it counts when all sources are shown.
TEST(MoneyCardMath, DailySalesCountsTheRightSales) {
    const Instant now = at("2026-12-16T10:00:00Z");
    const Calendar utc(QStringLiteral("UTC"));
    struct Case {
        const char* name;
        LedgerSale sale;
        std::optional<QStringList> sourceIDs;
        std::optional<CurrencyAmounts> today; // none: not counted
    };
    const Case cases[] = {
        {"a plain sale", sale("2026-12-16T09:00:00Z", 2.5), std::nullopt, usd("2.5")},
        {"lower-case currency", sale("2026-12-16T09:00:00Z", 2.5, "usd"), std::nullopt, usd("2.5")},
        {"amount 0", sale("2026-12-16T09:00:00Z", 0), std::nullopt, std::nullopt},
        {"negative amount", sale("2026-12-16T09:00:00Z", -4), std::nullopt, std::nullopt},
        {"no currency", sale("2026-12-16T09:00:00Z", 3, ""), std::nullopt, std::nullopt},
        {"after asOf", sale("2026-12-16T10:00:01Z", 3), std::nullopt, std::nullopt},
        {"listed source", sale("2026-12-16T09:00:00Z", 3), QStringList{"stripe"}, usd("3")},
        {"unlisted source", sale("2026-12-16T09:00:00Z", 3), QStringList{"paddle"}, std::nullopt},
        {"RevenueCat without project, sources listed", sale("2026-12-16T09:00:00Z", 3, "USD", "revenuecat"),
         QStringList{"revenuecat"}, std::nullopt},
        {"RevenueCat without project, all sources", sale("2026-12-16T09:00:00Z", 3, "USD", "revenuecat"),
         std::nullopt, usd("3")},
    };
    for (const auto& c : cases) {
        // The empty map means no backfilled days, so only the ledger feeds the points.
        const auto points = MoneyCardMath::dailySales({c.sale}, c.sourceIDs, {}, now, utc);
        ASSERT_FALSE(points.isEmpty()) << c.name;
        EXPECT_EQ(points.last().day, noon("2026-12-16")) << c.name;
        // An uncounted sale still leaves a point for today, just with empty amounts, hence
        // value_or with an empty map.
        EXPECT_EQ(points.last().amounts, c.today.value_or(CurrencyAmounts{})) << c.name;
    }
}

// For past days, a source's backfilled day replaces that source's ledger sales for the day, while
// other sources' ledger sales stay; today comes from the ledger. On the 13th, stripe's backfilled
// EUR -3 is floored to 0 and paddle's backfilled 1 is added.
TEST(MoneyCardMath, BackfilledDaysReplaceLedgerSalesOfThePast) {
    const Instant now = at("2026-12-16T10:00:00Z");
    const Calendar utc(QStringLiteral("UTC"));
    const QList<LedgerSale> sales{sale("2026-12-15T09:00:00Z", 5), sale("2026-12-15T09:00:00Z", 7, "USD", "paddle"),
                                  sale("2026-12-16T09:00:00Z", 1), sale("2026-12-14T09:00:00Z", 2)};
    const QMap<QString, DailySeries> backfilled{
        {"stripe",
         {{"2026-12-15", usd("40")}, {"2026-12-16", usd("99")}, {"2026-12-13", CurrencyAmounts{{"EUR", dec("-3")}}}}},
        {"paddle", {{"2026-12-13", usd("1")}}}};
    const auto points = MoneyCardMath::dailySales(sales, std::nullopt, backfilled, now, utc);
    QMap<QString, CurrencyAmounts> byDay;
    for (const auto& p : points) byDay.insert(RevenueWindow::day(p.day), p.amounts);
    EXPECT_EQ(byDay.value("2026-12-16"), usd("1"));  // today: the ledger, never the backfill
    EXPECT_EQ(byDay.value("2026-12-15"), usd("47")); // stripe's backfilled 40 in place of its 5, paddle's 7
    EXPECT_EQ(byDay.value("2026-12-14"), usd("2"));  // no backfilled day: the ledger
    EXPECT_EQ(byDay.value("2026-12-13"), (CurrencyAmounts{{"EUR", dec("0")}, {"USD", dec("1")}})); // negative shown as 0
    // Only the listed sources' backfilled days count.
    const auto onlyPaddle = MoneyCardMath::dailySales(sales, QStringList{"paddle"}, backfilled, now, utc);
    // The points end on the 16th, so size - 4 is the 13th (paddle's backfilled 1) and size - 2 is
    // the 15th (paddle's ledger 7); stripe's 40 and 5 are both filtered out.
    EXPECT_EQ(onlyPaddle[onlyPaddle.size() - 4].amounts, usd("1"));
    EXPECT_EQ(onlyPaddle[onlyPaddle.size() - 2].amounts, usd("7"));
}

// Every local day of the window, one point each at local noon, also across
// both daylight-saving changes.
TEST(MoneyCardMath, DailySalesCoverEveryLocalDay) {
    const Instant now = at("2026-12-16T23:30:00Z"); // already the 17th in Berlin
    // The sale at 23:10 UTC falls on the 17th in Berlin, an hour ahead of UTC in December, so it
    // lands on today's point.
    const auto points = MoneyCardMath::dailySales({sale("2026-12-16T23:10:00Z", 8)}, std::nullopt, {}, now, berlin());
    ASSERT_FALSE(points.isEmpty());
    // Six months back from Berlin's 17th, not from the UTC date of the 16th.
    EXPECT_EQ(SaleLedger::dayKey(points.first().day, berlin()), QStringLiteral("2026-06-17"));
    EXPECT_EQ(SaleLedger::dayKey(points.last().day, berlin()), QStringLiteral("2026-12-17"));
    EXPECT_EQ(points.last().amounts, usd("8"));
    // Each point from the second on must sit at 12:00 local time and exactly one local day after
    // the previous one, which the March and October clock changes inside the window put to the
    // test.
    for (qsizetype i = 1; i < points.size(); ++i) {
        EXPECT_EQ(berlin().components(points[i].day)->hour, 12);
        EXPECT_EQ(SaleLedger::dayKey(*berlin().addingDays(points[i - 1].day, 1), berlin()),
                  SaleLedger::dayKey(points[i].day, berlin()));
    }
}

// The last point is compared with the point nearest the same day a month earlier, rounded to a
// whole percent, with halves rounded away from zero: 80 to 100 is +25, 3 to 1 is -66.67, giving
// -67, and 200 to 205 or 195 is ±2.5, giving ±3. The earlier point may lie up to seven days before
// that day but not after it, so Nov 9 counts while Nov 8 and Nov 17 do not. Mar 31 clamps to Feb
// 28, which Feb 21 is exactly seven days before. The nearest point is used even when it lacks USD
// or is 0, with no fallback to Nov 10. A ratio too large for 64 bits gives no change.
TEST(MoneyCardMath, ChangeAgainstLastMonth) {
    struct Case {
        const char* name;
        QList<MoneyPoint> points;
        std::optional<std::int64_t> change;
    };
    const Case cases[] = {
        {"80 to 100", {point("2026-11-16", "80"), point("2026-12-16", "100")}, 25},
        {"3 to 1", {point("2026-11-16", "3"), point("2026-12-16", "1")}, -67},
        {"half up", {point("2026-11-16", "200"), point("2026-12-16", "205")}, 3},
        {"half down", {point("2026-11-16", "200"), point("2026-12-16", "195")}, -3},
        {"a week early still counts", {point("2026-11-09", "50"), point("2026-12-16", "100")}, 100},
        {"eight days early does not", {point("2026-11-08", "50"), point("2026-12-16", "100")}, std::nullopt},
        {"too recent", {point("2026-11-17", "50"), point("2026-12-16", "100")}, std::nullopt},
        {"clamped month: Mar 31 looks at Feb 28",
         {point("2026-02-21", "50"), point("2026-03-31", "100")}, 100},
        {"the nearest has no amount",
         {point("2026-11-10", "50"), MoneyPoint{noon("2026-11-15"), CurrencyAmounts{{"EUR", dec("1")}}},
          point("2026-12-16", "100")},
         std::nullopt},
        {"the nearest is 0", {point("2026-11-10", "50"), point("2026-11-15", "0"), point("2026-12-16", "100")},
         std::nullopt},
        {"no current amount", {point("2026-11-16", "50"), MoneyPoint{noon("2026-12-16"), {}}}, std::nullopt},
        {"no points", {}, std::nullopt},
        {"beyond 64 bits", {point("2026-11-16", "0.0000000000000000000000000001"), point("2026-12-16", "1e30")},
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MoneyCardMath::change(c.points, "USD"), c.change) << c.name;
}

// Daily points sit at local noons, so across a clock change yesterday's noon is 23 or 25 hours
// back, and changeSinceYesterday must still treat it as yesterday: 40 to 60 is +50, and the point
// three days earlier plays no part.
TEST(MoneyCardMath, ChangeSinceYesterdayAcrossDaylightSaving) {
    const Calendar utc(QStringLiteral("UTC"));
    struct Case {
        const char* name;
        const char* now;
        const Calendar* calendar;
        double hoursBetweenNoons;
    };
    const Case cases[] = {
        {"spring forward", "2026-03-29T15:00:00Z", &berlin(), 23},
        {"fall back", "2026-10-25T15:00:00Z", &berlin(), 25},
        {"a plain UTC day", "2026-12-16T15:00:00Z", &utc, 24},
    };
    for (const auto& c : cases) {
        const Calendar& cal = *c.calendar;
        const Instant now = at(c.now);
        // The points the card draws for daily sales: local noons.
        const Instant today = SaleLedger::date(SaleLedger::dayKey(now, cal), cal);
        const Instant yesterday = SaleLedger::date(SaleLedger::dayKey(*cal.addingDays(now, -1), cal), cal);
        // Checks the premise first: the gap between the two noons really is 23, 25 or 24 hours.
        ASSERT_EQ(today - yesterday, c.hoursBetweenNoons * 3600) << c.name;
        const QList<MoneyPoint> points{MoneyPoint{yesterday - 86400 * 3, usd("1")}, MoneyPoint{yesterday, usd("40")},
                                       MoneyPoint{today, usd("60")}};
        EXPECT_EQ(MoneyCardMath::changeSinceYesterday(points, "USD"), 50) << c.name;
    }
    // A single point has nothing to compare with.
    EXPECT_EQ(MoneyCardMath::changeSinceYesterday({point("2026-12-16", "5")}, "USD"), std::nullopt);
    // Two days back is not yesterday.
    EXPECT_EQ(MoneyCardMath::changeSinceYesterday({point("2026-12-14", "5"), point("2026-12-16", "5")}, "USD"),
              std::nullopt);
}

// Zero gets a plus sign like positive changes, and no change gives no text.
TEST(MoneyCardMath, ChangeTexts) {
    EXPECT_EQ(MoneyCardMath::changeText(12), QStringLiteral("+12% vs last month"));
    EXPECT_EQ(MoneyCardMath::changeText(-3), QStringLiteral("-3% vs last month"));
    EXPECT_EQ(MoneyCardMath::yesterdayText(0), QStringLiteral("+0% vs yesterday"));
    EXPECT_EQ(MoneyCardMath::changeText(std::nullopt), std::nullopt);
    EXPECT_EQ(MoneyCardMath::yesterdayText(std::nullopt), std::nullopt);
}

// A single day, or two points on the same day, shows one date; two ends in the same year show no
// year; ends in different years each carry their year, formatted by the locale (month first for
// en_US, day first for en_GB) and joined by an en dash. No points give no text.
TEST(MoneyCardMath, RangeText) {
    const Calendar newYork(QStringLiteral("America/New_York"));
    struct Case {
        QList<MoneyPoint> points;
        const char* locale;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {{point("2026-06-03", "1")}, "en_US", QStringLiteral("Jun 3")},
        {{point("2026-06-03", "1"), point("2026-06-03", "2")}, "en_US", QStringLiteral("Jun 3")},
        {{point("2026-06-05", "1"), point("2026-12-04", "2")}, "en_US", QStringLiteral("Jun 5 \u2013 Dec 4")},
        {{point("2025-12-05", "1"), point("2026-06-03", "2")}, "en_US",
         QStringLiteral("Dec 5, 2025 \u2013 Jun 3, 2026")},
        {{point("2025-12-05", "1"), point("2026-06-03", "2")}, "en_GB",
         QStringLiteral("5 Dec 2025 \u2013 3 Jun 2026")},
        {{}, "en_US", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MoneyCardMath::rangeText(c.points, c.locale, newYork), c.text) << c.locale;
    // The calendar's zone decides the day: 02:00 UTC on Jan 1 is still Dec 31 in New York.
    EXPECT_EQ(MoneyCardMath::rangeText({MoneyPoint{at("2027-01-01T02:00:00Z"), {}}}, "en_US", newYork),
              QStringLiteral("Dec 31"));
}

// currencies gathers every code across all points, sorted and without duplicates. pickCurrency
// returns the preferred code when it is available; otherwise it falls back to EUR here rather than
// the first listed USD, and gives nothing when none are available.
TEST(MoneyCardMath, CurrenciesAndTheirPick) {
    EXPECT_EQ(MoneyCardMath::currencies({MoneyPoint{noon("2026-12-01"), {{"USD", 1}, {"EUR", 2}}},
                                         MoneyPoint{noon("2026-12-02"), {{"GBP", 1}, {"USD", 2}}}}),
              (QStringList{"EUR", "GBP", "USD"}));
    struct Case {
        QStringList available;
        std::optional<QString> preferred;
        std::optional<QString> pick;
    };
    const Case cases[] = {
        {{"USD", "EUR"}, QStringLiteral("GBP"), QStringLiteral("EUR")},
        {{"USD", "EUR"}, QStringLiteral("USD"), QStringLiteral("USD")},
        {{"USD", "EUR"}, std::nullopt, QStringLiteral("EUR")},
        {{}, QStringLiteral("USD"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MoneyCardMath::pickCurrency(c.available, c.preferred), c.pick) << c.preferred.value_or("-").toStdString();
}

// allTime is rebuilt backwards from the current total: the 15th holds the total 110, and the 14th
// holds 110 minus the first map's 10 = 100. Days run from 2026-06-16 and stop before today, and
// dailySales holds every day in that range, with empty amounts where there were no sales.
TEST(MoneyCardMath, StripeHistorySeriesFromRevenueHistory) {
    const Instant now = at("2026-12-16T10:00:00Z");
    const Calendar utc(QStringLiteral("UTC"));
    const auto result = StripeHistorySeries::build({{"2026-12-15", usd("10")}}, {{"2026-12-15", usd("10")}},
                                                   usd("110"), now, utc);
    EXPECT_EQ(result.allTime.value("2026-12-15"), usd("110"));
    EXPECT_EQ(result.allTime.value("2026-12-14"), usd("100"));
    EXPECT_EQ(result.allTime.firstKey(), QStringLiteral("2026-06-16"));
    EXPECT_FALSE(result.allTime.contains("2026-12-16"));
    EXPECT_EQ(result.dailySales.value("2026-12-15"), usd("10"));
    EXPECT_EQ(result.dailySales.value("2026-12-14"), CurrencyAmounts{});
    EXPECT_TRUE(result.dailySales.contains("2026-12-14"));
    EXPECT_EQ(result.dailySales.firstKey(), QStringLiteral("2026-06-16"));
    EXPECT_EQ(result.dailySales.lastKey(), QStringLiteral("2026-12-15"));
    // A currency the total lacks goes below zero going back.
    const auto other = StripeHistorySeries::build({{"2026-12-15", CurrencyAmounts{{"EUR", dec("4")}}}}, {}, usd("1"),
                                                  now, utc);
    // The total has USD 1 only, so stepping back past the 15th subtracts EUR 4 from nothing.
    EXPECT_EQ(other.allTime.value("2026-12-14"), (CurrencyAmounts{{"EUR", dec("-4")}, {"USD", dec("1")}}));
}
