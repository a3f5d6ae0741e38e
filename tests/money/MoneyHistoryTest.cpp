/*
 * Tests MoneyHistory, the per-source store of daily money series keyed by day strings. Live values
 * go in through record(). backfill() lays a read series over them and stamps the configuration and
 * the first MRR day. recordBackfillAttempt() notes tries that shouldBackfill() later checks for
 * its one-day retry rule. encode(), decode(), load() and save() carry the whole history as JSON
 * under defaultsKey() in a RevenueCacheStorage: MemoryStorage keeps it in a map, and TempDefaults
 * in real user defaults. Bad documents load as an empty history with one log line and are left in
 * storage untouched.
 */
#include <gtest/gtest.h>

#include "money/MoneyHistory.h"
#include "money/MoneyTestSupport.h"
#include "revenue/RevenueCacheStorage.h"
#include "support/TestSupport.h"

using namespace money_test;
using Kind = MoneyHistory::Kind;

namespace {

// One source key used by most cases; a history holds its series and marks separately for each such
// key.
const QString kSource = QStringLiteral("stripe");

// "2025-01-01" plus n days, as UTC keys.
QString dayKey(int n) { return RevenueWindow::day(Instant::fromUnix(1735732800 + 86400.0 * n)); }

// Builds a DailySeries from day and amount text pairs, with each amount made USD-only through
// usd(), so expected series can be written inline.
DailySeries days(std::initializer_list<std::pair<const char*, const char*>> entries) {
    DailySeries out;
    for (const auto& [day, amount] : entries) out.insert(QString::fromLatin1(day), usd(amount));
    return out;
}

} // namespace

// Recording 400, 401 or 402 consecutive days always leaves exactly maxDays days. Each day past 400
// moves the oldest kept key forward by one, so 402 recorded days keep dayKey(2) through
// dayKey(401).
TEST(MoneyHistory, KeepsTheNewest400DaysOfASeries) {
    struct Case {
        int recorded;
        QString oldestKept;
    };
    const Case cases[] = {{400, dayKey(0)}, {401, dayKey(1)}, {402, dayKey(2)}};
    for (const auto& c : cases) {
        MoneyHistory history;
        // Newest first, so the trim must go by key, not by the order of recording.
        for (int n = c.recorded - 1; n >= 0; --n) history.record(kSource, Kind::mrr, dayKey(n), usd("1"));
        const DailySeries kept = history.days(kSource, Kind::mrr);
        EXPECT_EQ(kept.size(), MoneyHistory::maxDays) << c.recorded;
        EXPECT_EQ(kept.firstKey(), c.oldestKept) << c.recorded;
        // The newest day recorded, dayKey(recorded - 1), survives the trim in every case.
        EXPECT_EQ(kept.lastKey(), dayKey(c.recorded - 1)) << c.recorded;
    }
}

// A second record for the same source, kind and day replaces the day's amounts instead of merging
// currencies: the EUR 7 from the first call is gone and only USD 9 remains.
TEST(MoneyHistory, RecordingADayAgainReplacesItsWholeEntry) {
    MoneyHistory history;
    history.record(kSource, Kind::allTime, QStringLiteral("2026-12-15"),
                   CurrencyAmounts{{"USD", dec("5")}, {"EUR", dec("7")}});
    history.record(kSource, Kind::allTime, QStringLiteral("2026-12-15"), usd("9"));
    EXPECT_EQ(history.days(kSource, Kind::allTime), days({{"2026-12-15", "9"}}));
}

// record() also takes an Instant and keys it by its UTC day, not by any local day.
TEST(MoneyHistory, RecordingAnInstantUsesItsUtcDay) {
    MoneyHistory history;
    // 23:30 UTC, already the next day east of UTC.
    history.record(kSource, Kind::mrr, Instant::fromUnix(1781652600), usd("3"));
    EXPECT_EQ(history.days(kSource, Kind::mrr).keys(), QStringList{QStringLiteral("2026-06-16")});
}

