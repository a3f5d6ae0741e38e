// One Polar poll at its largest: 300 orders (three full pages, newest first)
// through the order rules against a memory at its cap of 500 ids, every order
// already seen, so each membership scan runs to the end; then the memory's
// stored form and back.
#include <benchmark/benchmark.h>

#include <QFile>

#include "providers/shops/ShopSales.h"
#include "providers/shops/ShopWatcher.h"

using nlohmann::json;

namespace {

json polarOrder() {
    QFile f(QStringLiteral(BONKBELL_TEST_DATA "/providers/fixtures/polar/order.json"));
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    return json::parse(bytes.begin(), bytes.end());
}

ShopSales::Records orders() {
    const json base = polarOrder();
    ShopSales::Records records;
    for (int i = 299; i >= 0; --i) {
        json o = base;
        o["id"] = "order-" + std::to_string(i);
        o["created_at"] = "2026-03-01T10:" + std::string(i / 60 < 10 ? "0" : "") + std::to_string(i / 60) + ":" +
                          (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ".123456Z";
        o["status"] = i % 3 == 0 ? "partially_refunded" : "paid";
        o["refunded_amount"] = i % 3 == 0 ? 1000 : 0;
        records << o;
    }
    return records;
}

ShopMemory fullMemory() {
    ShopMemory m;
    for (int i = 0; i < ShopMemory::cap - 300; ++i) m.seen << QStringLiteral("old-%1").arg(i);
    for (int i = 0; i < 300; ++i) {
        m.seen << QStringLiteral("order-%1").arg(i);
        if (i % 3 == 0) m.refunded[QStringLiteral("order-%1").arg(i)] = 1000;
    }
    return m;
}

void BM_PolarPollAtTheCap(benchmark::State& state) {
    const auto records = orders();
    const ShopMemory start = fullMemory();
    const Instant since = Instant::fromUnix(1772359200);
    for (auto _ : state) {
        ShopMemory m = start;
        auto slaps = ShopSales::polar(records, since, false, true, m);
        benchmark::DoNotOptimize(slaps);
    }
}
BENCHMARK(BM_PolarPollAtTheCap)->Unit(benchmark::kMicrosecond);

void BM_ShopMemoryStoreAndLoad(benchmark::State& state) {
    const ShopMemory m = fullMemory();
    for (auto _ : state) {
        const std::string stored = m.toJson().dump();
        auto back = ShopMemory::fromJson(json::parse(stored));
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_ShopMemoryStoreAndLoad)->Unit(benchmark::kMicrosecond);

// A first poll that finds 300 new orders: the records taken out of three
// replies, the rules on a fresh memory, and one note per order (money text
// through ICU, names made plain).
void BM_PolarPollOfNewOrdersToNotes(benchmark::State& state) {
    const auto all = orders();
    QList<json> replies;
    for (int page = 0; page < 3; ++page) {
        json items = json::array();
        for (int i = 0; i < 100; ++i) items.push_back(all[page * 100 + i]);
        replies << json{{"items", items}, {"pagination", {{"max_page", 3}}}};
    }
    const Instant since = Instant::fromUnix(1772359200);
    const FixedClock clock(since);
    for (auto _ : state) {
        ShopSales::Records records;
        for (const json& reply : replies) records.append(ShopWatcher::records(ShopKind::polar, reply));
        ShopMemory m;
        const auto slaps = ShopSales::polar(records, since, false, true, m);
        QList<MonkeyEvent> notes;
        for (const ShopSlap& slap : slaps) notes << ShopWatcher::event(slap, ShopKind::polar, clock);
        benchmark::DoNotOptimize(notes);
    }
}
BENCHMARK(BM_PolarPollOfNewOrdersToNotes)->Unit(benchmark::kMicrosecond);

} // namespace
