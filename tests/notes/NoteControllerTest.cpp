/*
 * Tests NoteController, which keeps one note panel on screen at a time for an event, closes it on
 * timeout or click with a short fall animation, places it beside a hand point inside a screen's
 * visible frame, and lets a shareable note be turned into a card image that is copied or saved.
 * The fixture wires the controller to a ManualTimeline and FixedClock, so time moves only when a
 * test calls tl.advance, and to one fixed screen. Its show helper records "shown" and each note's
 * closing in events, so tests can check the order in which onClose callbacks run. LogCapture
 * collects the controller's log lines for exact comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

#include "settings/Settings.h"
#include "platform/Layer.h"
#include "platform/Overlay.h"
#include "notes/NoteController.h"
#include "notes/NoteRenderer.h"
#include "support/LogCapture.h"
#include "platform/Dialogs.h"
#include "support/TestSupport.h"

namespace {

using testing_support::LogCapture;

// A sale with amount and currency, which the tests show is shareable and whose timestamp supplies
// the card date.
MonkeyEvent sale() {
    MonkeyEvent e;
    e.kind = QStringLiteral("sale");
    e.headline = QStringLiteral("$9.99 Pro plan");
    e.who = QStringLiteral("ada@example.com");
    e.at = QStringLiteral("2026-03-01T17:05:09Z");
    e.amount = 9.99;
    e.currency = QStringLiteral("USD");
    return e;
}

// A non-sale event with only a headline; such a note gets no share chip.
MonkeyEvent signUp() {
    MonkeyEvent e;
    e.kind = QStringLiteral("onboarding");
    e.headline = QStringLiteral("New trial");
    return e;
}

// One screen: the first rect is its full area, the second the visible frame that clamping uses
// (1050 high, as the placement cases show).
const std::vector<NoteScreen> kScreens{{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1050)}};

class NoteControllerTest : public ::testing::Test {
protected:
    NoteControllerTest() {
        NoteEnvironment env;
        env.timeline = &tl;
        env.clock = &clock;
        // The callback returns the same single screen every time it is asked.
        env.screens = [] { return kScreens; };
        controller = std::make_unique<NoteController>(settings, env);
    }

    // Shows `e` and records its closing in `events` under `name`.
    void show(const MonkeyEvent& e, double seconds, const QString& name,
              std::optional<QPointF> hand = QPointF(1700, 800)) {
        // The callback captures name by value, so each note's closing is recorded under its own
        // name even after later shows.
        controller->show(e, hand, seconds, std::nullopt, [this, name] { events << name + QStringLiteral(" closed"); });
        // Appended after show returns, so an old note closed inside this show appears before the
        // new note's "shown".
        events << name + QStringLiteral(" shown");
    }

    // Declared first so it is constructed before, and destroyed after, the controller.
    LogCapture logs;
    testing_support::TempDefaults defaults;
    Settings settings{*defaults};
    ManualTimeline tl;
    FixedClock clock{Instant::fromUnix(1772400000)};
    std::unique_ptr<NoteController> controller;
    QStringList events;
};

// 3.9 s is not enough; the note starts closing at exactly its 4 s.
TEST_F(NoteControllerTest, TimesOutAfterItsSecondsUnlessThePointerRestsOnIt) {
    show(sale(), 4, QStringLiteral("a"));
    ASSERT_TRUE(controller->panel());
    tl.advance(3.9);
    EXPECT_FALSE(controller->isClosing());
    tl.advance(0.1);
    EXPECT_TRUE(controller->isClosing());
    EXPECT_EQ(logs.messages(), QStringList{QStringLiteral("note closed (timeout)")});
    // The fall and fade take 0.28 s; then the note is gone and the queue told once.
    EXPECT_EQ(events, QStringList{QStringLiteral("a shown")});
    tl.advance(0.28);
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_EQ(events, (QStringList{QStringLiteral("a shown"), QStringLiteral("a closed")}));
    // Further time calls no second onClose.
    tl.advance(10);
    EXPECT_EQ(events.size(), 2);

    // The pointer on the note: each expiry re-arms the timer for 1.5 s; the note
    // closes at the first check after the pointer has left.
    show(sale(), 4, QStringLiteral("b"));
    controller->hostView()->onHover(true);
    tl.advance(4);
    EXPECT_FALSE(controller->isClosing());
    EXPECT_TRUE(controller->hasTimer());
    // Expiries at 4, 5.5, 7 and 8.5 s each find the pointer there and re-arm, so the next check is
    // due at 10 s.
    tl.advance(1.5 * 3);
    EXPECT_FALSE(controller->isClosing());
    tl.advance(0.7);
    controller->hostView()->onHover(false);
    // The pointer left at 9.2 s; 9.99 s is still before the pending check.
    tl.advance(0.79);
    EXPECT_FALSE(controller->isClosing());
    tl.advance(0.01); // 4 + 4 x 1.5
    EXPECT_TRUE(controller->isClosing());
}

TEST_F(NoteControllerTest, NoTimeOutForZeroNegativeOrNonFiniteSeconds) {
    // Each show replaces the previous note; events gets "n closed" each time, but the final check
    // shows that replacement is not logged as a close.
    for (double s : {0.0, -3.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        show(sale(), s, QStringLiteral("n"));
        EXPECT_FALSE(controller->hasTimer()) << s;
        // An hour passes without any close.
        tl.advance(3600);
        EXPECT_FALSE(controller->isClosing()) << s;
        EXPECT_TRUE(controller->panel()) << s;
    }
    EXPECT_TRUE(logs.messages().isEmpty());
}

TEST_F(NoteControllerTest, ANewShowFinishesTheOldNoteFirst) {
    show(sale(), 0, QStringLiteral("a"));
    OverlayPanel* first = controller->panel();
    controller->show(signUp(), QPointF(1700, 800), 0, std::nullopt, [this] { events << QStringLiteral("b closed"); });
    // The old note's onClose ran inside the second show, before the new note was up.
    EXPECT_EQ(events, (QStringList{QStringLiteral("a shown"), QStringLiteral("a closed")}));
    EXPECT_NE(controller->panel(), nullptr);
    // Kept only to show the first panel was obtained; the test makes no claim about it.
    Q_UNUSED(first);

    // A note replaced while it falls: its fall's end leaves the new note alone.
    controller->close(QStringLiteral("click"));
    EXPECT_TRUE(controller->isClosing());
    // Showing during the fall finishes the falling note at once: "b closed" comes before "c
    // shown".
    show(sale(), 0, QStringLiteral("c"));
    EXPECT_EQ(events.mid(2), (QStringList{QStringLiteral("b closed"), QStringLiteral("c shown")}));
    // The fall's end, passed by now, must not touch note c.
    tl.advance(1);
    EXPECT_TRUE(controller->panel());
    EXPECT_FALSE(controller->isClosing());
    ASSERT_EQ(events.size(), 4);
    // close() twice logs once; close with nothing on screen does nothing.
    controller->close(QStringLiteral("click"));
    // A second close while already falling adds no log line.
    controller->close(QStringLiteral("timeout"));
    tl.advance(1);
    EXPECT_EQ(events.last(), QStringLiteral("c closed"));
    // With no note up, close logs nothing; the log therefore holds exactly two clicks.
    controller->close(QStringLiteral("click"));
    EXPECT_EQ(logs.messages(),
              (QStringList{QStringLiteral("note closed (click)"), QStringLiteral("note closed (click)")}));
}

TEST_F(NoteControllerTest, ClicksCloseOnlyWithinTheRim) {
    show(signUp(), 0, QStringLiteral("a"));
    const QRectF bounds = controller->note()->bounds();
    // The note image sits 26 points in from the host view's lower-left corner.
    controller->hostView()->onClick(QPointF(26 - 10, 26 + bounds.height() / 2));
    // 10 points right of the note: also outside.
    controller->hostView()->onClick(QPointF(26 + bounds.width() + 10, 26 + 10));
    EXPECT_FALSE(controller->isClosing());
    // 5 points beyond the note on both axes: inside the rim, so the note closes.
    controller->hostView()->onClick(QPointF(26 - 5, 26 + bounds.height() + 5));
    EXPECT_TRUE(controller->isClosing());
    EXPECT_EQ(logs.messages(), QStringList{QStringLiteral("note closed (click)")});
}

TEST_F(NoteControllerTest, ShareableNotesGetAChipRowAndTiltAfterTheSlapIn) {
    show(signUp(), 0, QStringLiteral("a"));
    QSizeF note = controller->note()->bounds().size();
    EXPECT_FALSE(controller->canShare());
    EXPECT_EQ(controller->shareChip(), nullptr);
    // Without sharing the panel is the note plus 26 on every side.
    EXPECT_EQ(controller->panel()->frame().size(), note + QSizeF(52, 52));

    show(sale(), 0, QStringLiteral("b"));
    note = controller->note()->bounds().size();
    EXPECT_TRUE(controller->canShare());
    ASSERT_NE(controller->shareChip(), nullptr);
    EXPECT_EQ(controller->shareChip()->accessibleName(), QStringLiteral("Share"));
    EXPECT_EQ(controller->shareChip()->size(), QSize(64, 20));
    const QRectF frame = controller->panel()->frame();
    // The chip row adds 28 points of height (80 - 52) to the panel.
    EXPECT_EQ(frame.size(), note + QSizeF(52, 80));
    // Right edge of the note 12 right of the hand, its centre about 12 below it.
    EXPECT_EQ(frame.x(), 1700 + 12 - note.width() - 26);
    EXPECT_EQ(frame.y(), 800 - frame.height() / 2 - 12);

    Layer* layer = controller->note();
    const double start = tl.now();
    // The slap-in starts enlarged, turned and invisible, and after 0.3 s settles at scale 1 and
    // the resting tilt.
    EXPECT_NEAR(layer->presentationScale(start), 1.18, 1e-9);
    EXPECT_NEAR(layer->presentationRotation(start), -0.16, 1e-9);
    EXPECT_NEAR(layer->presentationOpacity(start), 0, 1e-9);
    tl.advance(0.3);
    EXPECT_NEAR(layer->presentationScale(tl.now()), 1.0, 1e-9);
    EXPECT_NEAR(layer->presentationRotation(tl.now()), noteRestingTilt, 1e-9);
    EXPECT_EQ(layer->rotation(), noteRestingTilt);
    // The note is centred in the panel above the 28-point chip row.
    EXPECT_EQ(layer->position(), QPointF(frame.width() / 2, (frame.height() - 28) / 2));

    // A test sale cannot be shared.
    MonkeyEvent test = sale();
    // Only the test flag differs from the shareable sale above.
    test.test = true;
    show(test, 0, QStringLiteral("c"));
    EXPECT_FALSE(controller->canShare());
}

TEST_F(NoteControllerTest, PanelStaysInsideTheVisibleFrame) {
    // Shared, this note needs a 332 x 200 panel (280 + 52, 120 + 80); unshared, 332 x 172.
    const QSizeF note(280, 120);
    struct Case {
        QPointF hand;
        QPointF origin;
    } cases[] = {
        {QPointF(1915, 1045), QPointF(1920 - 332, 1050 - 200)}, // top-right corner
        {QPointF(5, 5), QPointF(0, 0)},                          // bottom-left corner
        {QPointF(900, 500), QPointF(900 + 12 - 280 - 26, 500 - 100 - 12)},
        {QPointF(3000, 500), QPointF(1920 - 332, 500 - 100 - 12)}, // off every screen: the first one
    };
    // The hand near the top-right or bottom-left corner is clamped to the visible frame; the
    // centre case shows the unclamped formula; a hand off every screen clamps to the first screen
    // on x only.
    for (const Case& c : cases)
        EXPECT_EQ(NoteController::panelFrame(note, true, c.hand, kScreens), QRectF(c.origin, QSizeF(332, 200)))
            << c.hand.x() << "," << c.hand.y();
    // The screen holding the hand is the one that clamps.
    const std::vector<NoteScreen> two{kScreens[0], {QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 1024)}};
    // The hand at 3190 lies on the second screen, so the right edge stops at 1920 + 1280.
    EXPECT_EQ(NoteController::panelFrame(note, false, QPointF(3190, 500), two).right(), 3200);
    // Without a screen nothing is clamped; a note larger than the frame keeps its far edge inside.
    EXPECT_EQ(NoteController::panelFrame(note, false, QPointF(-500, -500), {}).topLeft(),
              QPointF(-500 + 12 - 280 - 26, -500 - 86 - 12));
    const std::vector<NoteScreen> tiny{{QRectF(0, 0, 200, 100), QRectF(0, 0, 200, 100)}};
    // The 332 x 172 panel exceeds the 200 x 100 frame; origin 200 - 332, 100 - 172 keeps its right
    // and top edges inside.
    EXPECT_EQ(NoteController::panelFrame(note, false, QPointF(50, 50), tiny).topLeft(), QPointF(200 - 332, 100 - 172));
    // No hand point: the note goes below the monkey's corner.
    show(sale(), 0, QStringLiteral("a"), std::nullopt);
    EXPECT_TRUE(QRectF(0, 0, 1920, 1050).contains(controller->panel()->frame()));
    // The note lies inside the visible frame with its centre past the midpoint on both axes.
    EXPECT_GT(controller->panel()->frame().center().x(), 1920 / 2);
    EXPECT_GT(controller->panel()->frame().center().y(), 1050 / 2);
}

TEST_F(NoteControllerTest, BrandingComesFromTheSnapshotThenTheCallback) {
    const WinCardBrand acme{QStringLiteral("Acme"), std::nullopt};
    const WinCardBrand other{QStringLiteral("Other"), std::nullopt};
    controller->presentation = [&](const MonkeyEvent&) { return NotePresentationSnapshot{other, QStringLiteral("Shop")}; };
    // A snapshot passed to show wins over the presentation callback.
    controller->show(sale(), QPointF(900, 500), 0, NotePresentationSnapshot{acme, std::nullopt}, nullptr);
    EXPECT_EQ(controller->frozenBrand(), acme);
    // No snapshot: the callback's brand and its "Shop" label are used.
    controller->show(sale(), QPointF(900, 500), 0, std::nullopt, nullptr);
    EXPECT_EQ(controller->frozenBrand(), other);
    // The label makes the note taller by its line.
    const double labelled = controller->note()->bounds().height();
    controller->presentation = nullptr;
    // With neither snapshot nor callback there is no brand and no label.
    controller->show(sale(), QPointF(900, 500), 0, std::nullopt, nullptr);
    EXPECT_EQ(controller->frozenBrand(), std::nullopt);
    // Dropping the label removes one small-font line plus 6 points of height.
    EXPECT_EQ(labelled - controller->note()->bounds().height(),
              NoteRenderer::lineHeight(NoteRenderer::fonts().small) + 6);

    // A subtitle allows two headline lines.
    MonkeyEvent club = sale();
    club.headline = QStringLiteral("A very long milestone headline that needs more than one line to be read");
    club.winTitle = QStringLiteral("$1k club");
    club.winSubtitle = QStringLiteral("Acme");
    // A winTitle with a subtitle makes the note use the club layout, measured the same way here.
    controller->show(club, QPointF(900, 500), 0, std::nullopt, nullptr);
    EXPECT_EQ(controller->note()->bounds().size(),
              NoteRenderer::measure(club, std::nullopt, std::nullopt, NoteRenderer::Layout::club).imageSize);
}

TEST_F(NoteControllerTest, CardShowsTheAmountOnlyWhenAsked) {
    show(sale(), 0, QStringLiteral("a"));
    // The flag decides whether the amount is shown; the date is formatted from the event's
    // timestamp.
    const WinCardSpec plain = controller->cardSpec(false);
    EXPECT_EQ(plain.title, QStringLiteral("New sale!"));
    EXPECT_EQ(plain.dateText, QStringLiteral("Mar 1, 2026"));
    EXPECT_EQ(plain.amountText, std::nullopt);
    EXPECT_TRUE(plain.lines.isEmpty());
    // With the flag the amount is formatted with its currency symbol.
    EXPECT_EQ(controller->cardSpec(true).amountText, QStringLiteral("$9.99"));

    MonkeyEvent club = sale();
    club.winTitle = QStringLiteral("$1k club");
    club.winLinesFull = QStringList{QStringLiteral("$1,000 in all-time sales")};
    club.winLinesPlain = QStringList{QStringLiteral("1,000 sales")};
    club.winSubtitle = QStringLiteral("Acme");
    club.winOutfit = QStringLiteral("Unlocked: party hat");
    // The club fields replace the default title and lines; the flag picks the full or plain lines.
    show(club, 0, QStringLiteral("b"));
    const WinCardSpec full = controller->cardSpec(true);
    EXPECT_EQ(full.title, QStringLiteral("$1k club"));
    EXPECT_EQ(full.lines, club.winLinesFull);
    EXPECT_EQ(full.subtitle, club.winSubtitle);
    EXPECT_EQ(full.extra, club.winOutfit);
    EXPECT_EQ(controller->cardSpec(false).lines, club.winLinesPlain);
    EXPECT_EQ(full.amountText, std::nullopt) << "a card title of its own keeps the event's card amount";
}

TEST_F(NoteControllerTest, CopyImagePutsThePngOnTheClipboard) {
    show(sale(), 0, QStringLiteral("a"));
    // Copies a 1200 x 675 PNG to the clipboard and logs once.
    controller->copyCard();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->hasFormat(QStringLiteral("image/png")));
    const QImage card = QImage::fromData(data->data(QStringLiteral("image/png")), "PNG");
    EXPECT_EQ(card.size(), QSize(1200, 675));
    EXPECT_EQ(logs.messages(), QStringList{QStringLiteral("win card copied")});
}

TEST_F(NoteControllerTest, ClosingTheShareMenuLetsTheNoteTimeOutAgain) {
    show(sale(), 3, QStringLiteral("a"));
    // While the menu is open the note counts as sharing and does not close at its timeout.
    controller->openShareMenu();
    ASSERT_NE(controller->shareMenu(), nullptr);
    EXPECT_TRUE(controller->isSharing());
    tl.advance(3);
    EXPECT_FALSE(controller->isClosing());
    controller->shareMenu()->close();
    // The menu's close is handled on a later event-loop turn, hence the spin.
    ASSERT_TRUE(testing_support::spinUntil([&] { return !controller->isSharing(); }, 2000));
    // The expiry at 3 s re-armed for 1.5 s, so the check at 4.5 s now closes it.
    tl.advance(1.5);
    EXPECT_TRUE(controller->isClosing());
}

TEST_F(NoteControllerTest, SaveImageKeepsTheNoteUpUntilTheDialogEndsAndWritesThePng) {
    testing_support::TempDir dir;
    show(sale(), 3, QStringLiteral("a"));
    controller->openShareMenu();
    QMenu* menu = controller->shareMenu();
    ASSERT_NE(menu, nullptr);
    QAction* save = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Save image…")) save = action;
    ASSERT_NE(save, nullptr);
    // As a click on an item does it: the menu hides, then the item's action runs.
    menu->hide();
    save->trigger();
    // The dialog is left open and handed back rather than run to completion inside trigger.
    QFileDialog* dialog = controller->saveDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(QStringLiteral("/Bonk Bell win.png")))
        << dialog->selectedFiles().value(0).toStdString();
    EXPECT_EQ(dialog->directory().absolutePath(), Dialogs::saveFolder());
    // The menu's close is handled on a later turn; the dialog still holds the note.
    ASSERT_TRUE(testing_support::spinUntil([&] { return controller->shareMenu() == nullptr; }));
    EXPECT_TRUE(controller->isSharing());
    // Six re-armed checks past the 3 s timeout pass while the dialog is open.
    tl.advance(3 + 1.5 * 4);
    EXPECT_FALSE(controller->isClosing()) << "timed out while the save dialog was open";

    // The proposed name, in a folder of the test's own.
    const QString target = dir.file(QStringLiteral("Bonk Bell win.png"));
    dialog->setDirectory(dir.path());
    static_cast<QDialog*>(dialog)->accept();
    // The PNG is written on a later turn once the dialog is accepted.
    ASSERT_TRUE(testing_support::spinUntil([&] { return QFile::exists(target); }, 3000));
    QImage saved(target);
    EXPECT_EQ(saved.size(), QSize(1200, 675));
    EXPECT_FALSE(controller->isSharing());
    // Sharing ended, the next 1.5 s check closes the note, logged after the save.
    tl.advance(1.5);
    EXPECT_TRUE(controller->isClosing());
    EXPECT_EQ(logs.messages(), (QStringList{QStringLiteral("win card saved"), QStringLiteral("note closed (timeout)")}));
}

TEST_F(NoteControllerTest, AFailedSaveIsLogged) {
    show(sale(), 0, QStringLiteral("a"));
    // saveCard opens the same dialog without going through the share menu.
    controller->saveCard();
    QFileDialog* dialog = controller->saveDialog();
    ASSERT_NE(dialog, nullptr);
    testing_support::TempDir dir;
    // A folder stands where the file should go.
    const QString target = dir.file(QStringLiteral("card.png"));
    // A directory at the target path makes writing the file fail.
    ASSERT_TRUE(QDir().mkpath(target));
    dialog->setDirectory(dir.path());
    dialog->selectFile(target);
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    ASSERT_TRUE(testing_support::spinUntil([&] { return !logs.messages().isEmpty(); }, 3000));
    EXPECT_TRUE(logs.messages().first().startsWith(QStringLiteral("win card save failed: ")))
        << logs.messages().first().toStdString();
    // A failed save still ends sharing.
    EXPECT_FALSE(controller->isSharing());
}

} // namespace