// Recording dailySales stores no live value, yet the source entry is still created empty and
// encodes as an empty object. A history with no sources encodes to an empty sources object.
TEST(MoneyHistory, DailySalesHaveNoLiveSeries) {
    MoneyHistory history;
    history.record(kSource, Kind::dailySales, QStringLiteral("2026-12-15"), usd("9"));
    EXPECT_EQ(history.sources.value(kSource), MoneyHistory::Source{});
    EXPECT_EQ(history.encode(), QByteArray(R"({"sources":{"stripe":{}}})"));
    EXPECT_EQ(MoneyHistory{}.encode(), QByteArray(R"({"sources":{}})"));
}

// Each case records live MRR for the 14th and 15th, optionally backfills nothing under an earlier
// configuration, then backfills the 13th and 14th under rc:USD. Live days are dropped only when
// supersedes is set and a different configuration was stored before, and then only the days the
// read covers, so the 15th stays live. days() merges both series with the live value winning, so
// the 14th shows 50 unless its live entry was dropped and the backfilled 40 shows through.
TEST(MoneyHistory, BackfillKeepsOrSupersedesLiveDays) {
    struct Case {
        const char* name;
        std::optional<QString> earlier; // configuration stored before
        bool supersedes;
        DailySeries live;   // what remains live afterwards
        DailySeries merged; // days() afterwards
    };
    const Case cases[] = {
        {"first read keeps live days", std::nullopt, true, days({{"2026-12-14", "50"}, {"2026-12-15", "60"}}),
         days({{"2026-12-13", "30"}, {"2026-12-14", "50"}, {"2026-12-15", "60"}})},
        {"same configuration keeps live days", QStringLiteral("rc:USD"), true,
         days({{"2026-12-14", "50"}, {"2026-12-15", "60"}}),
         days({{"2026-12-13", "30"}, {"2026-12-14", "50"}, {"2026-12-15", "60"}})},
        {"changed configuration drops the covered live days", QStringLiteral("rc:EUR"), true,
         days({{"2026-12-15", "60"}}), days({{"2026-12-13", "30"}, {"2026-12-14", "40"}, {"2026-12-15", "60"}})},
        {"changed configuration without superseding keeps them", QStringLiteral("rc:EUR"), false,
         days({{"2026-12-14", "50"}, {"2026-12-15", "60"}}),
         days({{"2026-12-13", "30"}, {"2026-12-14", "50"}, {"2026-12-15", "60"}})},
    };
    for (const auto& c : cases) {
        MoneyHistory history;
        history.record(kSource, Kind::mrr, QStringLiteral("2026-12-14"), usd("50"));
        history.record(kSource, Kind::mrr, QStringLiteral("2026-12-15"), usd("60"));
        // An empty backfill whose only effect is to store the earlier configuration as the one in
        // force.
        if (c.earlier) history.backfill(kSource, Kind::mrr, {}, *c.earlier, std::nullopt, false);
        // A pending attempt that the following backfill must clear, as the last expectation of
        // each case checks.
        history.recordBackfillAttempt(kSource, QStringLiteral("rc:USD"), Instant::fromUnix(5), QStringLiteral("x"));
        history.backfill(kSource, Kind::mrr, days({{"2026-12-13", "30"}, {"2026-12-14", "40"}}),
                         QStringLiteral("rc:USD"), QStringLiteral("2026-12-13"), c.supersedes);
        const auto& s = history.sources[kSource];
        EXPECT_EQ(s.mrr, c.live) << c.name;
        EXPECT_EQ(history.days(kSource, Kind::mrr), c.merged) << c.name;
        EXPECT_EQ(s.backfilled, QStringLiteral("rc:USD")) << c.name;
        EXPECT_EQ(s.backfilledMRRFrom, QStringLiteral("2026-12-13")) << c.name;
        EXPECT_EQ(s.backfillAttempt, std::nullopt) << c.name;
    }
}

