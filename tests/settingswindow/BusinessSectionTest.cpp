// The Settings window's business section and editor over a real business
// directory on a profiles file of two businesses (Alpha, the default, owning
// a Stripe account; Beta owning Paddle), under Xvfb: the name with its
// lettering note and delayed preview, moving a connection with its
// confirmation, a prepared change refused after another writer stored the
// document, the section's guard and add row, outside text shown as plain
// text, unavailable connections, a connection made elsewhere appearing, and
// closing the window with a dialog or chooser open.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

#include "app/BusinessWiring.h"
#include "app/ConnectionInventory.h"
#include "app/LegacyImportWiring.h"
#include "app/SettingsWiring.h"
#include "businessdirectory/BusinessDirectory.h"
#include "businesses/BusinessTestSupport.h"
#include "net/Watcher.h"
#include "settings/Settings.h"
#include "settingswindow/BusinessEditorRules.h"
#include "settingswindow/BusinessSettingsSection.h"
#include "settingswindow/LogoChooser.h"
#include "settingswindow/SettingsWindowController.h"
#include "support/ManualSleeper.h"
#include "support/TestSupport.h"
#include "wincards/WinCardBrandStorage.h"
#include "wincards/WinCardText.h"

using business_test::stripe;
using business_test::uuid;
using testing_support::ManualSleeper;
using testing_support::spinUntil;
using testing_support::TempDefaults;
using testing_support::TempDir;

