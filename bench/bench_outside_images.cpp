// What an image from outside costs at each place that decodes one: each
// hostile PNG at each entry point (the legacy logo check, the stored logo, the
// logo picker, a served card image, the share window), then the largest real
// images the picker takes, hostile JPEGs there, and SVGs that cost their
// drawing. One iteration each: the CPU
// column is the main thread's (everything here runs on it); counters give the
// process's peak resident memory during the case (`peak_MB`), what it held
// before (`before_MB`, the file included), the file's size and whether the
// entry point took it.
// Goal: under 150 MB peak and 1 s of CPU for any file within the limits.

#include <algorithm>
#include <cmath>
#include <malloc.h>

#include <QBuffer>
#include <QImageWriter>

#include <benchmark/benchmark.h>

#include "support/OutsideImages.h"
#include "support/LegacyFolder.h"
#include "support/PngFiles.h"
#include "support/TestSupport.h"
#include "wincards/WinCardBrandStorage.h"

namespace {

using namespace testing_support;
using testing_support::TempDefaults;
using testing_support::TempDir;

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

// A progressive JPEG with a segment length of 0 in front of its first scan,
// then `scans` more scans: the decoder reads on through all of them.
QByteArray zeroLengthThenScans(int scans) {
    const QByteArray jpeg = smoothPicture(QSize(4032, 3024), "jpeg", true);
    const qsizetype first = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    return jpeg.left(first) + QByteArray("\xFF\xE0\0\0", 4) + withAScanRepeated(jpeg, scans).mid(first);
}

QByteArray svgDocument(const QString& body) {
    return (QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">") + body +
            QStringLiteral("</svg>"))
        .toUtf8();
}

// One path, stroked: `segments` from side to side, or a walk of short steps
// written with two decimals.
QByteArray longPath(int segments, bool across) {
    QString d = QStringLiteral("M50 50");
    d.reserve(segments * 14);
    double x = 50, y = 50;
    quint32 seed = 1;
    for (int i = 0; i < segments; ++i) {
        if (across) {
            d += QStringLiteral(" L%1 %2").arg(i % 2 ? 100 : 0).arg(i * 37 % 100);
            continue;
        }
        seed = seed * 1103515245u + 12345u;
        const double angle = (seed >> 8) % 360 * 3.14159265 / 180;
        x = std::clamp(x + 0.8 * std::cos(angle), 0.0, 100.0);
        y = std::clamp(y + 0.8 * std::sin(angle), 0.0, 100.0);
        d += QStringLiteral(" L%1 %2").arg(x, 0, 'f', 2).arg(y, 0, 'f', 2);
    }
    return svgDocument(QStringLiteral("<path d=\"%1\" fill=\"none\" stroke=\"red\"/>").arg(d));
}

QByteArray strokedCircles(int n, int radius) {
    return svgDocument(QStringLiteral("<circle cx=\"50\" cy=\"50\" r=\"%1\" fill=\"none\" stroke=\"red\" stroke-width=\"3\"/>")
                           .arg(radius)
                           .repeated(n));
}

QByteArray svgCase(int i) {
    switch (i) {
    case 0:
        return strokedCircles(99'990, 50);
    case 1:
        return longPath(110'000, true);
    case 2:
        return longPath(720'000, false);
    case 3:
        return strokedCircles(5'000, 50);
    case 4:
        return longPath(20'000, true);
    default: // a drawing that is taken: the outlines of 60 large circles
        return strokedCircles(60, 45);
    }
}
const char* const svgCaseNames[] = {
    "99,990 stroked circles the size of the picture",
    "a path of 110,000 segments across the picture, stroked",
    "a path of 720,000 short segments, stroked",
    "5,000 stroked circles the size of the picture",
    "a path of 20,000 segments across the picture, stroked",
    "60 stroked circles the size of the picture (taken)",
};

bool svgPickerTakes(const QByteArray& svg) {
    TempDir dir;
    TempDefaults defaults;
    WinCardBrandStorage storage(*defaults, dir.file(QStringLiteral("brand")), {}, QString(), std::nullopt,
                                [](const QString&) {});
    const QString picked = dir.file(QStringLiteral("picked.svg"));
    writeBytes(picked, svg);
    return !storage.importLogo(picked);
}

QByteArray flatPicture(QSize size, const char* format) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(30, 120, 200));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return buffer.data();
}

QByteArray pickerCase(int i) {
    switch (i) {
    case 8:
        return zeroLengthThenScans(20'000);
    case 9:
        return flatPicture(QSize(5000, 5000), "png");
    case 10:
        return smoothPicture(QSize(6000, 4000), "jpeg");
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
    "progressive JPEG 4032 x 3024 with a segment length of 0, then 20,000 more scans",
    "PNG logo 5000 x 5000",
    "JPEG 6000 x 4000 (a camera's)",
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
        for (int i = 0; i < int(std::size(svgCaseNames)); ++i)
            benchmark::RegisterBenchmark(
                (entry.name + QStringLiteral(", SVG: ") + QLatin1String(svgCaseNames[i])).toUtf8().constData(),
                [i](benchmark::State& s) { measure(s, svgPickerTakes, svgCase(i)); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    }
}

const bool registered = (registerAll(), true);

} // namespace
