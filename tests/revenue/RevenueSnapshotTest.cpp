/*
 * Checks how RevenueSnapshot and RecurringSnapshot aggregate per-source figures, how source
 * entries are written to and read from JSON, and the metric and coverage vocabularies. One list of
 * Src rows feeds both builders, history() and recurring(), so each table case checks the period
 * and the recurring views of the same connections. Amounts are written as short text such as "USD
 * 10.10, EUR 1" and compared through show(). In the expected values, "absent" means no map and
 * "{}" means an empty one.
 */
#include <gtest/gtest.h>

#include "base/DecodingError.h"
#include "revenue/RevenueJson.h"
#include "revenue/RevenueSnapshot.h"
#include "revenue/RevenueTestSupport.h"
#include "support/TestSupport.h"

using namespace revenue_test;

namespace {

using C = RevenueCoverage;

// "USD 10.10, EUR 1" as a map; null for an absent map, "" for an empty one.
std::optional<CurrencyAmounts> parseAmounts(const char* text) {
    // A null pointer gives no map at all, while "" splits into no parts and gives an empty map, so
    // a row can tell a missing period apart from one with no sales.
    if (!text) return std::nullopt;
    CurrencyAmounts map;
    // Each ", "-separated part is split at its space into currency and amount, so "USD 0.20, EUR
    // 1" gives USD→0.20 and EUR→1.
    for (const QString& part : QString::fromUtf8(text).split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        const QStringList pair = part.split(QLatin1Char(' '));
        map.insert(pair[0], *Decimal::parse(pair[1]));
    }
    return map;
}


// One connection as both snapshots see it.
struct Src {
    const char* id;
    RevenueCoverage coverage;
    // These use the parseAmounts text form. nullptr leaves that single period absent, as the "a
    // missing period map" case relies on.
    const char* today = nullptr;
    const char* week = nullptr;
    const char* allTime = nullptr;
    // Seconds since the 2001 reference date, turned into an Instant with from2001. When unset, the
    // entry has no fetchedAt.
    std::optional<double> fetchedAt = std::nullopt;
    const char* mrr = nullptr;
    // Leaves the history entry with no totals object at all, which differs from passing "" for
    // every period.
    bool noTotals = false;
};

// The display name is the id in upper case. Every snapshot uses the same fixed window at
// from2001(800000000), so results depend only on the rows.
RevenueSnapshot history(const std::vector<Src>& sources) {
    QList<RevenueSourceSnapshot> list;
    for (const Src& s : sources) {
        RevenueSourceSnapshot e;
        e.id = QString::fromLatin1(s.id);
        e.name = e.id.toUpper();
        e.coverage = s.coverage;
        // The week text fills both the second and the third slot of RevenuePeriodTotals, and
        // allTime goes into the fourth.
        if (!s.noTotals) e.totals = RevenuePeriodTotals{parseAmounts(s.today), parseAmounts(s.week), parseAmounts(s.week),
                                                        parseAmounts(s.allTime)};
        if (s.fetchedAt) e.fetchedAt = Instant::from2001(*s.fetchedAt);
        list.append(e);
    }
    return RevenueSnapshot(list, RevenueWindow(Instant::from2001(800000000)));
}

// Only the id, mrr and coverage come from the row. The id doubles as the name, and the last three
// fields stay empty.
RecurringSnapshot recurring(const std::vector<Src>& sources) {
    RecurringSnapshot snapshot;
    for (const Src& s : sources)
        snapshot.sources.append({QString::fromLatin1(s.id), QString::fromLatin1(s.id), parseAmounts(s.mrr), s.coverage,
                                 std::nullopt, std::nullopt, std::nullopt});
    return snapshot;
}

} // namespace

