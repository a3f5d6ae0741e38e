// One full win card: render + our PNG encoder, against Qt's PNG writer on the
// same pixels in the same run. Ours spends speed, not size: one block of fixed
// codes, greedy matches at a few distances. Qt's writer runs at zlib's fastest
// level (the nearest to ours) and at its default level, so each row states its
// time beside the file's size (counter "bytes") as the trade-off between them.
#include <cmath>
#include <random>

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include "wincards/WinCardRenderer.h"

namespace {

WinCardSpec saleCard() {
    return WinCardSpec{QStringLiteral("New best day!"),
                       QStringLiteral("Mar 5, 2026"),
                       QStringLiteral("$1,234.56"),
                       {QStringLiteral("42 sales today"), QStringLiteral("Pro plan, yearly")},
                       std::nullopt,
                       std::nullopt};
}

// A flat, drawn logo (the usual case) or a noisy, photo-like one (the worst).
WinCardBrand brand(bool photo) {
    WinCardLogo logo{300, 300, WinCardLogoBox::square, std::vector<std::uint8_t>(300 * 300 * 4)};
    std::mt19937 rng(3);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            std::uint8_t* p = logo.rgba.data() + (y * 300 + x) * 4;
            const bool inside = std::hypot(x - 150, y - 150) < 140;
            if (photo) {
                p[0] = std::uint8_t(x + rng() % 24), p[1] = std::uint8_t(y + rng() % 24);
                p[2] = std::uint8_t((x ^ y) + rng() % 24), p[3] = 255;
            } else if (inside) {
                const bool ring = std::hypot(x - 150, y - 150) > 90;
                p[0] = ring ? 240 : 40, p[1] = ring ? 90 : 110, p[2] = ring ? 40 : 200, p[3] = 255;
            }
        }
    return WinCardBrand{QStringLiteral("Acme Tools"), std::move(logo)};
}

template <typename MakeFile> void measure(benchmark::State& state, MakeFile make) {
    QByteArray file;
    for (auto _ : state) {
        file = make();
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["bytes"] = double(file.size());
}

// Qt's PNG writer takes a quality, not a zlib level: it writes at level
// (100 - quality) * 9 / 91, and at zlib's default level (6) without one.
struct QtLevel {
    int quality;
    int zlibLevel;
};
constexpr QtLevel kQtFastest{89, 1};
constexpr QtLevel kQtDefault{-1, 6};

QByteArray qtSave(const WinCardRenderer::Buffer& pixels, QtLevel level) {
    const QImage image(pixels.data(), 1200, 675, 1200 * 4, QImage::Format_RGBA8888);
    QByteArray file;
    QBuffer out(&file);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG", level.quality);
    return file;
}

// Render + encode, as a share action does it: the card drawn afresh, then written.
void ourPng(benchmark::State& state, bool photo) {
    const WinCardBrand b = brand(photo);
    measure(state, [&] { return WinCardRenderer::png(saleCard(), b); });
}

void qtPng(benchmark::State& state, bool photo, QtLevel level) {
    const WinCardBrand b = brand(photo);
    measure(state, [&] { return qtSave(WinCardRenderer::pixels(saleCard(), b), level); });
    state.counters["zlib_level"] = level.zlibLevel;
}

// The writers alone on finished pixels (ours includes copying the buffer it takes over).
void encodeOnlyOurs(benchmark::State& state, bool photo) {
    const WinCardRenderer::Buffer pixels = WinCardRenderer::pixels(saleCard(), brand(photo));
    measure(state, [&] { return WinCardRenderer::encode(pixels); });
}

void encodeOnlyQt(benchmark::State& state, bool photo, QtLevel level) {
    const WinCardRenderer::Buffer pixels = WinCardRenderer::pixels(saleCard(), brand(photo));
    measure(state, [&] { return qtSave(pixels, level); });
    state.counters["zlib_level"] = level.zlibLevel;
}

void renderOnly(benchmark::State& state, bool photo) {
    const WinCardBrand b = brand(photo);
    for (auto _ : state) {
        const WinCardRenderer::Buffer pixels = WinCardRenderer::pixels(saleCard(), b);
        benchmark::DoNotOptimize(pixels.data());
    }
}

} // namespace

BENCHMARK_CAPTURE(renderOnly, drawnLogo, false)->Unit(benchmark::kMillisecond);
// The brand is built outside the timed loop in all; the render is inside all.
BENCHMARK_CAPTURE(ourPng, drawnLogo, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(qtPng, drawnLogo_fastest, false, kQtFastest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(qtPng, drawnLogo_default, false, kQtDefault)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ourPng, photoLogo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(qtPng, photoLogo_fastest, true, kQtFastest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(qtPng, photoLogo_default, true, kQtDefault)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeOnlyOurs, drawnLogo, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeOnlyQt, drawnLogo_fastest, false, kQtFastest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeOnlyQt, drawnLogo_default, false, kQtDefault)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeOnlyOurs, photoLogo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeOnlyQt, photoLogo_fastest, true, kQtFastest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeOnlyQt, photoLogo_default, true, kQtDefault)->Unit(benchmark::kMillisecond);