namespace {

// Two fixed business IDs. Alpha is the default and selected business and owns kStripe; Beta owns
// kPaddle. kPolar belongs to no business until a test adds it to the inventory.
const QUuid kAlpha = uuid(1);
const QUuid kBeta = uuid(2);
const BusinessSource kStripe = stripe(1);
const BusinessSource kPaddle = BusinessSource::paddle();
const BusinessSource kPolar = BusinessSource::polar();
// The revision the fixture file starts at. Each accepted write raises the stored revision by one,
// so one applied change reads 8 and two read 9. A write refused as stale leaves the revision and
// the file bytes as they were.
constexpr std::uint64_t kRevision = 7;
// The last sentence of every assignment dialog. Tests build the expected dialog text by putting
// the move sentence and/or the return sentence before it.
const QString kClosing = QStringLiteral("The providers stay connected and all sales history is kept.");

using Drawn = std::pair<WinCardSpec, std::optional<WinCardBrand>>;

// Delivers posted events and then processes pending ones, so that work queued by the previous
// click or directory call has run before the next assertion reads the widgets or the file.
void flush() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Two businesses, each with a single connection, at revision kRevision, with the inventory
// migration already marked done. Alpha is both the default and the selected business, so a fresh
// Harness opens Alpha's editor.
BusinessProfilesDocument fixtureDocument() {
    BusinessProfilesDocument d;
    d.revision = kRevision;
    d.didMigrateSourceInventory = true;
    d.businesses = {BusinessProfile{kAlpha, QStringLiteral("Alpha"), {kStripe}, {}, 1, std::nullopt},
                    BusinessProfile{kBeta, QStringLiteral("Beta"), {kPaddle}, {}, 1, std::nullopt}};
    d.defaultBusinessID = kAlpha;
    d.selectedBusinessID = kAlpha;
    return d;
}

// The configured connections the directory is told about. The Stripe account's label "Acme Ltd" is
// the one that shows in toggle texts such as "Stripe · Acme Ltd".
QList<ExistingBusinessSource> fixtureInventory() {
    return {{kStripe, QStringLiteral("Acme Ltd")}, {kPaddle, QStringLiteral("Paddle")}};
}

// Returns an empty array when the file cannot be opened. Tests compare these raw bytes before and
// after an action to show that a refused or cancelled action wrote nothing.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Draws a filled circle on a transparent 400×400 canvas and saves it as a real PNG for the chooser
// tests. EXPECT is used rather than ASSERT because gtest's ASSERT macros need a function that
// returns void.
QString writeLogo(const TempDir& dir) {
    QImage image(QSize(400, 400), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setBrush(QColor(0x20, 0x70, 0xe8));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRect(20, 20, 360, 360));
    painter.end();
    const QString path = dir.file(QStringLiteral("logo.png"));
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// A click on the box's indicator, where a person clicks.
void tick(QCheckBox* box) {
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Saves the widget's rendering under /tmp so it can be looked at later. No assertion depends on
// it, and a failed save is ignored.
void screenshot(QWidget* w, const char* name) {
    w->grab().save(QStringLiteral("/tmp/") + QLatin1String(name));
}

// The directory over the fixture file, with its inventory.
struct Profiles {
    TempDir dir;
    TempDefaults defaults;
    QString path = dir.file(QStringLiteral("Businesses/profiles-v1.json"));
    std::unique_ptr<BusinessDirectory> directory;

    Profiles() {
        // The fixture is written to disk before the directory is built over the same path, so the
        // directory starts from this document.
        FileBusinessProfilesPersistence(path).writeAtomically(fixtureDocument().encode());
        directory = std::make_unique<BusinessDirectory>(std::make_unique<FileBusinessProfilesPersistence>(path),
                                                        dir.file(QStringLiteral("Businesses/Assets")), *defaults);
        directory->refreshInventory(fixtureInventory(), false);
    }
    // Decodes what is on disk now, not the directory's in-memory copy, so tests check what was
    // actually written.
    BusinessProfilesDocument stored() const { return BusinessProfilesDocument::decode(readFile(path)); }
};

// Builds a window holding a business section wired to test doubles: a fixed clock, a sleeper that
// holds every pause until the test wakes it, and a preview hook that records each drawing.
struct Harness : Profiles {
    Settings settings{*defaults};
    FixedClock clock{Instant::fromUnix(1'797'433'200)};
    ManualSleeper sleeper;
    QList<Drawn> drawn;
    QWidget window;
    BusinessSettingsSection* section = nullptr;

    Harness() {
        BusinessEditorOptions options;
        options.settings = &settings;
        options.sleeper = &sleeper;
        options.clock = &clock;
        // Each preview request is appended to drawn before the real renderer runs. Tests count
        // entries to tell how many redraws happened and inspect the last card and brand.
        options.previewImage = [this](const WinCardSpec& card, const std::optional<WinCardBrand>& brand) {
            drawn.append({card, brand});
            return WinCardBrandStorage::previewImage(card, brand);
        };
        // The layout reparents the section to window, so window deletes it. The raw pointer stays
        // valid for the Harness's lifetime.
        section = new BusinessSettingsSection(*directory, options);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(22, 22, 22, 22);
        layout->addWidget(section);
        layout->addStretch(1);
        window.resize(560, 1100);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Waiting here means every test starts with Alpha's editor built and its first preview
        // drawn.
        settle();
    }
    void settle() {
        // Waits at most 500 ms for no pending redraw and an open editor. The result is ignored, so
        // when no editor is expected (All businesses) this simply times out and returns.
        spinUntil([&] { return !section->redrawPending() && editor(); }, 500);
        flush();
    }
    BusinessProfileEditor* editor() const { return section->editor(); }
    // wake ends one held pause and returns false when none remain. Looping ends them all; the
    // flush then lets the redraws they unblock run.
    void wakeAll() {
        while (sleeper.wake()) {
        }
        flush();
    }
    // The open "Change connections?" dialog's button.
    void answer(QMessageBox* box, const QString& button) {
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) {
                b->click();
                flush();
                return;
            }
        FAIL() << "no button " << button.toStdString();
    }
};

} // namespace

// Checks that name edits are debounced: the lettering note and caption update at once, but the
// preview waits for the last pause.
TEST(BusinessEditor, TypingCafeShowsTheLetteringNoteAndRedrawsTheCardAfterThePause) {
    Harness h;
    BusinessProfileEditor* editor = h.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->letteringNote()->isHidden());
    EXPECT_EQ(editor->previewCaption()->text(), BusinessProfileEditor::sampleCaption);
    EXPECT_FALSE(editor->saveNameButton()->isEnabled());
    ASSERT_FALSE(h.drawn.isEmpty()) << "the card is drawn when the editor comes on screen";
    EXPECT_EQ(h.drawn.last().first.title, QStringLiteral("New sale!"));
    EXPECT_FALSE(h.drawn.last().first.amountText.has_value());
    // Baseline count, so the assertions below can show that typing alone draws nothing.
    const int drawnBefore = h.drawn.size();

    // Five edits in all: the Backspace over the selection is one, "Caf" is three, and é is one.
    // This gives the five 0.15 s pauses checked below; selectAll on its own does not change the
    // text.
    editor->nameField()->selectAll();
    QTest::keyClick(editor->nameField(), Qt::Key_Backspace);
    QTest::keyClicks(editor->nameField(), QStringLiteral("Caf"));
    // Sent as a single key event carrying the text "é", so the field inserts the accented letter.
    QTest::sendKeyEvent(QTest::Click, editor->nameField(), Qt::Key_Eacute, QStringLiteral("é"), Qt::NoModifier);
    EXPECT_EQ(editor->name(), QStringLiteral("Café"));
    EXPECT_TRUE(editor->letteringNote()->isVisible());
    EXPECT_EQ(editor->letteringNote()->text(), BusinessProfileEditor::lettering);
    EXPECT_EQ(editor->previewCaption()->text(), BusinessProfileEditor::namePreviewCaption);
    EXPECT_TRUE(editor->saveNameButton()->isEnabled());
    EXPECT_TRUE(h.section->editorHasUnsavedChanges());
    // One pause of 0.15 s per change; nothing is drawn before the last one ends.
    ASSERT_EQ(h.sleeper.pauses().size(), 5);
    for (double p : h.sleeper.pauses()) EXPECT_DOUBLE_EQ(p, 0.15);
    EXPECT_EQ(h.drawn.size(), drawnBefore);
    screenshot(&h.window, "business-editor-cafe-typed.png");

    // Ends all five pauses, yet only one preview is drawn: the redraws of the earlier keystrokes
    // do not run.
    h.wakeAll();
    ASSERT_EQ(h.drawn.size(), drawnBefore + 1) << "only the last keystroke's redraw runs";
    ASSERT_TRUE(h.drawn.last().second.has_value());
    // The brand name on the card is the productName form of the typed name, which for "Café" is
    // "Cafe".
    EXPECT_EQ(h.drawn.last().second->name, WinCardText::productName(QStringLiteral("Café")));
    EXPECT_EQ(h.drawn.last().second->name, QStringLiteral("Cafe"));
    screenshot(&h.window, "business-editor-cafe-drawn.png");

    // Saving stores the name; the field keeps it and the caption returns.
    QTest::keyClick(editor->nameField(), Qt::Key_Return);
    flush();
    EXPECT_EQ(h.stored().businesses.first().name, QStringLiteral("Café"));
    EXPECT_FALSE(editor->saveNameButton()->isEnabled());
    EXPECT_EQ(editor->previewCaption()->text(), BusinessProfileEditor::sampleCaption);
    EXPECT_FALSE(h.section->editorHasUnsavedChanges());
}

TEST(BusinessEditor, TheLetteringNoteFollowsWhatTheCardCanLetter) {
    Harness h;
    // Each row pairs a name with whether the note must show. A digit does not show it and accented
    // letters do. Forty letters stay hidden while forty-one show it. Spaces around the name are
    // ignored, but a doubled inner space counts. A letter followed by a combining accent shows it.
    const std::pair<QString, bool> rows[] = {
        {QStringLiteral("Acme 2 Tools"), false},
        {QStringLiteral("Café Olé"), true},
        {QString(41, QLatin1Char('a')), true},
        {QString(40, QLatin1Char('a')), false},
        {QStringLiteral("Two  spaces"), true},
        {QStringLiteral("  Trimmed  "), false},
        {QStringLiteral("e\u0301").repeated(3), true},
    };
    for (const auto& [name, note] : rows) {
        SCOPED_TRACE(name.toStdString());
        // setText without typing is enough; the note updates on each text change.
        h.editor()->nameField()->setText(name);
        EXPECT_EQ(h.editor()->letteringNote()->isVisible(), note);
    }
}

TEST(BusinessEditor, SavingTrimsTheNameAndABlankNameIsRefusedInTheSectionsErrorRow) {
    Harness h;
    BusinessProfileEditor* editor = h.editor();
    // The surrounding spaces are dropped when the name is stored, and the field is reset to the
    // stored form.
    editor->nameField()->setText(QStringLiteral("  Alpha Co  "));
    QTest::mouseClick(editor->saveNameButton(), Qt::LeftButton);
    flush();
    EXPECT_EQ(h.directory->businesses().first().name, QStringLiteral("Alpha Co"));
    EXPECT_EQ(editor->name(), QStringLiteral("Alpha Co"));
    EXPECT_FALSE(editor->saveNameButton()->isEnabled());

    // A blank name goes to the directory and is refused there. The refusal shows in the section's
    // error row, not in the editor, and the field stays blank.
    editor->nameField()->clear();
    QTest::keyClick(editor->nameField(), Qt::Key_Return);
    h.settle();
    EXPECT_EQ(editor->name(), QString());
    EXPECT_TRUE(h.section->errorLine()->isVisible());
    EXPECT_EQ(h.section->errorLine()->text(), QStringLiteral("Enter a business name on one line."));
    // Dismissing hides the row; here the hold is not one that forbids dismissal.
    QTest::mouseClick(h.section->dismissButton(), Qt::LeftButton);
    h.settle();
    EXPECT_FALSE(h.section->errorLine()->isVisible());
}

TEST(BusinessEditor, ANameSavedElsewhereFollowsAnUntouchedField) {
    Harness h;
    // With the field untouched, a rename made through the directory replaces the field's text.
    ASSERT_TRUE(h.directory->rename(kAlpha, QStringLiteral("Renamed elsewhere")));
    EXPECT_EQ(h.editor()->name(), QStringLiteral("Renamed elsewhere"));
    // Once the field holds the user's own text, a later outside rename leaves it alone.
    h.editor()->nameField()->setText(QStringLiteral("Mine"));
    ASSERT_TRUE(h.directory->rename(kAlpha, QStringLiteral("Again")));
    EXPECT_EQ(h.editor()->name(), QStringLiteral("Mine"));
}

TEST(BusinessEditor, TickingAConnectionOwnedByAnotherBusinessMovesItAfterConfirmation) {
    Harness h;
    BusinessProfileEditor* editor = h.editor();
    // Alpha is the default: its saved Stripe account cannot be unticked here.
    ASSERT_EQ(editor->toggles().size(), 2);
    // Toggles are looked up by connection. The label joins the provider, the account label and the
    // owner with " · ".
    QCheckBox* stripeBox = editor->toggle(kStripe);
    QCheckBox* paddleBox = editor->toggle(kPaddle);
    ASSERT_TRUE(stripeBox && paddleBox);
    EXPECT_EQ(stripeBox->text(), QStringLiteral("Stripe · Acme Ltd"));
    EXPECT_TRUE(stripeBox->isChecked());
    EXPECT_FALSE(stripeBox->isEnabled());
    EXPECT_EQ(paddleBox->text(), QStringLiteral("Paddle · belongs to Beta"));
    EXPECT_FALSE(paddleBox->isChecked());
    EXPECT_FALSE(editor->applyButton()->isEnabled());
    // The default business cannot be removed here, so its remove button is hidden and the default
    // note is shown instead.
    EXPECT_TRUE(editor->removeButton()->isHidden());
    EXPECT_TRUE(editor->defaultNote()->isVisible());

    // Ticking a connection Beta owns enables Apply and counts as an unsaved edit. Nothing is asked
    // until Apply is pressed.
    tick(paddleBox);
    EXPECT_TRUE(paddleBox->isChecked());
    EXPECT_TRUE(editor->applyButton()->isEnabled());
    EXPECT_TRUE(h.section->editorHasUnsavedChanges());
    QTest::mouseClick(editor->applyButton(), Qt::LeftButton);
    flush();
    QMessageBox* box = editor->assignmentDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    // Window-modal: the dialog blocks only this window, and the event loop keeps running, which
    // the later tests rely on.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Change connections?"));
    EXPECT_EQ(box->text(), QStringLiteral("Selected connections move from Beta to Alpha, along with their "
                                          "attributable history. ") + kClosing);
    screenshot(&h.window, "business-editor-move-dialog-window.png");
    screenshot(box, "business-editor-move-dialog.png");
    // Proves that the dialog only asks; the write waits for its answer.
    EXPECT_EQ(h.stored().revision, kRevision) << "nothing saved while the dialog asks";

    // Accepting writes once, taking the revision from 7 to 8. Paddle is appended after Stripe,
    // Beta is left with no connections, and the owner suffix disappears from the toggle.
    h.answer(box, QStringLiteral("Apply connection changes"));
    const BusinessProfilesDocument stored = h.stored();
    EXPECT_EQ(stored.revision, kRevision + 1);
    EXPECT_EQ(stored.business(kAlpha)->sources, (QList<BusinessSource>{kStripe, kPaddle}));
    EXPECT_TRUE(stored.business(kBeta)->sources.isEmpty());
    EXPECT_EQ(editor->sourceSelection(), (QSet<BusinessSource>{kStripe, kPaddle}));
    EXPECT_FALSE(editor->applyButton()->isEnabled());
    EXPECT_FALSE(editor->hasPendingAssignment());
    EXPECT_FALSE(h.section->editorHasUnsavedChanges());
    EXPECT_EQ(editor->toggle(kPaddle)->text(), QStringLiteral("Paddle"));
}

TEST(BusinessEditor, AConnectionNoOneOwnsIsSavedWithoutADialog) {
    Harness h;
    // Polar is added to the inventory with no owner. Moving it takes nothing from another
    // business, so no dialog is needed.
    h.directory->refreshInventory(fixtureInventory() << ExistingBusinessSource{kPolar, QStringLiteral("Polar")},
                                  false);
    flush();
    QCheckBox* polar = h.editor()->toggle(kPolar);
    ASSERT_NE(polar, nullptr);
    EXPECT_EQ(polar->text(), QStringLiteral("Polar"));
    tick(polar);
    QTest::mouseClick(h.editor()->applyButton(), Qt::LeftButton);
    flush();
    EXPECT_EQ(h.editor()->assignmentDialog(), nullptr);
    // One write, revision 8, with Polar appended after Alpha's Stripe.
    EXPECT_EQ(h.stored().business(kAlpha)->sources, (QList<BusinessSource>{kStripe, kPolar}));
    EXPECT_EQ(h.stored().revision, kRevision + 1);
}

TEST(BusinessEditor, AChangeConfirmedAfterAnotherWriterStoredTheDocumentIsRefusedAndOverwritesNothing) {
    Harness h;
    BusinessProfileEditor* editor = h.editor();
    tick(editor->toggle(kPaddle));
    QTest::mouseClick(editor->applyButton(), Qt::LeftButton);
    flush();
    ASSERT_NE(editor->assignmentDialog(), nullptr);

    // Another writer (another process's store on the same file) renames Beta.
    BusinessProfilesStore other(std::make_unique<FileBusinessProfilesPersistence>(h.path));
    other.rename(kBeta, QStringLiteral("Beta by another writer"));
    // The other writer's bytes. After the refused apply the file must match them exactly.
    const QByteArray theirs = readFile(h.path);

    // The directory compares against the document the change was prepared on. Since that is no
    // longer current, nothing is written and the stale message is shown in the editor.
    h.answer(editor->assignmentDialog(), QStringLiteral("Apply connection changes"));
    EXPECT_EQ(readFile(h.path), theirs);
    EXPECT_EQ(editor->editorMessage(), BusinessEditorRules::staleChoice);
    EXPECT_TRUE(editor->messageLine()->isVisible());
    EXPECT_EQ(editor->messageLine()->text(), QStringLiteral(
        "Business settings changed while you were choosing connections. Your choices were kept; review them and "
        "apply again."));
    // The user's ticks survive the refusal so they can be reviewed.
    EXPECT_EQ(editor->sourceSelection(), (QSet<BusinessSource>{kStripe, kPaddle})) << "the ticks stay";
    EXPECT_FALSE(editor->hasPendingAssignment());
    // After settling, the editor has loaded the other writer's document, and Beta's new name
    // appears in the Paddle label.
    h.settle();
    EXPECT_EQ(editor->toggle(kPaddle)->text(), QStringLiteral("Paddle · belongs to Beta by another writer"));
    screenshot(&h.window, "business-editor-stale.png");

    // Applying again (the message goes first) works on the other writer's document.
    QTest::mouseClick(editor->applyButton(), Qt::LeftButton);
    flush();
    EXPECT_FALSE(editor->editorMessage().has_value());
    h.answer(editor->assignmentDialog(), QStringLiteral("Apply connection changes"));
    const BusinessProfilesDocument stored = h.stored();
    // Revision 7 becomes 8 through the other writer's rename and 9 through this apply. Beta keeps
    // the name the other writer gave it.
    EXPECT_EQ(stored.revision, kRevision + 2);
    EXPECT_EQ(stored.business(kBeta)->name, QStringLiteral("Beta by another writer"));
    EXPECT_EQ(stored.business(kAlpha)->sources, (QList<BusinessSource>{kStripe, kPaddle}));
}

TEST(BusinessEditor, ARevisionMovedWhileTheDialogIsOpenSavesNothing) {
    Harness h;
    tick(h.editor()->toggle(kPaddle));
    QTest::mouseClick(h.editor()->applyButton(), Qt::LeftButton);
    flush();
    // This time the revision moves through the directory itself, not an outside file. The change
    // prepared before it is still refused, so the check rests on the revision, not on who wrote.
    ASSERT_TRUE(h.directory->rename(kBeta, QStringLiteral("Beta 2")));
    const QByteArray before = readFile(h.path);
    h.answer(h.editor()->assignmentDialog(), QStringLiteral("Apply connection changes"));
    EXPECT_EQ(readFile(h.path), before);
    EXPECT_EQ(h.editor()->editorMessage(), BusinessEditorRules::staleChoice);
    EXPECT_TRUE(h.editor()->sourceSelection().contains(kPaddle));
}

TEST(BusinessEditor, UntickingInANonDefaultBusinessAsksToReturnConnectionsAndCancelKeepsTheTicks) {
    Harness h;
    // Selecting Beta is itself a stored change, so the revision is read again afterwards rather
    // than assumed to be kRevision.
    h.section->selectBusiness(kBeta);
    h.settle();
    BusinessProfileEditor* editor = h.editor();
    ASSERT_EQ(editor->businessID(), kBeta);
    const std::uint64_t selected = h.stored().revision; // the selection is stored too
    EXPECT_TRUE(editor->removeButton()->isVisible());
    EXPECT_TRUE(editor->defaultNote()->isHidden());
    EXPECT_EQ(editor->toggle(kStripe)->text(), QStringLiteral("Stripe · Acme Ltd · belongs to Alpha"));
    // For Beta, ticking its own Paddle unticks it, which asks to return Paddle to the default
    // business.
    tick(editor->toggle(kPaddle));
    QTest::mouseClick(editor->applyButton(), Qt::LeftButton);
    flush();
    ASSERT_NE(editor->assignmentDialog(), nullptr);
    EXPECT_EQ(editor->assignmentDialog()->text(),
              QStringLiteral("Connections you unchecked return to the default business with their attributable "
                             "history. ") + kClosing);
    // Cancel drops the pending change and writes nothing, but leaves the boxes as the user set
    // them: the selection stays empty.
    h.answer(editor->assignmentDialog(), QStringLiteral("Cancel"));
    EXPECT_FALSE(editor->hasPendingAssignment());
    EXPECT_TRUE(editor->sourceSelection().isEmpty());
    EXPECT_EQ(h.stored().revision, selected);

    // Both at once: the move sentence, the return sentence, the closing one.
    tick(editor->toggle(kStripe));
    QTest::mouseClick(editor->applyButton(), Qt::LeftButton);
    flush();
    EXPECT_EQ(editor->assignmentDialog()->text(),
              QStringLiteral("Selected connections move from Alpha to Beta, along with their attributable history. "
                             "Connections you unchecked return to the default business with their attributable "
                             "history. ") + kClosing);
    h.answer(editor->assignmentDialog(), QStringLiteral("Apply connection changes"));
    // Alpha loses Stripe even though Alpha's own editor would not let it be unticked, and Paddle
    // returns to Alpha.
    EXPECT_EQ(h.stored().business(kBeta)->sources, QList<BusinessSource>{kStripe});
    EXPECT_EQ(h.stored().business(kAlpha)->sources, QList<BusinessSource>{kPaddle});
}

// The editor's two questions from the keyboard: Return gives the default
// answer, which never removes a business; Escape always declines.
TEST(BusinessEditor, ReturnGivesTheSafeAnswerAndEscapeDeclines) {
    // Each case names the dialog to open and the key to press, and says whether the stored
    // revision must change. Only Return on the move dialog applies anything.
    const struct {
        const char* name;
        bool removal;
        Qt::Key key;
        bool changes;
    } cases[] = {
        {"remove, Return", true, Qt::Key_Return, false},
        {"remove, Enter", true, Qt::Key_Enter, false},
        {"remove, Escape", true, Qt::Key_Escape, false},
        {"move, Escape", false, Qt::Key_Escape, false},
        {"move, Return", false, Qt::Key_Return, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Harness for each case, so every case starts from the fixture file.
        Harness h;
        h.section->selectBusiness(kBeta);
        h.settle();
        BusinessProfileEditor* editor = h.editor();
        ASSERT_EQ(editor->businessID(), kBeta);
        const std::uint64_t before = h.stored().revision;
        if (c.removal) {
            QTest::mouseClick(editor->removeButton(), Qt::LeftButton);
        } else {
            tick(editor->toggle(kPaddle));
            QTest::mouseClick(editor->applyButton(), Qt::LeftButton);
        }
        flush();
        QMessageBox* box = c.removal ? editor->removalDialog() : editor->assignmentDialog();
        ASSERT_NE(box, nullptr);
        // The key goes to the box itself, so its default and escape buttons decide the outcome.
        QTest::keyClick(box, c.key);
        flush();
        // Whatever the answer, the dialog is gone afterwards and no assignment remains pending.
        EXPECT_FALSE(c.removal ? editor->removalDialog() : editor->assignmentDialog());
        EXPECT_EQ(h.stored().revision != before, c.changes);
        EXPECT_FALSE(editor->hasPendingAssignment());
    }
}

TEST(BusinessEditor, ASavedConnectionNoLongerConfiguredStaysListedAsUnavailable) {
    Harness h;
    h.section->selectBusiness(kBeta);
    h.settle();
    EXPECT_TRUE(h.editor()->unavailableNote()->isHidden());
    // Paddle leaves the inventory while Beta still has it saved. It stays listed, ticked, under
    // the "(unavailable)" label, and the unavailable note appears.
    h.directory->refreshInventory({{kStripe, QStringLiteral("Acme Ltd")}}, false);
    flush();
    const QList<QCheckBox*> boxes = h.editor()->toggles();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("Stripe · Acme Ltd · belongs to Alpha"));
    EXPECT_EQ(boxes[1]->text(), QStringLiteral("Paddle · Saved paddle (unavailable)"));
    EXPECT_TRUE(boxes[1]->isChecked());
    EXPECT_TRUE(h.editor()->unavailableNote()->isVisible());

    // Nothing configured and nothing saved: the hint instead of toggles.
    h.directory->refreshInventory({}, false);
    ASSERT_TRUE(h.directory->create(QStringLiteral("Gamma"), std::optional<BusinessSource>()));
    h.section->selectBusiness(h.directory->businesses().last().id);
    h.settle();
    EXPECT_TRUE(h.editor()->toggles().isEmpty());
    EXPECT_TRUE(h.editor()->noChoicesNote()->isVisible());
}

TEST(BusinessEditor, OutsideTextIsShownAsPlainText) {
    Harness h;
    const QString name = QStringLiteral("<b>Bold</b> & Co");
    // Markup and an ampersand in a business name.
    ASSERT_TRUE(h.directory->rename(kBeta, name));
    h.settle();
    QCheckBox* paddle = h.editor()->toggle(kPaddle);
    // A check box's "&" would mark a shortcut: it is doubled, and shows once.
    EXPECT_EQ(paddle->text(), QStringLiteral("Paddle · belongs to <b>Bold</b> && Co"));
    // The business's row in the section's list, looked up by ID.
    QWidget* row = h.section->row(kBeta);
    ASSERT_NE(row, nullptr);
    auto* label = row->findChild<QLabel*>(QStringLiteral("businessName"));
    ASSERT_NE(label, nullptr);
    // The row's name label must not read the name as rich text.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), name);
    tick(paddle);
    QTest::mouseClick(h.editor()->applyButton(), Qt::LeftButton);
    flush();
    QMessageBox* box = h.editor()->assignmentDialog();
    ASSERT_NE(box, nullptr);
    // The message box shows the name as given, with the ampersand not doubled, because it is set
    // to plain text.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->text().contains(name));
    screenshot(&h.window, "business-section-plain-text.png");
    // Cancel leaves the file unchanged.
    h.answer(box, QStringLiteral("Cancel"));
}

TEST(BusinessSection, UnsavedEditsGuardSwitchingAndAdding) {
    Harness h;
    // The picker lists All businesses at index 0 and then the two businesses, so Alpha, the
    // selected one, is index 1.
    EXPECT_EQ(h.section->headline()->text(), QStringLiteral("Businesses (2)"));
    ASSERT_EQ(h.section->picker()->count(), 3);
    EXPECT_EQ(h.section->picker()->itemText(0), QStringLiteral("All businesses"));
    EXPECT_EQ(h.section->picker()->currentIndex(), 1);
    QWidget* alphaRow = h.section->row(kAlpha);
    QWidget* betaRow = h.section->row(kBeta);
    ASSERT_TRUE(alphaRow && betaRow);
    EXPECT_NE(alphaRow->findChild<QLabel*>(QStringLiteral("editingMark")), nullptr);
    EXPECT_NE(alphaRow->findChild<QLabel*>(QStringLiteral("defaultMark")), nullptr);
    // With no logo stored, the row has no logo label at all rather than an empty one.
    EXPECT_EQ(alphaRow->findChild<QLabel*>(QStringLiteral("businessLogo")), nullptr) << "no placeholder";
    QPushButton* editBeta = betaRow->findChild<QPushButton*>(QStringLiteral("editBusiness"));
    ASSERT_NE(editBeta, nullptr);

    // Even one added trailing space differs from the stored name and counts as unsaved, although
    // saving would trim it away.
    h.editor()->nameField()->setText(QStringLiteral("Alpha "));
    EXPECT_TRUE(h.section->editorHasUnsavedChanges()) << "a single trailing space is an edit";
    // Switching to Beta is refused while the edit is unsaved. The selection stays Alpha, and the
    // refusal text goes to the creation line.
    QTest::mouseClick(editBeta, Qt::LeftButton);
    h.settle();
    EXPECT_EQ(h.directory->selectedBusinessID(), kAlpha);
    EXPECT_EQ(h.section->creationLine()->text(), BusinessEditorRules::switchRefusal);
    // Emitting activated directly acts like the user picking All businesses. That is refused too,
    // and the picker is put back to Alpha's index.
    h.section->picker()->activated(0);
    h.settle();
    EXPECT_EQ(h.directory->selectedBusinessID(), kAlpha);
    EXPECT_EQ(h.section->picker()->currentIndex(), 1);
    // Re-selecting the business being edited is never blocked by unsaved edits and raises no
    // directory error.
    h.section->selectBusiness(kAlpha); // the same business is always accepted
    EXPECT_TRUE(h.directory->error() == std::nullopt);
    h.section->newNameField()->setText(QStringLiteral("Gamma"));
    h.settle();
    ASSERT_TRUE(h.section->addButton()->isEnabled());
    // Adding is refused for the same reason, and the count stays at 2.
    QTest::mouseClick(h.section->addButton(), Qt::LeftButton);
    h.settle();
    EXPECT_EQ(h.section->creationLine()->text(), BusinessEditorRules::addRefusal);
    EXPECT_EQ(h.directory->businesses().size(), 2);

    // Put back as saved: switching works, and a fresh editor comes.
    h.editor()->nameField()->setText(QStringLiteral("Alpha"));
    EXPECT_FALSE(h.section->editorHasUnsavedChanges());
    // Index 2 is Beta; the section replaces the editor with one for Beta.
    h.section->picker()->activated(2);
    h.settle();
    EXPECT_EQ(h.directory->selectedBusinessID(), kBeta);
    EXPECT_EQ(h.editor()->businessID(), kBeta);

    // Index 0 clears the selection. No editor is shown, only the help note.
    h.section->picker()->activated(0);
    h.settle();
    EXPECT_EQ(h.editor(), nullptr);
    EXPECT_TRUE(h.section->allBusinessesNote()->isVisible());
    EXPECT_EQ(h.section->allBusinessesNote()->text(), BusinessSettingsSection::allBusinessesHelp);
}

TEST(BusinessSection, AddingABusinessNamesItAsStoredAndOpensItsEditor) {
    Harness h;
    // Add stays disabled until the new-name field holds text.
    EXPECT_FALSE(h.section->addButton()->isEnabled());
    QTest::keyClicks(h.section->newNameField(), QStringLiteral("  Gamma Studio  "));
    h.settle();
    EXPECT_TRUE(h.section->addButton()->isEnabled());
    // Return in the field adds the business. The name is stored trimmed, the field is cleared, the
    // new business is selected with its editor open, and the headline counts 3.
    QTest::keyClick(h.section->newNameField(), Qt::Key_Return);
    h.settle();
    EXPECT_EQ(h.section->creationLine()->text(), QStringLiteral("Added Gamma Studio. 3 businesses saved."));
    EXPECT_TRUE(h.section->newNameField()->text().isEmpty());
    ASSERT_NE(h.editor(), nullptr);
    EXPECT_EQ(h.editor()->name(), QStringLiteral("Gamma Studio"));
    EXPECT_EQ(h.section->headline()->text(), QStringLiteral("Businesses (3)"));

    // Return with a blank name: the directory refuses it in the error row.
    QTest::keyClicks(h.section->newNameField(), QStringLiteral("   "));
    QTest::keyClick(h.section->newNameField(), Qt::Key_Return);
    h.settle();
    EXPECT_EQ(h.section->errorLine()->text(), QStringLiteral("Enter a business name on one line."));
    EXPECT_EQ(h.section->creationLine()->text(), QStringLiteral("Added Gamma Studio. 3 businesses saved."));
    EXPECT_TRUE(h.section->dismissButton()->isVisible());
    screenshot(&h.window, "business-section-added.png");
}

TEST(BusinessSection, WhileEditingIsPausedEverythingIsDisabledAndTheHoldCannotBeDismissed) {
    Harness h;
    // The hold disables the picker, the add row and the editor's fields. The error row shows
    // without a dismiss button, so the hold cannot be closed from here.
    h.directory->pauseEditingAfterUncertainImport();
    h.settle();
    EXPECT_FALSE(h.section->picker()->isEnabled());
    EXPECT_FALSE(h.section->newNameField()->isEnabled());
    EXPECT_TRUE(h.section->errorLine()->isVisible());
    EXPECT_FALSE(h.section->dismissButton()->isVisible());
    ASSERT_NE(h.editor(), nullptr);
    EXPECT_FALSE(h.editor()->nameField()->isEnabled());
}

TEST(BusinessEditor, ARefusedLogoIsToldBesideTheLogoButtonNotInTheSectionRow) {
    Harness h;
    TempDir files;
    {
        // The file has the .png name, but its bytes are not an image.
        QFile notAnImage(files.file(QStringLiteral("logo.png")));
        ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
        notAnImage.write("this is no image");
    }
    WinCardBrandBlock* block = h.editor()->brandBlock();
    ASSERT_TRUE(settingswindow_test::chooseLogoFile(block, files.path(), QStringLiteral("logo.png")));
    // The choice is made once the chooser has closed; only then is the error shown.
    ASSERT_TRUE(spinUntil([&] { return block->logoPanel() == nullptr; }));
    h.settle();
    QLabel* beside = block->errorLine();
    EXPECT_TRUE(beside->isVisible());
    EXPECT_FALSE(beside->text().isEmpty());
    // Just under the logo row, not in the section's row above the editor.
    const int gap = beside->mapTo(&h.window, QPoint(0, 0)).y() -
                    block->chooseButton()->mapTo(&h.window, QPoint(0, block->chooseButton()->height())).y();
    EXPECT_GE(gap, 0);
    EXPECT_LT(gap, 3 * beside->fontMetrics().lineSpacing());
    // A refused logo is the editor's own matter: neither the section's error row nor the
    // directory's error is set.
    EXPECT_FALSE(h.section->errorLine()->isVisible());
    EXPECT_FALSE(h.directory->error().has_value());
    screenshot(&h.window, "business-editor-logo-refused.png");

    // Removing or choosing again clears it; a section-wide error still goes to the row.
    QTest::mouseClick(block->chooseButton(), Qt::LeftButton);
    ASSERT_NE(block->logoPanel(), nullptr);
    block->logoPanel()->reject();
    h.settle();
    EXPECT_FALSE(h.directory->create(QStringLiteral("   "), std::nullopt).has_value());
    h.settle();
    EXPECT_TRUE(h.section->errorLine()->isVisible());
}

TEST(BusinessEditor, ALogoChosenInQtsOwnDialogIsImportedAndRemoved) {
    Harness h;
    TempDir files;
    const QString logo = writeLogo(files);
    BusinessProfileEditor* editor = h.editor();
    WinCardBrandBlock* block = editor->brandBlock();
    EXPECT_EQ(block->chooseButton()->text(), QStringLiteral("Choose business logo…"));
    EXPECT_TRUE(block->removeButton()->isHidden());
    EXPECT_TRUE(block->noLogoLabel()->isVisible());
    QTest::mouseClick(block->chooseButton(), Qt::LeftButton);
    // Qt's own dialog is required, not the native one, so the test can find its file-name field by
    // object name and type into it.
    QFileDialog* panel = block->logoPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    // While the chooser is open, the choose button is disabled, so a second chooser cannot open.
    EXPECT_FALSE(block->chooseButton()->isEnabled());
    panel->setDirectory(files.path());
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("logo.png"));
    QTest::keyClick(field, Qt::Key_Return);
    // Return accepts the file. The test waits until the chooser is gone and the directory holds
    // Alpha's logo, because the import can finish later than the click.
    ASSERT_TRUE(spinUntil([&] { return block->logoPanel() == nullptr && h.directory->logoImage(kAlpha); }));
    h.settle();
    EXPECT_TRUE(block->thumbnail().has_value());
    EXPECT_TRUE(block->removeButton()->isVisible());
    EXPECT_EQ(block->removeButton()->text(), QStringLiteral("Remove logo"));
    // The next preview carries the logo in its brand, and Alpha's row gains a logo label.
    ASSERT_TRUE(h.drawn.last().second && h.drawn.last().second->logo);
    EXPECT_NE(h.section->row(kAlpha)->findChild<QLabel*>(QStringLiteral("businessLogo")), nullptr);
    screenshot(&h.window, "business-editor-logo.png");

    // Removing the logo undoes all three: the thumbnail, the brand's logo in the next preview, and
    // the row's label.
    QTest::mouseClick(block->removeButton(), Qt::LeftButton);
    h.settle();
    EXPECT_FALSE(block->thumbnail().has_value());
    EXPECT_TRUE(block->noLogoLabel()->isVisible());
    EXPECT_FALSE(h.drawn.last().second && h.drawn.last().second->logo);
    EXPECT_EQ(h.section->row(kAlpha)->findChild<QLabel*>(QStringLiteral("businessLogo")), nullptr);
}

TEST(BusinessEditor, ABusinessUsingTheCombinedLogoSaysSo) {
    Profiles p;
    // Another store sets Beta to the legacy brand. followStoredDocument makes the directory reload
    // the file, and Beta is then selected before the section is built.
    BusinessProfilesStore other(std::make_unique<FileBusinessProfilesPersistence>(p.path));
    other.setBrand(BusinessBrandReference::legacy(), kBeta);
    ASSERT_TRUE(p.directory->followStoredDocument());
    ASSERT_TRUE(p.directory->select(kBeta));
    // A section built without editor options, so no test doubles are involved.
    BusinessSettingsSection section(*p.directory);
    section.show();
    spinUntil([&] { return section.editor() != nullptr; }, 500);
    ASSERT_NE(section.editor(), nullptr);
    EXPECT_TRUE(section.editor()->legacyLogoNote()->isVisible());
}

// A connection made in another section or from the command line reaches the
// directory through the watcher subscription; the open editor lists it.
TEST(BusinessEditor, AConnectionMadeElsewhereShowsUpWithoutReopening) {
    Harness h;
    // The Polar flag is read through the lambda, so changing this bool later changes what the flag
    // reports. Paddle always reports connected.
    bool polarConnected = false;
    ConnectedFlag polar([&] { return polarConnected; });
    ConnectedFlag paddle([] { return true; });
    DirectoryOwnership ownership(*h.directory);
    // The application's own receiver, over an older build's folder that holds nothing.
    testing_support::TempDir personal;
    // The variable is set only while the receiver is built, so it reads an empty temporary folder,
    // and it is removed right after.
    qputenv("BONK_BELL_PERSONAL_DIR", personal.path().toUtf8());
    LegacyImportWiring receiver(*h.directory);
    qunsetenv("BONK_BELL_PERSONAL_DIR");
    ConnectionInventory::Parts parts;
    parts.singles = {{ProviderKind::paddle, &paddle}, {ProviderKind::polar, &polar}};
    parts.businesses = &ownership;
    parts.businessImport = &receiver;
    ConnectionInventory inventory(parts);
    Watcher polarWatcher(QStringLiteral("polar"), 30);
    // The first lambda lists the business inventory's revenue-source IDs; the second refreshes the
    // business inventory. Both are tied to the Polar watcher's changed signal.
    ConnectionChanges changes(
        [&] {
            QStringList signature;
            for (const auto& c : inventory.businessInventory()) signature << c.source.revenueSourceID();
            return signature;
        },
        [&] { inventory.refreshBusinessInventory(); });
    changes.watch(&polarWatcher, &Watcher::changed);
    // Polar is not connected yet, so the editor has no toggle for it.
    EXPECT_EQ(h.editor()->toggle(kPolar), nullptr);

    // The flag is set before the watcher's state changes, so the refresh that follows sees Polar
    // connected.
    polarConnected = true;
    polarWatcher.setState(WatchState::watching());
    ASSERT_TRUE(spinUntil([&] { return h.editor()->toggle(kPolar) != nullptr; }));
    // Unowned connections go to the default business, which this editor edits: ticked, as saved.
    EXPECT_EQ(h.editor()->toggle(kPolar)->text(), QStringLiteral("Polar"));
    EXPECT_TRUE(h.editor()->toggle(kPolar)->isChecked());
    EXPECT_FALSE(h.editor()->toggle(kPolar)->isEnabled());
}

// Closing Settings with a dialog or the chooser open closes it, and nothing
// is saved or imported; the ticks survive for the next opening.
TEST(BusinessWindow, ClosingSettingsClosesTheEditorsDialogsAndSavesNothing) {
    Profiles p;
    TempDir files;
    const QString logo = writeLogo(files);
    SettingsSources sources;
    sources.businesses = p.directory.get();
    // Only the business directory is given to the controller; the other settings sources are left
    // unset.
    SettingsWindowController controller(sources, {});
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    BusinessSettingsSection* section = controller.view()->businessSection();
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(spinUntil([&] { return section->editor() != nullptr; }));
    BusinessProfileEditor* editor = section->editor();
    const QByteArray before = readFile(p.path);

    tick(editor->toggle(kPaddle));
    QTest::mouseClick(editor->applyButton(), Qt::LeftButton);
    flush();
    // QPointer becomes null once the dialog is destroyed, which is how the wait below sees the
    // close.
    QPointer<QMessageBox> box = editor->assignmentDialog();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    // Closing the window closes the dialog without answering it. The pending assignment is
    // dropped, the file keeps its bytes, and the ticked box stays ticked.
    controller.window()->close();
    ASSERT_TRUE(spinUntil([&] { return box.isNull(); }));
    EXPECT_FALSE(editor->hasPendingAssignment());
    EXPECT_EQ(readFile(p.path), before);
    EXPECT_TRUE(editor->sourceSelection().contains(kPaddle)) << "the ticks are not touched";

    // The removal dialog of Beta.
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    // Ticking Paddle again puts Alpha's boxes back as saved, so nothing is unsaved and the switch
    // to Beta below is accepted.
    tick(editor->toggle(kPaddle));
    section->selectBusiness(kBeta);
    ASSERT_TRUE(spinUntil([&] { return section->editor() && section->editor()->businessID() == kBeta; }));
    editor = section->editor();
    // Selecting Beta stored the selection, so this is the new baseline for the file.
    const QByteArray selected = readFile(p.path);
    QTest::mouseClick(editor->removeButton(), Qt::LeftButton);
    flush();
    QPointer<QMessageBox> removal = editor->removalDialog();
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->windowTitle(), QStringLiteral("Remove business?"));
    EXPECT_EQ(removal->windowModality(), Qt::WindowModal);
    // The removal dialog closed with the window removes nothing: the file is unchanged and Beta is
    // still in the document.
    controller.window()->close();
    ASSERT_TRUE(spinUntil([&] { return removal.isNull(); }));
    EXPECT_EQ(readFile(p.path), selected);
    EXPECT_NE(p.directory->document().business(kBeta), nullptr);

