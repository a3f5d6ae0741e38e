/*
 * Tests for RevenueWindowController, run through a Harness that joins it to a FakeFeed, a
 * temporary defaults store, an optional fixture directory and an uptime clock the test moves by
 * hand. A background tick (refreshInBackgroundIfDue) starts a refresh on the feed. The test then
 * ends that refresh with finish() or a cancel, and spinUntil pumps the event loop until the
 * refresh's coroutine has resumed. The tests cover when background reads fall due, how connection
 * changes and the money-moved flag change that timing, how the window is kept, placed and reread
 * across show and close, and which sources feed the tray figures.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QScreen>
#include <QWidget>

#include "businessdirectory/BusinessDirectory.h"
#include "revenuewindow/RevenueView.h"
#include "revenuewindow/RevenueWindowController.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"
#include "tray/MenuRevenue.h"

#include "revenuewindow/RevenueWindowFixtures.h"

using namespace revenuewindow_test;
using testing_support::spinUntil;
using testing_support::TempDefaults;

namespace {

// The same Unix second the fixture's history is stamped with, so background reads and the feed's
// snapshot share one starting point.
const Instant kLaunch = Instant::fromUnix(1765886400);

// Each test builds its own Harness, so the feed's counters start at zero.
struct Harness {
    TempDefaults defaults;
    FakeFeed feed;
    // The controller measures a read's length as the change in this value between its start and
    // its end. Read::read adds `seconds` here before finishing, so a 30 s read reports
    // lastBackgroundReadTook() == 30.
    double uptime = 5000;
    std::unique_ptr<BusinessDirectory> directory;
    std::unique_ptr<RevenueWindowController> controller;

    explicit Harness(bool withDirectory = true) {
        if (withDirectory) directory = fixtureDirectory();
        RevenueWindowController::Options options;
        options.readIsDue = MenuRevenue::readIsDue;
        // The lambda captures `this`, so the Harness must outlive the controller and must not be
        // copied or moved.
        options.uptime = [this] { return uptime; };
        options.defaults = &defaults.get();
        controller = std::make_unique<RevenueWindowController>(feed, directory.get(), std::move(options));
    }
    // The controller refers to the feed, the directory and the defaults, so it is destroyed before
    // any of them.
    ~Harness() { controller.reset(); }
    // One background read that takes `seconds` of uptime, started at `at`.
    void read(Instant at, double seconds) {
        controller->refreshInBackgroundIfDue(at);
        ASSERT_TRUE(feed.running());
        uptime += seconds;
        feed.finish();
        // finish() wakes the run through a queued event, so the loop is pumped until the feed's
        // coroutine has resumed and counted the run as finished.
        ASSERT_TRUE(spinUntil([&] { return !feed.running() && feed.finished > 0; }));
        // One more turn of the event loop lets the controller's code that awaited the refresh
        // record the read's end before the caller checks it.
        testing_support::wait(0);
    }
};

// With no earlier read, the first tick is due at once. A background read never creates the window.
TEST(RevenueWindowController, TheFirstTickReadsAndNoWindowIsMade) {
    Harness h;
    h.controller->refreshInBackgroundIfDue(kLaunch);
    EXPECT_EQ(h.feed.refreshes, 1);
    EXPECT_EQ(h.controller->lastBackgroundRead(), kLaunch);
    EXPECT_EQ(h.controller->window(), nullptr);
}

// When the next background read is due, after one that took `took` seconds
// of uptime, with or without money moving in between.
TEST(RevenueWindowController, TheNextBackgroundReadFollowsTheDueRule) {
    // took is the first read's length in uptime seconds, money is whether moneyMoved() is called
    // before the second tick, after is that tick's offset from kLaunch, and due is whether it must
    // start a read. The rows fit an interval equal to the larger of the base (1800 s, or 300 s
    // after money moved) and twenty times the last read's length. For example, a 100 s read gives
    // max(1800, 2000) = 2000.
    struct Case {
        double took;
        bool money;
        double after;
        bool due;
    };
    const Case cases[] = {
        {0, false, 1799, false}, {0, false, 1800, true}, // no money: half an hour
        {0, true, 299, false},   {0, true, 300, true},   // money moved: five minutes
        {30, true, 599, false},  {30, true, 600, true},  // a 30 s read: at least 600 s, money or not
        {30, false, 1799, false}, {30, false, 1800, true},
        {100, false, 1999, false}, {100, false, 2000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "took " << c.took << " s, money " << c.money << ", after " << c.after);
        Harness h;
        h.read(kLaunch, c.took);
        EXPECT_DOUBLE_EQ(h.controller->lastBackgroundReadTook(), c.took);
        if (c.money) h.controller->moneyMoved();
        h.controller->refreshInBackgroundIfDue(kLaunch + c.after);
        // read() already made one refresh, so a due tick brings the count to 2.
        EXPECT_EQ(h.feed.refreshes, c.due ? 2 : 1);
        EXPECT_EQ(h.controller->lastBackgroundRead(), c.due ? kLaunch + c.after : kLaunch);
    }
}

TEST(RevenueWindowController, TheMoneyFlagClearsWhenTheReadStartsNotWhenItEnds) {
    Harness h;
    h.read(kLaunch, 0);
    h.controller->moneyMoved();
    h.controller->refreshInBackgroundIfDue(kLaunch + 300);
    ASSERT_TRUE(h.feed.running());
    EXPECT_FALSE(h.controller->moneyMovedSinceRead());
    // Money moving during the read counts for the next one.
    h.controller->moneyMoved();
    h.feed.finish();
    ASSERT_TRUE(spinUntil([&] { return !h.feed.running(); }));
    // The flag set during the second read makes the 300 s rule apply from kLaunch + 300, so this
    // tick is due and starts the third refresh.
    h.controller->refreshInBackgroundIfDue(kLaunch + 600);
    EXPECT_EQ(h.feed.refreshes, 3);
}

// show() starts the window's own refresh. While the feed reports it is refreshing, a tick starts
// nothing, records no read and leaves the money flag set.
TEST(RevenueWindowController, TicksWhileTheStoreRefreshesChangeNothing) {
    Harness h;
    h.controller->show();
    ASSERT_TRUE(h.feed.isRefreshing());
    h.controller->moneyMoved();
    h.controller->refreshInBackgroundIfDue(kLaunch);
    EXPECT_EQ(h.feed.refreshes, 1) << "only the window's own read";
    EXPECT_EQ(h.controller->lastBackgroundRead(), std::nullopt);
    EXPECT_TRUE(h.controller->moneyMovedSinceRead());
}

// The run ends through the feed's cancel(), yet its 12 s of uptime is still recorded as the read's
// length.
TEST(RevenueWindowController, ACancelledBackgroundReadStillRecordsHowLongItRan) {
    Harness h;
    h.controller->refreshInBackgroundIfDue(kLaunch);
    h.uptime += 12;
    h.feed.cancel();
    ASSERT_TRUE(spinUntil([&] { return h.controller->lastBackgroundReadTook() == 12; }));
    EXPECT_EQ(h.feed.endedCancelled, 1);
}

// With syncAnswer false, synchronizeConnections() reports that nothing changed.
TEST(RevenueWindowController, AConnectionChangeTheStoreDoesNotSeeLeavesEverythingAlone) {
    Harness h;
    h.controller->refreshInBackgroundIfDue(kLaunch);
    h.feed.syncAnswer = false;
    h.controller->connectionChanged();
    QCoreApplication::sendPostedEvents(); // a cancel would be delivered queued
    EXPECT_TRUE(h.feed.running()) << "the running read goes on";
    EXPECT_EQ(h.controller->lastBackgroundRead(), kLaunch);
    EXPECT_EQ(h.feed.refreshes, 1);
}

// The tick at +1800 is due under the no-money rule, and it is the read that the connection change
// then cancels.
TEST(RevenueWindowController, AConnectionChangeWhileHiddenCancelsAndMakesTheNextTickRead) {
    Harness h;
    h.read(kLaunch, 0);
    h.controller->refreshInBackgroundIfDue(kLaunch + 1800);
    ASSERT_EQ(h.feed.refreshes, 2);
    h.feed.syncAnswer = true;
    h.controller->connectionChanged();
    ASSERT_TRUE(spinUntil([&] { return !h.feed.running(); })) << "the controller's read is cancelled";
    EXPECT_EQ(h.feed.endedCancelled, 1);
    EXPECT_EQ(h.feed.refreshes, 2) << "no window, no read";
    EXPECT_EQ(h.controller->lastBackgroundRead(), std::nullopt);
    // The change cleared lastBackgroundRead, so a tick only one second later still reads.
    h.controller->refreshInBackgroundIfDue(kLaunch + 1801);
    EXPECT_EQ(h.feed.refreshes, 3) << "the next tick reads at once";
}

// With the window visible, a reported connection change starts a new refresh at once. Once hidden,
// it starts none.
TEST(RevenueWindowController, AConnectionChangeWhileTheWindowIsOpenReadsAgain) {
    Harness h;
    h.controller->show();
    h.feed.finish();
    ASSERT_TRUE(spinUntil([&] { return !h.feed.running(); }));
    h.feed.syncAnswer = true;
    h.controller->connectionChanged();
    EXPECT_EQ(h.feed.refreshes, 2);
    EXPECT_TRUE(h.feed.isRefreshing());

    h.controller->window()->hide();
    h.controller->connectionChanged();
    EXPECT_EQ(h.feed.refreshes, 2) << "hidden again: no read";
}

// Closing only hides the window because WA_DeleteOnClose is off. The store's cancel() is called at
// once, and the run ends as cancelled after its queued wake.
TEST(RevenueWindowController, ClosingCancelsTheReadAndReopeningStartsANewOne) {
    Harness h;
    h.controller->show();
    QWidget* window = h.controller->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(h.feed.isRefreshing());
    window->close();
    EXPECT_FALSE(h.feed.isRefreshing());
    EXPECT_EQ(h.feed.cancels, 1);
    ASSERT_TRUE(spinUntil([&] { return h.feed.endedCancelled == 1; }));
    EXPECT_EQ(h.controller->window(), window) << "kept, only hidden";

    h.controller->show();
    EXPECT_EQ(h.controller->window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(h.feed.refreshes, 2);
    EXPECT_TRUE(h.feed.isRefreshing());
    EXPECT_GE(h.feed.syncs, 2) << "each showing synchronizes first";
}

// The first show centres the window horizontally, within 2 px. The 37,41 offset is just a spot
// inside the available area that a later show must not override.
TEST(RevenueWindowController, ItIsCentredOnceAndComesBackWhereTheUserLeftIt) {
    Harness h;
    h.controller->show();
    QWidget* window = h.controller->window();
    ASSERT_NE(window, nullptr);
    const QRect area = window->screen()->availableGeometry();
    EXPECT_NEAR(window->geometry().center().x(), area.center().x(), 2);
    const QPoint chosen = area.topLeft() + QPoint(37, 41);
    window->move(chosen);
    window->close();
    h.controller->show();
    EXPECT_EQ(window->pos(), chosen);
    // Shown again while open, it stays too.
    h.controller->show();
    EXPECT_EQ(window->pos(), chosen);
}

// FakeFeed::refresh ends the previous run before starting the next, so the first show's read ends
// cancelled and the second keeps running.
TEST(RevenueWindowController, EveryShowStartsAFreshReadAndCancelsTheLast) {
    Harness h;
    h.controller->show();
    h.controller->show();
    EXPECT_EQ(h.feed.refreshes, 2);
    ASSERT_TRUE(spinUntil([&] { return h.feed.endedCancelled == 1; }));
    EXPECT_TRUE(h.feed.running());
}

// A second controller is built without an uptime option so prepareWindow can be watched. It must
// be called only once, when the window is first made, and not again on the second show.
TEST(RevenueWindowController, TheWindowIsTitledSizedAndCarriesTheGivenShortcuts) {
    Harness h;
    QList<QWidget*> prepared;
    RevenueWindowController::Options options;
    options.readIsDue = MenuRevenue::readIsDue;
    options.defaults = &h.defaults.get();
    options.prepareWindow = [&](QWidget* w) { prepared << w; };
    RevenueWindowController controller(h.feed, h.directory.get(), std::move(options));
    controller.show();
    controller.show();
    ASSERT_EQ(prepared.size(), 1);
    QWidget* window = controller.window();
    EXPECT_EQ(prepared[0], window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Bonk Bell Revenue"));
    EXPECT_EQ(window->size(), QSize(640, 700));
    EXPECT_EQ(window->minimumSize(), QSize(580, 520));
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(window->isWindow());
}

// The tray's figures follow the selected business only: the window's
// unassigned-only switch does not narrow them.
TEST(RevenueWindowController, MenuFiguresFollowTheSelectedBusinessOnly) {
    // Checking the unassigned switch leaves the scope at all three fixture sources. Selecting Acme
    // narrows it to the first Stripe account, whose all-time USD total of 48200.75 comes from
    // fillFixture.
    Harness h;
    fillFixture(h.feed);
    h.controller->show();
    QCheckBox* unassigned = h.controller->view()->unassignedSwitch();
    unassigned->setChecked(true);
    ASSERT_TRUE(h.controller->view()->showUnassigned());
    EXPECT_EQ(h.controller->menuScope().history.sources.size(), 3) << "all connections";

    const QUuid acme = h.directory->businesses().first().id;
    ASSERT_TRUE(h.directory->select(acme));
    const RevenueFigures::Scope scope = h.controller->menuScope();
    ASSERT_EQ(scope.history.sources.size(), 1);
    EXPECT_EQ(scope.history.sources[0].id, QStringLiteral("stripe:") + kStripeA);
    const QList<MenuFigure> figures = MenuRevenue::figures(scope.history, scope.recurring);
    ASSERT_FALSE(figures.isEmpty());
    EXPECT_EQ(figures[0].metric, MenuBarMetric::allTime);
    EXPECT_EQ(figures[0].amounts.at(QStringLiteral("USD")), amount("48200.75"));
}

// Without a directory no business can be selected, so the menu scope equals the feed's own
// snapshots unchanged.
TEST(RevenueWindowController, WithoutADirectoryTheFiguresCoverEveryConnection) {
    Harness h(false);
    fillFixture(h.feed);
    EXPECT_EQ(h.controller->businesses().selectedBusiness(), nullptr);
    EXPECT_EQ(h.controller->menuScope().history, h.feed.history);
    EXPECT_EQ(h.controller->menuScope().recurring, h.feed.recurringSnapshot);
}

} // namespace
