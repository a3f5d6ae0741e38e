// One page of 100 charges, as Stripe shapes them: decoding and filtering it,
// against the time the same page takes to arrive over loopback from the fake
// server. The ratio shows whether the watcher's own work matters beside the wire.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

#include "net/JsonRequest.h"
#include "providers/stripe/StripeWatcher.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

using nlohmann::json;
using testing_support::FakeHttpServer;

namespace {

constexpr qint64 kSince = 1718000000;

QByteArray pageOf100() {
    QFile f(QStringLiteral(BONKBELL_TEST_DATA "/providers/fixtures/stripe/charge.json"));
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    const json base = json::parse(bytes.begin(), bytes.end());
    json data = json::array();
    for (int i = 100; i > 0; --i) {
        json c = base;
        c["id"] = "ch_3PBench" + std::to_string(i);
        c["created"] = kSince + i;
        data.push_back(std::move(c));
    }
    return QByteArray::fromStdString(
        json{{"object", "list"}, {"data", data}, {"has_more", false}, {"url", "/v1/charges"}}.dump());
}

void BM_DecodeAndFilterPage(benchmark::State& state) {
    const QByteArray body = pageOf100();
    QSet<QString> seen;
    for (int i = 1; i <= 50; ++i) seen.insert(QStringLiteral("ch_3PBench%1").arg(i));
    for (auto _ : state) {
        const json reply = json::parse(body.begin(), body.end(), nullptr, false);
        const auto page = StripeWatcher::newCharges(reply, kSince, seen, true);
        benchmark::DoNotOptimize(page.fresh.size());
    }
    state.counters["bytes"] = double(body.size());
}
BENCHMARK(BM_DecodeAndFilterPage)->Unit(benchmark::kMicrosecond);

// The filter alone: what the watcher adds to getJSON's own parse.
void BM_FilterParsedPage(benchmark::State& state) {
    const QByteArray body = pageOf100();
    const json reply = json::parse(body.begin(), body.end());
    for (auto _ : state) {
        const auto page = StripeWatcher::newCharges(reply, kSince, {}, true);
        benchmark::DoNotOptimize(page.fresh.size());
    }
}
BENCHMARK(BM_FilterParsedPage)->Unit(benchmark::kMicrosecond);

// getJSON over loopback: connection, request, the body, its JSON parse.
void BM_PageOverLoopback(benchmark::State& state) {
    FakeHttpServer server;
    server.on("GET", "/v1/charges", FakeHttpServer::Reply::text(200, pageOf100(), "application/json"));
    for (auto _ : state) {
        const json reply = testing_support::runTask(getJSON(server.url(), QStringLiteral("v1/charges")));
        benchmark::DoNotOptimize(reply.size());
    }
}
BENCHMARK(BM_PageOverLoopback)->Unit(benchmark::kMicrosecond);

} // namespace
