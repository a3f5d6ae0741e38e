// The Revenue window on a display of its own, over a fixture store with two
// currencies, one saved source and one excluded source. Screenshots go to the
// artefact folder for a person to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/MainMenu.h"
#include "businessdirectory/BusinessDirectory.h"
#include "platform/ScreenGeometry.h"
#include "platform/StatusItemView.h"
#include "revenuewindow/RevenueView.h"
#include "revenuewindow/RevenueWindowController.h"
#include "settings/Settings.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"
#include "tray/MenuRevenue.h"
#include "tray/StatusItem.h"
#include "tray/StatusMenu.h"

#include "revenuewindow/RevenueWindowFixtures.h"

using namespace revenuewindow_test;
using testing_support::spinUntil;

namespace {

// The tray as the status item sees it: only the tooltip and title matter here.
class TrayRecorder : public StatusItemView {
public:
    void setImage(const QImage&, double) override {}
    QString title() const override { return title_; }
    void setTitle(const QString& t) override { title_ = t; }
    ImagePosition imagePosition() const override { return ImagePosition::imageLeading; }
    void setImagePosition(ImagePosition) override {}
    QString toolTip() const override { return tip_; }
    void setToolTip(const QString& t) override { tip_ = t; }
    void setMenu(QMenu*) override {}
    std::optional<QRectF> frame() const override { return std::nullopt; }
    double titleWidth(const QString& t) const override { return 7.0 * t.size(); }
    bool showsTitle(const QString&) const override { return true; }

private:
    QString title_;
    QString tip_;
};

QAction* actionTitled(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->text() == title) return a;
    return nullptr;
}

void shoot(QWidget* window, const QString& name) {
    QScreen* screen = window->screen();
    const QRect frame = window->frameGeometry();
    const QImage shot =
        screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(testing_support::artefactDir() + QLatin1Char('/') + name));
}

class RevenueWindowTest : public testing_support::OwnDisplayTest {};

TEST_F(RevenueWindowTest, TheMenuOpensTheWindowWhosePickersMoveTheTray) {
    if (parent) return;
    testing_support::TempDefaults defaults;
    Settings settings(defaults.get());
    FakeFeed feed;
    fillFixture(feed);
    std::optional<QUuid> acme;
    auto directory = fixtureDirectory(&acme);

    RevenueWindowController* controllerPtr = nullptr;
    MainMenu mainMenu(nullptr, [&] { controllerPtr->show(); });
    RevenueWindowController::Options options;
    options.readIsDue = MenuRevenue::readIsDue;
    options.defaults = &defaults.get();
    options.prepareWindow = [&](QWidget* w) { mainMenu.install(w); };
    RevenueWindowController controller(feed, directory.get(), std::move(options));
    controllerPtr = &controller;

    // The tray, wired as the application wires it.
    TrayRecorder tray;
    StatusItem item(&tray, settings, ScreenGeometry::system());
    item.setFiguresSource([&] {
        const RevenueFigures::Scope scope = controller.menuScope();
        return MenuRevenue::figures(scope.history, scope.recurring);
    });
    QObject::connect(&defaults.get(), &Defaults::changed, &item, [&] { item.refreshMenuTotal(); });
    QObject::connect(directory.get(), &BusinessDirectory::changed, &item, [&] { item.refreshMenuTotal(); });
    StatusMenuActions actions;
    actions.openRevenue = [&] { controller.show(); };
    StatusMenu menu(settings, nullptr, nullptr, actions);
    item.build();

    // "Revenue…" opens the window, centred on the pointer's screen, at the front.
    testing_support::xdotool({"mousemove", "300", "200"});
    QAction* open = actionTitled(menu.menu(), QStringLiteral("Revenue…"));
    ASSERT_NE(open, nullptr);
    open->trigger();
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Bonk Bell Revenue"));
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE((window->geometry().center() - screen.center()).manhattanLength(), 4);
    EXPECT_EQ(window->actions().size(), 10) << "the main menu's shortcuts";
    EXPECT_EQ(feed.refreshes, 1);
    feed.finish();
    ASSERT_TRUE(spinUntil([&] { return !feed.isRefreshing(); }));

    RevenueView* view = controller.view();
    QWidget* figures = view->figures();
    for (const char* tile : {"tile_today", "tile_week", "tile_month", "tile_allTime", "tile_mrr", "tile_arr"})
        EXPECT_NE(figures->findChild<QWidget*>(tile), nullptr) << tile;
    EXPECT_EQ(figures->findChildren<QWidget*>("row").size(), 3);
    EXPECT_NE(figures->findChild<QWidget*>("subscriptionNotes"), nullptr);
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, 10000));
    shoot(window, QStringLiteral("revenue-window.png"));
    // The rows further down: the saved source and the excluded one.
    QScrollBar* scroll = view->findChild<QScrollArea*>(QStringLiteral("figuresScroll"))->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, 10000));
    shoot(window, QStringLiteral("revenue-window-rows.png"));
    scroll->setValue(0);

    // The Business picker scopes the window, and the tray with it.
    QComboBox* businessPicker = view->businessPicker();
    businessPicker->setFocus();
    QTest::keyClick(businessPicker, Qt::Key_Down);
    EXPECT_EQ(directory->selectedBusinessID(), acme);
    EXPECT_EQ(view->scopeCaption()->text(), QStringLiteral("Acme · 1 assigned connection"));
    EXPECT_EQ(figures->findChildren<QWidget*>("row").size(), 1);

    // "Beside the monkey" writes the figure setting; the tray shows Acme's MRR.
    EXPECT_TRUE(tray.title().isEmpty());
    QComboBox* metricPicker = view->metricPicker();
    metricPicker->setFocus();
    for (int i = 0; i < 3; ++i) QTest::keyClick(metricPicker, Qt::Key_Down);
    EXPECT_EQ(settings.menuBarMetric(), MenuBarMetric::mrr);
    ASSERT_TRUE(spinUntil([&] { return tray.toolTip().contains(QStringLiteral("$300.00")); })) << tray.toolTip().toStdString();
    EXPECT_EQ(tray.title(), QStringLiteral("Mixed"));
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, 10000));
    shoot(window, QStringLiteral("revenue-window-acme.png"));

    businessPicker->setFocus();
    QTest::keyClick(businessPicker, Qt::Key_Up);
    ASSERT_TRUE(spinUntil([&] { return tray.toolTip().contains(QStringLiteral("$380.00")); })) << tray.toolTip().toStdString();

    // Refresh shows Cancel while the store reads; Cancel stops the read.
    QPushButton* refresh = view->refreshButton();
    EXPECT_EQ(refresh->text(), QStringLiteral("Refresh"));
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_TRUE(feed.running());
    EXPECT_EQ(refresh->text(), QStringLiteral("Cancel"));
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, 10000));
    shoot(window, QStringLiteral("revenue-window-refreshing.png"));
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_FALSE(feed.running());
    EXPECT_TRUE(spinUntil([&] { return feed.endedCancelled == 1; }));
    EXPECT_EQ(refresh->text(), QStringLiteral("Refresh"));

    // Ctrl+W closes it (one of the main menu's shortcuts); the window is kept.
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }));
    open->trigger();
    EXPECT_EQ(controller.window(), window);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
}

} // namespace
