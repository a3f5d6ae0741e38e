// The commit of a legacy business import into a real business directory over
// files, with faults put in its way at each step.
#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "base/JsonText.h"
#include "businessdirectory/BusinessDirectory.h"
#include "businesses/BusinessProfilesPersistence.h"
#include "legacy/LegacyBusinessMigration.h"
#include "platform/Defaults.h"
#include "support/LegacyFolder.h"
#include "support/TestSupport.h"

using namespace LegacyBusinessMigration;
using json = nlohmann::json;
using testing_support::TempDir;

namespace {

QString assetText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }

// An installation: the "Businesses" folder with its document and assets, and
// an older build's folder beside it.
struct Installation {
    // Holds both the "Businesses" target and the "PersonalBusinesses" legacy folder, so every path
    // below is built from this one temporary root.
    TempDir home;
    testing_support::TempDefaults defaults;
    std::unique_ptr<BusinessDirectory> directory;

    Installation() { open(); }
    // The old directory is destroyed before the new one is built, so two directories are never
    // open over the same profiles file at once.
    void open() {
        directory.reset();
        directory = std::make_unique<BusinessDirectory>(
            std::make_unique<FileBusinessProfilesPersistence>(profilesPath()), assets(), *defaults);
    }
    QString target() const { return home.file(QStringLiteral("Businesses")); }
    QString profilesPath() const { return target() + QStringLiteral("/profiles-v1.json"); }
    QString assets() const { return target() + QStringLiteral("/Assets"); }
    QString legacy() const { return home.file(QStringLiteral("PersonalBusinesses")); }

