// A Stripe revenue history of 100 pages of 100 charges, refunds embedded (one
// charge in ten refunded), read whole: once over loopback from the fake
// server with the real transport, once from a request function that hands
// back the same bytes at once. The second is the reader's own work (parsing
// and bookkeeping); its share of the first is what the wire leaves to it.
// Two more figures split the reader's work: the pages' parsing alone, and
// the tree reader every other reply goes through, for comparison.
#include <benchmark/benchmark.h>

#include <QFile>

#include "base/JsonText.h"
#include "revenue/ReaderFixtures.h"
#include "revenue/StripeHistoryPages.h"
#include "revenue/StripeRevenueHistory.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

using namespace reader_fixtures;
using testing_support::FakeHttpServer;

namespace {

constexpr int kPages = 100;
constexpr int kPerPage = 100;
const RevenueWindow kWindow(revenue_test::utc("2026-04-01T12:00:00"));

QList<json> history() {
    QFile f(QStringLiteral(BONKBELL_TEST_DATA "/providers/fixtures/stripe/charge.json"));
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    const json base = json::parse(bytes.begin(), bytes.end());
    const std::int64_t newest = secs("2026-04-01T11:00:00");
    QList<json> pages;
    for (int p = 0; p < kPages; ++p) {
        json data = json::array();
        for (int i = 0; i < kPerPage; ++i) {
            const int n = p * kPerPage + i;
            const std::string id = "ch_bench" + std::to_string(n);
            json c = base;
            c["id"] = id;
            c["created"] = newest - std::int64_t(n) * 1800;
            c["livemode"] = true;
            c["status"] = "succeeded";
            c["paid"] = true;
            c["captured"] = true;
            c["amount"] = 1999;
            c["amount_captured"] = 1999;
            c["currency"] = n % 3 ? "usd" : "eur";
            json refunds = json::array();
            if (n % 10 == 0) {
                refunds.push_back({{"id", "re_bench" + std::to_string(n)}, {"object", "refund"}, {"amount", 500},
                                   {"charge", id}, {"created", newest - std::int64_t(n) * 1800 + 60},
                                   {"currency", c["currency"]}, {"status", "succeeded"}});
            }
            c["amount_refunded"] = refunds.empty() ? 0 : 500;
            c["refunded"] = false;
            c["refunds"] = {{"object", "list"}, {"data", refunds}, {"has_more", false}, {"url", "/v1/refunds"}};
            data.push_back(std::move(c));
        }
        json page = {{"object", "list"}, {"data", data}, {"has_more", p + 1 < kPages}, {"url", "/v1/charges"}};
        pages.append(std::move(page));
    }
    return pages;
}

const RevenueKey kKey(QStringLiteral("rk_live_bench"));

// The page bodies by the "starting_after" that asks for them, written once.
QMap<QString, QByteArray> pageBodies() {
    QMap<QString, QByteArray> bodies;
    const QList<json> pages = history();
    for (int i = 0; i < pages.size(); ++i) {
        const QString after = i == 0 ? QString() : QString::fromStdString(pages[i - 1]["data"].back()["id"].get<std::string>());
        bodies.insert(after, QByteArray::fromStdString(pages[i].dump()));
    }
    return bodies;
}

void BM_StripeHistoryOverLoopback(benchmark::State& state) {
    FakeHttpServer server;
    const QMap<QString, QByteArray> bodies = pageBodies();
    server.on("GET", QStringLiteral("/v1/charges"), [&bodies](const FakeHttpServer::Request& r) {
        return FakeHttpServer::Reply::text(200, bodies.value(r.query.queryItemValue(QStringLiteral("starting_after"))),
                                           "application/json");
    });
    for (auto _ : state) {
        auto read = testing_support::runTask(
            StripeRevenueHistory(RevenueHTTP::get).importHistory(kKey, server.url(QStringLiteral("/")), kWindow, QTimeZone::utc()));
        benchmark::DoNotOptimize(read);
    }
    state.counters["charges"] = kPages * kPerPage;
}
BENCHMARK(BM_StripeHistoryOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes without the wire: parsing and bookkeeping only.
void BM_StripeHistoryParseAndBookkeeping(benchmark::State& state) {
    const QMap<QString, QByteArray> bodies = pageBodies();
    RevenueHTTP::Request request = [&bodies](QNetworkRequest r) -> QCoro::Task<QByteArray> {
        const QUrlQuery query(r.url());
        co_return bodies.value(query.queryItemValue(QStringLiteral("starting_after")));
    };
    for (auto _ : state) {
        auto read = testing_support::runTask(
            StripeRevenueHistory(request).importHistory(kKey, QUrl(QStringLiteral("http://127.0.0.1:9/")), kWindow, QTimeZone::utc()));
        benchmark::DoNotOptimize(read);
    }
    state.counters["charges"] = kPages * kPerPage;
}
BENCHMARK(BM_StripeHistoryParseAndBookkeeping)->Unit(benchmark::kMillisecond)->UseRealTime();

qint64 totalBytes(const QList<QByteArray>& bodies) {
    qint64 bytes = 0;
    for (const auto& b : bodies) bytes += b.size();
    return bytes;
}

// The JSON reading alone, for the share of the reader's work it takes.
void BM_StripeHistoryJsonOnly(benchmark::State& state) {
    const QList<QByteArray> bodies = pageBodies().values();
    for (auto _ : state)
        for (const QByteArray& body : bodies) benchmark::DoNotOptimize(JsonText::parse(body, nullptr, JsonText::Numbers::exact));
    state.SetBytesProcessed(state.iterations() * totalBytes(bodies));
}
BENCHMARK(BM_StripeHistoryJsonOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pages as the reader reads them (the whole text validated, the members
// it uses taken out), without the bookkeeping.
void BM_StripeHistoryPagesOnly(benchmark::State& state) {
    const QList<QByteArray> bodies = pageBodies().values();
    StripeHistoryPages::Reader reader;
    for (auto _ : state)
        for (const QByteArray& body : bodies) benchmark::DoNotOptimize(reader.charges(body));
    state.SetBytesProcessed(state.iterations() * totalBytes(bodies));
}
BENCHMARK(BM_StripeHistoryPagesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
