/*
 * Checks the pure helpers that turn revenue and recurring snapshots into menu text. The tests
 * cover which figures appear and in what order, the check date of recurring sources, currency
 * formatting and rounding, row and bar-title wording, tooltips, and when a new read is due. Small
 * builders make decimals, currency maps and one-source snapshots, so each case states only the
 * fields it tests. Every formatting call uses the en_US locale, so the expected strings carry its
 * grouping, symbols and month names.
 */
#include <gtest/gtest.h>

#include "tray/MenuRevenue.h"
#include "support/TestSupport.h"

namespace {

// The parse result is dereferenced without a check, so every literal passed here must be a decimal
// that Decimal::parse accepts.
Decimal dec(const char* text) { return *Decimal::parse(std::string_view(text)); }

// Locale passed to every formatting call below; the expected strings follow its separators and
// month names.
const QString en = QStringLiteral("en_US");
// 2026-03-01 17:05:00 UTC (the tests run with TZ=UTC).
const Instant march1 = Instant::fromUnix(1772384700);

// ICU puts no-break spaces before "PM" and after some codes; compare them as plain ones.
QString plainSpaces(QString s) { return s.replace(QChar(0x202F), QLatin1Char(0x20)).replace(QChar(0xA0), QLatin1Char(0x20)); }

// Builds a currency map from code and amount literal pairs, keeping each code exactly as written
// so lower-case or odd codes can be tested.
CurrencyAmounts amounts(std::initializer_list<std::pair<const char*, const char*>> list) {
    CurrencyAmounts map;
    for (const auto& [code, amount] : list) map.insert(QString::fromLatin1(code), dec(amount));
    return map;
}

// A one-source revenue snapshot whose id doubles as its name; a null allTime leaves totals unset
// entirely rather than holding empty periods.
RevenueSourceSnapshot history(const char* id, RevenueCoverage coverage, std::optional<CurrencyAmounts> allTime,
                              std::optional<Instant> fetchedAt) {
    RevenueSourceSnapshot s;
    s.id = QString::fromLatin1(id);
    s.name = s.id;
    s.coverage = coverage;
    // Only the fourth slot, the all-time total, is filled; the other periods stay empty.
    if (allTime) s.totals = RevenuePeriodTotals{std::nullopt, std::nullopt, std::nullopt, allTime};
    s.fetchedAt = fetchedAt;
    return s;
}

// A one-source recurring snapshot; its coverage, MRR map and fetchedAt decide whether it counts
// toward figures and the check date.
RecurringSourceSnapshot recurring(const char* id, RevenueCoverage coverage, std::optional<CurrencyAmounts> mrr,
                                  std::optional<Instant> fetchedAt) {
    RecurringSourceSnapshot s;
    s.id = QString::fromLatin1(id);
    s.name = s.id;
    s.coverage = coverage;
    s.mrr = std::move(mrr);
    s.fetchedAt = fetchedAt;
    return s;
}

// Figures come as all time, then MRR, then ARR; zero amounts are dropped first, and a figure with
// no amount left is not produced at all.
TEST(MenuRevenue, FiguresComeInOrderWithoutZeroAmounts) {
    // All time 1200 USD and 0 EUR; MRR 0 USD, 50 USD and 1 GBP, so ARR 600 USD and 12 GBP while MRR keeps figures.
    const RevenueSnapshot h({history("a", RevenueCoverage::complete, amounts({{"USD", "1200"}, {"EUR", "0"}}), march1),
                             history("b", RevenueCoverage::unsupported, std::nullopt, std::nullopt)},
                            RevenueWindow(march1));
    // "0.00" counts as zero, so the only recurring amount is dropped and neither MRR nor ARR
    // appears.
    const RecurringSnapshot zeroMRR{{recurring("a", RevenueCoverage::complete, amounts({{"USD", "0.00"}}), march1 + 60)}};
    QList<MenuFigure> got = MenuRevenue::figures(h, zeroMRR);
    ASSERT_EQ(got.size(), 1); // nothing left of MRR or ARR: no figures
    // Source b is unsupported with no totals and EUR 0 is dropped, so all time holds USD alone and
    // takes source a's fetch time as its date.
    EXPECT_EQ(got[0], (MenuFigure{MenuBarMetric::allTime, {{"USD", dec("1200")}}, march1}));

    // A stale source still counts: its GBP joins the MRR, while the date stays march1 + 60, the
    // earlier of the two fetch times.
    const RecurringSnapshot r{{recurring("a", RevenueCoverage::complete, amounts({{"USD", "50"}}), march1 + 60),
                               recurring("c", RevenueCoverage::stale, amounts({{"GBP", "1"}}), march1 + 90)}};
    got = MenuRevenue::figures(h, r);
    ASSERT_EQ(got.size(), 3);
    // GBP comes before USD in code order, though source a with USD is listed first.
    EXPECT_EQ(got[1], (MenuFigure{MenuBarMetric::mrr, {{"GBP", dec("1")}, {"USD", dec("50")}}, march1 + 60}));
    // ARR is twelve times MRR per currency: 50 × 12 = 600 USD and 1 × 12 = 12 GBP, dated like the
    // MRR figure.
    EXPECT_EQ(got[2], (MenuFigure{MenuBarMetric::arr, {{"GBP", dec("12")}, {"USD", dec("600")}}, march1 + 60}));

    // No sources at all gives an empty list, not empty figures.
    EXPECT_TRUE(MenuRevenue::figures(RevenueSnapshot({}, RevenueWindow(march1)), RecurringSnapshot{}).isEmpty());
    // An MRR map that is present but empty yields nothing, the same as a zero amount.
    const RecurringSnapshot emptyMap{{recurring("a", RevenueCoverage::complete, CurrencyAmounts{}, march1)}};
    EXPECT_TRUE(MenuRevenue::figures(RevenueSnapshot({}, RevenueWindow(march1)), emptyMap).isEmpty());
}

// The check date is the earliest fetch time among sources that have an MRR map and a fetch time
// and whose coverage is complete or stale; with none it is nullopt.
TEST(MenuRevenue, RecurringCheckDateIsTheEarliestOfTheSourcesThatCount) {
    const auto mrr = amounts({{"USD", "1"}});
    EXPECT_EQ(MenuRevenue::recurringCheckDate(RecurringSnapshot{}), std::nullopt);
    // Of the five sources, only a (+5) and e (+2) count: b is unavailable, c has no MRR and d has
    // no fetch time, so the earliest is march1 + 2.
    EXPECT_EQ(MenuRevenue::recurringCheckDate(RecurringSnapshot{{
                  recurring("a", RevenueCoverage::complete, mrr, march1 + 5),
                  recurring("b", RevenueCoverage::unavailable, mrr, march1), // does not count
                  recurring("c", RevenueCoverage::stale, std::nullopt, march1), // no MRR: does not count
                  recurring("d", RevenueCoverage::complete, mrr, std::nullopt),
                  recurring("e", RevenueCoverage::stale, mrr, march1 + 2),
              }}),
              march1 + 2);
    // Excluded coverage does not count even with a fetch time, and the complete source has none,
    // so no date remains.
    EXPECT_EQ(MenuRevenue::recurringCheckDate(RecurringSnapshot{{
                  recurring("a", RevenueCoverage::excluded, mrr, march1),
                  recurring("b", RevenueCoverage::complete, mrr, std::nullopt),
              }}),
              std::nullopt);
}

// Rounds to the currency's minor digits, with halves going away from zero: 0.125 gives $0.13 and
// -0.005 gives -$0.01. Codes that are not three letters A-Z print the code, a space and the
// decimal as given.
TEST(MenuRevenue, MoneyUsesTheCurrencysDigitsRoundingHalfUp) {
    struct Case {
        const char* amount;
        const char* currency;
        QString want;
    } cases[] = {
        {"1200", "USD", QStringLiteral("$1,200.00")},
        {"0.125", "USD", QStringLiteral("$0.13")},
        {"0.135", "USD", QStringLiteral("$0.14")},
        {"-2.5", "USD", QStringLiteral("-$2.50")},
        {"1234.5", "JPY", QStringLiteral("¥1,235")},
        {"1.2345", "BHD", QStringLiteral("BHD 1.235")},
        {"5", "US", QStringLiteral("US 5")},
        // Only three letters A-Z reach the formatter, which would keep the first three.
        {"12.5", "USDT", QStringLiteral("USDT 12.5")},
        {"12.5", "EURO", QStringLiteral("EURO 12.5")},
        {"12.5", "US1", QStringLiteral("US1 12.5")},
        {"12345678901234567890.5", "USD", QStringLiteral("$12,345,678,901,234,567,890.50")},
        // A figure that rounds to zero carries no sign; one that shows a digit keeps it.
        {"-0.001", "USD", QStringLiteral("$0.00")},
        {"-0.4", "JPY", QStringLiteral("¥0")},
        {"-0.0004", "KWD", QStringLiteral("KWD 0.000")},
        {"-0.005", "USD", QStringLiteral("-$0.01")},
        {"-0.0005", "KWD", QStringLiteral("-KWD 0.001")},
    };
    for (const auto& c : cases) {
        // Names the failing amount, since every case in the loop reports the same source line.
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(plainSpaces(MenuRevenue::money(dec(c.amount), QString::fromLatin1(c.currency), en)), c.want);
    }
    // A NaN amount still gives text: the code, a space and NaN.
    EXPECT_EQ(MenuRevenue::money(Decimal::nan(), QStringLiteral("USD"), en), QStringLiteral("USD NaN"));
}

// A row gains "(as of …)" only when its figure is more than a day old: exactly 86400 seconds later
// it is still bare, and one second more adds the date.
TEST(MenuRevenue, RowsGainTheirDateOnlyAfterAFullDay) {
    const MenuFigure f{MenuBarMetric::allTime, {{"USD", dec("1200")}, {"EUR", dec("5")}}, march1};
    // Currencies are joined with a middle dot, EUR before USD.
    EXPECT_EQ(MenuRevenue::row(f, march1 + 86400, en), QStringLiteral("All time: €5.00 · $1,200.00"));
    EXPECT_EQ(MenuRevenue::row(f, march1 + 86401, en), QStringLiteral("All time: €5.00 · $1,200.00 (as of Mar 1)"));
    const MenuFigure undated{MenuBarMetric::mrr, {{"USD", dec("50")}}, std::nullopt};
    // A figure with no date never shows one, however far the current time is from it.
    EXPECT_EQ(MenuRevenue::row(undated, march1 + 1e9, en), QStringLiteral("MRR: $50.00"));
}

// A bar title is one amount plus a suffix for the metric, or Mixed for more than one currency; a
// tooltip lists every amount and adds a checked time only when the figure has a date.
TEST(MenuRevenue, BarTitlesAndTooltips) {
    const MenuFigure one{MenuBarMetric::mrr, {{"USD", dec("50")}}, std::nullopt};
    const MenuFigure two{MenuBarMetric::mrr, {{"USD", dec("50")}, {"EUR", dec("7.5")}}, march1};
    const MenuFigure allTime{MenuBarMetric::allTime, {{"USD", dec("1200")}}, std::nullopt};
    EXPECT_EQ(MenuRevenue::barTitle(one, en), QStringLiteral("$50.00 MRR"));
    EXPECT_EQ(MenuRevenue::barTitle(allTime, en), QStringLiteral("$1,200.00 all time"));
    // Two currencies give Mixed, not a joined list.
    EXPECT_EQ(MenuRevenue::barTitle(two, en), QStringLiteral("Mixed"));

    // With no figure, the tooltip names the metric and points to the Revenue window.
    EXPECT_EQ(MenuRevenue::tooltip(MenuBarMetric::mrr, std::nullopt, en),
              QStringLiteral("No MRR to show yet. Open Revenue for details."));
    EXPECT_EQ(MenuRevenue::tooltip(MenuBarMetric::allTime, std::nullopt, en),
              QStringLiteral("No All-time sales to show yet. Open Revenue for details."));
    EXPECT_EQ(MenuRevenue::tooltip(MenuBarMetric::mrr, one, en), QStringLiteral("MRR: $50.00"));
    // Unlike rows, the tooltip shows the date and time whenever a date exists, with no day-old
    // rule.
    EXPECT_EQ(plainSpaces(MenuRevenue::tooltip(MenuBarMetric::mrr, two, en)),
              QStringLiteral("MRR: €7.50 · $50.00 · checked Mar 1, 5:05 PM"));
    EXPECT_EQ(MenuRevenue::tooltip(MenuBarMetric::allTime, allTime, en), QStringLiteral("All time: $1,200.00"));
}

// With no previous read a read is due. After money moved, a read that took 10 s is due from 300 s
// and one that took 120 s from 2400 s. With no movement it is due from 1800 s.
TEST(MenuRevenue, ReadIsDue) {
    struct Case {
        std::optional<double> since;
        bool moneyMoved;
        double took;
        bool due;
    } cases[] = {
        {std::nullopt, false, 0, true},
        {299, true, 10, false},  {300, true, 10, true},
        {2399, true, 120, false}, {2400, true, 120, true},
        {1799, false, 1, false}, {1800, false, 1, true},
    };
    // The streamed message identifies the failing case, printing -1 for a missing since.
    for (const auto& c : cases)
        EXPECT_EQ(MenuRevenue::readIsDue(c.since, c.moneyMoved, c.took), c.due)
            << c.since.value_or(-1) << " moved " << c.moneyMoved << " took " << c.took;
}

} // namespace
