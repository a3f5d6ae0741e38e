/*
 * Tests for BusinessProfilesStore and the file persistence under it. StoreFixture seeds a profiles
 * file through FileBusinessProfilesPersistence, then opens a store over the same path, with an ID
 * source the test can steer and a counter of onChange notices. The store tests check that refused
 * or empty edits leave file bytes, document and notice count unchanged, and that commits raise the
 * revision, move sources and notify once. Further tests cover migration of the source inventory
 * with its backup and repair record, and legacy import. The persistence tests check file modes,
 * numbered backups that never overwrite, and reads of things that are not regular files.
 */
#include <limits>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include "businesses/BusinessProfilesStore.h"
#include "businesses/BusinessTestSupport.h"
#include "support/TestSupport.h"

using namespace business_test;
using testing_support::TempDir;
using E = BusinessProfileError;

namespace {

// A fixed UTC instant, so migrations name their backup with the stamp "20260102-030405" that the
// expected file names below use.
const QDateTime kNow = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc());

// Returns only the nine permission bits (for example 0600), or -1 when stat fails, such as for a
// missing path.
int mode(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Gives an empty array when the file cannot be opened, so a missing file and an empty one compare
// alike.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A profiles file in a temporary "Businesses" folder, and a store over it
// that counts its change notices.
struct StoreFixture {
    TempDir dir;
    // The Businesses folder does not exist yet; the first atomic write creates it.
    QString path = dir.file(QStringLiteral("Businesses/profiles-v1.json"));
    std::unique_ptr<BusinessProfilesStore> store;
    int notices = 0;
    // The store's ID source returns this field, so a test sets it just before create() to choose
    // the new business's ID, or to force a clash.
    QUuid nextID = uuid(50);

    // Writes straight through the persistence, past any store. Call it before open() so the new
    // store loads the seeded document, as the refused-edit test checks with document() == d.
    void seed(const BusinessProfilesDocument& d) {
        FileBusinessProfilesPersistence(path).writeAtomically(d.encode());
    }
    // Replaces any earlier store. onChange is attached after construction, so the notice count
    // covers only edits made after open().
    BusinessProfilesStore& open() {
        store = std::make_unique<BusinessProfilesStore>(std::make_unique<FileBusinessProfilesPersistence>(path),
                                                        [this] { return nextID; });
        store->onChange = [this](const BusinessProfilesDocument&) { ++notices; };
        return *store;
    }
    QByteArray bytes() const { return readAll(path); }
};

// B1 "Main" (default) owns stripe 1; B2 "Side" owns Paddle; uuid(9) is retired.
BusinessProfilesDocument standardDocument() {
    // Revision 10 is the expected revision that the setSources cases pass; passing 9 makes the
    // document stale.
    BusinessProfilesDocument d;
    d.revision = 10;
    d.didMigrateSourceInventory = true;
    d.businesses = {business(1, QStringLiteral("Main"), {stripe(1)}), business(2, QStringLiteral("Side"), {BusinessSource::paddle()})};
    d.defaultBusinessID = uuid(1);
    d.retiredBusinessIDs = {uuid(9)};
    return d;
}

// Polar is left out on purpose, so it serves as the source that is not configured; stripe 2 and
// Whop are configured but owned by nobody.
const QList<BusinessSource> kInventory{stripe(1), BusinessSource::paddle(), stripe(2), BusinessSource::whop()};

} // namespace

