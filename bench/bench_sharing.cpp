// The share texts and links are worked out while the Revenue window and the
// share menus are drawn; these show what one costs.

#include <benchmark/benchmark.h>

#include "wincards/CardCopyOpen.h"
#include "wincards/RevenueDisplay.h"

namespace {

// An all-time card for a fixed amount, currency and instant; the two booleans are passed as they
// stand.
WinCardSpec revenueCard() {
    return RevenueDisplay::card(RevenuePeriod::allTime, *Decimal::parse(std::string_view("98765.43")),
                                QStringLiteral("USD"), Instant::from2001(800000000), true, false);
}

void composerLink(benchmark::State& state) {
    const WinCardSpec card{QStringLiteral("Sales wall"), QStringLiteral("Mar 5, 2026"), QStringLiteral("$1,234"),
                           {}, {}, {}};
    // A fixed page under the site root, so each iteration builds the same link.
    const QUrl page(QStringLiteral(BONKBELL_SITE_ROOT "c/0123456789abcdef"));
    for (auto _ : state)
        benchmark::DoNotOptimize(CardCopyOpen::composerURL(CardCopyOpenService::bluesky, card, std::nullopt,
                                                           QStringLiteral("Acme"), true, page));
}

void revenueCardLink(benchmark::State& state) {
    // The card is built once before the loop, so only the making of the link is timed.
    const WinCardSpec card = revenueCard();
    for (auto _ : state) benchmark::DoNotOptimize(RevenueDisplay::xPostURL(card));
}

void moneyText(benchmark::State& state) {
    // Three fractional digits, one more than cents carry, and seven integer digits, so both digit
    // grouping and the extra digit go through the formatting.
    const Decimal amount = *Decimal::parse(std::string_view("1234567.505"));
    for (auto _ : state) benchmark::DoNotOptimize(RevenueDisplay::money(amount, QStringLiteral("USD")));
}

} // namespace

BENCHMARK(composerLink)->Unit(benchmark::kMicrosecond);
BENCHMARK(revenueCardLink)->Unit(benchmark::kMicrosecond);
BENCHMARK(moneyText)->Unit(benchmark::kMicrosecond);
