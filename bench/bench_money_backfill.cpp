// One Stripe past-MRR read at its limits (30 pages of 100 paid invoices, two
// licensed lines each, cut short) over a request function that answers canned
// pages without the wire: JSON reading, line rates and the day sums.
#include <benchmark/benchmark.h>

#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include "money/StripeMRRBackfill.h"
#include "support/TestSupport.h"

namespace {

using json = nlohmann::json;

// Builds maxPages canned pages of 100 paid live invoices each. n = p*100 + i numbers the invoices
// across pages, and each invoice is created one hour before the one above it: p=2, i=5 gives
// n=205, created = now - 738000. Subscriptions repeat as n % 700, and each invoice has two
// licensed lines: a monthly one of 1900 and a yearly one of 2000.
QList<QByteArray> pages() {
    QList<QByteArray> out;
    // The same instant as the revenue window below, so the invoice dates count back from the
    // window's end.
    const std::int64_t now = 1797433200; // 2026-12-16T15:00:00Z
    for (int p = 0; p < StripeMRRBackfill::maxPages; ++p) {
        json data = json::array();
        for (int i = 0; i < 100; ++i) {
            const int n = p * 100 + i;
            const std::int64_t created = now - std::int64_t(n) * 3600;
            json lines = json::array();
            for (int l = 0; l < 2; ++l)
                lines.push_back({{"id", "il_" + std::to_string(n) + "_" + std::to_string(l)},
                                 {"amount", 1900 + l * 100},
                                 {"currency", "usd"},
                                 {"proration", false},
                                 {"type", "subscription"},
                                 {"period", {{"start", created}, {"end", created + 30 * 86400}}},
                                 {"price",
                                  {{"unit_amount", 1900},
                                   {"recurring", {{"interval", l ? "year" : "month"}, {"interval_count", 1},
                                                  {"usage_type", "licensed"}}}}}});
            data.push_back({{"id", "in_" + std::to_string(n)},
                            {"created", created},
                            {"status", "paid"},
                            {"livemode", true},
                            {"subscription", "sub_" + std::to_string(n % 700)},
                            {"lines", {{"data", lines}, {"has_more", false}}}});
        }
        // Every page says has_more, the last one included, so the read only stops at its own page
        // limit.
        out.append(QByteArray::fromStdString(json{{"data", data}, {"has_more", true}}.dump()));
    }
    return out;
}

void BM_StripePastMRRThirtyPages(benchmark::State& state) {
    const QList<QByteArray> replies = pages();
    // Takes starting_after as an invoice id "in_<n>" and turns it into a page: "in_99" gives
    // 99/100+1 = 1 and "in_299" gives 3, while an empty value gives page 0. A page past the end
    // gets an empty reply from value().
    const RevenueHTTP::Request request = [&replies](QNetworkRequest r) -> QCoro::Task<QByteArray> {
        const QString after = QUrlQuery(r.url()).queryItemValue(QStringLiteral("starting_after"));
        const int page = after.isEmpty() ? 0 : after.mid(3).toInt() / 100 + 1;
        co_return replies.value(page);
    };
    const RevenueWindow window(Instant::fromUnix(1797433200));
    std::size_t days = 0;
    for (auto _ : state) {
        // Each iteration builds a new backfill and runs its coroutine to the end; the URL is never
        // contacted, because the request function answers every call.
        const auto result = testing_support::runTask(StripeMRRBackfill(request).load(
            RevenueKey(QStringLiteral("rk_live_bench")), QUrl(QStringLiteral("https://api.stripe.com/")), window));
        days = std::size_t(result.days.size());
        benchmark::DoNotOptimize(result.requests);
    }
    state.counters["days"] = double(days);
}

} // namespace

BENCHMARK(BM_StripePastMRRThirtyPages)->Unit(benchmark::kMillisecond);
