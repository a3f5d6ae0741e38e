// Cost of what the revenue store does most often: a synchronization with
// nothing to do (one scope digest per connection, two small map comparisons),
// the rebuild a new UTC day forces, reading a cache document with exact
// amounts, and the aggregates the menu-bar figures take from a snapshot.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "base/Clock.h"
#include "platform/Defaults.h"
#include "revenue/RevenueStore.h"

namespace {

// Each connection gets its own id, name, account and key numbered by its index, so no two share a
// scope or a map entry; a count of 0 gives an empty list.
QList<RevenueConnection> connections(int count) {
    QList<RevenueConnection> list;
    for (int i = 0; i < count; ++i)
        list.append(RevenueConnection(QStringLiteral("stripe:acct%1").arg(i), QStringLiteral("Acme %1").arg(i),
                                      QStringLiteral("acct_%1").arg(i),
                                      RevenueConnection::Stripe{QStringLiteral("rk_live_%1").arg(i),
                                                                QUrl(QStringLiteral("https://api.stripe.com/"))}));
    return list;
}

// Twenty additions of the same amount, odd k in USD and even k in EUR (ten of each), step back an
// hour at a time from `at`, so the oldest is 19 × 3600 = 68400 s earlier; all use the window built
// on `at`, and the entry pairs them with the connection's store scope.
LegacyRevenueCacheAdoption::HistoryEntry entry(const RevenueConnection& c, Instant at) {
    RevenueSourceSnapshot s;
    s.id = c.id;
    s.name = c.name;
    s.coverage = RevenueCoverage::complete;
    s.fetchedAt = at;
    s.totals = RevenuePeriodTotals::zero();
    const RevenueWindow window(at);
    for (int k = 0; k < 20; ++k)
        s.totals->add(*Decimal::parse(std::string_view("1234.56")), k % 2 ? QStringLiteral("USD") : QStringLiteral("EUR"),
                      at - k * 3600.0, window);
    return {RevenueStore::scope(c), window, s};
}

// Members are built in declaration order, so dir exists before defaults reads its path, and clock
// and list are ready before the constructor body uses them; moving dir below defaults would hand
// defaults an unbuilt directory.
struct Fixture {
    explicit Fixture(int count)
        : defaults(dir.filePath(QStringLiteral("d.json"))), storage(defaults), list(connections(count)) {
        QMap<QString, LegacyRevenueCacheAdoption::HistoryEntry> cache;
        // One entry per connection, keyed by id and stamped with the clock's current time; a
        // repeated id would replace the earlier entry.
        for (const auto& c : list) cache.insert(c.id, entry(c, clock.now()));
        // Stored before any store is made, so each benchmark's store starts from this cache.
        storage.set(LegacyRevenueCacheAdoption::encodeHistoryCache(cache), RevenueStore::historyKey);
    }
    QTemporaryDir dir;
    Defaults defaults;
    DefaultsCacheStorage storage;
    FixedClock clock{Instant::fromUnix(1775046896)}; // 2026-04-01 12:34:56 UTC
    QList<RevenueConnection> list;
};

void BM_SynchronizeNothingToDo(benchmark::State& state) {
    Fixture f(int(state.range(0)));
    RevenueStore store([&] { return f.list; }, f.storage, {}, f.clock);
    // Neither the clock nor the list changes between calls, so every call finds the state the
    // previous one left.
    for (auto _ : state) benchmark::DoNotOptimize(store.synchronizeConnections());
}
BENCHMARK(BM_SynchronizeNothingToDo)->Arg(1)->Arg(10)->Arg(50);

void BM_SynchronizeNewDay(benchmark::State& state) {
    Fixture f(int(state.range(0)));
    RevenueStore store([&] { return f.list; }, f.storage, {}, f.clock);
    for (auto _ : state) {
        // A whole day in seconds, so each call lands on a later UTC day than the one before and
        // forces the rebuild.
        f.clock.advance(86400);
        benchmark::DoNotOptimize(store.synchronizeConnections());
    }
}
BENCHMARK(BM_SynchronizeNewDay)->Arg(1)->Arg(10)->Arg(50);

void BM_DecodeHistoryCache(benchmark::State& state) {
    Fixture f(int(state.range(0)));
    const QByteArray bytes = *f.storage.data(RevenueStore::historyKey);
    for (auto _ : state) benchmark::DoNotOptimize(LegacyRevenueCacheAdoption::decodeHistoryCache(bytes));
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_DecodeHistoryCache)->Arg(1)->Arg(10)->Arg(50);

void BM_LastKnownAllTime(benchmark::State& state) {
    Fixture f(int(state.range(0)));
    RevenueStore store([&] { return f.list; }, f.storage, {}, f.clock);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.snapshot().lastKnownAllTime());
        benchmark::DoNotOptimize(store.snapshot().knownTotals(RevenuePeriod::week));
    }
}
BENCHMARK(BM_LastKnownAllTime)->Arg(10)->Arg(50);

} // namespace
