// Cost of reading a settings-sized document (about 400 KB: 4,000 records)
// through the nesting-bounded reader against the library's own reader, and of
// the compact writer against the library's dump.
#include <benchmark/benchmark.h>

#include <string>

#include "base/JsonText.h"

namespace {

// Built on the first call and held in a function-local static. Every benchmark parses the same
// text, and building it is never timed.
const std::string& document() {
    static const std::string text = [] {
        // 4,000 records of six fields each, nested under saleLedger.sales beside a hadLiveSale
        // flag.
        nlohmann::json sales = nlohmann::json::array();
        for (int i = 0; i < 4000; ++i)
            sales.push_back({{"id", "ch_" + std::to_string(1000000 + i)},
                             {"amount", 9.99 + i},
                             {"currency", "USD"},
                             {"count", 1},
                             {"at", 731234567.25 + i},
                             {"who", "Customer " + std::to_string(i)}});
        return nlohmann::json{{"saleLedger", {{"sales", sales}, {"hadLiveSale", true}}}}.dump();
    }();
    return text;
}

void LibraryParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(document()));
    // Reports throughput as text bytes per second, so both parsers are compared on the same size.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document().size()));
}

void BoundedParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(JsonText::parse(document()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document().size()));
}

void LibraryDump(benchmark::State& state) {
    // Parsed once, outside the loop, so the library's dump and the compact writer serialise the
    // same value and only writing is timed.
    const auto value = nlohmann::json::parse(document());
    for (auto _ : state) benchmark::DoNotOptimize(value.dump());
}

void CompactWrite(benchmark::State& state) {
    const auto value = nlohmann::json::parse(document());
    for (auto _ : state) benchmark::DoNotOptimize(JsonText::write(value));
}

} // namespace

// All four benchmarks report in milliseconds.
BENCHMARK(LibraryParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BoundedParse)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryDump)->Unit(benchmark::kMillisecond);
BENCHMARK(CompactWrite)->Unit(benchmark::kMillisecond);
