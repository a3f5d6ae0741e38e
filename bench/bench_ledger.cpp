// Cost of recording sales into a full ledger (2,000 sales, 4,000 ids): one at a
// time, the first one after a launch, and a burst of 200 as the application
// records an inbox batch (one write per batch), against ledgers of growing
// size; and of what the 30-second clock computes from that ledger.
#include <algorithm>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include "events/MonkeyEvent.h"
#include "ledger/MenuTotal.h"
#include "ledger/SaleBook.h"
#include "ledger/SaleLedger.h"
#include "ledger/SalesWall.h"
#include "platform/Defaults.h"

namespace {

const Calendar& calendar() {
    static const Calendar cal(QStringLiteral("UTC"), QStringLiteral("en_US"));
    return cal;
}

const Instant kNow = Instant::fromUnix(1709917200); // Friday 8 March 2024, 17:00 UTC

// `count` sales (a full ledger holds 2,000) over the last 40 days, each with
// an event id and a part id.
LedgerState fullLedger(int count = SaleLedger::maxSales) {
    LedgerState state;
    const QStringList currencies{QStringLiteral("USD"), QStringLiteral("EUR"), QStringLiteral("GBP")};
    for (int i = 0; i < count; ++i) {
        LedgerInput in;
        in.kind = QStringLiteral("sale");
        in.at = kNow - 40 * 86400.0 + i * (40 * 86400.0 / SaleLedger::maxSales);
        in.id = QStringLiteral("evt_%1").arg(i, 8, 10, QLatin1Char('0'));
        in.source = QStringLiteral("stripe");
        in.count = 1;
        in.who = QStringLiteral("Customer number %1").arg(i);
        in.parts = {LedgerPart{QStringLiteral("ch_3Pq%1").arg(i, 16, 10, QLatin1Char('0')), 9.99 + i % 50,
                               currencies[i % 3], 1, in.who}};
        SaleLedger::considerResult(in, state, calendar());
    }
    return state;
}

MonkeyEvent saleEvent(qint64 n) {
    MonkeyEvent e;
    e.kind = QStringLiteral("sale");
    e.headline = QStringLiteral("New sale!");
    e.who = QStringLiteral("Ann");
    e.at = QStringLiteral("2024-03-08T16:00:00Z");
    e.amount = 19.0;
    e.currency = QStringLiteral("usd");
    e.source = QStringLiteral("stripe");
    e.externalID = QStringLiteral("ch_bench_%1").arg(n);
    return e;
}

// One sale as the application receives it: a batch of one, committed.
void receiveOneSale(Defaults& defaults, qint64 n) {
    SaleBook::Batch batch(defaults);
    benchmark::DoNotOptimize(SaleBook::record(saleEvent(n), defaults, calendar()));
    batch.commit();
}

} // namespace

static void BM_RecordSaleIntoFullLedger(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    const LedgerState full = fullLedger();
    defaults.setData(SaleBook::key(), QByteArray::fromStdString(full.toJson().dump()));
    qint64 n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(SaleBook::record(saleEvent(n++), defaults, calendar()));
    const LedgerState after = SaleBook::state(defaults);
    if (after.sales.size() != SaleLedger::maxSales || after.seen.size() != SaleLedger::maxSeen)
        state.SkipWithError("the ledger is not full");
    state.counters["document_bytes"] = static_cast<double>(defaults.dataValue(SaleBook::key())->size());
    state.counters["defaults_file_bytes"] = static_cast<double>(QFileInfo(defaults.filePath()).size());
}
BENCHMARK(BM_RecordSaleIntoFullLedger)->Unit(benchmark::kMillisecond);

// One sale received, as the application receives it (a batch of one: the
// ledger is read, the sale recorded and the document written to the defaults
// file on disk), into an empty ledger (0) and a full one (2,000). Each
// iteration starts from the ledger as the application holds it after its
// previous sale: the full ledger stays full (every sale drops the oldest);
// the empty one is put back before each sale, untimed.
static void BM_OneSaleReceived(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    defaults.setInteger(QStringLiteral("alertVolume"), 3);
    const bool full = state.range(0) > 0;
    const QByteArray start = QByteArray::fromStdString(fullLedger(static_cast<int>(state.range(0))).toJson().dump());
    defaults.setData(SaleBook::key(), start);
    qint64 n = 0;
    if (full) SaleBook::record(saleEvent(n++), defaults, calendar());
    for (auto _ : state) {
        if (!full) {
            state.PauseTiming();
            defaults.setData(SaleBook::key(), start);
            SaleBook::state(defaults);
            state.ResumeTiming();
        }
        receiveOneSale(defaults, n++);
    }
    const LedgerState after = SaleBook::state(defaults);
    if (after.sales.size() != (full ? SaleLedger::maxSales : 1)) state.SkipWithError("the ledger has the wrong size");
    state.counters["document_bytes"] = static_cast<double>(defaults.dataValue(SaleBook::key())->size());
}
BENCHMARK(BM_OneSaleReceived)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);

