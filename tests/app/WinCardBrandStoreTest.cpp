#include <gtest/gtest.h>

#include <QDir>

#include "base/Paths.h"
#include "app/WinCardBrandStore.h"
#include "platform/Defaults.h"
#include "support/TestSupport.h"

namespace {

struct Made {
    int storages = 0;
    int previews = 0;
    WinCardBrandStore::StorageSettings settings;
    int removed = 0;
    QString imported;
};

// Stands in for the win-card code's storage: records how it was made and what
// it was asked.
struct RecordingStorage : WinCardBrandStorageAccess {
    explicit RecordingStorage(Made* made) : made(made) {}
    Made* made;
    QString logoURL() const override { return QDir(made->settings.directory).filePath(QStringLiteral("logo.png")); }
    bool sourceIsSmall() override { return true; }
    std::optional<QString> importLogo(const QString& path) override {
        made->imported = path;
        return std::nullopt;
    }
    void removeLogo() override { ++made->removed; }
    std::optional<WinCardBrand> current() override { return WinCardBrand{QStringLiteral("Acme"), std::nullopt}; }
    std::optional<QImage> logoImage() override { return std::nullopt; }
};

class WinCardBrandStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = qgetenv("BONK_BELL_WINCARD_DIR");
        WinCardBrandStore::resetForTesting(true);
    }
    void TearDown() override {
        qputenv("BONK_BELL_WINCARD_DIR", old_);
        WinCardBrandStore::resetForTesting(true);
    }
    void installRecording(Made* made) {
        WinCardBrandStore::install(
            [made](const WinCardBrandStore::StorageSettings& s) {
                ++made->storages;
                made->settings = s;
                return std::make_unique<RecordingStorage>(made);
            },
            [made](const WinCardSpec&, const std::optional<WinCardBrand>&) {
                ++made->previews;
                return std::optional(QImage(1200, 675, QImage::Format_RGBA8888));
            });
    }
    QByteArray old_;
};

} // namespace

TEST_F(WinCardBrandStoreTest, FolderFromTheEnvironmentAtEveryUse) {
    testing_support::TempDir a, b;
    const QString fallback = QDir(Paths::support()).filePath(QStringLiteral("WinCard"));
    qunsetenv("BONK_BELL_WINCARD_DIR");
    EXPECT_EQ(WinCardBrandStore::directory(), fallback);
    qputenv("BONK_BELL_WINCARD_DIR", "");
    EXPECT_EQ(WinCardBrandStore::directory(), fallback);
    qputenv("BONK_BELL_WINCARD_DIR", a.path().toUtf8());
    EXPECT_EQ(WinCardBrandStore::directory(), a.path());
    qputenv("BONK_BELL_WINCARD_DIR", b.path().toUtf8());
    EXPECT_EQ(WinCardBrandStore::directory(), b.path());
}

TEST_F(WinCardBrandStoreTest, OneStorageMadeAtFirstUseAndForwardedTo) {
    testing_support::TempDir folder, later;
    qputenv("BONK_BELL_WINCARD_DIR", folder.path().toUtf8());
    Made made;
    installRecording(&made);

    // A preview never makes the storage.
    EXPECT_TRUE(WinCardBrandStore::previewImage(WinCardSpec{.title = "Sale", .dateText = "Mar 5, 2026"}, std::nullopt));
    EXPECT_EQ(made.previews, 1);
    EXPECT_EQ(made.storages, 0);

    ASSERT_TRUE(WinCardBrandStore::current());
    EXPECT_EQ(WinCardBrandStore::current()->name, QStringLiteral("Acme"));
    EXPECT_EQ(made.storages, 1);
    EXPECT_EQ(made.settings.directory, folder.path());
    EXPECT_EQ(made.settings.defaults, &Defaults::standard());
    ASSERT_TRUE(made.settings.logger);

    // Later uses reach the same storage, even after the folder setting changed.
    qputenv("BONK_BELL_WINCARD_DIR", later.path().toUtf8());
    EXPECT_EQ(WinCardBrandStore::logoURL(), folder.file(QStringLiteral("logo.png")));
    EXPECT_TRUE(WinCardBrandStore::sourceIsSmall());
    EXPECT_FALSE(WinCardBrandStore::importLogo(QStringLiteral("/tmp/logo.svg")));
    EXPECT_EQ(made.imported, QStringLiteral("/tmp/logo.svg"));
    WinCardBrandStore::removeLogo();
    EXPECT_EQ(made.removed, 1);
    EXPECT_EQ(made.storages, 1);
    EXPECT_EQ(WinCardBrandStore::directory(), later.path());
}

TEST_F(WinCardBrandStoreTest, WithoutAStorageThereIsNoBrand) {
    testing_support::TempDir folder;
    qputenv("BONK_BELL_WINCARD_DIR", folder.path().toUtf8());
    EXPECT_FALSE(WinCardBrandStore::current());
    EXPECT_FALSE(WinCardBrandStore::sourceIsSmall());
    EXPECT_FALSE(WinCardBrandStore::logoImage());
    EXPECT_EQ(WinCardBrandStore::importLogo(folder.file(QStringLiteral("a.png"))),
              QStringLiteral("Couldn't save that logo. Please try again."));
    EXPECT_EQ(WinCardBrandStore::logoURL(), folder.file(QStringLiteral("logo.png")));
    EXPECT_FALSE(WinCardBrandStore::previewImage(WinCardSpec{}, std::nullopt));
}
