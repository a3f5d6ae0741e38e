// The refund step of one poll with a full memory: reading 100 charges and 100
// invoices into views and running the Stripe rules against 400 remembered ids
// per list, then the same memory's store and load. Membership tests are linear
// scans; this shows what they cost at the caps.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

#include "platform/Defaults.h"
#include "providers/refunds/RefundWatch.h"
#include "support/TestSupport.h"

using nlohmann::json;

namespace {

// Reads a Stripe fixture from the test data folder and parses it; nlohmann's parse throws if the
// bytes are not valid JSON.
json fixture(const char* name) {
    QFile f(QStringLiteral(BONKBELL_TEST_DATA "/providers/fixtures/stripe/") + QLatin1String(name));
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    return json::parse(bytes.begin(), bytes.end());
}

// Fills each list up to RefundMemory::cap with "Old" and "Fail" ids that none of the bench ids
// match. Every membership test then scans the whole list without finding a hit.
RefundMemory fullMemory() {
    RefundMemory m;
    m.stripeReady = true;
    for (int i = 0; i < RefundMemory::cap; ++i) {
        const QString c = QStringLiteral("ch_3POld%1").arg(i);
        const QString in = QStringLiteral("in_1POld%1").arg(i);
        m.stripeRefunded[c] = 0;
        m.stripeOrder << c;
        m.stripeFailed << QStringLiteral("ch_3PFail%1").arg(i);
        m.stripeAttempts[in] = 1;
        m.attemptOrder << in;
    }
    return m;
}

// 100 charge copies, of which every third (i%3==0, so 34 of them) has 500 refunded. There are also
// 100 open, unpaid invoices, each pointing at its own failed charge.
void BM_StripeRefundStep(benchmark::State& state) {
    const json charge = fixture("charge.json");
    const json invoice = fixture("invoice.json");
    json charges = json::array(), invoices = json::array();
    for (int i = 0; i < 100; ++i) {
        json c = charge;
        c["id"] = "ch_3PBench" + std::to_string(i);
        c["amount_refunded"] = i % 3 == 0 ? 500 : 0;
        charges.push_back(std::move(c));
        json in = invoice;
        in["id"] = "in_1PBench" + std::to_string(i);
        in["status"] = "open";
        in["paid"] = false;
        in["charge"] = "ch_3PBenchFail" + std::to_string(i);
        invoices.push_back(std::move(in));
    }
    const RefundMemory start = fullMemory();
    for (auto _ : state) {
        // Copying start on every iteration means each run begins from the same full memory,
        // whatever stripe does to m.
        RefundMemory m = start;
        QList<StripeChargeView> cv;
        QList<StripeInvoiceView> iv;
        // The views are dereferenced unchecked, so the fixture must parse into a charge view and
        // an invoice view.
        for (const json& c : charges) cv.append(*RefundWatch::stripeCharge(c));
        for (const json& in : invoices) iv.append(*RefundWatch::stripeInvoice(in));
        benchmark::DoNotOptimize(RefundWatch::stripe(cv, iv, m));
    }
}
BENCHMARK(BM_StripeRefundStep)->Unit(benchmark::kMicrosecond);

// A round trip of the full memory through a Defaults file in a temporary folder, timed together.
void BM_MemoryStoreAndLoad(benchmark::State& state) {
    testing_support::TempDir dir;
    Defaults d(dir.file(QStringLiteral("defaults.json")));
    const RefundMemory m = fullMemory();
    for (auto _ : state) {
        RefundMemory::save(m, d);
        benchmark::DoNotOptimize(RefundMemory::load(d));
    }
}
BENCHMARK(BM_MemoryStoreAndLoad)->Unit(benchmark::kMicrosecond);

} // namespace
