#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QSignalSpy>

#include "businessdirectory/BusinessDirectory.h"
#include "businesses/BusinessTestSupport.h"
#include "support/TestSupport.h"
#include "wincards/WinCardText.h"

using namespace business_test;
using testing_support::TempDefaults;
using testing_support::TempDir;

namespace {

struct DirectoryFixture {
    TempDir dir;
    TempDefaults defaults;
    QString path = dir.file(QStringLiteral("Businesses/profiles-v1.json"));
    QStringList logged;
    QList<QMap<QUuid, QUuid>> repointed;

    std::unique_ptr<BusinessDirectory> open() {
        BusinessDirectory::Options o;
        o.logger = [this](const QString& line) { logged << line; };
        o.repointLedger = [this](const QMap<QUuid, QUuid>& m) { repointed << m; };
        o.now = [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc()); };
        return std::make_unique<BusinessDirectory>(std::make_unique<FileBusinessProfilesPersistence>(path),
                                                   dir.file(QStringLiteral("Businesses/Assets")), *defaults, o);
    }
};

} // namespace

TEST(BusinessDirectory, AnUnreadableFileRefusesEveryEditAndIsNeverWritten) {
    DirectoryFixture f;
    QDir().mkpath(QFileInfo(f.path).path());
    QFile file(f.path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"version\":2,");
    file.close();
    auto d = f.open();
    EXPECT_FALSE(d->canEdit());
    EXPECT_TRUE(d->businesses().isEmpty());
    EXPECT_EQ(d->error(), BusinessDirectory::readFailure);
    EXPECT_FALSE(d->select(std::nullopt));
    d->clearError();
    EXPECT_EQ(d->error(), BusinessDirectory::readFailure);
    d->refreshInventory({{stripe(1), QStringLiteral("S")}}, true);
    EXPECT_EQ(d->error(), BusinessDirectory::readFailure);
    QFile again(f.path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("{\"version\":2,"));
    EXPECT_THROW(d->persistedData(), BusinessProfileError);
}

TEST(BusinessDirectory, HoldAfterAnUncertainImport) {
    DirectoryFixture f;
    auto d = f.open();
    d->pauseEditingAfterUncertainImport();
    EXPECT_FALSE(d->rename(uuid(1), QStringLiteral("X")));
    d->clearError();
    EXPECT_EQ(d->error(), BusinessDirectory::holdSentence());
    EXPECT_TRUE(d->error()->contains(QStringLiteral("Quit and reopen Bonk Bell before editing businesses")));
    EXPECT_FALSE(QFile::exists(f.path));
}

TEST(BusinessDirectory, InventoryIsCleanedOrRefusedWhole) {
    DirectoryFixture f;
    auto d = f.open();
    QSignalSpy spy(d.get(), &BusinessDirectory::changed);
    d->refreshInventory({{stripe(1), QStringLiteral("  Pixel\nShop\t")},
                         {BusinessSource::webhook(BusinessSource::WebhookProvider::shopify, QStringLiteral("abc")), QStringLiteral(" \u0007 ")},
                         {BusinessSource::lemon(), QString()}},
                        false);
    ASSERT_EQ(d->inventory().size(), 3);
    EXPECT_EQ(d->inventory()[0].displayName, QStringLiteral("Pixel Shop"));
    EXPECT_EQ(d->inventory()[1].displayName, QStringLiteral("Shopify business"));
    EXPECT_EQ(d->inventory()[2].displayName, QStringLiteral("Lemon Squeezy"));
    const int notices = spy.count();
    d->refreshInventory({{stripe(1), QStringLiteral("Pixel Shop")},
                         {BusinessSource::webhook(BusinessSource::WebhookProvider::shopify, QStringLiteral("abc")), QString()},
                         {BusinessSource::lemon(), QString()}},
                        false);
    EXPECT_EQ(spy.count(), notices);

    d->refreshInventory({{stripe(1), QStringLiteral("A")}, {stripe(1), QStringLiteral("B")}}, true);
    EXPECT_TRUE(d->inventory().isEmpty());
    EXPECT_EQ(d->error(), QStringLiteral("Connection identities could not be identified uniquely. Your settings were kept."));
    EXPECT_FALSE(QFile::exists(f.path));
}

