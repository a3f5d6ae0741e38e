// The Revenue window's share section on a display of its own: the preview in
// the window, the Share menu driven by pointer and keyboard, the clipboard
// read back by another program, the picker at the button and the post sheet.
// Screenshots go to the artefact folder for a person to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBackingStore>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "revenuewindow/RevenueWindowController.h"
#include "settings/Settings.h"
#include "share/WinCardXShareView.h"
#include "support/OwnDisplay.h"
#include "wincards/WinCardBrandStorage.h"

#include "revenuewindow/RevenueShareFixtures.h"

using namespace revenuewindow_test;
using testing_support::clipboardAs;
using testing_support::settleLayout;
using testing_support::spinUntil;
using testing_support::wait;
using testing_support::xdotool;

namespace {

void shoot(const QRect& area, const QString& name) {
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(testing_support::artefactDir() + QLatin1Char('/') + name));
}

class RevenueShareWindowTest : public testing_support::OwnDisplayTest {
protected:
    // How long a step may take on a loaded machine; a step that works ends the wait at once.
    static constexpr int kBound = 20000;

    // Where to point at `w`: its centre once the window's layout has come to
    // rest. It must be wholly in view there, or a click lands on whatever is.
    static QPoint pointAt(const QWidget* w) {
        EXPECT_TRUE(settleLayout(w->window()));
        EXPECT_EQ(w->visibleRegion(), QRegion(w->rect())) << w->objectName().toStdString() << " is not wholly in view";
        return w->mapToGlobal(w->rect().center());
    }

    // Clicks the Share button and waits for its menu.
    QMenu* openMenu(RevenueShareSection& section) {
        const QPoint at = pointAt(section.shareButton());
        EXPECT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
        EXPECT_TRUE(xdotool({"click", "1"}));
        EXPECT_TRUE(spinUntil([&] { return section.shareMenu()->isVisible(); }, kBound));
        // Shown is not yet on screen: the screenshot and the keys want it there.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(section.shareMenu(), kBound));
        return section.shareMenu();
    }

    static void pick(QMenu* menu, const QString& title) {
        ASSERT_TRUE(testing_support::pickWithKeys(menu, title)) << title.toStdString();
    }

    // The Revenue window over the fixture figures, shown and done reading.
    std::unique_ptr<RevenueWindowController> showWindow(ShareHarness& h) {
        fillFixture(h.feed);
        Settings(h.defaults.get()).setShowWinAmounts(true);
        RevenueWindowController::Options options;
        options.readIsDue = [](auto, bool, double) { return false; };
        options.defaults = &h.defaults.get();
        options.clock = &h.clock;
        options.share = h.shareOptions();
        auto controller = std::make_unique<RevenueWindowController>(h.feed, h.directory.get(), std::move(options));
        EXPECT_TRUE(h.directory->select(h.acme));
        controller->show();
        h.feed.finish();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window(), kBound));
        EXPECT_TRUE(spinUntil([&] { return !h.feed.isRefreshing(); }, kBound));
        // The read's end rebuilds the figures; positions mean nothing until they are laid out.
        EXPECT_TRUE(spinUntil([&] { return testing_support::screenShows({controller->window()}); }, kBound));
        return controller;
    }
};

