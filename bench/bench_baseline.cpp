// Cost of a business's milestone baseline: built from two Stripe sources with
// three years of sales every day, over a full combined ledger (2,000 sales),
// and installed into the stored ledger (written to the defaults file); and of
// a run over businesses that are all ready already, which is what every
// revenue read and every change of the businesses costs from then on.
#include <benchmark/benchmark.h>

#include <QDate>
#include <QTemporaryDir>

#include "ledger/BaselineMaker.h"
#include "ledger/SaleBook.h"
#include "ledger/SaleLedger.h"
#include "platform/Defaults.h"
#include "revenue/RevenueSnapshot.h"

namespace {

const Calendar& calendar() {
    static const Calendar cal(QStringLiteral("UTC"), QStringLiteral("en_US"));
    return cal;
}

const Instant kRead = Instant::fromUnix(1709917200); // Friday 8 March 2024, 17:00 UTC
const QUuid kBusiness = QUuid::fromString(QStringLiteral("{6f1c9a52-0d7e-4b8e-9a43-2b1d3c4e5f60}"));
const QStringList kSources{QStringLiteral("stripe:0f8fad5b-d9cb-469f-a165-70867728950e"),
                           QStringLiteral("stripe:7c9e6679-7425-40de-944b-e07fc1f90ae7")};

QString eventID(const QString& source, const QString& sale) {
    return source + u':' + sale;
}

// A complete read of one source: a sale in USD every day for three years
// (and in EUR every third day), each with its charge id.
RevenueSourceSnapshot threeYears(const QString& id, int seed) {
    RevenueSourceSnapshot e;
    e.id = id;
    e.name = QStringLiteral("Stripe");
    e.coverage = RevenueCoverage::complete;
    e.fetchedAt = kRead;
    e.totals = RevenuePeriodTotals::zero();
    RevenueSalesHistory history;
    const qint64 last = QDate(2024, 3, 8).toJulianDay();
    for (qint64 day = last - 3 * 365; day <= last; ++day) {
        history.days[QStringLiteral("USD")].append({day, 1999 + (day * 37 + seed) % 50000});
        if (day % 3 == 0) history.days[QStringLiteral("EUR")].append({day, 4900});
    }
    // Newest first: a USD sale at noon of each day, a EUR one at one o'clock.
    const qint64 lastNoon = qint64(kRead.unix()) - 5 * 3600;
    for (qint64 day = last; day >= last - 3 * 365; --day) {
        const qint64 noon = lastNoon - (last - day) * 86400;
        const QString serial = QStringLiteral("%1%2").arg(seed).arg(day, 12, 10, QLatin1Char('0'));
        if (day % 3 == 0) history.sales.append({QStringLiteral("ch_3Pe") + serial, noon + 3600});
        history.sales.append({QStringLiteral("ch_3Pu") + serial, noon});
    }
    e.salesHistory = history;
    return e;
}

// A full combined ledger of the last 40 days, its newest sales after the read.
LedgerState fullLedger() {
    LedgerState state;
    for (int i = 0; i < SaleLedger::maxSales; ++i) {
        LedgerInput in;
        in.kind = QStringLiteral("sale");
        in.at = kRead - 40 * 86400.0 + i * (41 * 86400.0 / SaleLedger::maxSales);
        in.id = QStringLiteral("evt_%1").arg(i, 8, 10, QLatin1Char('0'));
        in.source = kSources[i % 2];
        in.count = 1;
        in.parts = {LedgerPart{in.id, 9.99 + i % 50, QStringLiteral("USD"), 1, std::nullopt}};
        SaleLedger::considerResult(in, state, calendar());
    }
    return state;
}

} // namespace

// The baseline made from the history and the ledger, and installed; every
// iteration starts from the stored ledger without it (put back untimed).
static void BM_BaselineMadeAndInstalled(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    const QByteArray start = QByteArray::fromStdString(fullLedger().toJson().dump());
    const RevenueSnapshot history({threeYears(kSources[0], 1), threeYears(kSources[1], 2)},
                                  RevenueWindow(kRead));
    for (auto _ : state) {
        state.PauseTiming();
        defaults.setData(SaleBook::key(), start);
        SaleBook::state(defaults);
        state.ResumeTiming();
        const auto made =
            BaselineMaker::make(kSources, 1, history, SaleBook::state(defaults), eventID, calendar());
        const auto* baseline = std::get_if<BaselineMaker::Baseline>(&made);
        if (!baseline) {
            state.SkipWithError("no baseline");
            break;
        }
        if (BaselineMaker::install(kBusiness, *baseline, kSources, 1, defaults).outcome !=
            BaselineMaker::Outcome::installed) {
            state.SkipWithError("not installed");
            break;
        }
    }
    state.counters["days"] = 2 * (3 * 365 + 1);
}
BENCHMARK(BM_BaselineMadeAndInstalled)->Unit(benchmark::kMillisecond);

// The baseline alone, without the ledger's read and write.
static void BM_BaselineMade(benchmark::State& state) {
    const LedgerState ledger = fullLedger();
    const RevenueSnapshot history({threeYears(kSources[0], 1), threeYears(kSources[1], 2)},
                                  RevenueWindow(kRead));
    for (auto _ : state)
        benchmark::DoNotOptimize(BaselineMaker::make(kSources, 1, history, ledger, eventID, calendar()));
}
BENCHMARK(BM_BaselineMade)->Unit(benchmark::kMillisecond);

// A run over ten businesses that are all ready: what a revenue read or a
// change of the businesses costs once every business has its baseline.
static void BM_RunOverReadyBusinesses(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    defaults.setData(SaleBook::key(), QByteArray::fromStdString(fullLedger().toJson().dump()));
    const RevenueSnapshot history({threeYears(kSources[0], 1), threeYears(kSources[1], 2)},
                                  RevenueWindow(kRead));
    QList<BaselineMaker::Business> businesses;
    for (int i = 0; i < 10; ++i) {
        const QUuid id = QUuid::fromString(
            QStringLiteral("{6f1c9a52-0d7e-4b8e-9a43-2b1d3c4e5f%1}").arg(i, 2, 10, QLatin1Char('0')));
        const QStringList sources{kSources[i % 2]};
        const auto made =
            BaselineMaker::make(sources, 1, history, SaleBook::state(defaults), eventID, calendar());
        BaselineMaker::install(id, std::get<BaselineMaker::Baseline>(made), sources, 1, defaults);
        businesses.append({id, QStringLiteral("Business %1").arg(i), sources, 1});
    }
    BaselineMaker maker(
        {eventID, &defaults, &calendar(), [&state](const QString&) { state.SkipWithError("logged"); }});
    for (auto _ : state)
        maker.run(businesses, history);
}
BENCHMARK(BM_RunOverReadyBusinesses)->Unit(benchmark::kMicrosecond);