// Each refused edit must throw its case, leave the file bytes as they were, send no notice, and
// leave document() equal to the seeded document.
TEST(BusinessProfilesStore, RefusedEditsKeepTheFileAndSendNoNotice) {
    using Store = BusinessProfilesStore;
    // A Stripe source whose connection ID is not UUID text, so its form is invalid.
    const BusinessSource bad = BusinessSource::stripe(QStringLiteral("not-a-uuid"));
    // An inventory listing stripe 1 twice.
    const QList<BusinessSource> doubled{kInventory[0], kInventory[0]};
    struct Case {
        const char* what;
        std::function<void(BusinessProfilesDocument&)> seed;
        std::function<void(Store&, StoreFixture&)> edit;
        E::Case error;
    };
    const auto none = [](BusinessProfilesDocument&) {};
    // Without a default, nothing can take the sources a business gives up.
    const auto noDefault = [](BusinessProfilesDocument& d) { d.defaultBusinessID.reset(); };
    // At the largest revision a real commit cannot number the next revision.
    const auto atMax = [](BusinessProfilesDocument& d) { d.revision = std::numeric_limits<std::uint64_t>::max(); };
    // Paired cases show the check order by combining faults: a bad name with a bad source gives
    // invalidName, and a stale revision (9 against 10) wins over every other fault. setSources
    // takes the new list, the business, a map from each source taken to its current owner, the
    // expected revision and the inventory. Taking stripe 1 without naming its owner, or naming an
    // owner for stripe 2 that nobody owns, is sourceAlreadyAssigned. Sources dropped by the
    // default, or dropped when there is no default, have no receiver.
    const Case cases[] = {
        // create: name, sources, inventory, membership, id, then the commit.
        {"create: name before sources", none, [&](Store& s, auto&) { s.create(QStringLiteral(" "), QList{bad}, kInventory); }, E::invalidName},
        {"create: source form", none, [&](Store& s, auto&) { s.create(QStringLiteral("N"), QList{bad}, kInventory); }, E::invalidSource},
        {"create: sources twice", none, [&](Store& s, auto&) { s.create(QStringLiteral("N"), QList{stripe(2), stripe(2)}, kInventory); }, E::duplicateInventorySource},
        {"create: inventory twice", none, [&](Store& s, auto&) { s.create(QStringLiteral("N"), QList{stripe(2)}, doubled); }, E::duplicateInventorySource},
        {"create: not configured", none, [&](Store& s, auto&) { s.create(QStringLiteral("N"), QList{BusinessSource::polar()}, kInventory); }, E::sourceNotInInventory},
        {"create: id in use", none, [&](Store& s, StoreFixture& f) { f.nextID = uuid(2); s.create(QStringLiteral("N"), QList<BusinessSource>{}, kInventory); }, E::duplicateID},
        {"create: retired id", none, [&](Store& s, StoreFixture& f) { f.nextID = uuid(9); s.create(QStringLiteral("N"), QList<BusinessSource>{}, kInventory); }, E::duplicateID},
        {"create: owned source", none, [&](Store& s, auto&) { s.create(QStringLiteral("N"), QList{stripe(1)}, kInventory); }, E::sourceAlreadyAssigned},
        // rename
        {"rename: unknown", none, [&](Store& s, auto&) { s.rename(uuid(7), QStringLiteral("\n")); }, E::unknownBusiness},
        {"rename: line break inside", none, [&](Store& s, auto&) { s.rename(uuid(2), QStringLiteral("A\nB")); }, E::invalidName},
        {"rename: empty", none, [&](Store& s, auto&) { s.rename(uuid(2), QStringLiteral("  ")); }, E::invalidName},
        {"rename: at the largest revision", atMax, [&](Store& s, auto&) { s.rename(uuid(2), QStringLiteral("New")); }, E::revisionOverflow},
        // setBrand
        {"setBrand: unknown", none, [&](Store& s, auto&) { s.setBrand(BusinessBrandReference::legacy(), uuid(7)); }, E::unknownBusiness},
        // setSources: stale first, then the sources, the business, the inventory, ...
        {"setSources: stale before all", none, [&](Store& s, auto&) { s.setSources({bad}, uuid(7), {}, 9, doubled); }, E::staleDocument},
        {"setSources: source form", none, [&](Store& s, auto&) { s.setSources({bad}, uuid(7), {}, 10, doubled); }, E::invalidSource},
        {"setSources: unknown business", none, [&](Store& s, auto&) { s.setSources({stripe(2)}, uuid(7), {}, 10, doubled); }, E::unknownBusiness},
        {"setSources: inventory twice", none, [&](Store& s, auto&) { s.setSources({stripe(2)}, uuid(2), {}, 10, doubled); }, E::duplicateInventorySource},
        {"setSources: not configured", none, [&](Store& s, auto&) { s.setSources({BusinessSource::polar()}, uuid(2), {}, 10, kInventory); }, E::sourceNotInInventory},
        {"setSources: the default lets go", none, [&](Store& s, auto&) { s.setSources({}, uuid(1), {}, 10, kInventory); }, E::defaultBusinessRequired},
        {"setSources: a take not named", none, [&](Store& s, auto&) { s.setSources({BusinessSource::paddle(), stripe(1)}, uuid(2), {}, 10, kInventory); }, E::sourceAlreadyAssigned},
        {"setSources: a move nobody owns", none, [&](Store& s, auto&) { s.setSources({BusinessSource::paddle(), stripe(2)}, uuid(2), {{stripe(2), uuid(1)}}, 10, kInventory); }, E::sourceAlreadyAssigned},
        {"setSources: no default to receive", noDefault, [&](Store& s, auto&) { s.setSources({}, uuid(2), {}, 10, kInventory); }, E::defaultBusinessRequired},
        // moveSources
        {"move: not configured", none, [&](Store& s, auto&) { s.move(BusinessSource::polar(), uuid(7), uuid(1), kInventory); }, E::sourceNotInInventory},
        {"move: unknown from", none, [&](Store& s, auto&) { s.move(stripe(1), uuid(7), uuid(1), kInventory); }, E::unknownBusiness},
        {"move: not the from's", none, [&](Store& s, auto&) { s.move(stripe(1), uuid(2), uuid(1), kInventory); }, E::unknownBusiness},
        // select and remove
        {"select: unknown", none, [&](Store& s, auto&) { s.select(uuid(9)); }, E::unknownBusiness},
        {"remove: default", none, [&](Store& s, auto&) { s.remove(uuid(1)); }, E::cannotRemoveDefault},
        {"remove: unknown", none, [&](Store& s, auto&) { s.remove(uuid(7)); }, E::unknownBusiness},
        {"remove: no default to receive", noDefault, [&](Store& s, auto&) { s.remove(uuid(2)); }, E::defaultBusinessRequired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture f;
        BusinessProfilesDocument d = standardDocument();
        // The seed change is made to d itself, so d is both what is written and what document()
        // must still equal after the refusal.
        c.seed(d);
        f.seed(d);
        const QByteArray before = f.bytes();
        Store& s = f.open();
        // errorOf runs the edit and reports the case it throws. The three checks after it prove
        // the refused edit reached neither the file, nor the listeners, nor the document in
        // memory.
        EXPECT_EQ(errorOf([&] { c.edit(s, f); }), c.error);
        EXPECT_EQ(f.bytes(), before);
        EXPECT_EQ(f.notices, 0);
        EXPECT_EQ(s.document(), d);
    }
}

// Edits that leave the document as it is never commit, so even at the largest revision they
// neither overflow nor write. Renaming to " Side " counts as no change to "Side", so the name is
// compared after its outer spaces are dropped.
TEST(BusinessProfilesStore, EditsThatChangeNothingWriteNothingEvenAtTheLargestRevision) {
    StoreFixture f;
    BusinessProfilesDocument d = standardDocument();
    d.revision = std::numeric_limits<std::uint64_t>::max();
    f.seed(d);
    const QByteArray before = f.bytes();
    auto& s = f.open();
    s.rename(uuid(2), QStringLiteral(" Side "));
    s.select(std::nullopt);
    s.move(BusinessSource::paddle(), uuid(2), uuid(2), kInventory);
    // The expected revision here is the seeded maximum, so the call is current; the source list is
    // the one B2 already has.
    s.setSources({BusinessSource::paddle()}, uuid(2), {}, d.revision, kInventory);
    EXPECT_EQ(f.bytes(), before);
    EXPECT_EQ(f.notices, 0);
}

TEST(BusinessProfilesStore, CommitsNumberRevisionsAndMoveSources) {
    StoreFixture f;
    f.seed(standardDocument());
    auto& s = f.open();
    // Taking stripe 1 from the default, named exactly, and dropping Paddle.
    s.setSources({stripe(1), stripe(2)}, uuid(2), {{stripe(1), uuid(1)}}, 10, kInventory);
    const auto& d = s.document();
    // One commit raises the revision from 10 to 11 and sets the source revision of both changed
    // businesses to 1.
    EXPECT_EQ(d.revision, 11u);
    EXPECT_EQ(d.businesses[1].sources, (QList<BusinessSource>{stripe(1), stripe(2)}));
    EXPECT_EQ(d.businesses[0].sources, QList<BusinessSource>{BusinessSource::paddle()});
    EXPECT_EQ(d.businesses[0].sourceRevision, 1u);
    EXPECT_EQ(d.businesses[1].sourceRevision, 1u);
    EXPECT_EQ(f.notices, 1);
    // The file holds exactly the committed document, so the store writes before it reports the
    // change.
    EXPECT_EQ(BusinessProfilesDocument::decode(f.bytes()), d);
    // Reordering keeps the order and the source revision.
    s.setSources({stripe(2), stripe(1)}, uuid(2), {}, 11, kInventory);
    EXPECT_EQ(f.notices, 1);
    // A removed business's sources go to the end of the default's list.
    s.remove(uuid(2));
    ASSERT_EQ(s.document().businesses.size(), 1);
    EXPECT_EQ(s.document().businesses[0].sources,
              (QList<BusinessSource>{BusinessSource::paddle(), stripe(1), stripe(2)}));
    EXPECT_TRUE(s.document().retiredBusinessIDs.contains(uuid(2)));
}

// While fail is set, every write throws writeFailed. The store must then keep its old document and
// send no notice; once writes work, the same create commits revision 1.
TEST(BusinessProfilesStore, AFailedWriteKeepsTheDocument) {
    struct Failing : EphemeralBusinessProfilesPersistence {
        bool fail = true;
        void writeAtomically(const QByteArray& b) override {
            if (fail) throw BusinessProfilesFileError(BusinessProfilesFileError::Kind::writeFailed, QStringLiteral("disk full"));
            EphemeralBusinessProfilesPersistence::writeAtomically(b);
        }
    };
    auto failing = std::make_unique<Failing>();
    // The store takes ownership of the persistence, so the test keeps a raw pointer to switch the
    // failure off later; it stays valid while s lives.
    Failing* raw = failing.get();
    BusinessProfilesStore s(std::move(failing));
    int notices = 0;
    s.onChange = [&](const BusinessProfilesDocument&) { ++notices; };
    EXPECT_THROW(s.create(QStringLiteral("A"), QList<BusinessSource>{}, {}), BusinessProfilesFileError);
    EXPECT_EQ(s.document(), BusinessProfilesDocument::empty());
    EXPECT_EQ(notices, 0);
    raw->fail = false;
    s.create(QStringLiteral("A"), QList<BusinessSource>{}, {});
    EXPECT_EQ(s.document().revision, 1u);
}

// Reading before any write gives nothing stored. The first write creates the missing folders with
// mode 0700 and the file with 0600. backup returns the new file's name.
TEST(FileBusinessProfilesPersistence, PermissionsAndBackupsThatNeverOverwrite) {
    TempDir dir;
    const QString folder = dir.file(QStringLiteral("Support/Businesses"));
    FileBusinessProfilesPersistence p(folder + QStringLiteral("/profiles-v1.json"));
    EXPECT_EQ(p.read(), std::nullopt);
    p.writeAtomically("{}");
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(mode(p.url()), 0600);
    EXPECT_EQ(p.read(), QByteArray("{}"));

    // The first backup for a stamp has no number, and later ones get -2, -3 and so on. A folder
    // already at -2 pushes the next backup on to -3.
    EXPECT_EQ(p.backup("a", QStringLiteral("20260102-030405")), QStringLiteral("profiles-v1.backup-20260102-030405.json"));
    // A folder at a candidate's path counts as taken.
    QDir(folder).mkdir(QStringLiteral("profiles-v1.backup-20260102-030405-2.json"));
    EXPECT_EQ(p.backup("b", QStringLiteral("20260102-030405")), QStringLiteral("profiles-v1.backup-20260102-030405-3.json"));
    EXPECT_EQ(mode(folder + QStringLiteral("/profiles-v1.backup-20260102-030405-3.json")), 0600);
    // This fills -4 to -50. The unnumbered backup still holds "a", so no backup was ever
    // overwritten.
    for (int n = 4; n <= 50; ++n) p.backup("c", QStringLiteral("20260102-030405"));
    EXPECT_EQ(readAll(folder + QStringLiteral("/profiles-v1.backup-20260102-030405.json")), QByteArray("a"));
    const int files = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
    // With the unnumbered name and -2 to -50 all taken, the next backup throws fileExists and
    // creates no entry, as the unchanged entry count shows.
    try {
        p.backup("d", QStringLiteral("20260102-030405"));
        ADD_FAILURE() << "the 51st backup was written";
    } catch (const BusinessProfilesFileError& e) {
        EXPECT_EQ(e.kind(), BusinessProfilesFileError::Kind::fileExists);
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), files);

    // A folder in the file's place is an error, not "nothing stored".
    FileBusinessProfilesPersistence folderInPlace(folder + QStringLiteral("/profiles-v1.backup-20260102-030405-2.json"));
    EXPECT_THROW(folderInPlace.read(), BusinessProfilesFileError);
}