TEST_F(RevenueShareWindowTest, TheWindowShowsThePreviewAndItsMenuSharesTheCard) {
    if (parent) return;
    ShareHarness h(false);
    const auto controllerOwner = showWindow(h);
    RevenueWindowController& controller = *controllerOwner;
    QWidget* window = controller.window();
    RevenueShareSection& section = *controller.view()->shareSection();
    auto* scroll = controller.view()->findChild<QScrollArea*>(QStringLiteral("figuresScroll"));
    ASSERT_NE(scroll, nullptr);
    // Scrolled down to the end of the section, as a user would to reach the Share button.
    QScrollBar* bar = scroll->verticalScrollBar();
    scroll->ensureWidgetVisible(section.noticeLabel(), 0, 0);
    bar->setValue(bar->maximum());
    ASSERT_TRUE(settleLayout(window));
    EXPECT_EQ(bar->value(), bar->maximum());
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, kBound));

    ASSERT_TRUE(section.card());
    EXPECT_EQ(section.card()->amountText, QStringLiteral("USD 48200.75"));
    ASSERT_TRUE(section.preview()->isVisible());
    EXPECT_GT(section.preview()->height(), 150);
    EXPECT_EQ(section.preview()->height(), section.preview()->heightForWidth(section.preview()->width()));
    EXPECT_TRUE(section.currencyPicker()->isVisible());
    shoot(window->frameGeometry(), QStringLiteral("revenue-window-share.png"));

    // "Copy image": another program reads the PNG from the clipboard.
    QMenu* menu = openMenu(section);
    shoot(window->frameGeometry().united(menu->geometry()), QStringLiteral("revenue-window-share-menu.png"));
    pick(menu, QStringLiteral("Copy image"));
    ASSERT_TRUE(spinUntil([&] { return section.notice().has_value(); }, kBound));
    EXPECT_EQ(section.notice(), QStringLiteral("Image copied."));
    EXPECT_TRUE(section.noticeLabel()->isVisible());
    const QImage copied = QImage::fromData(clipboardAs(QStringLiteral("image/png")), "PNG");
    EXPECT_EQ(copied.size(), QSize(1200, 675));

    // "Share…": the picker opens at the Share button over one private file.
    pick(openMenu(section), QStringLiteral("Share…"));
    ASSERT_TRUE(spinUntil([&] { return h.picker->chosen.size() == 1; }, kBound));
    EXPECT_EQ(h.sent.counts, QStringList{"alltime/system"});
    const QRect button(section.shareButton()->mapToGlobal(QPoint(0, 0)), section.shareButton()->size());
    EXPECT_LE((h.picker->anchor.center() - button.center()).manhattanLength(), 2);
    ASSERT_EQ(section.sharer().sessions().size(), 1u);
    const QString file = section.sharer().sessions()[0]->file();
    EXPECT_TRUE(QFile::exists(file));
    h.picker->chosen[0](std::nullopt);
    EXPECT_FALSE(QFile::exists(file));

    // "Post to X…": the share view in a sheet of the window, nothing sent yet.
    pick(openMenu(section), QStringLiteral("Post to X…"));
    ASSERT_TRUE(spinUntil([&] { return section.sheet() && section.sheet()->isVisible(); }, kBound));
    QDialog* sheet = section.sheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, kBound));
    EXPECT_EQ(sheet->parentWidget(), window);
    ASSERT_NE(sheet->findChild<WinCardXShareView*>(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window, sheet}); }, kBound));
    shoot(window->frameGeometry().united(sheet->frameGeometry()), QStringLiteral("revenue-window-share-sheet.png"));
    EXPECT_TRUE(h.sent.linkPrepared.isEmpty());
    EXPECT_EQ(h.sent.uploadsForX, 0);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(spinUntil([&] { return section.sheet() == nullptr; }, kBound));
    EXPECT_FALSE(section.pendingPost());
    EXPECT_TRUE(h.sent.opened.isEmpty());
}

// With nothing on PATH to open a file, "Open image" from the window's share
// picker says so in the section's own notice line (no alert over the window)
// and the log says so.
TEST_F(RevenueShareWindowTest, AnImageTheDesktopRefusesIsToldInTheNoticeLine) {
    if (parent) return;
    const testing_support::TempDir empty;
    qputenv("PATH", QFile::encodeName(empty.path()));
    testing_support::LogCapture logs;
    ShareHarness h(false);
    h.desktopServices = true;
    const auto controllerOwner = showWindow(h);
    QWidget* window = controllerOwner->window();
    RevenueShareSection& section = *controllerOwner->view()->shareSection();
    section.share(RevenueShareAction::of(RevenueShareAction::Case::systemPicker));
    ASSERT_TRUE(spinUntil([&] { return h.picker->chosen.size() == 1; }, kBound));
    const auto desktop = CardShareServices::desktop();
    int openImage = -1;
    for (int i = 0; i < desktop.size(); ++i)
        if (desktop[i].title == QStringLiteral("Open image")) openImage = i;
    ASSERT_GE(openImage, 0);
    h.picker->chosen[0](openImage);
    ASSERT_TRUE(spinUntil([&] { return section.notice().has_value(); }, kBound));
    EXPECT_EQ(section.notice(), QStringLiteral("Couldn't open the image: nothing on this computer opens it."));
    EXPECT_TRUE(section.noticeLabel()->isVisible());
    EXPECT_EQ(window->findChild<QMessageBox*>(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr);
    EXPECT_EQ(logs.matching(QStringLiteral("win card share refused")),
              QStringList{QStringLiteral("win card share refused: Open image")});
    // Scrolled down to the notice, as a user would to see it.
    auto* scroll = controllerOwner->view()->findChild<QScrollArea*>(QStringLiteral("figuresScroll"));
    ASSERT_TRUE(settleLayout(window));
    scroll->ensureWidgetVisible(section.noticeLabel(), 0, 0);
    ASSERT_TRUE(settleLayout(window));
    EXPECT_EQ(section.noticeLabel()->visibleRegion(), QRegion(section.noticeLabel()->rect()));
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, kBound));
    shoot(window->frameGeometry(), QStringLiteral("revenue-window-open-image-refused.png"));
}