// backfilledMRRFrom follows MRR backfills only: an allTime backfill with its own first day leaves
// the MRR value in place. Backfilled series are trimmed to maxDays too, so 401 days from dayKey(0)
// keep dayKey(1) onward.
TEST(MoneyHistory, BackfillTrimsAndSetsTheFirstDayOnlyForMRR) {
    MoneyHistory history;
    history.backfill(kSource, Kind::mrr, days({{"2026-01-01", "1"}}), QStringLiteral("a"), QStringLiteral("2026-01-01"),
                     false);
    // 401 days, one more than are kept.
    DailySeries long_;
    for (int n = 0; n < 401; ++n) long_.insert(dayKey(n), usd("2"));
    history.backfill(kSource, Kind::allTime, long_, QStringLiteral("b"), QStringLiteral("2020-01-01"), false);
    EXPECT_EQ(history.sources[kSource].backfilledMRRFrom, QStringLiteral("2026-01-01"));
    EXPECT_EQ(history.backfilledDays(kSource, Kind::allTime).firstKey(), dayKey(1));
    // A read that reports no first day clears the old one.
    history.backfill(kSource, Kind::mrr, days({{"2026-01-02", "1"}}), QStringLiteral("c"), std::nullopt, false);
    EXPECT_EQ(history.sources[kSource].backfilledMRRFrom, std::nullopt);
}

// replaceSeries sets the dailySales series wholesale. A later record() of dailySales changes
// nothing, and neither call touches the pending attempt or the backfilled mark.
TEST(MoneyHistory, ReplaceSeriesLeavesTheMarks) {
    MoneyHistory history;
    history.recordBackfillAttempt(kSource, QStringLiteral("a"), Instant::fromUnix(9), std::nullopt);
    history.replaceSeries(kSource, Kind::dailySales, days({{"2026-12-01", "4"}}));
    history.record(kSource, Kind::dailySales, QStringLiteral("2026-12-02"), usd("8"));
    EXPECT_EQ(history.days(kSource, Kind::dailySales), days({{"2026-12-01", "4"}}));
    EXPECT_TRUE(history.sources[kSource].backfillAttempt.has_value());
    EXPECT_EQ(history.sources[kSource].backfilled, std::nullopt);
}

