#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "app/RevenueWiring.h"
#include "businessdirectory/BusinessDirectory.h"
#include "revenue/RevenueStore.h"
#include "revenuewindow/RevenueView.h"
#include "revenuewindow/RevenueWindowController.h"
#include "support/TestSupport.h"

using testing_support::spinUntil;

namespace {

// The launch's wiring over the real revenue store, with one connection that
// the store leaves out without reading anything.
struct Wired {
    testing_support::TempDefaults defaults;
    FixedClock clock{Instant::fromUnix(1765886400)};
    std::unique_ptr<BusinessDirectory> directory = BusinessDirectory::ephemeral();
    QList<QWidget*> prepared;
    QList<RevenueConnection> connections{RevenueConnection(
        QStringLiteral("paddle"), QStringLiteral("Paddle"), QStringLiteral("paddle"),
        RevenueConnection::Excluded{QStringLiteral("Paddle revenue history is not read.")})};
    RevenueWiring wiring{[this] { return connections; }, {}, defaults.get(), clock, directory.get(),
                         [this](QWidget* w) { prepared << w; }};
};

TEST(RevenueWiring, TheClockReadsTheStoreInTheBackgroundWithoutAWindow) {
    Wired w;
    w.wiring.tick();
    ASSERT_TRUE(spinUntil([&] { return !w.wiring.store().isRefreshing(); }));
    EXPECT_EQ(w.wiring.controller().lastBackgroundRead(), w.clock.now());
    ASSERT_EQ(w.wiring.store().snapshot().sources.size(), 1);
    EXPECT_EQ(w.wiring.store().snapshot().sources[0].coverage, RevenueCoverage::excluded);
    EXPECT_EQ(w.wiring.controller().window(), nullptr);
    EXPECT_TRUE(w.wiring.menuFigures().isEmpty()) << "nothing counted";

    // Money moving makes the next read due after five minutes instead of thirty.
    w.wiring.moneyMoved();
    w.clock.advance(300);
    w.wiring.tick();
    EXPECT_EQ(w.wiring.controller().lastBackgroundRead(), w.clock.now());
}

TEST(RevenueWiring, ShowOpensTheWindowOverTheStoreWithTheGivenShortcuts) {
    Wired w;
    w.wiring.show();
    QWidget* window = w.wiring.controller().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(w.prepared, QList<QWidget*>{window});
    ASSERT_TRUE(spinUntil([&] { return !w.wiring.store().isRefreshing(); }));
    RevenueView* view = w.wiring.controller().view();
    const QList<QWidget*> rows = view->figures()->findChildren<QWidget*>(QStringLiteral("row"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("status"))->text(), QStringLiteral("Excluded"));
    EXPECT_EQ(view->refreshButton()->text(), QStringLiteral("Refresh"));

    // A reload that finds other connections reads again while the window is open.
    w.connections.clear();
    w.wiring.connectionsChanged();
    ASSERT_TRUE(spinUntil([&] { return w.wiring.store().message() == RevenueStore::noConnectionsMessage(); }));
    EXPECT_EQ(view->figures()->findChild<QLabel*>(QStringLiteral("statusLine"))->text(),
              QStringLiteral("Connect a sales provider in Connect Sales to load your revenue."));
}

} // namespace
