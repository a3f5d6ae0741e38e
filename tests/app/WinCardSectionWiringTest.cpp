// The win-card section as the application makes it: over the win-card brand
// store, whatever storage and renderer the win-card code installed there.
#include <gtest/gtest.h>

#include "app/WinCardBrandStore.h"
#include "app/WinCardSectionWiring.h"
#include "settings/Settings.h"
#include "settingswindow/WinCardSection.h"
#include "support/TestSupport.h"

namespace {

struct Calls {
    QList<std::optional<WinCardBrand>> drawn;
    int removed = 0;
};

struct SmallAcmeLogo : WinCardBrandStorageAccess {
    explicit SmallAcmeLogo(Calls* calls) : calls(calls) {}
    Calls* calls;
    QString logoURL() const override { return {}; }
    bool sourceIsSmall() override { return true; }
    std::optional<QString> importLogo(const QString&) override { return std::nullopt; }
    void removeLogo() override { ++calls->removed; }
    std::optional<WinCardBrand> current() override {
        return WinCardBrand{QStringLiteral("Acme"), std::nullopt};
    }
    std::optional<QImage> logoImage() override { return QImage(64, 32, QImage::Format_RGBA8888); }
};

} // namespace

TEST(WinCardSectionWiring, TheSectionDrawsAndEditsThroughTheBrandStore) {
    testing_support::TempDir folder;
    testing_support::TempDefaults defaults;
    Settings settings(*defaults);
    const QByteArray old = qgetenv("BONK_BELL_WINCARD_DIR");
    qputenv("BONK_BELL_WINCARD_DIR", folder.path().toUtf8());
    WinCardBrandStore::resetForTesting(true);
    Calls calls;
    WinCardBrandStore::install([&calls](const auto&) { return std::make_unique<SmallAcmeLogo>(&calls); },
                               [&calls](const WinCardSpec&, const std::optional<WinCardBrand>& brand) {
                                   calls.drawn.append(brand);
                                   return std::optional(QImage(1200, 675, QImage::Format_RGBA8888));
                               });

    std::unique_ptr<WinCardSection> section(WinCardSectionWiring::makeSection(settings));
    WinCardBrandBlock& block = *section->brandBlock();
    block.refresh();
    ASSERT_EQ(calls.drawn.size(), 1);
    EXPECT_EQ(calls.drawn[0]->name, QStringLiteral("Acme"));
    EXPECT_TRUE(block.thumbnail());
    EXPECT_TRUE(block.smallSource());
    block.removeLogo();
    EXPECT_EQ(calls.removed, 1);

    WinCardBrandStore::resetForTesting(true);
    qputenv("BONK_BELL_WINCARD_DIR", old);
}
