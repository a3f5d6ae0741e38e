// The coordinator of the legacy business import over a real business
// directory on files, its Settings row, its folder panel and confirmation.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <sys/stat.h>

#include "base/Clock.h"
#include "businessdirectory/BusinessDirectory.h"
#include "businesses/BusinessProfilesPersistence.h"
#include "legacy/LegacyBusinessImportCoordinator.h"
#include "platform/Defaults.h"
#include "settingswindow/LegacyBusinessImportSection.h"
#include "settingswindow/SettingsView.h"
#include "settingswindow/SettingsWindowController.h"
#include "support/LegacyFolder.h"
#include "support/TestSupport.h"

using Coordinator = LegacyBusinessImportCoordinator;
using json = nlohmann::json;
using testing_support::spinUntil;
using testing_support::TempDir;

namespace {

// One run of the application's businesses: the directory over the files in
// `home` and a coordinator over it and the older build's folder there.
struct Session {
    // The reference means the TempDir must outlive the Session; two Sessions over one `home` stand
    // for two runs of the application sharing only the files under it.
    const TempDir& home;
    // Each Session gets its own TempDefaults, handed to the directory, so nothing kept there
    // passes from one run to the next; only the files on disk do.
    testing_support::TempDefaults defaults;
    // Declared before `coordinator`, so it is destroyed after it; the coordinator is built over
    // `*directory` and must not outlive it.
    std::unique_ptr<BusinessDirectory> directory;
    std::unique_ptr<Coordinator> coordinator;