// Only a regular file (or a link to one) is read; a FIFO would hang the start
// for ever if it were opened as a file (here a writer waits to feed it).
TEST(FileBusinessProfilesPersistence, WhatIsNotARegularFileIsAnErrorAndNeverBlocks) {
    // A FIFO, a folder and a dangling link are read errors. A link to a regular file is read
    // through it. A missing file, or a missing folder, means nothing stored.
    TempDir dir;
    const QString folder = dir.file(QStringLiteral("Businesses"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = folder + QStringLiteral("/fifo.json");
    testing_support::FeedingFifo feeding(fifo, "{}");
    ASSERT_TRUE(feeding.made());
    const QString stored = folder + QStringLiteral("/stored.json");
    // The link below needs a real regular file as its target, so one is written first.
    FileBusinessProfilesPersistence(stored).writeAtomically("{}");
    const QString link = folder + QStringLiteral("/link.json");
    const QString dangling = folder + QStringLiteral("/dangling.json");
    ASSERT_TRUE(QFile::link(stored, link));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/gone.json"), dangling));

    const struct {
        const char* what;
        QString path;
        std::optional<QByteArray> read; // none: nothing stored
        bool fails;
    } cases[] = {
        {"FIFO", fifo, {}, true},
        {"folder", folder, {}, true},
        {"link to nothing", dangling, {}, true},
        {"link to a file", link, QByteArray("{}"), false},
        {"nothing there", folder + QStringLiteral("/none.json"), {}, false},
        {"no folder", dir.file(QStringLiteral("Nowhere/profiles-v1.json")), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On success the result must match and the case must not be one that fails; any thrown
        // file error must be of kind readFailed.
        try {
            EXPECT_EQ(FileBusinessProfilesPersistence(c.path).read(), c.read);
            EXPECT_FALSE(c.fails);
        } catch (const BusinessProfilesFileError& e) {
            EXPECT_TRUE(c.fails) << e.what();
            EXPECT_EQ(e.kind(), BusinessProfilesFileError::Kind::readFailed);
        }
    }
}

// The stamp is taken in UTC: 04:04:05 at an offset of +3600 seconds is 03:04:05 UTC, written as
// date, dash, then hours, minutes and seconds.
TEST(BusinessProfilesStore, BackupStampIsUTCWithWesternDigits) {
    const QDateTime local(QDate(2026, 1, 2), QTime(4, 4, 5), QTimeZone(3600));
    EXPECT_EQ(BusinessProfilesStore::backupStamp(local), QStringLiteral("20260102-030405"));
}

// B1 and B2 own stripe 1 and paddle, and B3 is the default with no sources. Migration folds B1 and
// B2 into B3, retires their IDs, records the merge and backs up the original bytes. A second run
// returns false and leaves the file as it was.
TEST(BusinessProfilesStore, FoldFixtureMigratesOnceWithItsBackup) {
    StoreFixture f;
    BusinessProfilesDocument d;
    d.revision = 4;
    d.didMigrateSourceInventory = true;
    d.businesses = {business(1, QStringLiteral("Stripe business"), {stripe(1)}),
                    business(2, QStringLiteral("Paddle business"), {BusinessSource::paddle()}),
                    business(3, QStringLiteral("Your business"))};
    d.defaultBusinessID = uuid(3);
    f.seed(d);
    const QByteArray original = f.bytes();
    auto& s = f.open();
    const QList<ExistingBusinessSource> inventory{{stripe(1), QStringLiteral("Stripe")},
                                                  {BusinessSource::paddle(), QStringLiteral("Paddle")},
                                                  {stripe(2), QStringLiteral("Second account")}};
    ASSERT_TRUE(s.migrateIfNeeded(inventory, QStringLiteral("Your business"), std::nullopt, kNow));
    const auto& m = s.document();
    ASSERT_EQ(m.businesses.size(), 1);
    EXPECT_EQ(m.businesses[0].id, uuid(3));
    EXPECT_EQ(m.businesses[0].name, QStringLiteral("Your business"));
    // The folded sources keep their order, and stripe 2, which nobody owned, is appended after
    // them.
    EXPECT_EQ(m.businesses[0].sources, (QList<BusinessSource>{stripe(1), BusinessSource::paddle(), stripe(2)}));
    EXPECT_EQ(m.retiredBusinessIDs, (QList<QUuid>{uuid(1), uuid(2)}));
    ASSERT_TRUE(m.sourceBusinessRepair);
    // The repair map goes from each folded ID's text to the business it was folded into.
    EXPECT_EQ(m.sourceBusinessRepair->mergedBusinessIDs,
              (QMap<QString, QUuid>{{BusinessText::uuidText(uuid(1)), uuid(3)}, {BusinessText::uuidText(uuid(2)), uuid(3)}}));
    const QString backup = QStringLiteral("profiles-v1.backup-20260102-030405.json");
    EXPECT_EQ(m.sourceBusinessRepair->backupFileName, backup);
    // The backup sits next to the profiles file and holds the bytes from before the migration.
    EXPECT_EQ(readAll(QFileInfo(f.path).dir().filePath(backup)), original);

    const QByteArray migrated = f.bytes();
    EXPECT_FALSE(s.migrateIfNeeded(inventory, QStringLiteral("Your business"), std::nullopt, kNow));
    EXPECT_EQ(f.bytes(), migrated);

    // A business the user names like a connection later is theirs to keep.
    const QList<ExistingBusinessSource> more = inventory + QList<ExistingBusinessSource>{{BusinessSource::whop(), QStringLiteral("Whop")}};
    // Business 20 is made later and given stripe 2. Migrating again with Whop added returns true,
    // yet business 20 keeps its place and its source, and no second backup appears.
    f.nextID = uuid(20);
    s.create(QStringLiteral("Stripe"), QList<BusinessSource>{}, {});
    s.moveSources({stripe(2)}, uuid(3), uuid(20), {stripe(1), BusinessSource::paddle(), stripe(2)});
    EXPECT_TRUE(s.migrateIfNeeded(more, QStringLiteral("Your business"), std::nullopt, kNow));
    ASSERT_NE(s.document().business(uuid(20)), nullptr);
    EXPECT_EQ(s.document().business(uuid(20))->sources, QList<BusinessSource>{stripe(2)});
    EXPECT_EQ(QDir(QFileInfo(f.path).dir()).entryList({QStringLiteral("*.backup-*")}).size(), 1);
}

// Without a repair record written at the first migration, a business made
// later and named like a connection was folded into the default at the next.
TEST(BusinessProfilesStore, TheRepairRecordIsKeptWhenTheFirstMigrationFindsNothingToFold) {
    // The first migration has nothing to fold, since Acme already owns the only listed source. It
    // still writes a repair record, with no merges and no backup name.
    StoreFixture f;
    BusinessProfilesDocument d;
    d.revision = 2;
    d.didMigrateSourceInventory = true;
    d.businesses = {business(1, QStringLiteral("Acme"), {stripe(1)})};
    d.defaultBusinessID = uuid(1);
    f.seed(d);
    auto& s = f.open();
    const QList<ExistingBusinessSource> inventory{{stripe(1), QStringLiteral("Acme")}, {stripe(2), QStringLiteral("Two")}};
    // Everything is in place: only the record is new, and it is written.
    ASSERT_TRUE(s.migrateIfNeeded(inventory.mid(0, 1), QStringLiteral("Your business"), std::nullopt, kNow));
    ASSERT_TRUE(s.document().sourceBusinessRepair);
    EXPECT_TRUE(s.document().sourceBusinessRepair->mergedBusinessIDs.isEmpty());
    EXPECT_FALSE(s.document().sourceBusinessRepair->backupFileName);

    // Business uuid 2, named "Stripe", takes stripe 2. The next migration with the full inventory
    // keeps both businesses.
    f.nextID = uuid(2);
    s.create(QStringLiteral("Stripe"), QList{stripe(2)}, {stripe(1), stripe(2)});
    s.migrateIfNeeded(inventory, QStringLiteral("Your business"), std::nullopt, kNow);
    ASSERT_NE(s.document().business(uuid(2)), nullptr);
    EXPECT_EQ(s.document().businesses.size(), 2);
}

// With nothing stored, migrating with no inventory returns false and writes no file. With an
// inventory, it creates one default business with the legacy brand and the sources in inventory
// order, at revision 1.
TEST(BusinessProfilesStore, FirstMigrationOfAnEmptyDocument) {
    StoreFixture f;
    auto& s = f.open();
    const QList<ExistingBusinessSource> inventory{{stripe(1), QStringLiteral("S")}, {BusinessSource::paddle(), QStringLiteral("P")}};
    EXPECT_FALSE(s.migrateIfNeeded(std::nullopt));
    EXPECT_FALSE(QFile::exists(f.path));
    ASSERT_TRUE(s.migrateIfNeeded(inventory, QStringLiteral("Pixel Co"), std::nullopt, kNow));
    const auto& d = s.document();
    ASSERT_EQ(d.businesses.size(), 1);
    EXPECT_EQ(d.businesses[0].name, QStringLiteral("Pixel Co"));
    EXPECT_EQ(d.businesses[0].brand, BusinessBrandReference::legacy());
    EXPECT_EQ(d.businesses[0].sources, (QList<BusinessSource>{stripe(1), BusinessSource::paddle()}));
    EXPECT_EQ(d.defaultBusinessID, d.businesses[0].id);
    EXPECT_TRUE(d.didMigrateSourceInventory);
    EXPECT_EQ(d.revision, 1u);
    EXPECT_EQ(d.businesses[0].sourceRevision, 1u);
    // No backup is made, since no file existed before this migration.
    EXPECT_EQ(QDir(QFileInfo(f.path).dir()).entryList({QStringLiteral("*.backup-*")}).size(), 0);
    // Once migrated, the same call returns false, but a duplicated inventory is still refused with
    // duplicateInventorySource.
    EXPECT_FALSE(s.migrateIfNeeded(inventory, QStringLiteral("Pixel Co"), std::nullopt, kNow));
    EXPECT_EQ(errorOf([&] { s.migrateIfNeeded(QList<ExistingBusinessSource>{inventory[0], inventory[0]}); }),
              E::duplicateInventorySource);
}

// Two planned businesses (uuid 30 with stripe 3, and uuid 31) are imported with their receipt into
// an empty store.
TEST(BusinessProfilesStore, LegacyImportCommit) {
    LegacyBusinessImportReceipt receipt;
    receipt.sourceFingerprint = receipt.sourceProfileSHA256 = QString(64, QLatin1Char('b'));
    receipt.businessIDs = {{QStringLiteral("old-1"), uuid(30)}, {QStringLiteral("old-2"), uuid(31)}};
    receipt.sourceIDsByLegacyID = {{QStringLiteral("old-1"), {QStringLiteral("stripe")}}, {QStringLiteral("old-2"), {}}};
    receipt.resolvedSourcesByLegacyID = {{QStringLiteral("old-1"), {stripe(3)}}, {QStringLiteral("old-2"), {}}};
    const QList<BusinessProfile> planned{business(30, QStringLiteral("Old One"), {stripe(3)}), business(31, QStringLiteral("Old Two"))};

    StoreFixture f;
    auto& s = f.open();
    const auto empty = s.document();
    // The checks run in this order: a default must be given, it must be one of the planned
    // businesses, and the expected file bytes must match. Here "{}" is passed while nothing is
    // stored, so the import is stale.
    EXPECT_EQ(errorOf([&] { s.importLegacyProfiles(planned, receipt, empty, std::nullopt, std::nullopt); }),
              E::defaultBusinessRequired);
    EXPECT_EQ(errorOf([&] { s.importLegacyProfiles(planned, receipt, empty, std::nullopt, uuid(99)); }),
              E::unknownBusiness);
    EXPECT_EQ(errorOf([&] { s.importLegacyProfiles(planned, receipt, empty, QByteArray("{}"), uuid(30)); }),
              E::staleDocument);
    // The commit is revision 1; uuid 30 becomes both the default and the selection, and the stored
    // receipt records revision 1.
    ASSERT_TRUE(s.importLegacyProfiles(planned, receipt, empty, std::nullopt, uuid(30)));
    const auto d = s.document();
    EXPECT_EQ(d.revision, 1u);
    EXPECT_EQ(d.defaultBusinessID, uuid(30));
    EXPECT_EQ(d.selectedBusinessID, uuid(30));
    EXPECT_EQ(d.legacyImportReceipt->committedRevision, 1u);
    // The same import again answers false; any other receipt conflicts.
    EXPECT_FALSE(s.importLegacyProfiles(planned, *d.legacyImportReceipt, d, f.bytes(), uuid(30)));
    // The first receipt differs from the stored one by its committed revision, so it counts as a
    // different import and conflicts.
    EXPECT_EQ(errorOf([&] { s.importLegacyProfiles(planned, receipt, d, f.bytes(), uuid(30)); }), E::importConflict);
}
