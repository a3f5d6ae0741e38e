// Cost of loading the business profiles document the application reads at
// every launch: decoding and validating 200 businesses owning 2,000 sources,
// and the lookup that brands each note.
#include <benchmark/benchmark.h>

#include "businesses/BusinessProfilesDocument.h"

namespace {

// Formats block as eight hex digits and n as twelve decimal digits. For example, numbered(2, 15)
// is "00000002-0000-4000-8000-000000000015".
QUuid numbered(int block, int n) {
    return QUuid::fromString(QStringLiteral("%1-0000-4000-8000-%2").arg(block, 8, 16, QLatin1Char('0')).arg(n, 12, 10, QLatin1Char('0')));
}

// Builds 200 businesses with ten Stripe sources each. Source ids come from block 2 and are
// numbered b * 10 + s, so none of the 2,000 repeats. They are written upper-case without braces,
// and the first business is the default.
BusinessProfilesDocument bigDocument() {
    BusinessProfilesDocument d;
    d.revision = 12345;
    d.didMigrateSourceInventory = true;
    for (int b = 0; b < 200; ++b) {
        BusinessProfile p{numbered(1, b), QStringLiteral("Business number %1").arg(b), {}, BusinessBrandReference::legacy(), 3, std::nullopt};
        for (int s = 0; s < 10; ++s)
            p.sources.append(BusinessSource::stripe(numbered(2, b * 10 + s).toString(QUuid::WithoutBraces).toUpper()));
        d.businesses.append(p);
    }
    d.defaultBusinessID = d.businesses.first().id;
    return d;
}

void BM_DecodeAndValidate200Businesses2000Sources(benchmark::State& state) {
    // Encoded once, outside the loop, so only decode and its validation are timed. The bytes
    // counter gives the encoded size.
    const QByteArray bytes = bigDocument().encode();
    for (auto _ : state) benchmark::DoNotOptimize(BusinessProfilesDocument::decode(bytes));
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_DecodeAndValidate200Businesses2000Sources)->Unit(benchmark::kMillisecond);

void BM_Encode200Businesses(benchmark::State& state) {
    const BusinessProfilesDocument d = bigDocument();
    for (auto _ : state) benchmark::DoNotOptimize(d.encode());
}
BENCHMARK(BM_Encode200Businesses)->Unit(benchmark::kMillisecond);

void BM_PresentationOwnerOfTheLastSource(benchmark::State& state) {
    const BusinessProfilesDocument d = bigDocument();
    // The lookup key is "stripe:" followed by the connection id of the last source of the last
    // business, the 2,000th source.
    const QString source = QStringLiteral("stripe:") + d.businesses.last().sources.last().connectionID();
    for (auto _ : state) benchmark::DoNotOptimize(d.presentationOwner(source, std::nullopt));
}
BENCHMARK(BM_PresentationOwnerOfTheLastSource)->Unit(benchmark::kMicrosecond);

} // namespace