// Each case lists the expected completeness, strict and known period totals, last known all-time
// figure and its check time, the strict and known recurring totals, and the partial flag, all for
// one shared set of sources.
TEST(RevenueSnapshots, Aggregates) {
    struct Case {
        const char* name;
        std::vector<Src> sources;
        bool complete;
        const char* strictWeek;
        const char* knownWeek;
        const char* knownToday;
        const char* lastAllTime;
        std::optional<double> checkedAt;
        const char* recurringMRR;
        const char* knownMRR;
        const char* knownARR;
        bool partial;
    } cases[] = {
        {"empty", {}, false, "absent", "absent", "absent", "absent", std::nullopt, "absent", "absent", "absent", true},
        {"an unsupported source hides the strict total only",
         {{"a", C::complete, "USD 1", "USD 10", "USD 50", 100.0, "USD 5"}, {"b", C::unsupported}},
         false, "absent", "{USD 10}", "{USD 1}", "{USD 50}", 100.0, "absent", "{USD 5}", "{USD 60}", true},
        {"saved figures hide known period totals but count for all time and MRR",
         {{"a", C::complete, "USD 1", "USD 10", "USD 50", 200.0, "USD 5"},
          {"b", C::stale, "USD 2", "USD 20", "USD 70", 100.0, "USD 3.50"}},
         false, "absent", "absent", "absent", "{USD 120}", 100.0, "absent", "{USD 8.5}", "{USD 102}", true},
        {"an excluded source never counts",
         {{"a", C::complete, "USD 10", "USD 10", "USD 10", std::nullopt, "USD 5"},
          {"b", C::excluded, "USD 99", "USD 99", "USD 99", 1.0, "USD 99"}},
         true, "{USD 10}", "{USD 10}", "{USD 10}", "{USD 10}", std::nullopt, "{USD 5}", "{USD 5}", "{USD 60}", false},
        {"an excluded source without MRR leaves the recurring total whole",
         {{"a", C::complete, "", "", "", 5.0, "EUR 2"}, {.id = "b", .coverage = C::excluded, .noTotals = true}},
         true, "{}", "{}", "{}", "{}", 5.0, "{EUR 2}", "{EUR 2}", "{EUR 24}", false},
        {"a missing period map hides only that period",
         {{"a", C::complete, "USD 1", nullptr, "USD 9", 7.0, nullptr}},
         true, "absent", "absent", "{USD 1}", "{USD 9}", 7.0, "absent", "absent", "absent", true},
        {"currencies stay apart and sums are exact",
         {{"a", C::complete, "USD 10.10", "USD 10.10", "USD 10.10", 3.0, "USD 10.10"},
          {"b", C::complete, "USD 0.20, EUR 1", "USD 0.20, EUR 1", "USD 0.20", 4.0, "USD 0.20, EUR 1"}},
         true, "{EUR 1, USD 10.3}", "{EUR 1, USD 10.3}", "{EUR 1, USD 10.3}", "{USD 10.3}", 3.0, "{EUR 1, USD 10.3}",
         "{EUR 1, USD 10.3}", "{EUR 12, USD 123.6}", false},
        {"an unavailable source is ignored by the known totals",
         {{.id = "a", .coverage = C::unavailable, .noTotals = true}, {"b", C::complete, "", "USD 4", "USD 4", std::nullopt, "USD 1"}},
         false, "absent", "{USD 4}", "{}", "{USD 4}", std::nullopt, "absent", "{USD 1}", "{USD 12}", true},
        {"two entries under one id are both left out of known MRR",
         {{.id = "x", .coverage = C::complete, .mrr = "USD 5"}, {.id = "x", .coverage = C::stale, .mrr = "USD 7"}, {.id = "c", .coverage = C::complete, .mrr = "EUR 2"}},
         false, "absent", "absent", "absent", "absent", std::nullopt, "absent", "{EUR 2}", "{EUR 24}", true},
        {"one saved MRR", {{.id = "a", .coverage = C::stale, .mrr = "USD 3.50"}},
         false, "absent", "absent", "absent", "absent", std::nullopt, "absent", "{USD 3.5}", "{USD 42}", true},
        {"duplicate ids make a complete snapshot partial",
         {{.id = "x", .coverage = C::complete, .mrr = "USD 5"}, {.id = "x", .coverage = C::complete, .mrr = "USD 5"}},
         true, "absent", "absent", "absent", "absent", std::nullopt, "{USD 10}", "absent", "absent", true},
        {"a complete source without MRR",
         {{.id = "a", .coverage = C::complete, .mrr = "USD 5"}, {.id = "b", .coverage = C::complete, .noTotals = true}},
         true, "absent", "absent", "absent", "absent", std::nullopt, "absent", "{USD 5}", "{USD 60}", true},
    };
    // For example, in "currencies stay apart" USD 10.10 + 0.20 = 10.3 exactly, and the known ARR
    // is twelve times the known MRR: USD 123.6 and EUR 12.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RevenueSnapshot h = history(c.sources);
        const RecurringSnapshot r = recurring(c.sources);
        // Both snapshots are built from the same rows, and in every case they agree on
        // completeness.
        EXPECT_EQ(h.isComplete(), c.complete);
        EXPECT_EQ(r.isComplete(), c.complete);
        // The strict total is absent as soon as any non-excluded source is not complete, for
        // example the unsupported "b" or the stale "b".
        EXPECT_EQ(show(h.totals(RevenuePeriod::week)), QString::fromUtf8(c.strictWeek));
        EXPECT_EQ(show(h.knownTotals(RevenuePeriod::week)), QString::fromUtf8(c.knownWeek));
        EXPECT_EQ(show(h.knownTotals(RevenuePeriod::today)), QString::fromUtf8(c.knownToday));
        // With sources read at 200 and 100, the check time is 100, the earlier one. When the only
        // counted source has no fetchedAt, the check time is absent, even if an excluded source
        // carries one.
        EXPECT_EQ(show(h.lastKnownAllTime()), QString::fromUtf8(c.lastAllTime));
        EXPECT_EQ(h.lastKnownAllTimeCheckedAt(),
                  c.checkedAt ? std::optional(Instant::from2001(*c.checkedAt)) : std::nullopt);
        // Duplicate ids still add into the strict MRR (USD 5 + 5 = 10), while the known MRR for
        // the same rows is absent.
        EXPECT_EQ(show(r.totals(RecurringMetric::mrr)), QString::fromUtf8(c.recurringMRR));
        // Stale figures count here: USD 5 + 3.50 = 8.5. In the duplicate-id case both "x" entries
        // are left out and only EUR 2 remains.
        EXPECT_EQ(show(r.knownRecurringTotals(RecurringMetric::mrr)), QString::fromUtf8(c.knownMRR));
        EXPECT_EQ(show(r.knownRecurringTotals(RecurringMetric::arr)), QString::fromUtf8(c.knownARR));
        // The flag is true for an empty list, for duplicate ids, and for a complete source without
        // MRR. It is false when the only other source is excluded.
        EXPECT_EQ(r.knownRecurringIsPartial(), c.partial);
    }
}