TEST(BusinessDirectory, RepairIsLoggedOncePerRunAndTheLedgerRepointed) {
    DirectoryFixture f;
    BusinessProfilesDocument d;
    d.businesses = {business(1, QStringLiteral("Stripe business"), {stripe(1)}), business(2, QStringLiteral("Your business"))};
    d.defaultBusinessID = uuid(2);
    FileBusinessProfilesPersistence(f.path).writeAtomically(d.encode());
    f.defaults->setString(QStringLiteral("winCardProductName"), QStringLiteral("   "));
    auto directory = f.open();
    const QList<ExistingBusinessSource> inventory{{stripe(1), QStringLiteral("Stripe")}};
    directory->refreshInventory(inventory, true);
    directory->refreshInventory(inventory, true);
    EXPECT_EQ(f.logged, QStringList{QStringLiteral("businesses: folded 1 connection-only business(es) into their "
                                                   "owner; backup profiles-v1.backup-20260102-030405.json")});
    ASSERT_EQ(f.repointed.size(), 2);
    EXPECT_EQ(f.repointed[0], (QMap<QUuid, QUuid>{{uuid(1), uuid(2)}}));
    EXPECT_EQ(directory->businesses().size(), 1);
    EXPECT_EQ(directory->error(), std::nullopt);
}

TEST(BusinessDirectory, EditsAnswerSentences) {
    DirectoryFixture f;
    auto d = f.open();
    d->refreshInventory({{stripe(1), QStringLiteral("S")}}, true);
    const QUuid main = d->businesses().first().id;
    EXPECT_FALSE(d->rename(main, QStringLiteral("A\nB")));
    EXPECT_EQ(d->error(), QStringLiteral("Enter a business name on one line."));
    EXPECT_TRUE(d->rename(main, QStringLiteral("Acme")));
    EXPECT_EQ(d->error(), std::nullopt);
    EXPECT_FALSE(d->importLegacyProfiles({}, {}, d->document(), std::nullopt, std::nullopt, QList<ExistingBusinessSource>{}));
    EXPECT_EQ(d->error(), QStringLiteral("Business settings changed while you were editing. Review the connections and try again."));
}

