// Cost of making the synthesised sounds: paid once, on the main thread, the
// first time a slap or a whomp whomp plays.
#include <benchmark/benchmark.h>

#include "platform/SoundPlayer.h"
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

// What the first slap pays since the audio output is a module: loading it,
// with Qt Multimedia and the sound server's libraries, as the slap starts (the
// sound itself comes at the impact, later). Paid once per process, so one
// iteration; run alone (--benchmark_filter=FirstAudioOutput) for a cold figure.
static void BM_FirstAudioOutputLoad(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(SoundPlayer::audioDevice());
}
BENCHMARK(BM_FirstAudioOutputLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
