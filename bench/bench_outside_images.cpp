// What an image from outside costs at each place that decodes one: each
// hostile PNG at each entry point (the legacy logo check, the stored logo, the
// logo picker, a served card image, the share window), then the largest real
// images the picker takes and hostile JPEGs there. One iteration each: the CPU
// column is the main thread's (everything here runs on it); counters give the
// process's peak resident memory during the case (`peak_MB`), what it held
// before (`before_MB`, the file included), the file's size and whether the
// entry point took it.
// Goal: under 150 MB peak and 1 s of CPU for any file within the limits.

#include <malloc.h>

#include <benchmark/benchmark.h>

#include "support/OutsideImages.h"
#include "support/PngFiles.h"

namespace {

using namespace testing_support;

double megabytes(qint64 bytes) {
    return double(bytes) / (1 << 20);
}

void measure(benchmark::State& state, const std::function<bool(const QByteArray&)>& takes,
             const QByteArray& bytes) {
    bool taken = false;
    malloc_trim(0);
    peakMemorySinceLastAsked();
    const qint64 before = residentMemory();
    for (auto _ : state)
        taken = takes(bytes);
    state.counters["peak_MB"] = megabytes(peakMemorySinceLastAsked());
    state.counters["before_MB"] = megabytes(before);
    state.counters["file_MB"] = megabytes(bytes.size());
    state.counters["taken"] = taken ? 1 : 0;
}

Hostility bigHostility() {
    Hostility big;
    big.inflatedPast = 2LL << 30;
    big.interlaced = QSize(9999, 10000);
    big.compressedTexts = 20;
    return big;
}

QByteArray pickerCase(int i) {
    switch (i) {
    case 0:
        return smoothPicture(QSize(4096, 4096), "png");
    case 1:
        return pngFile(pngHeader(2896, 2896, true), pngImageData(2896, 2896, true, 32, false, Z_BEST_SPEED));
    case 2:
        return smoothPicture(QSize(4096, 4096), "jpeg");
    case 3:
        return smoothPicture(QSize(4032, 3024), "jpeg", true);
    case 4:
        return smoothPicture(QSize(8000, 6000), "jpeg", true);
    case 5:
        return withAScanRepeated(smoothPicture(QSize(4032, 3024), "jpeg", true), 20000);
    case 6:
        return withComments(smoothPicture(QSize(4032, 3024), "jpeg"), 19LL << 20);
    default:
        return pngFile(pngHeader(2048, 2048, false, 16),
                       pngImageData(2048, 2048, false, 64, false, Z_BEST_SPEED));
    }
}
const char* const pickerCaseNames[] = {
    "PNG 4096 x 4096",
    "interlaced PNG 2896 x 2896",
    "JPEG 4096 x 4096",
    "progressive JPEG 4032 x 3024",
    "progressive JPEG 8000 x 6000",
    "progressive JPEG 4032 x 3024 with 20,000 more scans",
    "JPEG 4032 x 3024 with 19 MiB of comments",
    "PNG of 16 bits 2048 x 2048",
};

void registerAll() {
    // Every file is made when its benchmark runs.
    for (const ImageEntryPoint& entry : imageEntryPoints()) {
        for (const HostilePng& image : hostilePngs(entry.size, bigHostility()))
            benchmark::RegisterBenchmark(
                (entry.name + QStringLiteral(": ") + image.name).toUtf8().constData(),
                [entry, image](benchmark::State& s) { measure(s, entry.takes, image.make()); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        if (entry.name != QLatin1String("the logo picker")) continue;
        for (int i = 0; i < int(std::size(pickerCaseNames)); ++i)
            benchmark::RegisterBenchmark(
                (entry.name + QStringLiteral(": ") + QLatin1String(pickerCaseNames[i])).toUtf8().constData(),
                [entry, i](benchmark::State& s) { measure(s, entry.takes, pickerCase(i)); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    }
}

const bool registered = (registerAll(), true);

} // namespace