    // With `automatic` false the coordinator gets no folder of its own, so nothing is imported
    // until a test chooses the folder through the panel.
    explicit Session(const TempDir& h, bool automatic = true) : home(h) {
        directory = std::make_unique<BusinessDirectory>(
            std::make_unique<FileBusinessProfilesPersistence>(profilesPath()),
            home.file(QStringLiteral("Businesses/Assets")), *defaults);
        coordinator = std::make_unique<Coordinator>(
            *directory, automatic ? std::optional(legacy()) : std::nullopt);
    }
    QString profilesPath() const { return home.file(QStringLiteral("Businesses/profiles-v1.json")); }
    QString legacy() const { return home.file(QStringLiteral("PersonalBusinesses")); }
    // Lists only the directories named "LegacyImportBackup-*" under "Businesses"; the tests count
    // them to tell whether an import wrote a backup, one per committed import.
    QStringList backups() const {
        return QDir(home.file("Businesses"))
            .entryList({QStringLiteral("LegacyImportBackup-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Chooses `folder` in the import panel as a user would.
    void choose(const QString& folder, QWidget* window = nullptr) {
        // Opens the panel; the expectations that follow pin down how it must look: a non-native,
        // window-modal directory picker with the coordinator's title and message label.
        coordinator->chooseAndImport(window);
        QFileDialog* panel = coordinator->panel();
        // ASSERT in a void helper returns from `choose` only, and the calling test goes on.
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(panel->windowTitle(), Coordinator::panelTitle);
        auto* note = panel->findChild<QLabel*>(QStringLiteral("panelMessage"));
        ASSERT_TRUE(note);
        EXPECT_EQ(note->text(), Coordinator::panelMessage);
        // The directory shown when the panel is accepted is taken as the choice, so no file name
        // needs typing.
        panel->setDirectory(folder);
        static_cast<QDialog*>(panel)->accept(); // QFileDialog hides its own accept()
        // The choice reaches the coordinator after the panel's own completion.
        spinUntil([&] { return !coordinator->panel(); }, 5000);
        QCoreApplication::processEvents();
    }
    // Answers the confirmation with the button titled `title`.
    void answer(const QString& title) {
        QMessageBox* box = coordinator->confirmation();
        ASSERT_TRUE(box);
        // Buttons are matched by their visible text; if no title matches, nothing is clicked and
        // the wait below runs out its 5000 ms with the box still open.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == title) {
                b->click();
                break;
            }
        spinUntil([&] { return !coordinator->confirmation(); }, 5000);
    }
};

// Two Sessions over one `home` in turn: the first imports on its own, the second must find the
// receipt and leave the profiles file byte for byte as it was.
TEST(LegacyBusinessImportCoordinator, TheAutomaticImportRunsOnceAndAManualOneOfTheSameFolderChangesNothing) {
    TempDir home;
    std::optional<QByteArray> imported;
    {
        Session run(home);
        // The third argument names the businesses given a logo; a later test's confirmation shows
        // "acme" with its logo preserved and the other with none.
        testing_support::writeLegacyFolder(run.legacy(), testing_support::twoBusinesses(), {"acme"});
        // An empty inventory is enough for the automatic import to run over the folder given at
        // construction.
        run.coordinator->refreshInventory({});
        EXPECT_EQ(run.coordinator->message(), Coordinator::preserved);
        const BusinessProfilesDocument& d = run.directory->document();
        ASSERT_EQ(d.businesses.size(), 2);
        EXPECT_EQ(d.businesses[0].name, QStringLiteral("Acme Co."));
        EXPECT_EQ(d.businesses[1].name, QStringLiteral("Side Project"));
        // A committed import leaves a receipt in the document and exactly one backup holding the
        // source profile and the id mapping.
        ASSERT_TRUE(d.legacyImportReceipt);
        ASSERT_EQ(run.backups().size(), 1);
        const QString backup = home.file("Businesses/" + run.backups()[0]);
        EXPECT_TRUE(QFile::exists(backup + "/source-profile.json"));
        EXPECT_TRUE(QFile::exists(backup + "/mapping.json"));
        // Kept so the second run can compare the file's bytes, not just its parsed content.
        imported = testing_support::fileBytes(run.profilesPath());

        // The row shows the sentence above its button; a screenshot for a person to look at.
        SettingsSources sources;
        sources.businesses = run.directory.get();
        sources.businessImport = run.coordinator.get();
        // The view reads the row's sentence and button from the coordinator handed in through
        // `sources`.
        SettingsView view(sources, Clock::system());
        view.resize(SettingsView::width, 720);
        view.show();
        LegacyBusinessImportSection* row = view.legacyImportSection();
        ASSERT_TRUE(row);
        QCoreApplication::processEvents();
        EXPECT_EQ(row->messageLine()->text(), Coordinator::preserved);
        EXPECT_TRUE(row->messageLine()->isVisible());
        EXPECT_EQ(row->importButton()->text(), QStringLiteral("Import existing businesses\u2026"));
        EXPECT_TRUE(row->importButton()->isEnabled());
        // The images go to the artefact folder for a person to look at; nothing compares them.
        row->grab().save(QDir(testing_support::artefactDir()).filePath("legacy-import-row.png"));
        view.grab().save(QDir(testing_support::artefactDir()).filePath("legacy-import-settings.png"));
    }
    {
        // The next run: nothing is imported again, the file is not touched.
        Session run(home);
        // On the second run the receipt matches, so no sentence is set and nothing is rewritten.
        run.coordinator->refreshInventory({});
        EXPECT_FALSE(run.coordinator->message());
        EXPECT_EQ(testing_support::fileBytes(run.profilesPath()), *imported);
        // The same folder chosen by hand: no confirmation, nothing written.
        run.choose(run.legacy());
        EXPECT_FALSE(run.coordinator->confirmation());
        EXPECT_EQ(run.coordinator->message(), Coordinator::alreadyImported);
        EXPECT_EQ(testing_support::fileBytes(run.profilesPath()), *imported);
        EXPECT_EQ(run.backups().size(), 1);
    }
}

TEST(LegacyBusinessImportCoordinator, WithoutAProfileTheMigrationRunsAndWithBusinessesTheImportWaitsForTheUser) {
    // A single-entry inventory; the migration files this one source under a business.
    const QList<ExistingBusinessSource> inventory{{BusinessSource::paddle(), QStringLiteral("Paddle")}};
    // No automatic folder, and a folder without "profile.json": the migration files the connection.
    for (bool automatic : {false, true}) {
        TempDir home;
        Session run(home, automatic);
        QDir().mkpath(run.legacy());
        run.coordinator->refreshInventory(inventory);
        EXPECT_FALSE(run.coordinator->message());
        // The migration alone yields one business holding exactly the inventory's source.
        ASSERT_EQ(run.directory->businesses().size(), 1);
        EXPECT_EQ(run.directory->businesses()[0].sources, QList<BusinessSource>{BusinessSource::paddle()});
    }
    // Businesses already there: only the sentence, the migration held for the run.
    TempDir home;
    Session run(home);
    testing_support::writeLegacyFolder(run.legacy(), testing_support::twoBusinesses());
    // The directory is given a different source than the coordinator's inventory, so "Current"
    // exists before the coordinator looks.
    run.directory->refreshInventory({{BusinessSource::whop(), QStringLiteral("Whop")}}, false);
    ASSERT_TRUE(run.directory->create(QStringLiteral("Current"), BusinessSource::whop()));
    const QByteArray before = testing_support::fileBytes(run.profilesPath());
    // The second call checks that a repeated refresh still writes nothing and makes no backup
    // while the sentence is showing.
    run.coordinator->refreshInventory(inventory);
    EXPECT_EQ(run.coordinator->message(), Coordinator::existingSettings);
    run.coordinator->refreshInventory(inventory);
    EXPECT_EQ(testing_support::fileBytes(run.profilesPath()), before);
    EXPECT_TRUE(run.backups().isEmpty());
}

TEST(LegacyBusinessImportCoordinator, AnInventoryTheDirectoryRefusesLeavesTheAutomaticImportForTheNextOne) {
    TempDir home;
    Session run(home);
    testing_support::writeLegacyFolder(run.legacy(), testing_support::twoBusinesses());
    const ExistingBusinessSource paddle{BusinessSource::paddle(), QStringLiteral("Paddle")};
    // The same source listed twice is an inventory the directory refuses; the automatic import is
    // held with it, and the next acceptable inventory, empty here, runs it.
    run.coordinator->refreshInventory({paddle, paddle});
    EXPECT_FALSE(run.coordinator->message());
    EXPECT_TRUE(run.directory->businesses().isEmpty());
    run.coordinator->refreshInventory({});
    EXPECT_EQ(run.coordinator->message(), Coordinator::preserved);
    EXPECT_EQ(run.directory->businesses().size(), 2);
}

TEST(LegacyBusinessImportCoordinator, AManualImportAsksWithPlainTextLinesAndCommitsOnlyOnImport) {
    TempDir home;
    Session run(home, false);
    // "acme" owns Stripe's older key, which is not connected here, and Paddle, whose account name is markup.
    testing_support::writeLegacyFolder(run.legacy(), testing_support::twoBusinesses(), {"acme"});
    // The account name carries markup so the confirmation can be checked to show it as literal
    // text.
    const QList<ExistingBusinessSource> inventory{{BusinessSource::paddle(), QStringLiteral("<b>Paddle</b> & Co")},
                                                  {BusinessSource::whop(), QStringLiteral("Whop")}};
    run.directory->refreshInventory(inventory, false);
    // Dereferencing assumes `create` succeeded; its id is later checked to still be the default
    // business after the import adds two more.
    const QUuid current = *run.directory->create(QStringLiteral("Current"), BusinessSource::whop());

    QWidget window;
    window.show();
    run.choose(run.legacy(), &window);
    QMessageBox* box = run.coordinator->confirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // "2" counts the folder's businesses, not the ones already present.
    EXPECT_EQ(box->text(), QStringLiteral("Import 2 existing businesses?"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Acme Co.: stripe (not currently connected), <b>Paddle</b> & Co; original logo preserved\n"
                             "Side Project: revenuecat:proj_side (not currently connected); no logo") +
                  Coordinator::confirmTail);
    // The object name is Qt's own for the box's informative label; checking that label guards
    // against the box being plain text while the label renders rich text.
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(informative);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    box->grab().save(QDir(testing_support::artefactDir()).filePath("legacy-import-confirmation.png"));

    // Cancel: nothing changes, not even the sentence.
    run.answer(QStringLiteral("Cancel"));
    EXPECT_FALSE(run.coordinator->message());
    EXPECT_EQ(run.directory->businesses().size(), 1);

    run.choose(run.legacy(), &window);
    run.answer(QStringLiteral("Import"));
    EXPECT_EQ(run.coordinator->message(), Coordinator::imported);
    // One existing business plus the folder's two gives 3.
    ASSERT_EQ(run.directory->businesses().size(), 3);
    EXPECT_EQ(run.directory->document().defaultBusinessID, current);

    // The folder changed afterwards: another profile than the one imported.
    testing_support::writeLegacyFolder(run.legacy(), json::array({testing_support::twoBusinesses().at(1)}));
    run.choose(run.legacy(), &window);
    EXPECT_FALSE(run.coordinator->confirmation());
    EXPECT_EQ(run.coordinator->message(), Coordinator::changedReceipt);
}

// The confirmation is window-modal, not blocking, so the document can change while it is open; the
// import must then refuse rather than commit over the change.
TEST(LegacyBusinessImportCoordinator, AnEditMadeWhileTheConfirmationIsOpenStopsTheImport) {
    TempDir home;
    Session run(home, false);
    testing_support::writeLegacyFolder(run.legacy(), testing_support::twoBusinesses());
    run.directory->refreshInventory({{BusinessSource::whop(), QStringLiteral("Whop")}}, false);
    const QUuid current = *run.directory->create(QStringLiteral("Current"), BusinessSource::whop());
    run.choose(run.legacy());
    ASSERT_TRUE(run.coordinator->confirmation());
    // The confirmation does not block: the business is renamed meanwhile.
    ASSERT_TRUE(run.directory->rename(current, QStringLiteral("Renamed")));
    const QByteArray before = testing_support::fileBytes(run.profilesPath());
    run.answer(QStringLiteral("Import"));
    EXPECT_EQ(run.coordinator->message(), Coordinator::incomplete);
    // The file keeps the renamed document, read before the answer, and editing stays allowed since
    // nothing was committed.
    EXPECT_EQ(testing_support::fileBytes(run.profilesPath()), before);
    EXPECT_EQ(run.directory->businesses().size(), 1);
    EXPECT_TRUE(run.directory->canEdit());
}

TEST(LegacyBusinessImportCoordinator, ConflictsAndFailuresBecomeTheirSentences) {
    {
        TempDir home;
        Session run(home);
        // Paddle already belongs to a business: the import waits.
        testing_support::writeLegacyFolder(run.legacy(), testing_support::twoBusinesses());
        const QList<ExistingBusinessSource> inventory{{BusinessSource::paddle(), QStringLiteral("Paddle")}};
        run.directory->refreshInventory(inventory, false);
        // "Current" takes a source the folder's business also holds, so the import would put one
        // source under two businesses and stops with `existingTarget`.
        ASSERT_TRUE(run.directory->create(QStringLiteral("Current"), BusinessSource::paddle()));
        run.choose(run.legacy());
        EXPECT_EQ(run.coordinator->message(), Coordinator::existingTarget);
        // An unknown connection in the folder.
        testing_support::writeLegacyFolder(
            run.legacy(),
            json::array({{{"id", "x"}, {"name", "X"}, {"sourceIDs", json::array({"gumroad"})}}}));
        run.choose(run.legacy());
        EXPECT_EQ(run.coordinator->message(), Coordinator::unverified);
        // A folder that does not read.
        testing_support::writeBytes(run.legacy() + "/profile.json", "{");
        run.choose(run.legacy());
        EXPECT_EQ(run.coordinator->message(), Coordinator::incomplete);
    }
    {
        // A commit whose outcome cannot be proven pauses business editing.
        TempDir home;
        Session run(home);
        testing_support::writeLegacyFolder(run.legacy(), testing_support::twoBusinesses());
        // The hook is called with the name of each commit step; at "committed" the profiles file
        // is replaced by a directory so the document cannot be read back.
        run.coordinator->setCommitSteps([&](const char* step) {
            if (QByteArray(step) != "committed") return;
            // The document's file turns into something that cannot be read back.
            QFile::remove(run.profilesPath());
            QDir().mkpath(run.profilesPath());
        });
        run.coordinator->refreshInventory({});
        // When the outcome cannot be proven, the directory's hold sentence replaces the
        // coordinator's own and business editing stops.
        EXPECT_EQ(run.coordinator->message(), BusinessDirectory::holdSentence());
        EXPECT_FALSE(run.directory->canEdit());
        // The button then only repeats the hold.
        run.coordinator->chooseAndImport();
        EXPECT_FALSE(run.coordinator->panel());
        EXPECT_EQ(run.coordinator->message(), BusinessDirectory::holdSentence());
    }
}

TEST(LegacyBusinessImportCoordinator, ClosingTheSettingsWindowClosesThePanelAndImportsNothing) {
    TempDir home;
    Session run(home, false);
    testing_support::writeLegacyFolder(run.legacy(), testing_support::twoBusinesses());
    SettingsSources sources;
    sources.businesses = run.directory.get();
    sources.businessImport = run.coordinator.get();
    // The controller builds its own view over the same sources, so the row's button reaches this
    // coordinator.
    SettingsWindowController controller(sources, {});
    controller.show();
    ASSERT_TRUE(controller.view()->legacyImportSection());
    controller.view()->legacyImportSection()->importButton()->click();
    // A QPointer becomes null when the panel is destroyed, which is what the wait below watches
    // for.
    QPointer<QFileDialog> panel = run.coordinator->panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->parentWidget(), controller.window());
    // Closing the window must take the panel with it and import nothing, leaving neither a
    // sentence nor businesses.
    controller.window()->close();
    spinUntil([&] { return !panel; }, 5000);
    EXPECT_FALSE(panel);
    EXPECT_FALSE(run.coordinator->message());
    EXPECT_TRUE(run.directory->businesses().isEmpty());
}

} // namespace
