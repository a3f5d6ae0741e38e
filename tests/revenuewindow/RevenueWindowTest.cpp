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
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "app/MainMenu.h"
#include "businessdirectory/BusinessDirectory.h"
#include "platform/ScreenGeometry.h"
#include "platform/StatusItemView.h"
#include "revenue/RevenueStore.h"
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

// The own display shrunk to `width` x `height` with a `panel`-point panel
// along its top, as the X server's work area tells it; true once Qt's screen
// reports both.
bool smallScreen(int width, int height, int panel) {
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) return false;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!testing_support::setScreenSize(width, height)) return false;
    const QRect area(0, panel, width, height - panel);
    QProcess::execute(QStringLiteral("xprop"), {"-root", "-format", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                                                QStringLiteral("%1,%2,%3,%4")
                                                    .arg(area.x())
                                                    .arg(area.y())
                                                    .arg(area.width())
                                                    .arg(area.height())});
    return spinUntil([&] {
        return screen->geometry() == QRect(0, 0, width, height) && screen->availableGeometry() == area;
    }, 5000);
}

bool smallScreenWithPanel() { return smallScreen(1280, 720, 32); }

// The Revenue window over the fixture, one business selected, its figures read.
class RevenueWindowOnScreen {
public:
    explicit RevenueWindowOnScreen(BusinessDirectory& directory) {
        RevenueWindowController::Options options;
        options.readIsDue = [](auto, bool, double) { return false; };
        options.defaults = &defaults.get();
        controller = std::make_unique<RevenueWindowController>(feed, &directory, std::move(options));
        fillFixture(feed);
    }
    // Shown (again) with the pointer in the middle of the screen; false when it never settled.
    bool show() {
        const QPoint middle = QGuiApplication::primaryScreen()->geometry().center();
        testing_support::xdotool({"mousemove", QString::number(middle.x()), QString::number(middle.y())});
        controller->show();
        feed.finish();
        return QTest::qWaitForWindowExposed(controller->window()) &&
               spinUntil([&] { return !feed.isRefreshing(); }) && testing_support::settleLayout(controller->window());
    }
    QWidget* window() const { return controller->window(); }

    testing_support::TempDefaults defaults;
    FakeFeed feed;
    std::unique_ptr<RevenueWindowController> controller;
};

// Whether the window's frame lies in its screen's available area, with room
// above and below for the title bar a window manager adds.
testing::AssertionResult fitsItsScreen(const QWidget* window) {
    const QRect area = window->screen()->availableGeometry();
    if (area.contains(window->frameGeometry()) && window->height() <= area.height() - 80)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << testing::PrintToString(window->frameGeometry()) << " in "
                                       << testing::PrintToString(area);
}

// Opened on a 1280 x 720 screen with a panel, the window keeps its width and
// takes the height the screen has room for; opened on a large screen it keeps
// its 640 x 700, and reopened after the screen shrank it fits again.
TEST_F(RevenueWindowTest, TheWindowFitsTheRoomBesideAPanelWhenOpenedOrReopened) {
    if (parent) return;
    auto directory = fixtureDirectory();
    RevenueWindowOnScreen large(*directory);
    ASSERT_TRUE(large.show());
    EXPECT_EQ(large.window()->size(), QSize(640, 700));
    large.window()->close();

    ASSERT_TRUE(smallScreenWithPanel()) << "needs xrandr and xprop";
    ASSERT_TRUE(large.show());
    EXPECT_TRUE(fitsItsScreen(large.window()));
    EXPECT_EQ(large.window()->width(), 640);
    large.window()->close();

    RevenueWindowOnScreen small(*directory);
    ASSERT_TRUE(small.show());
    EXPECT_TRUE(fitsItsScreen(small.window()));
    EXPECT_EQ(small.window()->width(), 640);
    EXPECT_EQ(small.window()->height(), 688 - 80);
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({small.window()}); }, 10000));
    QGuiApplication::primaryScreen()->grabWindow(0).save(testing_support::artefactDir() +
                                                         QStringLiteral("/revenue-window-screen-1280x720.png"));
}

// How far a label's text reaches below its own height when laid out at its width.
int cutOff(const QLabel* label) {
    return std::max(0, label->heightForWidth(label->width()) - label->height());
}