    // The logo chooser, closed with the window: nothing imported, also when
    // its answer comes afterwards.
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    WinCardBrandBlock* block = editor->brandBlock();
    QTest::mouseClick(block->chooseButton(), Qt::LeftButton);
    QPointer<QFileDialog> panel = block->logoPanel();
    ASSERT_TRUE(panel);
    // A file is chosen but not yet accepted. Closing the window destroys the chooser; the flush
    // lets any queued answer arrive, and no logo is imported.
    panel->selectFile(logo);
    controller.window()->close();
    ASSERT_TRUE(spinUntil([&] { return panel.isNull(); }));
    flush();
    EXPECT_FALSE(p.directory->logoImage(kBeta).has_value());
    EXPECT_EQ(readFile(p.path), selected);

    // Removing for real: the view returns to All businesses.
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    // This removal is answered. Beta is deleted, its Paddle returns to Alpha after Stripe, and the
    // selection is cleared, so the editor goes.
    QTest::mouseClick(editor->removeButton(), Qt::LeftButton);
    flush();
    ASSERT_TRUE(editor->removalDialog());
    for (QAbstractButton* b : editor->removalDialog()->buttons())
        if (b->text() == QStringLiteral("Remove business")) b->click();
    ASSERT_TRUE(spinUntil([&] { return section->editor() == nullptr; }));
    EXPECT_EQ(p.stored().business(kBeta), nullptr);
    EXPECT_EQ(p.stored().business(kAlpha)->sources, (QList<BusinessSource>{kStripe, kPaddle}));
    EXPECT_EQ(p.directory->selectedBusinessID(), std::nullopt);
}

TEST(BusinessSection, WithNoBusinessesOnlyAllBusinessesAndTheHelpAreShown) {
    // A directory with no profiles file and no businesses.
    const std::unique_ptr<BusinessDirectory> directory = BusinessDirectory::ephemeral();
    BusinessSettingsSection section(*directory);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    EXPECT_EQ(section.headline()->text(), QStringLiteral("Businesses (0)"));
    ASSERT_EQ(section.picker()->count(), 1);
    EXPECT_EQ(section.picker()->itemText(0), QStringLiteral("All businesses"));
    // Business rows have object names starting "business.row.", so none may exist.
    EXPECT_TRUE(section.findChildren<QWidget*>(QRegularExpression(QStringLiteral("^business\\.row\\."))).isEmpty());
    EXPECT_EQ(section.editor(), nullptr);
    EXPECT_TRUE(section.allBusinessesNote()->isVisible());
    // With nothing refused or added yet, both message rows stay hidden.
    EXPECT_TRUE(section.errorLine()->isHidden());
    EXPECT_TRUE(section.creationLine()->isHidden());
}
