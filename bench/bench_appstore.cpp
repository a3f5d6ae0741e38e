// One day's App Store report of 10,000 rows: unpacking the gzip member,
// summarising the table (with a business assignment, so every row is counted
// twice) and both together. Counters report the time per row.
#include <benchmark/benchmark.h>

#include <QStringList>

#include "appstore/AppStoreConnect.h"
#include "appstore/AppStoreTestSupport.h"

namespace {

// Rows in the generated report. The per_row counters divide the time by this count.
constexpr int kRows = 10000;

// Builds a deterministic report. Rows with i % 3 == 1 are in-app purchases whose SKU cycles
// through 200 values and whose parent is one of 40 apps. For example, i = 4 gives SKU IAP4, type
// "1F", AUD, 1 unit, Apple ID 105004, price 0.99 and no subscription.
QString table() {
    const char* types[] = {"1", "IA1", "IAY", "7", "1F", "IA9"};
    const char* currencies[] = {"USD", "EUR", "GBP", "JPY", "AUD"};
    QList<appstore_test::Row> rows;
    for (int i = 0; i < kRows; ++i) {
        const int app = i % 40;
        const bool iap = i % 3 == 1;
        appstore_test::Row r;
        r.sku = iap ? QStringLiteral("IAP%1").arg(i % 200) : QStringLiteral("APP%1").arg(app);
        r.title = QStringLiteral("Title \u00E9 %1").arg(i % 300);
        r.type = QString::fromLatin1(types[i % 6]);
        // Every eleventh row (i = 0, 11, 22 …) reports -1 units; the others report 1 to 4.
        r.units = QString::number(i % 11 == 0 ? -1 : 1 + i % 4);
        r.currency = QString::fromLatin1(currencies[i % 5]);
        r.appleID = QString::number(100000 + (iap ? 5000 + i % 200 : app));
        // Every seventh row has a price of 0. Every row with i % 6 == 2 is a renewal, and those
        // rows are all of type "IAY".
        r.price = i % 7 == 0 ? QStringLiteral("0") : QStringLiteral("0.99");
        r.parent = iap ? QStringLiteral("APP%1").arg(app) : QString();
        r.subscription = i % 6 == 2 ? QStringLiteral("Renewal") : QString();
        rows << r;
    }
    return appstore_test::report(rows);
}

QByteArray gzip(const QByteArray& data) { return appstore_test::gzipMember(data); }

// Each even-numbered app of the 40 gets a fresh random QUuid keyed by "sku:APP<n>", so 20 apps are
// assigned and 20 are not.
AppStoreConnect::Routes routes() {
    AppStoreConnect::Routes r;
    for (int app = 0; app < 40; app += 2) r[QStringLiteral("sku:APP%1").arg(app)] = QUuid::createUuid();
    return r;
}

// Counts kRows per iteration as an inverted rate, so the counter shows seconds per row rather than
// rows per second.
void perRow(benchmark::State& state) {
    state.counters["per_row"] =
        benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_GunzipReport(benchmark::State& state) {
    // Compressed once, outside the loop, so only gunzip is timed. member_bytes reports the
    // compressed size.
    const QByteArray member = gzip(table().toUtf8());
    for (auto _ : state) benchmark::DoNotOptimize(AppStoreConnect::gunzip(member));
    state.counters["member_bytes"] = static_cast<double>(member.size());
    perRow(state);
}
BENCHMARK(BM_GunzipReport)->Unit(benchmark::kMillisecond);

void BM_SummarizeReport(benchmark::State& state) {
    const QString text = table();
    const auto assignment = routes();
    // Every call gets the same report date, an empty third argument and no optional last argument.
    // Only summarize is timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(AppStoreConnect::summarize(text, QStringLiteral("2025-01-05"), {}, assignment, std::nullopt));
    perRow(state);
}
BENCHMARK(BM_SummarizeReport)->Unit(benchmark::kMillisecond);

void BM_UnpackAndSummarize(benchmark::State& state) {
    const QByteArray member = gzip(table().toUtf8());
    const auto assignment = routes();
    for (auto _ : state) {
        // Unpacking and UTF-8 decoding happen inside the loop, so their cost is counted together
        // with summarize.
        const auto bytes = AppStoreConnect::gunzip(member);
        benchmark::DoNotOptimize(AppStoreConnect::summarize(QString::fromUtf8(*bytes), QStringLiteral("2025-01-05"), {},
                                                            assignment, std::nullopt));
    }
    perRow(state);
}
BENCHMARK(BM_UnpackAndSummarize)->Unit(benchmark::kMillisecond);

} // namespace
