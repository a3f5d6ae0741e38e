/*
 * Drives a note's share chip on its own X display with real pointer input from xdotool, with
 * callbacks that record posts and share counts, a fake system share picker and one fake service
 * that succeeds at once. One fixture checks the chip's menu entries, the lifetime of the private
 * file a share session uses and what posting hands to the share window. A subclass runs under a
 * window manager and checks that the save dialog and an alert stack above the note, and that the
 * note stays above ordinary windows afterwards. A plain test checks which network names
 * `postCardTo` accepts.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>

#include "notes/NoteController.h"
#include "platform/DesktopOpen.h"
#include "settings/Settings.h"
#include "support/FakeSharePicker.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"
#include "NoteLanding.h"

namespace {

using testing_support::pickMenuItem;
using testing_support::xdotool;

using FakePicker = testing_support::FakeSharePicker;

// One recorded call of the environment's post callback.
struct Post {
    WinCardSpec card;
    std::optional<CardCopyOpenService> service;
    bool showAmount;
};

class NoteShareWindowTest : public testing_support::OwnDisplayTest {
protected:
    // Each hook records into the fixture, so tests can inspect what the note asked for; share
    // files go under the temporary directory.
    NoteEnvironment environment() {
        NoteEnvironment env;
        env.post = [this](const WinCardSpec& card, const WinCardBrand&, const std::optional<CardCopyOpenService>& s,
                          bool showAmount) { posts.push_back({card, s, showAmount}); };
        env.countShare = [this](const QString& card, const QString& network) { counts << card + "/" + network; };
        env.shareParts.picker = picker;
        env.shareParts.directory = dir.path() + "/share";
        env.shareParts.services = QList<CardShareService>{
            {"fake", "Fake", [](const CardShareItems&, std::function<void(bool)> done) { done(true); }, false}};
        return env;
    }

    static MonkeyEvent sale() {
        MonkeyEvent e;
        e.kind = QStringLiteral("sale");
        e.headline = QStringLiteral("$9.99 Pro");
        e.at = QStringLiteral("2026-03-01T17:05:09Z");
        // The sale has an amount and currency so a card may show amount text.
        e.amount = 9.99;
        e.currency = QStringLiteral("USD");
        return e;
    }

    // Clicks the chip and waits for its menu.
    QMenu* openMenu(NoteController& controller) {
        // The chip's centre in global coordinates; the pointer is moved and clicked through
        // xdotool so the menu opens from real X events.
        const QPoint chip = controller.shareChip()->mapToGlobal(controller.shareChip()->rect().center());
        EXPECT_TRUE(xdotool({"mousemove", QString::number(chip.x()), QString::number(chip.y())}));
        EXPECT_TRUE(xdotool({"click", "1"}));
        EXPECT_TRUE(testing_support::spinUntil(
            [&] { return controller.shareMenu() && controller.shareMenu()->isVisible(); }, 3000));
        return controller.shareMenu();
    }


    // Declared before `settings`, which is built on these defaults, so they are constructed first.
    testing_support::TempDefaults defaults;
    Settings settings{*defaults};
    QTemporaryDir dir;
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    std::vector<Post> posts;
    QStringList counts;
};

TEST_F(NoteShareWindowTest, ShareChipMenuOffersThePickerAndEveryNetwork) {
    if (parent) return;
    NoteController controller(settings, environment());
    // The note is shown at (900, 500) with a finish callback that does nothing.
    controller.show(sale(), QPointF(900, 500), 0, std::nullopt, [] {});
    ASSERT_TRUE(notes_test::landed(controller));
    ASSERT_TRUE(controller.shareChip());

    QMenu* menu = openMenu(controller);
    ASSERT_TRUE(menu);
    QStringList titles;
    for (const QAction* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles, QStringList({"Share…", "Copy image", "Save image…", "Post to X", "Post to Threads",
                                   "Post to Bluesky", "Post to LinkedIn", "Post to Reddit"}));
    // The screenshot is taken only once the screen shows the menu uncovered.
    ASSERT_TRUE(testing_support::spinUntil([&] { return testing_support::screenShows({menu}); }, 10000));
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    shot.save(testing_support::artefactDir() + QStringLiteral("/note-share-menu.png"));

    // "Share…": the picker opens after the menu, near the chip, over one private file.
    pickMenuItem(menu, QStringLiteral("Share…"));
    // The fake picker records its completion callback when it opens, so a set `chosen` means the
    // picker was asked.
    ASSERT_TRUE(testing_support::spinUntil([&] { return bool(picker->chosen); }, 3000));
    EXPECT_EQ(counts, QStringList({"sale/system"}));
    ASSERT_EQ(controller.shareSessions().size(), 1u);
    const QString file = controller.shareSessions().front()->file();
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(controller.isSharing());
    const QRect chip(controller.shareChip()->mapToGlobal(QPoint(0, 0)), controller.shareChip()->size());
    // The picker is anchored on the chip: their centres lie within 2 pixels of each other.
    EXPECT_LE((picker->anchor.center() - chip.center()).manhattanLength(), 2);
    // Finishing the pick deletes the session's file and ends sharing.
    picker->chosen(0);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(controller.isSharing());
    // The finished session is let go on a later turn.
    EXPECT_TRUE(testing_support::spinUntil([&] { return controller.shareSessions().empty(); }));

    // "Post to LinkedIn" and "Post to X" reach the share window.
    pickMenuItem(openMenu(controller), QStringLiteral("Post to LinkedIn"));
    ASSERT_TRUE(testing_support::spinUntil([&] { return posts.size() == 1; }, 3000));
    pickMenuItem(openMenu(controller), QStringLiteral("Post to X"));
    ASSERT_TRUE(testing_support::spinUntil([&] { return posts.size() == 2; }, 3000));
    // LinkedIn posts carry the settings' amount choice; X posts carry no service and never show
    // the amount.
    EXPECT_EQ(posts[0].service, CardCopyOpenService::linkedIn);
    EXPECT_EQ(posts[0].showAmount, settings.showWinAmounts());
    EXPECT_EQ(posts[1].service, std::nullopt);
    EXPECT_FALSE(posts[1].showAmount);
    EXPECT_FALSE(posts[1].card.amountText);
    EXPECT_TRUE(testing_support::spinUntil([&] { return !controller.isSharing(); }, 3000));
}

// The same on a desktop with a window manager, where a note stays above
// normal windows.
class NoteDialogWindowTest : public NoteShareWindowTest {
protected:
    // Runs the display with a window manager so stacking is decided by it.
    bool windowManager() const override { return true; }

    // Puts `dialog` over the note and waits until the screen shows it whole, above
    // the note in the X server's stacking order; a screenshot goes to `shot`.
    void expectAboveTheNote(QWidget* dialog, const NoteController& controller, const QString& shot) {
        ASSERT_TRUE(testing_support::spinUntil([&] { return dialog->isVisible(); }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        const QRect note = controller.panel()->geometry();
        // Centring the dialog on the note makes them overlap, so the check below tests stacking
        // and not just placement.
        dialog->move(note.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
        ASSERT_TRUE(testing_support::spinUntil(
            [&] { return QRect(dialog->mapToGlobal(QPoint(0, 0)), dialog->size()).intersects(note); }, 5000));
        const bool shows = testing_support::spinUntil(
            [&] { return testing_support::screenShows({dialog}); }, 10000);
        QGuiApplication::primaryScreen()->grabWindow(0).save(testing_support::artefactDir() + QLatin1Char('/') + shot);
        EXPECT_TRUE(shows) << "the note covers part of the dialog";
        // The dialog must be higher than the note in the X server's stacking order, not just
        // visible.
        EXPECT_GT(testing_support::stackingIndex(dialog), testing_support::stackingIndex(controller.panel()));
    }
};

// The save panel a note's Share menu opens, and an alert shown while a note
// is up, lie above the note; once they close the note is above other
// windows again.
TEST_F(NoteDialogWindowTest, DialogsOfTheApplicationLieAboveTheNote) {
    if (parent) return;
    NoteController controller(settings, environment());
    controller.show(sale(), QPointF(900, 500), 0, std::nullopt, [] {});
    ASSERT_TRUE(notes_test::landed(controller));
    // Above the ordinary window under it, as a window that stays on top.
    ASSERT_TRUE(testing_support::spinUntil([&] {
        // Before any dialog, the note must already stand above the ordinary backdrop window.
        return testing_support::stackingIndex(controller.panel()) > testing_support::stackingIndex(&backdrop());
    }, 5000));

    pickMenuItem(openMenu(controller), QStringLiteral("Save image…"));
    ASSERT_TRUE(testing_support::spinUntil([&] { return controller.saveDialog(); }, 5000));
    QFileDialog* save = controller.saveDialog();
    expectAboveTheNote(save, controller, QStringLiteral("note-save-dialog.png"));
    save->reject();
    ASSERT_TRUE(testing_support::spinUntil([&] { return !controller.saveDialog(); }, 5000));

    // The QPointer turns null when the alert is destroyed, which the wait after closing relies on.
    QMessageBox* alert = DesktopOpen::tell(DesktopOpen::pageRefused());
    QPointer<QMessageBox> alive(alert);
    expectAboveTheNote(alert, controller, QStringLiteral("note-alert.png"));
    alert->close();
    ASSERT_TRUE(testing_support::spinUntil([&] { return !alive; }, 5000));

    // The dialogs gone, an ordinary window raised goes below the note again.
    backdrop().raise();
    backdrop().activateWindow();
    EXPECT_TRUE(testing_support::spinUntil([&] {
        return testing_support::stackingIndex(controller.panel()) > testing_support::stackingIndex(&backdrop());
    }, 5000));
}

// Of the names tried, only the exact "linkedIn" posts; an empty name, other capitalisation, "x"
// and unknown networks do nothing.
TEST(NoteShareMenu, UnknownNetworkPostsNothing) {
    testing_support::TempDefaults defaults;
    Settings settings{*defaults};
    int posts = 0;
    NoteEnvironment env;
    env.post = [&](const WinCardSpec&, const WinCardBrand&, const std::optional<CardCopyOpenService>&, bool) {
        ++posts;
    };
    NoteController controller(settings, env);
    for (const QString raw : {"", "LinkedIn", "x", "mastodon"}) controller.postCardTo(raw);
    EXPECT_EQ(posts, 0);
    controller.postCardTo("linkedIn");
    EXPECT_EQ(posts, 1);
}

} // namespace