// Fixes the exact stored JSON of a source entry and checks that decoding gives back everything
// except the day series.
TEST(RevenueSnapshots, SourceEntriesStoredForm) {
    RevenueSourceSnapshot s;
    s.id = QStringLiteral("stripe:acct/1");
    s.name = QStringLiteral("Café");
    s.coverage = RevenueCoverage::complete;
    s.totals = RevenuePeriodTotals{amounts({{"USD", "10.30"}}), std::nullopt,
                                   std::nullopt, amounts({{"KWD", "12.345"}})};
    s.fetchedAt = Instant::from2001(800000000.5);
    s.dailySeries = DailySeries{{QStringLiteral("2026-04-01"), amounts({{"USD", "1"}})}};
    // value() is taken directly, so a write failure would end the test here instead of producing a
    // wrong comparison.
    const QByteArray text = RevenueJson::write(s.toJSON()).value();
    // Keys come out sorted, "/" is escaped as "\/", "10.30" is written as the number 10.3, absent
    // periods are left out, and no dailySeries key appears.
    EXPECT_EQ(text, QByteArray(R"({"coverage":"complete","fetchedAt":800000000.5,"id":"stripe:acct\/1","name":"Café",)"
                               R"("totals":{"allTime":{"KWD":12.345},"today":{"USD":10.3}}})"));
    // The day series is never stored, so the decoded entry differs only there.
    RevenueSourceSnapshot decoded = RevenueSourceSnapshot::fromJSON(*RevenueJson::parse(text));
    // The entries differ only because the decoded one has no day series. Once it is copied over,
    // the two compare equal.
    EXPECT_NE(decoded, s);
    EXPECT_FALSE(decoded.dailySeries);
    decoded.dailySeries = s.dailySeries;
    EXPECT_EQ(decoded, s);

    // A stale recurring entry with a message, no fetch time and a project id survives a
    // write-then-parse round trip unchanged.
    RecurringSourceSnapshot r{QStringLiteral("revenuecat"), QStringLiteral("RevenueCat"),
                              amounts({{"USD", "3.50"}}), RevenueCoverage::stale,
                              QStringLiteral("Saved."), std::nullopt, QStringLiteral("proj1")};
    EXPECT_EQ(RecurringSourceSnapshot::fromJSON(*RevenueJson::parse(RevenueJson::write(r.toJSON()).value())), r);

    // Required keys, known coverages; optional keys may be missing or null.
    const auto minimal = RevenueSourceSnapshot::fromJSON(
        *RevenueJson::parse(R"({"id":"a","name":"A","coverage":"stale","message":null,"extra":1})"));
    // An explicit null reads as absent, and the unknown "extra" key is ignored rather than
    // rejected.
    EXPECT_FALSE(minimal.message);
    EXPECT_FALSE(minimal.totals);
    // Rejected inputs, in order: an unknown coverage, a missing coverage, a missing name, a
    // numeric id, and a fetchedAt given as text. Both entry types must throw DecodingError for
    // each one.
    for (const char* bad : {R"({"id":"a","name":"A","coverage":"fresh"})", R"({"id":"a","name":"A"})",
                            R"({"id":"a","coverage":"stale"})", R"({"id":1,"name":"A","coverage":"stale"})",
                            R"({"id":"a","name":"A","coverage":"stale","fetchedAt":"today"})"}) {
        EXPECT_THROW(RevenueSourceSnapshot::fromJSON(*RevenueJson::parse(bad)), DecodingError) << bad;
        EXPECT_THROW(RecurringSourceSnapshot::fromJSON(*RevenueJson::parse(bad)), DecodingError) << bad;
    }
}

