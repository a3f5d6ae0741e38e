/*
 * Drives the money card on a real display: SetUp builds a monkey stage from fixture revenue,
 * attaches a MoneyCardWiring to a fake tray item, makes a NoteController, and on every screen
 * change counts a relayout and calls followScreens for all three. The tests move the real pointer
 * and press keys with xdotool, resize the screen with xrandr, and then check where the card stands
 * relative to the monkey or the tray icon, whether it is pinned, where the focus goes and how it
 * closes. Screenshots go to the artefact folder. SetUp and each test return at once when `parent`
 * is set.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include "app/MoneyCardWiring.h"
#include "app/ScreenWatch.h"
#include "moneycard/MoneyCardFixture.h"
#include "moneycard/MoneyCardPanel.h"
#include "moneycard/MoneyCardPresenter.h"
#include "moneycard/MoneyCardView.h"
#include "notes/NoteController.h"
#include "platform/ScreenSpace.h"
#include "platform/StatusItemView.h"
#include "revenue/RevenueCacheStorage.h"
#include "settings/Settings.h"
#include "stage/MonkeyStage.h"
#include "support/OwnDisplay.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

namespace {

using moneycard_test::kNow;
using testing_support::spinUntil;
using testing_support::wait;
using testing_support::xdotool;

// A tray item that only reports primary clicks (no tray runs here).
class ClickOnlyItem : public StatusItemView {
public:
    // Every display call is ignored; the tests only steer frame(), which reports where, and
    // activated(), which click() emits.
    void setImage(const QImage&, double) override {}
    QString title() const override { return {}; }
    void setTitle(const QString&) override {}
    ImagePosition imagePosition() const override { return ImagePosition::imageOnly; }
    void setImagePosition(ImagePosition) override {}
    QString toolTip() const override { return {}; }
    void setToolTip(const QString&) override {}
    void setMenu(QMenu*) override {}
    // Whatever where holds at the moment of a click, or at a later relayout, is the icon's place,
    // so a test sets where before clicking or before shrinking the screen.
    std::optional<QRectF> frame() const override { return where; }
    double titleWidth(const QString&) const override { return 0; }
    bool showsTitle(const QString&) const override { return false; }
    // Stands in for the tray's primary click and passes the current where along with it.
    void click() { Q_EMIT activated(where); }

    QRectF where; // y-down, as the tray reports it
};

class MoneyCardWindowTest : public testing_support::OwnDisplayTest {
protected:
    void SetUp() override {
        OwnDisplayTest::SetUp();
        // Nothing is built when the base setup has already failed fatally or `parent` is set, and
        // the tests check `parent` again before touching any member.
        if (parent || HasFatalFailure()) return;
        DefaultsCacheStorage storage(*defaults);
        // The fixture history is saved into the defaults cache and the recurring figures are
        // published before the wiring exists, so the first card already has data, such as the
        // $638.00 tile checked below.
        moneycard_test::fixtureHistory().save(storage);
        store.publish(moneycard_test::fixtureRecurring());
        StageEnvironment env;
        env.uniform = testing_support::middleOf;
        stage = MonkeyStage::make(settings, env);
        // Counts clicks that reach the monkey itself, so the tests can show that a click on the
        // head or on Share went to the card instead (monkeyClicks stays 0).
        stage->onMonkeyClicked = [this] { ++monkeyClicks; };
        stage->layout();
        wiring = std::make_unique<MoneyCardWiring>(
            store, *directory, [] { return QList<RevenueConnection>(); }, *defaults, clock, stage, false, std::function<void()>());
        // After attach, item.click() reaches the presenter as a tray click.
        wiring->attach(item);
        notes = std::make_unique<NoteController>(settings);
        // shrinkScreen waits for relayouts to rise above 0, so this counter is its sign that
        // followScreens has run.
        watchScreens(&watching, [this] {
            ++relayouts;
            followScreens(stage.get(), notes.get(), wiring.get());
        });
        // The monkey's window must be exposed before any test reads its frame or moves the pointer
        // onto it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(stage->panel()));
    }

    // The screen goes from 1920 x 1080 to 1280 x 720; returns once the
    // relayout that follows has run.
    void shrinkScreen() {
        // The test fails here if xrandr is not installed, rather than failing later for an unclear
        // reason.
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xrandr")).isEmpty()) << "needs xrandr";
        QScreen* screen = QGuiApplication::primaryScreen();
        // Precondition: the display starts at 1920 x 1080, and every test begins from that size.
        ASSERT_EQ(screen->geometry(), QRect(0, 0, 1920, 1080));
        ASSERT_TRUE(testing_support::setScreenSize(kSmall.width(), kSmall.height()));
        // Both geometry and availableGeometry must report the small size, and at least one
        // relayout must have run.
        ASSERT_TRUE(spinUntil([&] {
            return screen->geometry() == kSmall && screen->availableGeometry() == kSmall && relayouts > 0;
        }, 5000));
        // The change may come in parts; the relayout after the last puts the
        // monkey in the smaller screen's corner (what is wrong, the checks after say).
        spinUntil([&] {
            const QRect monkey = stage->panel()->geometry();
            return monkey.right() == kSmall.right() && monkey.top() == kSmall.top();
        }, 5000);
        spinUntil([&] { return testing_support::screenShows({stage->panel()}); }, 10000);
        QGuiApplication::primaryScreen()->grabWindow(0).save(testing_support::artefactDir() +
                                                             QStringLiteral("/screen-shrunk.png"));
    }

    // The centre of a sprite pixel of the monkey in Qt screen coordinates.
    QPoint monkeyPixel(double col, double row) const {
        // monkeyScreenFrame is in ScreenSpace, y-up; dividing by 22 gives the size of one sprite
        // pixel, and 28 - row - 0.5 counts rows down from the top of a sprite 28 pixels tall.
        // Example: a frame 88 wide gives s = 4, so pixel (8, 6) lies 34 points right of the
        // frame's left edge and 86 points above its bottom.
        const QRectF frame = *stage->monkeyScreenFrame();
        const double s = frame.width() / 22;
        // pointToQt turns the y-up point into Qt's y-down screen coordinates.
        const QPointF p = ScreenSpace::pointToQt(frame.topLeft() + QPointF((col + 0.5) * s, (28 - row - 0.5) * s),
                                                 *ScreenSpace::mainScreenGeometry());
        return p.toPoint();
    }
    // Moves the real pointer; false when xdotool fails.
    bool moveTo(QPoint p) { return xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}); }
    bool cardShown() const {
        MoneyCardPanel* panel = wiring->presenter().panel();
        return panel && panel->isVisible();
    }
    // A primary click on a tray icon near the screen's top right; true once the card shows.
    bool openFromTray() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // A 24 x 24 icon at the top of the screen, 500 px left of its right edge: on a 1920-wide
        // screen, right() is 1919, so x = 1419.
        item.where = QRectF(screen.right() - 500, screen.top(), 24, 24);
        item.click();
        return spinUntil([&] { return cardShown(); }, 2000);
    }
    // Reads the panel without a null check, so it is only called once the card has shown.
    QRect cardGeometry() const { return wiring->presenter().panel()->geometry(); }

    // Members are built in declaration order: defaults comes before settings, and storeStorage and
    // clock come before store.
    testing_support::TempDefaults defaults;
    Settings settings{*defaults};
    money_test::MemoryStorage storeStorage;
    FixedClock clock{kNow};
    // The store has no connections; its figures come from what SetUp publishes.
    RevenueStore store{[] { return QList<RevenueConnection>(); }, storeStorage, RevenueHTTP::Request(), clock};
    std::unique_ptr<BusinessDirectory> directory = BusinessDirectory::ephemeral();
    std::shared_ptr<MonkeyStage> stage;
    ClickOnlyItem item;
    std::unique_ptr<MoneyCardWiring> wiring;
    std::unique_ptr<NoteController> notes;
    QObject watching;
    int relayouts = 0;
    int monkeyClicks = 0;
    // The size shrinkScreen sets and the bounds that the shrink tests check against.
    static constexpr QRect kSmall{0, 0, 1280, 720};
};

TEST_F(MoneyCardWindowTest, HoverOpensBesideTheMonkeyClickPinsEscAndSlapsClose) {
    if (parent) return;
    // Sprite pixel (8, 6) lies on the head; hovering there sets overHead, and the card opens
    // unpinned.
    const QPoint head = monkeyPixel(8, 6);
    ASSERT_TRUE(moveTo(head));
    ASSERT_TRUE(spinUntil([&] { return wiring->presenter().logic().overHead; }, 2000));
    ASSERT_TRUE(spinUntil([&] { return cardShown(); }, 2000));
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({wiring->presenter().panel()}); }, 10000));
    EXPECT_FALSE(wiring->presenter().logic().pinned);

    // Beside the monkey: right edge 12 points left of it, tops level.
    const QRectF monkey = ScreenSpace::toQt(*stage->monkeyScreenFrame());
    const QRect card = cardGeometry();
    // x + width is one past the right edge; it should sit 12 points left of the monkey, within 2
    // px.
    EXPECT_NEAR(card.x() + card.width(), monkey.left() - 12, 2);
    EXPECT_NEAR(card.top(), monkey.top(), 2);
    EXPECT_EQ(card.width(), MoneyCardView::width);

    auto* view = qobject_cast<MoneyCardView*>(wiring->presenter().panel()->contentView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->face().tiles.value(0).amounts, QStringList{"$638.00"});
    EXPECT_EQ(view->face().chart, MoneyCardFace::Chart::chart);

    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage shot = screen->grabWindow(0, card.x() - 20, card.y() - 20, card.width() + monkey.width() + 60,
                                           card.height() + 40).toImage();
    shot.save(testing_support::artefactDir() + QStringLiteral("/moneycard-open.png"));

    // A click on the head pins the card; it takes the keyboard, so Esc closes it.
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(spinUntil([&] { return wiring->presenter().logic().pinned; }, 2000));
    EXPECT_EQ(monkeyClicks, 0);
    // Escape only reaches the card once it holds the keyboard focus, so the test waits for a focus
    // window first.
    ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() != nullptr; }, 2000));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(spinUntil([&] { return !cardShown(); }, 2000));

    // Opened again by hover, a slap closes it at once.
    const QPoint away(head.x() - 300, head.y() + 200);
    ASSERT_TRUE(moveTo(away));
    ASSERT_TRUE(spinUntil([&] { return !wiring->presenter().logic().overHead; }, 2000));
    ASSERT_TRUE(moveTo(monkeyPixel(8, 6)));
    ASSERT_TRUE(spinUntil([&] { return cardShown(); }, 3000));
    bool done = false;
    // The card must be gone right after slap() returns, before the slap's completion callback, and
    // still gone afterwards.
    stage->slap(true, QString(), [](std::optional<QPointF>) {}, [&] { done = true; });
    EXPECT_FALSE(cardShown());
    ASSERT_TRUE(spinUntil([&] { return done; }, 6000));
    EXPECT_FALSE(cardShown());
}

TEST_F(MoneyCardWindowTest, TheTraysPrimaryClickOpensItPinnedBelowTheIcon) {
    if (parent) return;
    ASSERT_TRUE(openFromTray());
    EXPECT_TRUE(wiring->presenter().logic().pinned);
    // A tray click opens the card pinned and marks it as opened by the menu.
    EXPECT_TRUE(wiring->presenter().logic().viaMenu);
    ASSERT_TRUE(testing_support::settleLayout(wiring->presenter().panel()));
    const QRect card = cardGeometry();
    // Placed 4 px below the icon's bottom edge and centred on it horizontally.
    EXPECT_NEAR(card.top(), item.where.bottom() + 4, 2);
    EXPECT_NEAR(card.center().x(), item.where.center().x(), 2);
    // Leaving nothing to hover, it stays until clicked again.
    wait(700);
    EXPECT_TRUE(cardShown());
    item.click();
    EXPECT_TRUE(spinUntil([&] { return !cardShown(); }, 2000));
}

// The tray icon above the monkey's corner: the card opened from it keeps clear
// of the monkey, and its Share button takes a click.
TEST_F(MoneyCardWindowTest, TheTraysCardKeepsClearOfTheMonkeyInItsCorner) {
    if (parent) return;
    const QRectF monkey = ScreenSpace::toQt(*stage->monkeyScreenFrame());
    // The icon is centred over the monkey, so a card placed right below it would cover the monkey;
    // the checks that follow expect it to go beside the monkey under the hover rule instead.
    item.where = QRectF(monkey.center().x() - 12, QGuiApplication::primaryScreen()->geometry().top(), 24, 24);
    item.click();
    ASSERT_TRUE(spinUntil([&] { return cardShown(); }, 2000));
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({wiring->presenter().panel()}); }, 10000));
    const QRect card = cardGeometry();
    EXPECT_FALSE(QRectF(card).intersects(monkey)) << card.x() << "," << card.y() << " monkey " << monkey.x();
    EXPECT_NEAR(card.x() + card.width(), monkey.left() - 12, 2);

    auto* view = qobject_cast<MoneyCardView*>(wiring->presenter().panel()->contentView());
    ASSERT_NE(view, nullptr);
    QToolButton* share = view->shareButton();
    ASSERT_TRUE(share->isVisible());
    const QRect shot = card.united(monkey.toAlignedRect()).adjusted(-20, -20, 20, 20);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height())
        .toImage()
        .save(testing_support::artefactDir() + QStringLiteral("/moneycard-from-tray.png"));
    const QPoint at = share->mapToGlobal(share->rect().center());
    ASSERT_TRUE(moveTo(at));
    ASSERT_TRUE(xdotool({"click", "1"}));
    // The click on Share opens the sharer's menu, reaches neither the monkey nor the close logic,
    // and leaves the card open.
    EXPECT_TRUE(spinUntil([&] { return wiring->presenter().sharer().menu() && wiring->presenter().sharer().menu()->isVisible(); }, 3000));
    EXPECT_EQ(monkeyClicks, 0);
    EXPECT_TRUE(cardShown());
    // Closes the menu so that it does not outlive the test.
    if (QMenu* menu = wiring->presenter().sharer().menu()) menu->close();
}

// The pinned card from the keyboard: Tab reaches its controls, the chart's
// line picker is one stop whose arrows choose the line, Escape closes it.
TEST_F(MoneyCardWindowTest, ThePinnedCardAnswersTabArrowsAndEscape) {
    if (parent) return;
    ASSERT_TRUE(openFromTray());
    MoneyCardPanel* panel = wiring->presenter().panel();
    ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == panel->windowHandle(); }, 2000));
    auto* view = qobject_cast<MoneyCardView*>(panel->contentView());
    ASSERT_NE(view, nullptr);
    // The line picker starts on MRR.
    ASSERT_EQ(view->choice().series, MoneyCardSeries::mrr);
    const auto segment = [&](MoneyCardSeries s) { return view->lineButton(s); };

    // Round the card once with Tab.
    const auto tabRound = [] {
        // Presses Tab up to 12 times and records each focused widget, stopping at the first repeat
        // or when nothing has focus, so the result is one round of the focus chain.
        QWidgetList walk;
        for (int i = 0; i < 12 && xdotool({"key", "Tab"}); ++i) {
            wait(100);
            QWidget* focused = QApplication::focusWidget();
            if (!focused || walk.contains(focused)) break;
            walk << focused;
        }
        return walk;
    };
    QWidgetList walk = tabRound();
    EXPECT_TRUE(walk.contains(view->shareButton()));
    EXPECT_TRUE(walk.contains(segment(MoneyCardSeries::mrr)));
    // Only the checked segment is a Tab stop; the ARR segment is left out of the round.
    EXPECT_FALSE(walk.contains(segment(MoneyCardSeries::arr))) << "the picker is one stop";

    segment(MoneyCardSeries::mrr)->setFocus(Qt::TabFocusReason);
    // Right moves mrr → arr → allTime → dailySales and stops at the last segment (the fourth Right
    // stays there); Left walks back. After each key, focus and the checked state follow the chosen
    // segment.
    const struct {
        const char* key;
        MoneyCardSeries::Value after;
    } arrows[] = {
        {"Right", MoneyCardSeries::arr},        {"Right", MoneyCardSeries::allTime},
        {"Right", MoneyCardSeries::dailySales}, {"Right", MoneyCardSeries::dailySales},
        {"Left", MoneyCardSeries::allTime},     {"Left", MoneyCardSeries::arr},
    };
    for (const auto& a : arrows) {
        SCOPED_TRACE(a.key);
        ASSERT_TRUE(xdotool({"key", a.key}));
        ASSERT_TRUE(spinUntil([&] { return view->choice().series == a.after; }, 2000));
        EXPECT_EQ(QApplication::focusWidget(), segment(a.after));
        EXPECT_TRUE(segment(a.after)->isChecked());
    }
    // The stop is now the chosen line's segment.
    view->shareButton()->setFocus(Qt::TabFocusReason);
    // The run of arrows ended on ARR, so ARR is now the stop and MRR is no longer in the round.
    walk = tabRound();
    EXPECT_TRUE(walk.contains(segment(MoneyCardSeries::arr)));
    EXPECT_FALSE(walk.contains(segment(MoneyCardSeries::mrr)));
    segment(MoneyCardSeries::arr)->setFocus(Qt::TabFocusReason);
    wait(300);
    const QRect card = cardGeometry();
    QGuiApplication::primaryScreen()
        ->grabWindow(0, card.x(), card.y(), card.width(), card.height())
        .save(testing_support::artefactDir() + QStringLiteral("/moneycard-line-focused.png"));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(spinUntil([&] { return !cardShown(); }, 2000));
}

// The screen shrinks under a note and a card the monkey opened: the monkey
// goes to the corner of the smaller screen and both go along with it, so they
// stand where they would open now, on screen.
TEST_F(MoneyCardWindowTest, AShrinkingScreenTakesTheOpenNoteAndCardAlongWithTheMonkey) {
    if (parent) return;
    MonkeyEvent sale{QStringLiteral("sale"), QStringLiteral("New sale!")};
    sale.who = QStringLiteral("Ada Lovelace");
    bool slapped = false;
    // The hand callback shows the note where the hand lands; slapped is set once the slap
    // animation ends.
    stage->slap(
        true, QString(), [&](std::optional<QPointF> hand) { notes->show(sale, hand, 0, std::nullopt, {}); },
        [&] { slapped = true; });
    ASSERT_TRUE(spinUntil([&] { return slapped; }, 6000));
    ASSERT_NE(notes->panel(), nullptr);
    // Opens the card as a click on the head would, so both windows are up before the shrink.
    ASSERT_TRUE(wiring->presenter().headClicked());
    ASSERT_TRUE(spinUntil([&] { return cardShown(); }, 2000));
    ASSERT_TRUE(testing_support::settleLayout(wiring->presenter().panel()));
    const QPoint monkeyBefore = stage->panel()->geometry().topLeft();
    // Offsets of the note and the card from the monkey's top-left, recorded before the screen
    // changes.
    const QPoint noteBeside = notes->panel()->geometry().topLeft() - monkeyBefore;
    const QPoint cardBeside = cardGeometry().topLeft() - monkeyBefore;

    shrinkScreen();
    if (HasFatalFailure()) return;
    const QRect monkey = stage->panel()->geometry();
    // The monkey ends in the top-right corner of the 1280 x 720 screen.
    EXPECT_EQ(monkey.right(), kSmall.right());
    EXPECT_EQ(monkey.top(), kSmall.top());
    const struct {
        const char* name;
        QRect now;
        QPoint beside;
    } followers[] = {{"note", notes->panel()->geometry(), noteBeside}, {"card", cardGeometry(), cardBeside}};
    // Each follower must lie inside the small screen and keep the offset from the monkey that it
    // had before the shrink.
    for (const auto& f : followers) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(kSmall.contains(f.now)) << testing::PrintToString(f.now);
        EXPECT_EQ(f.now.topLeft() - monkey.topLeft(), f.beside);
    }
    // The card by its own rule: right edge 12 points left of the monkey, tops level.
    const QRectF monkeyFrame = ScreenSpace::toQt(*stage->monkeyScreenFrame());
    const QRect card = cardGeometry();
    EXPECT_NEAR(card.x() + card.width(), monkeyFrame.left() - 12, 2);
    EXPECT_NEAR(card.top(), monkeyFrame.top(), 2);
}

// A card opened from the tray icon goes below the icon where the tray put it
// on the smaller screen.
TEST_F(MoneyCardWindowTest, AShrinkingScreenTakesATrayCardToTheIconsNewPlace) {
    if (parent) return;
    // On the 1920-wide screen the icon starts at x = 1420.
    item.where = QRectF(1920 - 500, 0, 24, 24);
    item.click();
    ASSERT_TRUE(spinUntil([&] { return cardShown(); }, 2000));
    ASSERT_TRUE(testing_support::settleLayout(wiring->presenter().panel()));
    // It moves to x = 780 before the shrink, so the relayout reads the new place through frame().
    item.where = QRectF(kSmall.width() - 500, 0, 24, 24); // the tray moves its icons with the screen
    shrinkScreen();
    if (HasFatalFailure()) return;
    const QRect card = cardGeometry();
    EXPECT_TRUE(kSmall.contains(card)) << testing::PrintToString(card);
    // Expected top is 24 + 4 = 28, and the expected centre x is 792.
    EXPECT_NEAR(card.top(), item.where.bottom() + 4, 2);
    EXPECT_NEAR(card.center().x(), item.where.center().x(), 2);
}

} // namespace
