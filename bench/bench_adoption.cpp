// Cost of adopting an older build's revenue caches. The revenue store asks
// for the adoption at every synchronisation on the main thread, so the run
// that matters is the steady one: twenty proven Stripe connections whose
// older entries are already archived, read and checked again, nothing written.
#include <benchmark/benchmark.h>

#include <QMap>

#include "legacy/LegacyRevenueCacheAdoption.h"
#include "revenue/RevenueStore.h"

using namespace LegacyRevenueCacheAdoption;

namespace {

// An in-memory RevenueCacheStorage over a QMap, so adoption reads and writes no file. data returns
// nullopt for an absent key, and set with an empty optional removes the key instead of storing
// anything.
struct MemoryStorage : RevenueCacheStorage {
    QMap<QString, QByteArray> values;
    std::optional<QByteArray> data(const QString& key) const override {
        return values.contains(key) ? std::optional(values.value(key)) : std::nullopt;
    }
    void set(const std::optional<QByteArray>& value, const QString& key) override {
        if (value) values.insert(key, *value);
        else values.remove(key);
    }
};

// The fetch time of every snapshot and the base of the clock; the clock below runs 3600 seconds
// later.
const Instant kAsOf = Instant::fromUnix(1765872000);
const QString kScope = QString(64, QLatin1Char('a'));

// Zero-pads n to eight decimal digits, so account(7) gives
// "stripe:00000007-0000-4000-8000-000000000000". The same string serves as map key, snapshot id
// and evidence fields.
QString account(int n) { return QStringLiteral("stripe:%1-0000-4000-8000-000000000000").arg(n, 8, 10, QLatin1Char('0')); }

// One history entry per connection, scoped to kScope. All four period totals carry the same USD
// and EUR amounts, and coverage is complete.
HistoryEntry history(const QString& id) {
    RevenueSourceSnapshot s;
    s.id = id;
    s.name = QStringLiteral("Shop");
    const CurrencyAmounts usd{{QStringLiteral("USD"), Decimal(1234)}, {QStringLiteral("EUR"), Decimal(56)}};
    s.totals = RevenuePeriodTotals{usd, usd, usd, usd};
    s.coverage = RevenueCoverage::complete;
    s.fetchedAt = kAsOf;
    return {kScope, RevenueWindow(kAsOf), s};
}

// The matching recurring entry, carrying only a USD monthly amount, under the same scope.
RecurringEntry recurring(const QString& id) {
    RecurringSourceSnapshot s;
    s.id = id;
    s.name = QStringLiteral("Shop");
    s.mrr = CurrencyAmounts{{QStringLiteral("USD"), Decimal(99)}};
    s.coverage = RevenueCoverage::complete;
    s.fetchedAt = kAsOf;
    return {kScope, s};
}

void BM_SteadyAdoptionOfTwentyConnections(benchmark::State& state) {
    MemoryStorage storage;
    QMap<QString, HistoryEntry> oldHistory;
    QMap<QString, RecurringEntry> oldRecurring;
    QList<Evidence> evidence;
    for (int n = 0; n < 20; ++n) {
        oldHistory.insert(account(n), history(account(n)));
        oldRecurring.insert(account(n), recurring(account(n)));
        // One evidence record per connection, built from the same account id and kScope as that
        // connection's two entries.
        evidence.append({{account(n), account(n), std::nullopt, QString(64, QLatin1Char('f'))}, kScope, kScope});
    }
    // Both old caches sit under their legacy keys before the first adoption.
    storage.values.insert(legacyHistoryKey, encodeHistoryCache(oldHistory));
    storage.values.insert(legacyRecurringKey, encodeRecurringCache(oldRecurring));
    const FixedClock clock(kAsOf + 3600);
    // The first adoption runs untimed and must report adopted. Without it the timed loop would not
    // start from the already archived, steady state.
    if (adopt(storage, evidence, clock).status != Status::adopted) state.SkipWithError("nothing adopted");
    for (auto _ : state) {
        const Result result = adopt(storage, evidence, clock);
        // Every timed call sees the storage the first adoption left. It must report unchanged and
        // still return all 20 history entries; anything else flags the run.
        if (result.status != Status::unchanged || result.history.size() != 20) state.SkipWithError("not steady");
        benchmark::DoNotOptimize(result);
    }
    // Read after the loop. A missing archive key yields an empty QByteArray, so the counter shows
    // 0.
    state.counters["archive bytes"] = double(storage.values.value(archiveKey).size());
}
BENCHMARK(BM_SteadyAdoptionOfTwentyConnections)->Unit(benchmark::kMillisecond);

} // namespace