// Pins the raw value, title, period and recurring metric of every share metric in declaration
// order, and checks that each raw value maps back to its metric.
TEST(RevenueSnapshots, MetricVocabulary) {
    QStringList seen;
    for (RevenueShareMetric m : RevenueShareMetric::allCases()) {
        seen << QStringLiteral("%1:%2:%3:%4")
                    .arg(m.rawValue(), m.title(), m.period() ? m.period()->rawValue() : QStringLiteral("-"),
                         m.recurring() ? m.recurring()->rawValue() : QStringLiteral("-"));
        EXPECT_EQ(RevenueShareMetric::fromRaw(m.rawValue()), m);
    }
    EXPECT_EQ(seen, QStringList({"today:Today:today:-", "week:This Week:week:-", "month:This Month:month:-",
                                 "allTime:All Time:allTime:-", "mrr:MRR:-:mrr", "arr:ARR:-:arr"}));
    EXPECT_EQ(RecurringMetric(RecurringMetric::mrr).unit(), QStringLiteral("per month"));
    EXPECT_EQ(RecurringMetric(RecurringMetric::arr).unit(), QStringLiteral("per year"));
    for (RevenueCoverage c : RevenueCoverage::allCases()) EXPECT_EQ(RevenueCoverage::fromRaw(c.rawValue()), c);
    // Raw coverage values are matched by exact case, so "Complete" is not recognised.
    EXPECT_FALSE(RevenueCoverage::fromRaw(QStringLiteral("Complete")));
}