namespace {

// Every control Tab alone may reach: shown, enabled, taking the focus by Tab.
QWidgetList tabStops(const QWidget* root) {
    QWidgetList out;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) out << w;
    return out;
}

QString describe(const QWidget* w) {
    QString text = w->objectName();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text += QLatin1Char(' ') + b->text();
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + text;
}

} // namespace

// Someone who never touches the mouse: Tab goes round every control in
// reading order, the figures scroll to show the one focused, the Share menu
// opens with Space and closes with Escape, and the post sheet opens from it
// with the draft button focused and closes with Escape.
TEST_F(RevenueShareWindowTest, EveryControlAnswersTheKeyboard) {
    if (parent) return;
    ShareHarness h(false);
    const auto controller = showWindow(h);
    QWidget* window = controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, kBound));
    const RevenueView* view = controller->view();
    RevenueShareSection& section = *view->shareSection();
    QScrollArea* scroll = view->findChild<QScrollArea*>(QStringLiteral("figuresScroll"));
    const auto onScreen = [](const QWidget* w) { return !w->visibleRegion().isEmpty(); };

    QWidgetList walk;
    QStringList unseen;
    for (int i = 0; i < 60; ++i) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || walk.contains(focused)) break;
        walk << focused;
        ASSERT_TRUE(settleLayout(window));
        if (!onScreen(focused)) unseen << describe(focused);
        if (focused == section.shareButton()) shoot(window->frameGeometry(), QStringLiteral("revenue-keys-share.png"));
        ASSERT_TRUE(xdotool({"key", "Tab"}));
        wait(80);
    }
    EXPECT_TRUE(unseen.isEmpty()) << "focused out of view: " << unseen.join(QStringLiteral(", ")).toStdString();
    for (QWidget* stop : tabStops(window))
        EXPECT_TRUE(walk.contains(stop)) << "Tab never reaches " << describe(stop).toStdString();
    EXPECT_EQ(walk.size(), tabStops(window).size());
    // Reading order, leaving out the scrolled area itself (it holds the rest).
    QWidgetList controls = walk;
    controls.removeAll(scroll);
    const auto at = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    for (qsizetype i = 1; i < controls.size(); ++i) {
        const QRect before = at(controls[i - 1]), after = at(controls[i]);
        EXPECT_TRUE(before.bottom() < after.top() || (before.top() <= after.bottom() && before.left() < after.left()))
            << describe(controls[i - 1]).toStdString() << " before " << describe(controls[i]).toStdString();
    }
    // Shift+Tab walks back the same way.
    QWidgetList back;
    for (qsizetype i = 0; i < walk.size(); ++i) {
        ASSERT_TRUE(xdotool({"key", "shift+Tab"}));
        wait(80);
        back.prepend(QApplication::focusWidget());
    }
    EXPECT_EQ(back, walk);

    // The Share menu: Space opens it, Escape closes it with the focus back on the button.
    section.shareButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(xdotool({"key", "space"}));
    ASSERT_TRUE(spinUntil([&] { return section.shareMenu()->isVisible(); }, kBound));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(section.shareMenu(), kBound));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(spinUntil([&] { return !section.shareMenu()->isVisible(); }, kBound));
    EXPECT_TRUE(spinUntil([&] { return QApplication::focusWidget() == section.shareButton(); }, kBound));

    // The post sheet: its draft button holds the focus; Escape leaves it having sent nothing.
    ASSERT_TRUE(xdotool({"key", "space"}));
    ASSERT_TRUE(spinUntil([&] { return section.shareMenu()->isVisible(); }, kBound));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(section.shareMenu(), kBound));
    pick(section.shareMenu(), QStringLiteral("Post to X…"));
    ASSERT_TRUE(spinUntil([&] { return section.sheet() && section.sheet()->isActiveWindow(); }, kBound));
    const auto* sheetView = section.sheet()->findChild<WinCardXShareView*>();
    ASSERT_NE(sheetView, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), sheetView->openButton());
    ASSERT_TRUE(xdotool({"key", "Tab"}));
    EXPECT_TRUE(spinUntil([&] { return QApplication::focusWidget() == sheetView->cancelButton(); }, kBound));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(spinUntil([&] { return section.sheet() == nullptr; }, kBound));
    EXPECT_TRUE(h.sent.opened.isEmpty());
    EXPECT_EQ(h.sent.uploadsForX, 0);
}

