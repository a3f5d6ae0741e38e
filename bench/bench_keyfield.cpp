// Cost of a key field of the Settings window at its bound, in the App Store's
// private-key field: pasting the largest key it takes (8 KiB), laid out and
// painted (the goal: a few milliseconds); one repaint of the field holding it
// (what each blink of the cursor costs while the field has focus); and a
// paste of 2 MB, refused whole with its sentence before anything is laid out.
#include <benchmark/benchmark.h>

#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include "appstore/AppStoreSalesWatcher.h"
#include "businessdirectory/BusinessDirectory.h"
#include "settingswindow/AppStoreSection.h"
#include "settingswindow/KeyField.h"
#include "settingswindow/RelativeTime.h"
#include "support/TestSupport.h"

namespace {

// The App Store section with its form open, over a watcher that never connects.
struct OpenForm {
    testing_support::TempDefaults defaults;
    std::unique_ptr<BusinessDirectory> directory = BusinessDirectory::ephemeral();
    std::unique_ptr<AppStoreSalesWatcher> watcher;
    RelativeTimeTicker ticker{Clock::system()};
    std::unique_ptr<AppStoreSection> section;

    OpenForm() {
        qputenv("BONK_BELL_KEYCHAIN_SERVICE", "com.bonkbell.bench.keyfield");
        AppStoreSalesWatcher::Options o;
        o.autostart = false;
        o.defaults = &defaults.get();
        watcher = std::make_unique<AppStoreSalesWatcher>([](const AppStoreConnect::Summary&) {},
                                                          [] { return std::nullopt; }, o);
        section = std::make_unique<AppStoreSection>(*watcher, *directory, true, ticker);
        section->resize(516, 400);
        section->show();
        QApplication::processEvents();
    }
    QLineEdit* field() const { return section->keyField(); }
};

void BM_PasteTheLargestKey(benchmark::State& state) {
    OpenForm form;
    QApplication::clipboard()->setText(QString(KeyField::kMaxLength, QLatin1Char('k')));
    for (auto _ : state) {
        state.PauseTiming();
        form.field()->clear();
        form.field()->repaint();
        state.ResumeTiming();
        QTest::keySequence(form.field(), QKeySequence::Paste);
        form.field()->repaint();
    }
    if (form.field()->text().size() != KeyField::kMaxLength) state.SkipWithError("the key was not taken");
}
BENCHMARK(BM_PasteTheLargestKey)->Unit(benchmark::kMillisecond);

void BM_RepaintTheLargestKey(benchmark::State& state) {
    OpenForm form;
    form.field()->setText(QString(KeyField::kMaxLength, QLatin1Char('k')));
    form.field()->setFocus();
    for (auto _ : state) form.field()->repaint();
}
BENCHMARK(BM_RepaintTheLargestKey)->Unit(benchmark::kMillisecond);

void BM_PasteTwoMegabytesRefused(benchmark::State& state) {
    OpenForm form;
    QApplication::clipboard()->setText(QString(2 * 1024 * 1024, QLatin1Char('k')));
    for (auto _ : state) {
        QTest::keySequence(form.field(), QKeySequence::Paste);
        form.field()->repaint();
    }
    if (!form.field()->text().isEmpty() || !form.section->message()) state.SkipWithError("the paste was not refused");
}
BENCHMARK(BM_PasteTwoMegabytesRefused)->Unit(benchmark::kMillisecond);

} // namespace