// A business name longer than the caption's two lines and figures longer than
// their tiles, on a 1280 x 720 screen: the caption's lines show whole, its end
// giving way to "…"; each figure stands whole on one line, and the tiles of
// a row are one height.
TEST_F(RevenueWindowTest, ALongBusinessNameAndLongFiguresStayWholeAndLevel) {
    if (parent) return;
    ASSERT_TRUE(smallScreenWithPanel()) << "needs xrandr and xprop";
    auto directory = BusinessDirectory::ephemeral();
    directory->refreshInventory({{BusinessSource::stripe(kStripeA), QStringLiteral("Acme")}}, false);
    const QString name = QStringLiteral("Northwind Handcrafted Ceramics, Candles and Garden Supplies Trading "
                                        "Company of the Pacific Coast and the Islands Beyond");
    const auto id = directory->create(name, BusinessSource::stripe(kStripeA));
    ASSERT_TRUE(id);
    ASSERT_TRUE(directory->select(id));
    RevenueWindowOnScreen shown(*directory);
    RevenuePeriodTotals totals;
    totals.today = CurrencyAmounts{{QStringLiteral("USD"), amount("9.99")}};
    totals.week = CurrencyAmounts{{QStringLiteral("USD"), amount("169.61")}};
    totals.month = CurrencyAmounts{{QStringLiteral("USD"), amount("1169.61")}};
    totals.allTime = CurrencyAmounts{{QStringLiteral("USD"), amount("1234567.89")}};
    shown.feed.history.sources[0].totals = totals;
    ASSERT_TRUE(shown.show());

    RevenueView* view = shown.controller->view();
    QLabel* caption = view->scopeCaption();
    EXPECT_EQ(cutOff(caption), 0) << caption->text().toStdString();
    EXPECT_TRUE(caption->text().startsWith(QStringLiteral("Northwind"))) << caption->text().toStdString();
    EXPECT_EQ(caption->toolTip(), name + QStringLiteral(" \u00b7 1 assigned connection"));

    QWidget* figures = view->figures();
    for (const char* tile : {"tile_today", "tile_week", "tile_month", "tile_allTime", "tile_mrr", "tile_arr"}) {
        SCOPED_TRACE(tile);
        QWidget* box = figures->findChild<QWidget*>(tile);
        ASSERT_NE(box, nullptr);
        for (const QLabel* figure : box->findChild<QWidget*>(QStringLiteral("amounts"))->findChildren<QLabel*>()) {
            SCOPED_TRACE(figure->text().toStdString());
            EXPECT_FALSE(figure->text().contains(QChar(0x2026)));
            EXPECT_LE(figure->fontMetrics().horizontalAdvance(figure->text()), figure->contentsRect().width());
            EXPECT_LT(figure->height(), 2 * figure->fontMetrics().lineSpacing());
        }
    }
    const auto height = [&](const char* tile) { return figures->findChild<QWidget*>(tile)->height(); };
    for (const char* tile : {"tile_today", "tile_week", "tile_month"})
        EXPECT_EQ(height(tile), height("tile_allTime")) << tile;
    EXPECT_EQ(height("tile_mrr"), height("tile_arr"));
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({shown.window()}); }, 10000));
    shoot(shown.window(), QStringLiteral("revenue-window-long-name.png"));
}

// One connection whose reads failed, on a 1280 x 600 screen: every tile reads
// "—", and why (the connection's name and the refresh's own sentences) shows
// whole in the figures' viewport as the window opens, above the tiles.
TEST_F(RevenueWindowTest, AFailedReadKeepsItsReasonInViewAboveTheDashes) {
    if (parent) return;
    ASSERT_TRUE(smallScreen(1280, 600, 0)) << "needs xrandr and xprop";
    auto directory = fixtureDirectory();
    RevenueWindowOnScreen shown(*directory);
    const QString history = QStringLiteral("Could not reach the provider. Saved totals were kept; try refreshing later.");
    const QString recurring = QStringLiteral("Could not load recurring revenue. Saved snapshot kept; refresh later.");
    RevenueSourceSnapshot failed = source(QStringLiteral("stripe:") + kStripeA, QStringLiteral("Acme"),
                                          RevenueCoverage::unavailable);
    failed.message = history;
    shown.feed.history.sources = {failed};
    RecurringSourceSnapshot failedMRR = recurringSource(failed.id, RevenueCoverage::unavailable, std::nullopt);
    failedMRR.message = recurring;
    shown.feed.recurringSnapshot.sources = {failedMRR};
    shown.feed.statusMessage = RevenueStore::incompleteMessage();
    ASSERT_TRUE(shown.show());
    EXPECT_TRUE(fitsItsScreen(shown.window()));

    RevenueView* view = shown.controller->view();
    QWidget* figures = view->figures();
    for (const char* tile : {"tile_today", "tile_week", "tile_month", "tile_allTime", "tile_mrr", "tile_arr"}) {
        QWidget* box = figures->findChild<QWidget*>(tile);
        ASSERT_NE(box, nullptr) << tile;
        EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("amounts"))->text(), RevenueFigures::unknownAmount) << tile;
    }
    auto* scroll = view->findChild<QScrollArea*>(QStringLiteral("figuresScroll"));
    ASSERT_NE(scroll, nullptr);
    const QRect viewport(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
    const auto inView = [&](const QString& sentence) {
        for (const QLabel* l : figures->findChildren<QLabel*>())
            if (l->isVisible() && l->text().contains(sentence) &&
                viewport.contains(QRect(l->mapToGlobal(QPoint(0, 0)), l->size())))
                return true;
        return false;
    };
    EXPECT_TRUE(inView(QStringLiteral("Acme: ") + history)) << "viewport " << testing::PrintToString(viewport);
    EXPECT_TRUE(inView(QStringLiteral("Acme: ") + recurring));
    // The tiles the reasons explain start in view too.
    const QWidget* today = figures->findChild<QWidget*>("tile_today");
    EXPECT_TRUE(viewport.contains(today->mapToGlobal(QPoint(0, 0)))) << testing::PrintToString(viewport);
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({shown.window()}); }, 10000));
    shoot(shown.window(), QStringLiteral("revenue-window-failed-read-1280x600.png"));
}

} // namespace