// shouldBackfill is false when the source already holds a backfill under the asked configuration,
// or when its last attempt under that configuration is less than a day old; otherwise it is true.
// For example, with a failure at t, the read still waits at t + 86399 and is due at t + 86400.
TEST(MoneyHistory, RetriesAFailedReadAfterADay) {
    // t has a fractional second; the boundary cases add whole seconds to it.
    const Instant t = Instant::fromUnix(1'780'000'000.5);
    MoneyHistory history;
    history.recordBackfillAttempt(kSource, QStringLiteral("C"), t, QStringLiteral("HTTP 500"));
    // stored copies history and adds a second source, done, that holds a finished backfill under C
    // and an attempt without a reason.
    MoneyHistory stored = history;
    stored.backfill(QStringLiteral("done"), Kind::mrr, {}, QStringLiteral("C"), std::nullopt, false);
    stored.recordBackfillAttempt(QStringLiteral("done"), QStringLiteral("C"), t, std::nullopt);
    struct Case {
        const char* name;
        QString source;
        QString configuration;
        Instant now;
        bool due;
    };
    // An unknown source or a different configuration is due at once. An attempt dated later than
    // now holds nothing back. A source already backfilled under C is not due, even a full day
    // after its attempt.
    const Case cases[] = {
        {"no source", QStringLiteral("other"), QStringLiteral("C"), t, true},
        {"just failed", kSource, QStringLiteral("C"), t, false},
        {"a second short of a day", kSource, QStringLiteral("C"), t + 86399, false},
        {"a day later", kSource, QStringLiteral("C"), t + 86400, true},
        {"another configuration", kSource, QStringLiteral("D"), t, true},
        {"attempt dated in the future", kSource, QStringLiteral("C"), t - 1, true},
        {"stored configuration, whatever the attempt", QStringLiteral("done"), QStringLiteral("C"), t + 86400, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stored.shouldBackfill(c.source, c.configuration, c.now), c.due) << c.name;
    EXPECT_EQ(history.sources[kSource].backfilled, std::nullopt);
}

// key() joins the source and a non-empty second part with a bar; an absent or null second part
// gives the source alone.
TEST(MoneyHistory, Keys) {
    EXPECT_EQ(MoneyHistory::key(QStringLiteral("revenuecat"), std::nullopt), QStringLiteral("revenuecat"));
    EXPECT_EQ(MoneyHistory::key(QStringLiteral("revenuecat"), QString()), QStringLiteral("revenuecat"));
    EXPECT_EQ(MoneyHistory::key(QStringLiteral("revenuecat"), QStringLiteral("proj1")),
              QStringLiteral("revenuecat|proj1"));
}

// Each malformed document, from non-JSON to wrongly typed members, loads as an empty history and
// logs exactly one line with the money card prefix. The stored bytes stay as they were instead of
// being erased. Amounts must be JSON numbers, and an attempt needs both a configuration and a
// numeric at. A missing document loads empty with no log at all.
TEST(MoneyHistory, BadDocumentsLoadEmptyWithOneLineAndStayStored) {
    const char* documents[] = {
        "not json",
        "[]",
        R"({})",
        R"({"sources":[]})",
        R"({"sources":{"a":[]}})",
        R"({"sources":{"a":{"mrr":{"2026-12-01":{"USD":"12.50"}}}}})",
        R"({"sources":{"a":{"mrr":{"2026-12-01":7}}}})",
        R"({"sources":{"a":{"backfilled":3}}})",
        R"({"sources":{"a":{"backfillAttempt":{"configuration":"C"}}}})",
        R"({"sources":{"a":{"backfillAttempt":{"at":5}}}})",
        R"({"sources":{"a":{"backfillAttempt":{"configuration":"C","at":"yesterday"}}}})",
    };
    for (const char* document : documents) {
        MemoryStorage storage;
        storage.values.insert(MoneyHistory::defaultsKey(), QByteArray(document));
        testing_support::LogCapture log;
        EXPECT_EQ(MoneyHistory::load(storage), MoneyHistory{}) << document;
        EXPECT_EQ(log.matching(QStringLiteral("money card: history")).size(), 1) << document;
        EXPECT_EQ(storage.values.value(MoneyHistory::defaultsKey()), QByteArray(document)) << document;
    }
    MemoryStorage empty;
    testing_support::LogCapture log;
    EXPECT_EQ(MoneyHistory::load(empty), MoneyHistory{});
    EXPECT_TRUE(log.messages().isEmpty());
}

// Unknown members such as v, extra and why are ignored, and a null backfilled reads as absent. at
// is taken as seconds since 2001 through Instant::from2001.
TEST(MoneyHistory, ReadsUnknownKeysAndNullsAsAbsent) {
    MemoryStorage storage;
    storage.values.insert(MoneyHistory::defaultsKey(),
                          R"({"v":2,"sources":{"a":{"extra":[1],"backfilled":null,)"
                          R"("backfillAttempt":{"configuration":"C","at":12.25,"why":1}}}})");
    MoneyHistory expected;
    expected.sources[QStringLiteral("a")].backfillAttempt =
        MoneyHistory::BackfillAttempt{QStringLiteral("C"), Instant::from2001(12.25), std::nullopt};
    EXPECT_EQ(MoneyHistory::load(storage), expected);
}

// save() leaves storage as it is when the history has no JSON form, as with a NaN amount. After
// the amount becomes 4, the same save overwrites the old bytes and writes the amount as a plain
// number.
TEST(MoneyHistory, AValueWithoutJsonFormLeavesTheStoredDocument) {
    MemoryStorage storage;
    storage.values.insert(MoneyHistory::defaultsKey(), "before");
    MoneyHistory history;
    history.record(kSource, Kind::mrr, QStringLiteral("2026-12-01"), CurrencyAmounts{{"USD", Decimal::nan()}});
    history.save(storage);
    EXPECT_EQ(storage.values.value(MoneyHistory::defaultsKey()), QByteArray("before"));
    // The next write that can be made replaces it.
    history.record(kSource, Kind::mrr, QStringLiteral("2026-12-01"), usd("4"));
    history.save(storage);
    EXPECT_EQ(storage.values.value(MoneyHistory::defaultsKey()),
              QByteArray(R"({"sources":{"stripe":{"mrr":{"2026-12-01":{"USD":4}}}}})"));
}

// Only what is set is written: empty series, absent marks and an attempt's
// absent reason leave their keys out.
TEST(MoneyHistory, WritesOnlyWhatIsSet) {
    using Source = MoneyHistory::Source;
    struct Case {
        Source source;
        const char* json;
    };
    // Both marks set, and nothing else.
    Source marks;
    marks.backfilled = QStringLiteral("stripe-invoices,1");
    marks.backfilledMRRFrom = QStringLiteral("2026-06-01");
    Source attempt;
    // An attempt with no reason; reason below copies it and adds one.
    attempt.backfillAttempt = MoneyHistory::BackfillAttempt{QStringLiteral("C"), Instant::from2001(0.5), std::nullopt};
    Source reason = attempt;
    reason.backfillAttempt->reason = QStringLiteral("HTTP 500");
    Source series;
    series.backfilledAllTime = days({{"2026-12-01", "2.50"}});
    series.dailySales = days({{"2026-12-02", "0.1"}});
    // Keys appear sorted in the expected text, and amounts are JSON numbers without trailing
    // zeros, so 2.50 is written as 2.5.
    const Case cases[] = {
        {Source{}, R"({})"},
        {marks, R"({"backfilled":"stripe-invoices,1","backfilledMRRFrom":"2026-06-01"})"},
        {attempt, R"({"backfillAttempt":{"at":0.5,"configuration":"C"}})"},
        {reason, R"({"backfillAttempt":{"at":0.5,"configuration":"C","reason":"HTTP 500"}})"},
        {series, R"({"backfilledAllTime":{"2026-12-01":{"USD":2.5}},"dailySales":{"2026-12-02":{"USD":0.1}}})"},
    };
    for (const auto& c : cases) {
        MoneyHistory history;
        history.sources.insert(QStringLiteral("k"), c.source);
        const QByteArray expected = QByteArray(R"({"sources":{"k":)") + c.json + "}}";
        EXPECT_EQ(history.encode(), expected);
        // decode reads each expected text back to the same history, so encode and decode agree in
        // both directions.
        EXPECT_EQ(MoneyHistory::decode(expected), history) << c.json;
    }
}

// Through the real user defaults and back: every digit stays.
TEST(MoneyHistory, KeepsExactDigitsThroughTheDefaults) {
    testing_support::TempDefaults defaults;
    MoneyHistory history;
    // Amounts with trailing zeros, a negative one, and values with more digits than a double
    // holds. The stored text is searched for the long ones, 12.345, the backfilled 19.99 and the
    // attempt time.
    const char* amounts[] = {"0.1", "10.30", "12.345", "-0.07", "1234567890123456.789", "99999999999999999999"};
    int n = 0;
    for (const char* amount : amounts)
        history.record(kSource, Kind::allTime, dayKey(n++), CurrencyAmounts{{"USD", dec(amount)}, {"JPY", dec("3")}});
    history.backfill(QStringLiteral("revenuecat|p"), Kind::mrr, days({{"2026-11-30", "19.99"}}),
                     QStringLiteral("USD:app_store"), std::nullopt, true);
    history.recordBackfillAttempt(kSource, QStringLiteral("stripe-invoices,1"), Instant::from2001(789'000'000.125),
                                  QStringLiteral("The provider's request limit was reached."));
    {
        // The writing storage ends here, so the read below goes through reopened defaults and a
        // new storage.
        DefaultsCacheStorage storage(*defaults);
        history.save(storage);
    }
    const auto reopened = defaults.reopen();
    DefaultsCacheStorage storage(*reopened);
    const QByteArray text = storage.data(MoneyHistory::defaultsKey()).value_or(QByteArray());
    for (const char* digits : {"1234567890123456.789", "99999999999999999999", "12.345", "19.99", "789000000.125"})
        EXPECT_TRUE(text.contains(digits)) << digits << " in " << text.constData();
    // Beyond the digits, the loaded history must equal the saved one in full, including the
    // bar-joined source key and the attempt reason.
    EXPECT_EQ(MoneyHistory::load(storage), history);
}