// The first sale after a launch, into an empty ledger (0) and a full one
// (2,000): each iteration reads and decodes the stored document afresh, as a
// launch does (untimed), then times receiving one sale. Two stores are read in
// turn, so that nothing of the previous iteration's document is held.
static void BM_FirstSaleAfterLaunch(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults first(dir.filePath(QStringLiteral("first.json")));
    Defaults second(dir.filePath(QStringLiteral("second.json")));
    const QByteArray start = QByteArray::fromStdString(fullLedger(static_cast<int>(state.range(0))).toJson().dump());
    qint64 n = 0;
    Defaults* stores[] = {&first, &second};
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Defaults& defaults = *stores[i++ % 2];
        defaults.setData(SaleBook::key(), start);
        SaleBook::state(defaults);
        state.ResumeTiming();
        receiveOneSale(defaults, n++);
    }
    state.counters["document_bytes"] = static_cast<double>(start.size());
}
BENCHMARK(BM_FirstSaleAfterLaunch)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);

// A burst of 200 new sales recorded as one batch, as an inbox scan or a
// provider's page delivers them; the argument is the ledger's size in sales.
// Every batch starts from a ledger of that size, as the application holds it
// between batches (stored, and its decoded form in memory); putting it back is
// not timed.
static void BM_Record200SalesInOneBatch(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    const QByteArray start = QByteArray::fromStdString(fullLedger(static_cast<int>(state.range(0))).toJson().dump());
    defaults.setInteger(QStringLiteral("alertVolume"), 3);
    qint64 n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        defaults.setData(SaleBook::key(), start);
        SaleBook::state(defaults);
        state.ResumeTiming();
        SaleBook::Batch batch(defaults);
        for (int i = 0; i < 200; ++i)
            benchmark::DoNotOptimize(SaleBook::record(saleEvent(n++), defaults, calendar()));
        batch.commit();
    }
    const LedgerState after = SaleBook::state(defaults);
    const auto expected = std::min<qsizetype>(state.range(0) + 200, SaleLedger::maxSales);
    if (after.sales.size() != expected) state.SkipWithError("the batch did not start from the given ledger");
    state.counters["sales_after"] = static_cast<double>(after.sales.size());
    state.counters["document_bytes"] = static_cast<double>(defaults.dataValue(SaleBook::key())->size());
    state.counters["defaults_file_bytes"] = static_cast<double>(QFileInfo(defaults.filePath()).size());
}
BENCHMARK(BM_Record200SalesInOneBatch)->Arg(0)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// A small setting written beside a full ledger: must not cost the ledger.
static void BM_SetSmallValueBesideFullLedger(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    defaults.setData(SaleBook::key(), QByteArray::fromStdString(fullLedger().toJson().dump()));
    qint64 n = 0;
    for (auto _ : state) defaults.setInteger(QStringLiteral("alertVolume"), n++ % 5);
    state.counters["defaults_file_bytes"] = static_cast<double>(QFileInfo(defaults.filePath()).size());
}
BENCHMARK(BM_SetSmallValueBesideFullLedger)->Unit(benchmark::kMillisecond);

// The rules alone, without reading or writing the document.
static void BM_ConsiderSaleInFullLedger(benchmark::State& state) {
    LedgerState ledger = fullLedger();
    qint64 n = 0;
    for (auto _ : state) {
        LedgerInput in = *SaleLedger::input(SaleBook::fields(saleEvent(n++)), calendar());
        benchmark::DoNotOptimize(SaleLedger::considerResult(in, ledger, calendar()));
    }
}
BENCHMARK(BM_ConsiderSaleInFullLedger)->Unit(benchmark::kMicrosecond);

static void BM_MenuTotalOfFullLedger(benchmark::State& state) {
    const LedgerState ledger = fullLedger();
    for (auto _ : state)
        benchmark::DoNotOptimize(MenuTotal::text(ledger, kNow, calendar(), true));
}
BENCHMARK(BM_MenuTotalOfFullLedger)->Unit(benchmark::kMicrosecond);

static void BM_SalesWallOfFullLedger(benchmark::State& state) {
    const LedgerState ledger = fullLedger();
    const MoneyFormatter money = [](double amount, const QString& code) {
        return code + u' ' + QString::number(amount, 'f', 2);
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(SalesWall::build(ledger, kNow, calendar(), money));
}
BENCHMARK(BM_SalesWallOfFullLedger)->Unit(benchmark::kMicrosecond);

// The three steps of a recording that cost: reading and decoding the stored
// document, encoding it, and writing it into the defaults file.
// The book keeps the last document it decoded and answers from it while the
// stored bytes are unchanged; reading two stores in turn makes every read
// decode, as the first read after a launch or a change from elsewhere does.
static void BM_ReadFullLedger(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults first(dir.filePath(QStringLiteral("first.json")));
    Defaults second(dir.filePath(QStringLiteral("second.json")));
    const QByteArray doc = QByteArray::fromStdString(fullLedger().toJson().dump());
    first.setData(SaleBook::key(), doc);
    second.setData(SaleBook::key(), doc);
    Defaults* stores[] = {&first, &second};
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(SaleBook::state(*stores[i++ % 2]));
}
BENCHMARK(BM_ReadFullLedger)->Unit(benchmark::kMillisecond);
static void BM_EncodeFullLedger(benchmark::State& state) {
    const LedgerState l = fullLedger();
    for (auto _ : state)
        benchmark::DoNotOptimize(l.toJson().dump());
}
BENCHMARK(BM_EncodeFullLedger)->Unit(benchmark::kMillisecond);
static void BM_StoreFullLedgerDocument(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    const QByteArray doc = QByteArray::fromStdString(fullLedger().toJson().dump());
    for (auto _ : state)
        defaults.setData(SaleBook::key(), doc);
}
BENCHMARK(BM_StoreFullLedgerDocument)->Unit(benchmark::kMillisecond);
