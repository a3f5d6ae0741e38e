// The money chart card with 400 daily points (a line and bars), rendered and
// encoded, beside one plain win card in the same run.
#include <benchmark/benchmark.h>

#include "money/MoneyGraphCard.h"
#include "wincards/WinCardRenderer.h"

namespace {

// Builds count points one day (86400 s) apart from 2025-11-12, each with one USD amount of 800 +
// (i*37)%450 + i*1.5: i=0 gives 800, i=1 gives 838.5, i=13 gives 800+31+19.5 = 850.5, so the
// values zigzag within 450 while rising 1.5 a day.
QList<MoneyPoint> points(int count) {
    QList<MoneyPoint> out;
    Instant day = *MoneyCardMath::date(QStringLiteral("2025-11-12"));
    for (int i = 0; i < count; ++i) {
        out.append(MoneyPoint{day, {{QStringLiteral("USD"), Decimal::fromDouble(800 + (i * 37) % 450 + i * 1.5)}}});
        day = day + 86400;
    }
    return out;
}

// The spec is built once outside the loop, so each iteration times only the PNG render and encode;
// png_bytes reports the size from the last iteration.
void chartCard(benchmark::State& state, MoneyCardSeries series) {
    const Calendar utc(QStringLiteral("UTC"));
    const auto spec = MoneyGraphCard::spec(series, QStringLiteral("USD"), points(400), std::nullopt, utc);
    const WinCardBrand brand{QStringLiteral("Acme Tools"), std::nullopt};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray png = MoneyGraphCard::png(*spec, brand, utc);
        bytes = std::size_t(png.size());
        benchmark::DoNotOptimize(png.constData());
    }
    state.counters["png_bytes"] = double(bytes);
}

// The MRR series is the line chart and daily sales the bars, both over the same 400 points.
void BM_MoneyChartCardLine400(benchmark::State& state) { chartCard(state, MoneyCardSeries::mrr); }
void BM_MoneyChartCardBars400(benchmark::State& state) { chartCard(state, MoneyCardSeries::dailySales); }

// Times the raw pixels with no brand and no encoding, so comparing it with the line case shows
// what encoding costs.
void BM_MoneyChartCardPixelsOnly400(benchmark::State& state) {
    const Calendar utc(QStringLiteral("UTC"));
    const auto spec = MoneyGraphCard::spec(MoneyCardSeries::mrr, QStringLiteral("USD"), points(400), std::nullopt, utc);
    for (auto _ : state) benchmark::DoNotOptimize(MoneyGraphCard::pixels(*spec, std::nullopt, utc).data());
}

// A plain win card with two detail lines and no product, measured in the same run as a baseline
// for the chart cards.
void BM_WinCardBeside(benchmark::State& state) {
    const WinCardSpec spec{QStringLiteral("New best day!"),
                           QStringLiteral("Mar 5, 2026"),
                           QStringLiteral("$1,234.56"),
                           {QStringLiteral("42 sales today"), QStringLiteral("Pro plan, yearly")},
                           std::nullopt,
                           std::nullopt};
    const WinCardBrand brand{QStringLiteral("Acme Tools"), std::nullopt};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray png = WinCardRenderer::png(spec, brand);
        bytes = std::size_t(png.size());
        benchmark::DoNotOptimize(png.constData());
    }
    state.counters["png_bytes"] = double(bytes);
}

} // namespace

BENCHMARK(BM_MoneyChartCardLine400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoneyChartCardBars400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoneyChartCardPixelsOnly400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WinCardBeside)->Unit(benchmark::kMillisecond);
