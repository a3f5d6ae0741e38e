// Cost of one redraw of the Revenue window's figures, which follows every
// value the store publishes (a refresh publishes once per connection): the
// tiles, notes and rows for 5 and for 50 connections in two currencies.
#include <benchmark/benchmark.h>

#include "businessdirectory/BusinessDirectory.h"
#include "revenuewindow/RevenueView.h"
#include "support/TestSupport.h"

#include "revenuewindow/RevenueWindowFixtures.h"

namespace {

using namespace revenuewindow_test;

void BM_RedrawFigures(benchmark::State& state) {
    testing_support::TempDefaults defaults;
    FakeFeed feed;
    fillFixture(feed);
    const RevenueSourceSnapshot model = feed.history.sources[0];
    const RecurringSourceSnapshot recurringModel = feed.recurringSnapshot.sources[0];
    feed.history.sources.clear();
    feed.recurringSnapshot.sources.clear();
    for (int i = 0; i < state.range(0); ++i) {
        RevenueSourceSnapshot s = model;
        s.id = QStringLiteral("source-%1").arg(i);
        s.coverage = i % 5 == 4 ? RevenueCoverage::stale : RevenueCoverage::complete;
        feed.history.sources.append(s);
        RecurringSourceSnapshot r = recurringModel;
        r.id = s.id;
        feed.recurringSnapshot.sources.append(r);
    }
    auto directory = BusinessDirectory::ephemeral();
    RevenueView::Options options;
    options.defaults = &defaults.get();
    RevenueView view(feed, *directory, std::move(options));
    for (auto _ : state) feed.publish();
}
BENCHMARK(BM_RedrawFigures)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace
