// The Settings window's win-card section: drawing its preview again after the
// name changed (one full 1200 x 675 card, the thumbnail, the scaled-down
// view), and a refresh that finds the card unchanged (compared, not drawn).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "settings/Settings.h"
#include "settingswindow/WinCardSection.h"
#include "support/TestSupport.h"
#include "wincards/WinCardBrandStorage.h"

namespace {

struct Fixture {
    testing_support::TempDefaults defaults;
    Settings settings{*defaults};
    testing_support::TempDir folder;
    WinCardBrandStorage storage{*defaults, folder.path(), [](const QString&) {}};
    int renamed = 0;
    std::unique_ptr<WinCardSection> section;

    Fixture() {
        QImage logo(600, 300, QImage::Format_ARGB32_Premultiplied);
        logo.fill(Qt::transparent);
        QPainter painter(&logo);
        painter.setBrush(QColor(0xe8, 0x5d, 0x20));
        painter.drawEllipse(logo.rect().adjusted(4, 4, -4, -4));
        painter.end();
        logo.save(folder.file(QStringLiteral("logo.png")), "PNG");
        storage.importLogo(folder.file(QStringLiteral("logo.png")));

        WinCardBrandSource source;
        // The name changes whenever `renamed` does, as typing changes it.
        source.brand = [this] {
            auto brand = storage.current();
            if (brand) brand->name = QStringLiteral("Acme Tools %1").arg(renamed);
            return brand;
        };
        source.previewImage = &WinCardBrandStorage::previewImage;
        source.logoImage = [this] { return storage.logoImage(); };
        source.sourceIsSmall = [this] { return storage.sourceIsSmall(); };
        section = std::make_unique<WinCardSection>(settings, std::move(source));
        section->resize(516, 700);
        section->brandBlock()->refresh();
    }
};

void BM_PreviewRedrawAfterANameChange(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        ++f.renamed;
        f.section->brandBlock()->refresh();
        benchmark::DoNotOptimize(f.section->brandBlock()->preview()->constBits());
    }
}
BENCHMARK(BM_PreviewRedrawAfterANameChange)->Unit(benchmark::kMillisecond);

// The redraw as far as the screen: the card, then the view painting it scaled down.
void BM_PreviewRedrawAndPaint(benchmark::State& state) {
    Fixture f;
    CardPreviewView* view = f.section->brandBlock()->previewView();
    view->resize(496, view->heightForWidth(496));
    QImage target(view->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        ++f.renamed;
        f.section->brandBlock()->refresh();
        view->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_PreviewRedrawAndPaint)->Unit(benchmark::kMillisecond);

void BM_RefreshOfAnUnchangedCard(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.section->brandBlock()->refresh();
        benchmark::DoNotOptimize(f.section->brandBlock()->preview()->constBits());
    }
}
BENCHMARK(BM_RefreshOfAnUnchangedCard)->Unit(benchmark::kMicrosecond);

} // namespace
