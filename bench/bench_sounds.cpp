// Cost of making the synthesised sounds: paid once, on the main thread, the
// first time a slap or a whomp whomp plays.
#include <benchmark/benchmark.h>

#include "sounds/Sounds.h"

static void BM_FourSlapTakesAsWav(benchmark::State& state) {
    for (auto _ : state)
        for (int take = 0; take < 4; ++take) benchmark::DoNotOptimize(Sounds::wav(Sounds::slapSamples(take)));
}
BENCHMARK(BM_FourSlapTakesAsWav)->Unit(benchmark::kMillisecond);

static void BM_WhompWhompAsWav(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Sounds::wav(Sounds::whompWhompSamples()));
}
BENCHMARK(BM_WhompWhompAsWav)->Unit(benchmark::kMillisecond);