    // Reads the legacy folder fresh on each call and plans against the directory's current
    // document, stored bytes and inventory. A review with conflicts records a test failure but
    // still returns a default Plan, so the test runs on instead of crashing.
    Plan plan() {
        const Review review = dryRun(readSource(legacy()), directory->document(), directory->persistedData(),
                                     directory->inventory());
        EXPECT_TRUE(review.plan);
        return review.plan.value_or(Plan{});
    }
    // The calls the coordinator makes, over this directory.
    CommitCalls calls(const Plan& plan) {
        CommitCalls c;
        c.readTarget = [this] { return TargetState{directory->document(), directory->persistedData()}; };
        c.currentInventory = [this] { return directory->inventory(); };
        // Captures the plan by reference, so the Plan passed to calls() must outlive the returned
        // CommitCalls; each test keeps it as a local in the same scope as the commit.
        c.commitProfiles = [this, &plan] {
            return directory->importLegacyProfiles(plan.profiles, plan.receipt, plan.expectedDocument,
                                                   plan.expectedPersistedData, plan.defaultBusinessID,
                                                   plan.inventory);
        };
        c.validateStagedLogo = [this](const QString& folder, const QUuid& id) {
            return directory->validateStagedLogo(folder, id);
        };
        return c;
    }
    // Only directories whose names start with backupPrefix count as backups; files in the target
    // are never listed.
    QStringList backups() const {
        return QDir(target()).entryList({backupPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    QStringList assetFolders() const { return QDir(assets()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
};

using testing_support::failureOf;

TEST(LegacyImportCommit, ACommitBacksUpStagesAndRecordsTheImportAndASecondIsANoOp) {
    Installation in;
    testing_support::writeLegacyFolder(in.legacy(), testing_support::twoBusinesses(), {"acme"});
    const ::mode_t before = ::umask(0); // the modes come from the creating calls alone
    const Plan plan = in.plan();
    const CommitResult result = commit(plan, in.target(), in.calls(plan));
    ::umask(before);
    EXPECT_EQ(result, CommitResult::imported);

    // The document holds both businesses and the receipt.
    const BusinessProfilesDocument& d = in.directory->document();
    ASSERT_EQ(d.businesses.size(), 2);
    ASSERT_TRUE(d.legacyImportReceipt);
    EXPECT_EQ(d.legacyImportReceipt->businessIDs, plan.receipt.businessIDs);
    // The target had no businesses, so the first planned profile becomes the default.
    EXPECT_EQ(d.defaultBusinessID, plan.profiles[0].id);
    // The plan carries revision 0 (see the planning tests); the stored business is expected at 1
    // after the commit.
    EXPECT_EQ(d.businesses[0].sourceRevision, 1u);

    // The backup: the source profile, its logo and the manifest; no document existed.
    ASSERT_EQ(in.backups().size(), 1);
    const QString backup = in.target() + QLatin1Char('/') + in.backups()[0];
    EXPECT_EQ(testing_support::fileMode(backup), 0700);
    // QDir lists by name, so this is the sorted set: the manifest, the one logo written ("acme")
    // and the source profile copy.
    EXPECT_EQ(QDir(backup).entryList(QDir::Files),
              (QStringList{"mapping.json", "source-acme.png", "source-profile.json"}));
    EXPECT_EQ(testing_support::fileBytes(backup + "/source-profile.json"), plan.snapshot.profileData);
    for (const QString& name : QDir(backup).entryList(QDir::Files)) EXPECT_EQ(testing_support::fileMode(backup + '/' + name), 0600);
    const auto manifest = JsonText::parse(testing_support::fileBytes(backup + "/mapping.json"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["receipt"], plan.receipt.toJSON());
    EXPECT_TRUE((*manifest)["targetWasAbsent"].get<bool>());
    // No profiles file existed before the commit, so the manifest has no hash of it.
    EXPECT_FALSE(manifest->contains("targetProfileSHA256"));
    EXPECT_EQ((*manifest)["priorAssetSHA256"], json::object());

    // The staged asset keeps its marker and the logo bytes unchanged.
    const QString asset = in.assets() + '/' + assetText(*plan.profiles[0].brand.logoAssetID);
    EXPECT_EQ(testing_support::fileMode(asset), 0700);
    EXPECT_EQ(testing_support::fileBytes(asset + "/logo.png"), plan.snapshot.logos.value("acme"));
    // Only the marker's length is checked here, not its contents.
    EXPECT_EQ(testing_support::fileBytes(asset + '/' + ownerMarker).size(), 36);
    EXPECT_EQ(testing_support::fileMode(asset + "/logo.png"), 0600);
    EXPECT_EQ(testing_support::fileMode(asset + '/' + ownerMarker), 0600);
    EXPECT_TRUE(in.directory->logoImage(plan.profiles[0].id));

    // A fresh dry run over the same folder commits nothing and writes no folder.
    const QByteArray file = testing_support::fileBytes(in.profilesPath());
    const Plan again = in.plan();
    EXPECT_TRUE(again.isNoOp);
    EXPECT_EQ(commit(again, in.target(), in.calls(again)), CommitResult::alreadyImported);
    EXPECT_EQ(in.backups().size(), 1);
    EXPECT_EQ(testing_support::fileBytes(in.profilesPath()), file);
}

TEST(LegacyImportCommit, TheBackupNamesTheDocumentAndEveryLogoItHadBefore) {
    Installation in;
    testing_support::writeLegacyFolder(in.legacy(), json::array({testing_support::twoBusinesses().at(1)}));
    in.directory->refreshInventory({{BusinessSource::whop(), QStringLiteral("Whop")}}, false);
    // An existing business with a logo that went missing, and one with its logo.
    const auto first = in.directory->create(QStringLiteral("Kept"), BusinessSource::whop());
    const auto second = in.directory->create(QStringLiteral("Shown"), std::optional<BusinessSource>());
    ASSERT_TRUE(first && second);
    testing_support::writeBytes(in.home.file("logo.png"), testing_support::provenancePNG());
    ASSERT_TRUE(in.directory->importLogo(in.home.file("logo.png"), *first));
    ASSERT_TRUE(in.directory->importLogo(in.home.file("logo.png"), *second));
    const QUuid missing = *in.directory->document().business(*first)->brand.logoAssetID;
    const QUuid present = *in.directory->document().business(*second)->brand.logoAssetID;
    // Deleting one asset folder makes that logo absent on disk while the document still names it,
    // so the backup must record it as "absent".
    QDir(in.assets() + '/' + assetText(missing)).removeRecursively();
    const QByteArray presentLogo = testing_support::fileBytes(in.assets() + '/' + assetText(present) + "/logo.png");

    const Plan plan = in.plan();
    ASSERT_EQ(commit(plan, in.target(), in.calls(plan)), CommitResult::imported);
    const QString backup = in.target() + QLatin1Char('/') + in.backups().value(0);
    // The backup copies the stored document byte for byte as the plan saw it.
    EXPECT_EQ(testing_support::fileBytes(backup + "/target-profiles.json"), *plan.expectedPersistedData);
    EXPECT_EQ(testing_support::fileBytes(backup + "/target-" + assetText(present) + ".png"), presentLogo);
    EXPECT_FALSE(QFile::exists(backup + "/target-" + assetText(missing) + ".png"));
    const auto manifest = JsonText::parse(testing_support::fileBytes(backup + "/mapping.json"));
    ASSERT_TRUE(manifest);
    EXPECT_FALSE((*manifest)["targetWasAbsent"].get<bool>());
    EXPECT_EQ((*manifest)["targetProfileSHA256"], sha256(*plan.expectedPersistedData).toStdString());
    // Each asset the document named before the commit maps either to the hash of its logo bytes or
    // to "absent".
    EXPECT_EQ((*manifest)["priorAssetSHA256"],
              json({{assetText(missing).toStdString(), "absent"},
                    {assetText(present).toStdString(), sha256(presentLogo).toStdString()}}));
    // The existing businesses stay as they were; the selection too.
    EXPECT_EQ(in.directory->document().selectedBusinessID, plan.expectedDocument.selectedBusinessID);
    EXPECT_EQ(in.directory->document().defaultBusinessID, plan.expectedDocument.defaultBusinessID);
}

// A target with one existing business ("Current", no logo) and a two-business legacy folder.
// documentBefore is read before planning, so it holds the exact bytes the plan was made against.
struct Faulted {
    Installation in;
    Plan plan;
    QByteArray documentBefore;
    explicit Faulted(const QStringList& logos = {"acme", "side"}) {
        testing_support::writeLegacyFolder(in.legacy(), testing_support::twoBusinesses(), logos);
        in.directory->refreshInventory({{BusinessSource::whop(), QStringLiteral("Whop")}}, false);
        EXPECT_TRUE(in.directory->create(QStringLiteral("Current"), BusinessSource::whop()));
        documentBefore = testing_support::fileBytes(in.profilesPath());
        plan = in.plan();
    }
    // The document as it was, with no import in it.
    void expectDocumentUnchanged() const {
        EXPECT_EQ(testing_support::fileBytes(in.profilesPath()), documentBefore);
        EXPECT_FALSE(in.directory->document().legacyImportReceipt);
    }
};

// The commit step declines without touching the document, so the expected outcome is failedCommit.
// Both staged asset folders are removed, and the backup is kept.
TEST(LegacyImportCommit, ARefusedCommitLeavesTheDocumentAndRemovesOnlyItsOwnStagedFolders) {
    Faulted f;
    CommitCalls calls = f.in.calls(f.plan);
    calls.commitProfiles = [] { return false; };
    EXPECT_EQ(failureOf([&] { commit(f.plan, f.in.target(), calls); }), Failure::failedCommit);
    f.expectDocumentUnchanged();
    EXPECT_TRUE(f.in.assetFolders().isEmpty());
    // The backup stays and names what was to be imported.
    ASSERT_EQ(f.in.backups().size(), 1);
    const auto manifest =
        JsonText::parse(testing_support::fileBytes(f.in.target() + '/' + f.in.backups()[0] + "/mapping.json"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["receipt"], f.plan.receipt.toJSON());
}

// The rename writes a new document, and then the commit step reports failure. The test expects
// uncertainCommit, with both staged folders (one per logo) kept and no receipt recorded.
TEST(LegacyImportCommit, ADocumentChangedMeanwhileEndsUncertainAndKeepsEverything) {
    Faulted f;
    CommitCalls calls = f.in.calls(f.plan);
    // Another writer changes the document while the commit step runs, which then declines.
    calls.commitProfiles = [&] {
        EXPECT_TRUE(f.in.directory->rename(f.in.directory->businesses()[0].id, QStringLiteral("Renamed")));
        return false;
    };
    EXPECT_EQ(failureOf([&] { commit(f.plan, f.in.target(), calls); }), Failure::uncertainCommit);
    EXPECT_EQ(f.in.assetFolders().size(), 2);
    EXPECT_FALSE(f.in.directory->document().legacyImportReceipt);
}

TEST(LegacyImportCommit, ADocumentChangedBeforeTheCommitStepIsRefusedUnchanged) {
    Faulted f;
    CommitCalls calls = f.in.calls(f.plan);
    // The change lands while the last logo is checked: the second recheck sees it.
    int checked = 0;
    calls.validateStagedLogo = [&](const QString& folder, const QUuid& id) {
        if (++checked == 2) {
            EXPECT_TRUE(f.in.directory->rename(f.in.directory->businesses()[0].id, "Renamed"));
        }
        return f.in.directory->validateStagedLogo(folder, id);
    };
    EXPECT_EQ(failureOf([&] { commit(f.plan, f.in.target(), calls); }), Failure::changedTarget);
    // A target change is caught before the commit step, so the staged folders are removed and the
    // unrelated rename is kept.
    EXPECT_TRUE(f.in.assetFolders().isEmpty());
    EXPECT_FALSE(f.in.directory->document().legacyImportReceipt);
    EXPECT_EQ(f.in.directory->businesses()[0].name, QStringLiteral("Renamed"));

    // A changed source is caught by the first recheck, before anything is written.
    Faulted g;
    // One added space is enough to change the source bytes, and the commit is refused before a
    // backup folder is made.
    testing_support::writeBytes(g.in.legacy() + "/profile.json", g.plan.snapshot.profileData + " ");
    EXPECT_EQ(failureOf([&] { commit(g.plan, g.in.target(), g.in.calls(g.plan)); }), Failure::changedSource);
    EXPECT_TRUE(g.in.backups().isEmpty());
    g.expectDocumentUnchanged();
}

// Only the stored bytes change while the logos are staged, the document they
// hold staying the one planned against: the commit step is refused all the
// same, and the backup still describes the bytes that were there before.
TEST(LegacyImportCommit, StoredBytesChangedBeforeTheCommitStepAreRefusedWithTheBackupKept) {
    struct Case {
        const char* what;
        bool targetExisted;
        // Turns the planned stored bytes into different bytes on disk. For the absent case the
        // planned value is empty.
        std::function<QByteArray(const QByteArray& planned)> rewrite;
    } cases[] = {
        {"an absent document written empty", false,
         [](const QByteArray&) { return BusinessProfilesDocument::empty().encode(); }},
        {"the same document spaced otherwise", true,
         [](const QByteArray& planned) {
             // Parsing and dumping again with four-space indents keeps the JSON content but
             // changes the bytes. A parse failure yields an empty array, which the ASSERT_FALSE
             // below catches.
             const auto parsed = JsonText::parse(planned);
             return parsed ? QByteArray::fromStdString(parsed->dump(4)) : QByteArray();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation in;
        testing_support::writeLegacyFolder(in.legacy(), testing_support::twoBusinesses(), {"acme"});
        if (c.targetExisted) {
            in.directory->refreshInventory({{BusinessSource::whop(), QStringLiteral("Whop")}}, false);
            ASSERT_TRUE(in.directory->create(QStringLiteral("Current"), BusinessSource::whop()));
        }
        const Plan plan = in.plan();
        ASSERT_EQ(plan.expectedPersistedData.has_value(), c.targetExisted);
        const QByteArray changed = c.rewrite(plan.expectedPersistedData.value_or(QByteArray()));
        ASSERT_FALSE(changed.isEmpty());
        ASSERT_NE(changed, plan.expectedPersistedData.value_or(QByteArray()));

        CommitCalls calls = in.calls(plan);
        // The coordinator reports each step by name through reached. At "staged" the logos are on
        // disk but the commit step has not run, so the rewrite lands between them.
        calls.reached = [&](const char* step) {
            if (std::string_view(step) == "staged") testing_support::writeBytes(in.profilesPath(), changed);
        };
        EXPECT_EQ(failureOf([&] { commit(plan, in.target(), calls); }), Failure::changedTarget);
        // The in-memory document still equals the planned one, and the file keeps the rewritten
        // bytes. The refusal comes from comparing stored bytes, not the parsed document, and the
        // commit did not write over them.
        EXPECT_EQ(in.directory->document(), plan.expectedDocument);
        EXPECT_EQ(testing_support::fileBytes(in.profilesPath()), changed);
        EXPECT_TRUE(in.assetFolders().isEmpty());

        ASSERT_EQ(in.backups().size(), 1);
        const QString backup = in.target() + QLatin1Char('/') + in.backups()[0];
        // target-profiles.json exists only when a document existed before the commit.
        EXPECT_EQ(QFile::exists(backup + "/target-profiles.json"), c.targetExisted);
        if (c.targetExisted) {
            EXPECT_EQ(testing_support::fileBytes(backup + "/target-profiles.json"), *plan.expectedPersistedData);
        }
        const auto manifest = JsonText::parse(testing_support::fileBytes(backup + "/mapping.json"));
        ASSERT_TRUE(manifest);
        EXPECT_EQ((*manifest)["targetWasAbsent"], !c.targetExisted);
        EXPECT_EQ(manifest->contains("targetProfileSHA256"), c.targetExisted);
        if (c.targetExisted) {
            EXPECT_EQ((*manifest)["targetProfileSHA256"], sha256(*plan.expectedPersistedData).toStdString());
        }
    }
}

TEST(LegacyImportCommit, AnExistingAssetFolderStopsTheCommitAndIsLeftAlone) {
    Faulted f;
    // The second asset in staging order ("side") is already there, with a file of someone else's.
    const QString taken = f.in.assets() + '/' + assetText(f.plan.receipt.assetIDs.value("side"));
    testing_support::writeBytes(taken + "/notes.txt", "mine");
    try {
        // This fault surfaces as a std::system_error carrying file_exists, not as a Failure, so it
        // is caught directly.
        commit(f.plan, f.in.target(), f.in.calls(f.plan));
        ADD_FAILURE() << "the commit went through an existing asset folder";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    f.expectDocumentUnchanged();
    // The folder staged for "acme" is removed, and only the folder that was already there remains,
    // with its file intact.
    EXPECT_EQ(f.in.assetFolders(), QStringList{assetText(f.plan.receipt.assetIDs.value("side"))});
    EXPECT_EQ(testing_support::fileBytes(taken + "/notes.txt"), QByteArray("mine"));
}

TEST(LegacyImportCommit, AStagedFolderHoldingAForeignFileSurvivesTheCleanup) {
    Faulted f;
    CommitCalls calls = f.in.calls(f.plan);
    // The hook drops an extra file into the staged folder and reports the logo as invalid, so the
    // cleanup meets a folder holding more than the import wrote.
    calls.validateStagedLogo = [](const QString& folder, const QUuid&) {
        testing_support::writeBytes(folder + "/foreign.txt", "not the import's");
        return false;
    };
    EXPECT_EQ(failureOf([&] { commit(f.plan, f.in.target(), calls); }), Failure::invalidLogo);
    f.expectDocumentUnchanged();
    const QString staged = f.in.assets() + '/' + assetText(f.plan.receipt.assetIDs.value("acme"));
    // QDir::Hidden is needed for the dot-named marker to be listed.
    EXPECT_EQ(QDir(staged).entryList(QDir::Files | QDir::Hidden),
              (QStringList{".legacy-import-owner", "foreign.txt", "logo.png"}));

    // A marker someone changed keeps the folder too.
    Faulted g;
    calls = g.in.calls(g.plan);
    calls.validateStagedLogo = [](const QString& folder, const QUuid&) {
        // Removing the marker and writing it again gives it other content, so the folder no longer
        // carries the import's own marker.
        QFile::remove(folder + "/.legacy-import-owner");
        testing_support::writeBytes(folder + "/.legacy-import-owner", "someone else");
        return false;
    };
    EXPECT_EQ(failureOf([&] { commit(g.plan, g.in.target(), calls); }), Failure::invalidLogo);
    EXPECT_EQ(g.in.assetFolders().size(), 1);
}

TEST(LegacyImportCommit, LinksInTheWayAreRefusedAndNothingIsWrittenThroughThem) {
    // The target folder itself a link: nothing is written anywhere.
    {
        Faulted f;
        TempDir elsewhere;
        const QString link = f.in.home.file("linked-target");
        // QFile::link makes a symbolic link here. With the target path itself a link, the commit
        // is refused before any backup is made.
        ASSERT_TRUE(QFile::link(f.in.target(), link));
        EXPECT_EQ(failureOf([&] { commit(f.plan, link, f.in.calls(f.plan)); }), Failure::unsafeFile);
        EXPECT_TRUE(f.in.backups().isEmpty());
    }
    // "Assets" a link to another folder: refused after the backup, nothing lands there.
    {
        Faulted f;
        TempDir elsewhere;
        ASSERT_TRUE(QDir(f.in.assets()).removeRecursively());
        // "Assets" is swapped for a link to another folder. The backup is written first, then the
        // link is refused, and the other folder stays empty.
        ASSERT_TRUE(QFile::link(elsewhere.path(), f.in.assets()));
        EXPECT_EQ(failureOf([&] { commit(f.plan, f.in.target(), f.in.calls(f.plan)); }), Failure::unsafeFile);
        EXPECT_EQ(f.in.backups().size(), 1);
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        f.expectDocumentUnchanged();
    }
    // A regular file named "Assets".
    {
        Faulted f;
        ASSERT_TRUE(QDir(f.in.assets()).removeRecursively());
        // A plain file where the "Assets" folder should be is refused the same way, after the
        // backup.
        testing_support::writeBytes(f.in.assets(), "a file");
        EXPECT_EQ(failureOf([&] { commit(f.plan, f.in.target(), f.in.calls(f.plan)); }), Failure::unsafeFile);
        EXPECT_EQ(f.in.backups().size(), 1);
    }
    // An asset name taken by a link to another folder: the link is neither followed nor removed.
    {
        Faulted f;
        TempDir elsewhere;
        // Creates "Assets" so the link can be placed inside it. The existing business has no logo,
        // so the folder may not have been made yet.
        QDir().mkpath(f.in.assets());
        const QString link = f.in.assets() + '/' + assetText(f.plan.receipt.assetIDs.value("acme"));
        ASSERT_TRUE(QFile::link(elsewhere.path(), link));
        // Only the exception type is checked here. The link must survive as a link, and nothing
        // may be written into its target.
        EXPECT_THROW(commit(f.plan, f.in.target(), f.in.calls(f.plan)), std::system_error);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}

TEST(LegacyImportCommit, AVerificationThatFailsEndsUncertain) {
    // Only one logo, so exactly one asset folder is staged.
    Faulted f({"acme"});
    CommitCalls calls = f.in.calls(f.plan);
    // The directory reports success but the document shows another selection.
    calls.commitProfiles = [&] {
        // The import really happens, but selecting the first imported business afterwards leaves a
        // document that differs from what the plan expects. The commit therefore cannot confirm
        // its own result.
        return f.in.directory->importLegacyProfiles(f.plan.profiles, f.plan.receipt, f.plan.expectedDocument,
                                                    f.plan.expectedPersistedData, f.plan.defaultBusinessID,
                                                    f.plan.inventory) &&
               f.in.directory->select(f.plan.profiles[0].id);
    };
    EXPECT_EQ(failureOf([&] { commit(f.plan, f.in.target(), calls); }), Failure::uncertainCommit);
    // Everything is kept for a person to look at.
    EXPECT_EQ(f.in.assetFolders().size(), 1);
}

} // namespace
