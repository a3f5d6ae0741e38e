// One full win card: render + our PNG encoder, against Qt's PNG writer on the
// same pixels in the same run. Sizes are reported as counters (bytes).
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

QByteArray qtSave(const WinCardRenderer::Buffer& pixels) {
    const QImage image(pixels.data(), 1200, 675, 1200 * 4, QImage::Format_RGBA8888);
    QByteArray file;
    QBuffer out(&file);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return file;
}

// Render + encode, as a share action does it: the card drawn afresh, then written.
void ourPng(benchmark::State& state, bool photo) {
    const WinCardBrand b = brand(photo);
    measure(state, [&] { return WinCardRenderer::png(saleCard(), b); });
}

void qtPng(benchmark::State& state, bool photo) {
    const WinCardBrand b = brand(photo);
    measure(state, [&] { return qtSave(WinCardRenderer::pixels(saleCard(), b)); });
}

// The writers alone on finished pixels (ours includes copying the buffer it takes over).
void encodeOnlyOurs(benchmark::State& state, bool photo) {
    const WinCardRenderer::Buffer pixels = WinCardRenderer::pixels(saleCard(), brand(photo));
    measure(state, [&] { return WinCardRenderer::encode(pixels); });
}

void encodeOnlyQt(benchmark::State& state, bool photo) {
    const WinCardRenderer::Buffer pixels = WinCardRenderer::pixels(saleCard(), brand(photo));
    measure(state, [&] { return qtSave(pixels); });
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
// The brand is built outside the timed loop in both; the render is inside both.
BENCHMARK_CAPTURE(ourPng, drawnLogo, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(qtPng, drawnLogo, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ourPng, photoLogo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(qtPng, photoLogo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeOnlyOurs, drawnLogo, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeOnlyQt, drawnLogo, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeOnlyOurs, photoLogo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeOnlyQt, photoLogo, true)->Unit(benchmark::kMillisecond);
