// Cost of one inbox scan over 1,000 event files, reported per file.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "events/Inbox.h"

// Scans 1,000 event files in one pass.
static void BM_InboxScan1000Files(benchmark::State& state) {
    QTemporaryDir dir;
    const QByteArray body =
        R"({"kind":"sale","headline":"New sale!","amount":9.99,"currency":"usd","who":"Ann","id":"ch_123"})";
    qint64 delivered = 0;
    Inbox inbox(dir.path(), [&](const QList<MonkeyEvent>& batch) { delivered += batch.size(); });
    for (auto _ : state) {
        state.PauseTiming();
        // While timing is paused, writes 1,000 files named with six-digit zero padding
        // (000000.json to 000999.json), all with the same body. Only the scan is timed.
        for (int i = 0; i < 1000; ++i) {
            QFile f(QDir(dir.path()).filePath(QStringLiteral("%1.json").arg(i, 6, 10, QLatin1Char('0'))));
            if (f.open(QIODevice::WriteOnly)) f.write(body);
        }
        state.ResumeTiming();
        inbox.scan();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    // per_file is an inverted rate over 1,000 files per iteration, so it shows seconds per file.
    state.counters["per_file"] = benchmark::Counter(static_cast<double>(state.iterations() * 1000),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Keeps the delivered count from being optimised away.
    benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_InboxScan1000Files)->Unit(benchmark::kMillisecond);
