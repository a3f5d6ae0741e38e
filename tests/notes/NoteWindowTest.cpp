#include <gtest/gtest.h>

#include <algorithm>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "settings/Settings.h"
#include "platform/Layer.h"
#include "platform/Overlay.h"
#include "platform/ScreenSpace.h"
#include "platform/Timeline.h"
#include "notes/NoteController.h"
#include "stage/MonkeyStage.h"
#include "support/LogCapture.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"
#include "NoteLanding.h"

namespace {

using testing_support::wait;
using testing_support::xdotool;

// The backdrop with a red cross on each hand point, to see where notes land.
class HandsBelow : public testing_support::BackdropWindow {
public:
    QList<QPointF> hands; // y-up screen points

protected:
    void paintEvent(QPaintEvent* e) override {
        BackdropWindow::paintEvent(e);
        QPainter p(this);
        p.setPen(QPen(QColor(220, 0, 0), 3));
        for (QPointF h : hands) {
            const QPointF q = mapFromGlobal(ScreenSpace::pointToQt(h, *ScreenSpace::mainScreenGeometry()).toPoint());
            p.drawLine(q + QPointF(-10, 0), q + QPointF(10, 0));
            p.drawLine(q + QPointF(0, -10), q + QPointF(0, 10));
        }
    }
};

int countColour(const QImage& img, const QRect& area, QColor c) {
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(img.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(img.width() - 1, area.right()); ++x)
            if (img.pixelColor(x, y).rgb() == c.rgb()) ++n;
    return n;
}

MonkeyEvent make(const QString& kind, const QString& headline) {
    MonkeyEvent e;
    e.kind = kind;
    e.headline = headline;
    e.at = QStringLiteral("2026-03-01T17:05:09Z");
    return e;
}

class NoteWindowTest : public testing_support::OwnDisplayTest {
protected:
    testing_support::BackdropWindow& backdrop() override { return below; }

    // The panel's note rectangle in Qt screen coordinates.
    static QRect noteOnScreen(const NoteController& c) {
        const QRect panel = c.panel()->geometry();
        const QSizeF note = c.note()->bounds().size();
        return QRect(panel.left() + 26, panel.top() + 26, int(note.width()), int(note.height()));
    }