// A closed window keeps its widgets but neither the card's picture nor its
// own pixels; a setting changed meanwhile draws nothing until it shows again,
// and then the card drawn is the one the setting now gives.
TEST_F(RevenueShareWindowTest, AClosedWindowLetsGoOfItsPicturesAndDrawsTheCurrentCardWhenShown) {
    if (parent) return;
    ShareHarness h(false);
    const auto controllerOwner = showWindow(h);
    RevenueWindowController& controller = *controllerOwner;
    QWidget* window = controller.window();
    RevenueShareSection& section = *controller.view()->shareSection();
    const QImage withAmount = section.preview()->image();
    ASSERT_EQ(withAmount.size(), QSize(1200, 675));
    EXPECT_EQ(window->backingStore()->size(), window->size());
    const int previewHeight = section.preview()->height();

    window->close();
    ASSERT_TRUE(spinUntil([&] { return window->backingStore()->size() == QSize(1, 1); }, kBound));
    EXPECT_TRUE(section.preview()->image().isNull());
    Settings(h.defaults.get()).setShowWinAmounts(false);
    ASSERT_TRUE(section.card());
    EXPECT_FALSE(section.card()->amountText.has_value());
    EXPECT_TRUE(section.preview()->image().isNull()) << "a hidden window drew a card";

    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kBound));
    ASSERT_TRUE(spinUntil([&] { return window->backingStore()->size() == window->size(); }, kBound));
    EXPECT_EQ(controller.window(), window);
    const QImage shown = section.preview()->image();
    ASSERT_EQ(shown.size(), QSize(1200, 675));
    EXPECT_NE(shown, withAmount);
    EXPECT_EQ(shown, WinCardBrandStorage::previewImage(*section.card(), section.brand()));
    ASSERT_TRUE(settleLayout(window));
    EXPECT_EQ(section.preview()->height(), previewHeight);
    window->close();
}

// A wheel turn over a picker the user did not pick scrolls the window and
// leaves the choice alone; with the keyboard focus, the picker takes the wheel.
TEST_F(RevenueShareWindowTest, AWheelTurnOverAPickerScrollsTheWindow) {
    if (parent) return;
    ShareHarness h(false);
    const auto controller = showWindow(h);
    RevenueShareSection& section = *controller->view()->shareSection();
    auto* scroll = controller->view()->findChild<QScrollArea*>(QStringLiteral("figuresScroll"));
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the figures must scroll for this test";
    for (QComboBox* picker : {section.metricPicker(), section.currencyPicker()}) {
        SCOPED_TRACE(picker->objectName().toStdString());
        scroll->ensureWidgetVisible(picker, 0, 60);
        ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({controller->window()}); }, kBound));
        const QPoint at = pointAt(picker);
        const int before = bar->value();
        const int index = picker->currentIndex();
        const RevenueShareMetric metric = section.shareMetric();
        const QString currency = section.currency();
        // Down while there is room below, else up.
        const QString button = before < bar->maximum() ? QStringLiteral("5") : QStringLiteral("4");
        ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
        ASSERT_TRUE(xdotool({"click", button}));
        EXPECT_TRUE(spinUntil([&] { return bar->value() != before; }, kBound));
        wait(200);
        EXPECT_EQ(picker->currentIndex(), index);
        EXPECT_EQ(section.shareMetric(), metric);
        EXPECT_EQ(section.currency(), currency);
    }
    shoot(controller->window()->frameGeometry(), QStringLiteral("revenue-window-wheel.png"));

    QComboBox* metric = section.metricPicker();
    scroll->ensureWidgetVisible(metric, 0, 60);
    controller->window()->activateWindow();
    metric->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinUntil([&] { return metric->hasFocus(); }, kBound));
    const int index = metric->currentIndex();
    const QPoint at = pointAt(metric);
    ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
    ASSERT_TRUE(xdotool({"click", index + 1 < metric->count() ? "5" : "4"}));
    EXPECT_TRUE(spinUntil([&] { return metric->currentIndex() != index; }, kBound));
    EXPECT_EQ(section.shareMetric().rawValue(), metric->currentData().toString());
}

} // namespace
