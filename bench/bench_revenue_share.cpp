// Cost of the Revenue window's share section keeping up with the store: an
// update whose card is unchanged (the preview is kept), and the drawing of
// the 1200 x 675 preview that an update with a new card adds.
#include <benchmark/benchmark.h>

#include "businessdirectory/BusinessDirectory.h"
#include "revenuewindow/RevenueShareSection.h"
#include "revenuewindow/RevenueView.h"
#include "support/TestSupport.h"
#include "wincards/WinCardBrandStorage.h"

#include "revenuewindow/RevenueWindowFixtures.h"

namespace {

using namespace revenuewindow_test;

// The fixture's business "Acme", complete in two currencies, in a view.
struct AcmeView {
    testing_support::TempDefaults defaults;
    FakeFeed feed;
    std::optional<QUuid> acme;
    std::unique_ptr<BusinessDirectory> directory = fixtureDirectory(&acme);
    std::unique_ptr<RevenueView> view;

    AcmeView() {
        fillFixture(feed);
        directory->select(acme);
        RevenueView::Options options;
        options.defaults = &defaults.get();
        view = std::make_unique<RevenueView>(feed, *directory, std::move(options));
    }
};

void BM_ShareSectionUpdate(benchmark::State& state) {
    AcmeView acme;
    for (auto _ : state) acme.view->shareSection()->redraw();
}
BENCHMARK(BM_ShareSectionUpdate)->Unit(benchmark::kMillisecond);

void BM_SharePreview(benchmark::State& state) {
    AcmeView acme;
    const WinCardSpec card = *acme.view->shareSection()->card();
    for (auto _ : state) benchmark::DoNotOptimize(WinCardBrandStorage::previewImage(card, std::nullopt));
}
BENCHMARK(BM_SharePreview)->Unit(benchmark::kMillisecond);

} // namespace