    testing_support::TempDefaults defaults;
    Settings settings{*defaults};
    HandsBelow below;
};

TEST_F(NoteWindowTest, FourKindsOfNotesLandBesideTheirHands) {
    if (parent) return;
    MonkeyEvent sale = make(QStringLiteral("sale"), QStringLiteral("$49.00 Pro yearly"));
    sale.who = QStringLiteral("ada@example.com");
    sale.detail = QStringLiteral("Stripe · Acme Apps");
    sale.amount = 49;
    sale.currency = QStringLiteral("USD");

    MonkeyEvent milestone = make(QStringLiteral("sale"), QStringLiteral("$1k club! $1,000 in all-time sales"));
    milestone.winTitle = QStringLiteral("$1k club");
    milestone.winSubtitle = QStringLiteral("Acme Apps");
    milestone.winLinesFull = QStringList{QStringLiteral("$1,000 in all-time sales")};
    milestone.who = QStringLiteral("Unlocked: party hat");

    MonkeyEvent refund = make(QStringLiteral("refund"), QStringLiteral("Refund -$9.99"));
    refund.test = true;
    refund.who = QStringLiteral("bob@example.com");
    refund.detail = QStringLiteral("Test mode refund");

    MonkeyEvent wall = make(QStringLiteral("wall"), QStringLiteral("Sales wall: $1,234 this week"));
    wall.detail = QStringLiteral("Mon  $120\nTue  $340\nWed  $80\nThu  $210\nFri  $300\nSat  $124\nSun  $60\n"
                                 "Best day: Tuesday");

    struct Shown {
        MonkeyEvent event;
        QPointF hand;
        std::optional<NotePresentationSnapshot> brand;
    } notes[] = {
        {sale, QPointF(560, 820), NotePresentationSnapshot{WinCardBrand{QStringLiteral("Acme"), {}}, QStringLiteral("Acme Apps")}},
        {milestone, QPointF(1250, 820), std::nullopt},
        {refund, QPointF(560, 380), std::nullopt},
        {wall, QPointF(1250, 420), std::nullopt},
    };
    std::vector<std::unique_ptr<NoteController>> controllers;
    for (const Shown& s : notes) {
        below.hands << s.hand;
        controllers.push_back(std::make_unique<NoteController>(settings));
        controllers.back()->show(s.event, s.hand, 0, s.brand, nullptr);
    }
    below.update();
    const QColor papers[] = {QColor(255, 228, 92), QColor(255, 228, 92), QColor(200, 205, 211), QColor(255, 228, 92)};
    // The slap plays first; then the windows still have to be painted and the
    // compositor has to put them on the screen, which on a busy machine comes
    // late. The screen is read until every paper shows, however long that takes.
    ASSERT_TRUE(testing_support::spinUntil(
        [&] {
            const double now = Timeline::main().now();
            return std::none_of(controllers.begin(), controllers.end(),
                                [&](const auto& c) { return c->note()->treeIsAnimating(now); });
        },
        20000));
    QImage shot;
    const auto papersShow = [&] {
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (std::size_t i = 0; i < controllers.size(); ++i) {
            const QRect rect = noteOnScreen(*controllers[i]);
            if (countColour(shot, rect, papers[i]) <= rect.width() * rect.height() / 3) return false;
        }
        return true;
    };
    testing_support::spinUntil(papersShow, 20000); // what is missing, the checks below say
    shot.save(testing_support::artefactDir() + QStringLiteral("/notes-on-screen.png"));

    for (std::size_t i = 0; i < controllers.size(); ++i) {
        const NoteController& c = *controllers[i];
        const QRect rect = noteOnScreen(c);
        // The paper shows (no black where the panel is transparent), beside the hand.
        EXPECT_GT(countColour(shot, rect, papers[i]), rect.width() * rect.height() / 3) << i;
        EXPECT_EQ(countColour(shot, c.panel()->geometry(), Qt::black), 0) << i;
        const QPointF hand = ScreenSpace::pointToQt(notes[i].hand, *ScreenSpace::mainScreenGeometry());
        EXPECT_NEAR(rect.right() + 1 - 12, hand.x(), 2) << i;
        // The panel's centre is 12 below the hand; a chip row below the note lifts the note by half its height.
        EXPECT_NEAR(rect.center().y(), hand.y() + 12 - (c.canShare() ? 14 : 0), 2) << i;
    }
    // Only the shareable notes carry the chip, painted below the paper.
    EXPECT_TRUE(controllers[0]->shareChip() && controllers[1]->shareChip());
    EXPECT_FALSE(controllers[2]->shareChip() || controllers[3]->shareChip());
    const QRect chip(controllers[1]->shareChip()->mapToGlobal(QPoint(0, 0)), controllers[1]->shareChip()->size());
    EXPECT_GT(countColour(shot, chip, QColor(255, 228, 92)), 400);
    EXPECT_GT(countColour(shot, noteOnScreen(*controllers[2]), QColor(196, 40, 40)), 20); // the TEST stamp
}

TEST_F(NoteWindowTest, ClickClosesAndTimeOutWaitsForThePointerToLeave) {
    if (parent) return;
    NoteController controller(settings);
    const testing_support::LogCapture logs;
    int closed = 0;
    MonkeyEvent sale = make(QStringLiteral("sale"), QStringLiteral("$9.99 Pro"));
    const QPointF hand(900, 500);

    // A click 4 points outside the paper's image, within the rim.
    controller.show(sale, hand, 0, std::nullopt, [&] { ++closed; });
    ASSERT_TRUE(notes_test::landed(controller));
    QRect note = noteOnScreen(controller);
    ASSERT_TRUE(xdotool({"mousemove", QString::number(note.left() - 4), QString::number(note.center().y())}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(testing_support::spinUntil([&] { return closed == 1; }, 3000));
    EXPECT_EQ(logs.messages(), QStringList{QStringLiteral("note closed (click)")});
    EXPECT_TRUE(below.presses.isEmpty());

    // Display time from the "noteSeconds" setting; the pointer rests on the note past it.
    defaults->setDouble(QStringLiteral("noteSeconds"), 3);
    ASSERT_EQ(settings.noteSeconds(), 3);
    controller.show(sale, hand, settings.noteSeconds(), std::nullopt, [&] { ++closed; });
    ASSERT_TRUE(notes_test::landed(controller));
    note = noteOnScreen(controller);
    ASSERT_TRUE(xdotool({"mousemove", QString::number(note.center().x()), QString::number(note.center().y())}));
    ASSERT_TRUE(testing_support::spinUntil([&] { return controller.isHovering(); }, 2000));
    wait(4000);
    EXPECT_FALSE(controller.isClosing());
    EXPECT_EQ(closed, 1);
    ASSERT_TRUE(xdotool({"mousemove", "20", "20"}));
    ASSERT_TRUE(testing_support::spinUntil([&] { return !controller.isHovering(); }, 2000));
    ASSERT_TRUE(testing_support::spinUntil([&] { return closed == 2; }, 2500));
    EXPECT_EQ(logs.messages(),
              (QStringList{QStringLiteral("note closed (click)"), QStringLiteral("note closed (timeout)")}));

    // Left alone, it times out on its own, not before its seconds (a busy
    // machine only makes it later).
    QElapsedTimer up;
    up.start();
    controller.show(sale, hand, settings.noteSeconds(), std::nullopt, [&] { ++closed; });
    ASSERT_TRUE(testing_support::spinUntil([&] { return closed == 3; }, 10000));
    EXPECT_GE(up.elapsed(), 2500);
}

TEST_F(NoteWindowTest, ClicksAreTakenAcrossTheWholeNoteAndItsChip) {
    if (parent) return;
    NoteController controller(settings);
    int closed = 0;
    MonkeyEvent sale = make(QStringLiteral("sale"), QStringLiteral("$9.99 Pro"));
    sale.amount = 9.99;
    sale.currency = QStringLiteral("USD");
    const QPointF hand(900, 500);

    // The far corner of the paper, away from the panel's top-left quarter.
    controller.show(sale, hand, 0, std::nullopt, [&] { ++closed; });
    ASSERT_TRUE(notes_test::landed(controller));
    const QRect note = noteOnScreen(controller);
    ASSERT_TRUE(xdotool({"mousemove", QString::number(note.right() - 6), QString::number(note.bottom() - 6)}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(testing_support::spinUntil([&] { return closed == 1; }, 3000));
    EXPECT_TRUE(below.presses.isEmpty());

    // The Share chip, below the paper, opens its menu.
    controller.show(sale, hand, 0, std::nullopt, [&] { ++closed; });
    ASSERT_TRUE(notes_test::landed(controller));
    ASSERT_TRUE(controller.shareChip());
    const QPoint chip = controller.shareChip()->mapToGlobal(controller.shareChip()->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(chip.x()), QString::number(chip.y())}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(testing_support::spinUntil([&] { return controller.shareMenu() && controller.shareMenu()->isVisible(); }, 3000));
    EXPECT_TRUE(below.presses.isEmpty());
    if (controller.shareMenu()) controller.shareMenu()->hide();
}

TEST_F(NoteWindowTest, AnOpenMenuStaysAboveTheSlapAndItsNote) {
    if (parent) return;
    StageEnvironment env;
    env.uniform = testing_support::middleOf;
    auto stage = MonkeyStage::make(settings, env);
    stage->layout();
    NoteController controller(settings);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(stage->panel()));

    // A menu the user is reading, open where the monkey swings and the note lands.
    QMenu menu;
    for (int i = 1; i <= 14; ++i) menu.addAction(QStringLiteral("A long menu row, number %1, being read").arg(i));
    menu.popup(QPoint(1500, 40));
    ASSERT_TRUE(testing_support::spinUntil([&] { return menu.isVisible(); }, 2000));
    ASSERT_TRUE(testing_support::spinUntil([&] { return testing_support::screenShows({&menu}); }, 10000));

    bool shown = false, done = false;
    stage->slap(true, QString(), [&](std::optional<QPointF> hand) {
        controller.show(make(QStringLiteral("sale"), QStringLiteral("$49.00 Pro yearly")), hand, 0, std::nullopt, nullptr);
        shown = true;
    }, [&] { done = true; });
    ASSERT_TRUE(testing_support::spinUntil([&] { return shown; }, 3000));
    // Mid-slap: the monkey down at its lowest, the note slapped in, as soon as
    // the compositor shows the paper beside the menu.
    QImage shot;
    testing_support::spinUntil(
        [&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return countColour(shot, controller.panel()->geometry(), QColor(255, 228, 92)) > 300;
        },
        10000); // what is missing, the checks below say
    shot.save(testing_support::artefactDir() + QStringLiteral("/menu-open-during-slap.png"));

    const QRect menuRect = menu.geometry();
    ASSERT_TRUE(menuRect.intersects(controller.panel()->geometry())); // the note lands under the menu
    // Neither the note's paper nor the monkey's fur shows through the menu.
    EXPECT_EQ(countColour(shot, menuRect, QColor(255, 228, 92)), 0);
    EXPECT_EQ(countColour(shot, menuRect, QColor(122, 74, 36)), 0);
    // Beside the menu the note shows (it was slapped, only below the menu).
    EXPECT_GT(countColour(shot, controller.panel()->geometry(), QColor(255, 228, 92)), 300);
    menu.hide();
    EXPECT_TRUE(testing_support::spinUntil([&] { return done; }, 6000));
}

} // namespace