TEST(BusinessDirectory, PreviewDirectoriesShareNothingAndLeaveNothingBehind) {
    QString folder;
    {
        auto a = BusinessDirectory::ephemeral();
        auto b = BusinessDirectory::ephemeral();
        EXPECT_NE(a->assetsDirectory(), b->assetsDirectory());
        ASSERT_TRUE(a->create(QStringLiteral("Preview"), QList<BusinessSource>{}));
        EXPECT_TRUE(b->businesses().isEmpty());
        folder = QFileInfo(a->assetsDirectory()).path();
        EXPECT_FALSE(QFileInfo::exists(folder));
        // A logo import makes the folder; the preview's end removes it.
        const QString png = QDir(QDir::tempPath()).filePath(QStringLiteral("bonkbell-preview-logo-%1.png").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QImage img(40, 40, QImage::Format_ARGB32);
        img.fill(Qt::red);
        img.save(png);
        EXPECT_TRUE(a->importLogo(png, a->businesses().first().id));
        QFile::remove(png);
        EXPECT_TRUE(QFileInfo::exists(folder));
        ASSERT_TRUE(a->brand(a->businesses().first().id)->logo);
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(BusinessDirectory, BrandsAndLogos) {
    DirectoryFixture f;
    WinCardLogo global{2, 2, WinCardLogoBox::square, std::vector<std::uint8_t>(16, 255)};
    BusinessDirectory::Options o;
    o.legacyBrand = [&] { return std::optional(WinCardBrand{QStringLiteral("Global"), global}); };
    BusinessDirectory d(std::make_unique<EphemeralBusinessProfilesPersistence>(), f.dir.file(QStringLiteral("Assets")),
                        *f.defaults, o);
    d.refreshInventory({}, true);
    const QUuid id = d.businesses().first().id; // made with the legacy brand
    ASSERT_TRUE(d.rename(id, QStringLiteral("Café Neon")));
    auto brand = d.brand(id);
    ASSERT_TRUE(brand);
    // Its own name, as the card font draws it; the global brand lends only its logo.
    EXPECT_EQ(brand->name, WinCardText::productName(QStringLiteral("Café Neon")));
    EXPECT_EQ(brand->logo, global);

    const QString png = f.dir.file(QStringLiteral("logo.png"));
    QImage img(600, 300, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(png));
    ASSERT_TRUE(d.importLogo(png, id));
    ASSERT_TRUE(d.importLogo(png, id));
    const QStringList folders = QDir(f.dir.file(QStringLiteral("Assets"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(folders.size(), 2);
    for (const QString& name : folders) EXPECT_EQ(name, name.toLower());
    brand = d.brand(id);
    ASSERT_TRUE(brand && brand->logo);
    EXPECT_NE(brand->logo, global);
    EXPECT_FALSE(d.logoSourceIsSmall(id));

    QFile big(f.dir.file(QStringLiteral("big.png")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.resize(WinCardBrandStorage::maxFileBytes + 1);
    big.close();
    EXPECT_FALSE(d.importLogo(big.fileName(), id));
    EXPECT_EQ(d.error(), WinCardBrandStorage::sizeMessage);
    EXPECT_EQ(QDir(f.dir.file(QStringLiteral("Assets"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);

    ASSERT_TRUE(d.removeLogo(id));
    EXPECT_FALSE(d.brand(id)->logo);
    EXPECT_FALSE(d.importLogo(png, uuid(77)));
    EXPECT_EQ(d.error(), BusinessDirectory::unknownBusinessSentence);
    EXPECT_FALSE(d.validateStagedLogo(f.dir.file(QStringLiteral("empty")), uuid(5)));
    EXPECT_FALSE(QFileInfo::exists(f.dir.file(QStringLiteral("empty"))));
}

// Another writer (a second store on the same file, as another process would
// be) changed the document behind this directory: the edit that lost the
// race is refused, the other writer's file stays as it was, and the directory
// takes the other document, so the next edit works on it.
TEST(BusinessDirectory, AnEditThatLostARaceWithAnotherWriterIsRefusedAndOverwritesNothing) {
    DirectoryFixture f;
    auto d = f.open();
    const auto alpha = d->create(QStringLiteral("Alpha"), std::optional<BusinessSource>());
    ASSERT_TRUE(alpha);
    const std::uint64_t before = d->document().revision;

    BusinessProfilesStore other(std::make_unique<FileBusinessProfilesPersistence>(f.path));
    other.rename(*alpha, QStringLiteral("Alpha by the other writer"));
    QFile written(f.path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray theirs = written.readAll();
    written.close();

    QSignalSpy changes(d.get(), &BusinessDirectory::changed);
    EXPECT_FALSE(d->rename(*alpha, QStringLiteral("Alpha here")));
    EXPECT_EQ(d->error(), QStringLiteral(
        "Business settings changed while you were editing. Review the connections and try again."));
    QFile after(f.path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), theirs);
    EXPECT_EQ(d->businesses().first().name, QStringLiteral("Alpha by the other writer"));
    EXPECT_EQ(d->document().revision, before + 1);
    EXPECT_GE(changes.size(), 1);

    // Nothing new behind it: nothing to follow, and the next edit is written.
    EXPECT_FALSE(d->followStoredDocument());
    EXPECT_TRUE(d->rename(*alpha, QStringLiteral("Alpha here")));
    EXPECT_EQ(d->document().revision, before + 2);

    // Followed without an edit: the editor checks before it sends a prepared change.
    BusinessProfilesStore third(std::make_unique<FileBusinessProfilesPersistence>(f.path));
    third.rename(*alpha, QStringLiteral("Third"));
    EXPECT_TRUE(d->followStoredDocument());
    EXPECT_EQ(d->businesses().first().name, QStringLiteral("Third"));

    // Bytes that are no document are refused and left alone.
    QFile broken(f.path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("{not json");
    broken.close();
    EXPECT_FALSE(d->followStoredDocument());
    EXPECT_TRUE(d->error().has_value());
    EXPECT_FALSE(d->rename(*alpha, QStringLiteral("Mine")));
    QFile kept(f.path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{not json"));
    EXPECT_EQ(d->businesses().first().name, QStringLiteral("Third"));
}
