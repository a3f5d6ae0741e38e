// The tray item in a real XEmbed tray: trayer, started here on the test's own
// Xvfb display. Screenshots of the icon and of the open status menu are left in
// the artefact folder for a person to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include "platform/LoginItem.h"
#include "base/Paths.h"
#include "settings/Settings.h"
#include "tray/StatusItem.h"
#include "tray/StatusMenu.h"
#include "ledger/SaleBook.h"
#include "platform/ScreenGeometry.h"
#include "platform/TrayStatusItemView.h"
#include "stage/OutfitMenu.h"
#include "sounds/SoundMenu.h"
#include "stage/WardrobeStore.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"

using testing_support::TempDefaults;

namespace {

QString artefact(const QString& name) { return testing_support::artefactDir() + QLatin1Char('/') + name; }

// An enlarged copy, nearest neighbour, so single pixels can be checked by eye.
void saveEnlarged(const QImage& img, const QString& name, int factor) {
    img.scaled(img.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(artefact(name));
}

class Trayer {
public:
    bool start() {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (exe.isEmpty()) return false;
        process_.start(exe, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                             QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--tint"),
                             QStringLiteral("0x404040"), QStringLiteral("--transparent"), QStringLiteral("true"),
                             QStringLiteral("--alpha"), QStringLiteral("0")});
        return process_.waitForStarted(5000) &&
               testing_support::spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
    }
    ~Trayer() {
        process_.terminate();
        process_.waitForFinished(3000);
    }

private:
    QProcess process_;
};

TEST(Tray, IconAndStatusMenuInARealTray) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X display";
    Trayer trayer;
    ASSERT_TRUE(trayer.start()) << "trayer did not provide a tray";

    TempDefaults defaults;
    Settings settings(*defaults);
    defaults->setString(QStringLiteral("menuBarMetric"), QStringLiteral("today"));
    MonkeyEvent::NowOptions o;
    o.amount = 49;
    o.currency = QStringLiteral("USD");
    o.externalID = QStringLiteral("tray-sale");
    SaleBook::record(MonkeyEvent::now(QStringLiteral("sale"), QStringLiteral("New sale!"), o), *defaults);

    TrayStatusItemView view;
    StatusItem item(&view, settings, ScreenGeometry::system());
    item.setLedgerSource([&] { return SaleBook::state(*defaults); });
    WardrobeStore wardrobe(*defaults);
    SoundMenu sounds(AlertSounds(settings.defaults()));
    OutfitMenu outfits(&wardrobe);
    StatusMenuActions actions;
    actions.menuFigures = [] {
        return QList<MenuFigure>{{MenuBarMetric::mrr, {{"USD", Decimal(1250)}}, std::nullopt}};
    };
    StatusMenu menu(settings, &sounds, &outfits, actions);
    item.build();
    view.setMenu(menu.menu());
    view.show();

    ASSERT_TRUE(testing_support::spinUntil([&] { return view.frame().has_value(); }, 10000)) << "never docked";
    // A square tray icon draws no text: the tooltip carries today's total.
    item.refreshMenuTotal();
    EXPECT_EQ(view.toolTip(), QStringLiteral("Today's sales: $49.00"));
    EXPECT_EQ(view.title(), QStringLiteral("$49.00"));
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect icon;
    QImage shot;
    // The docked icon holds the head: skin and fur, not just the tray's tint.
    const auto iconColours = [&] {
        // The tray may still move and size the icon after it docked.
        icon = view.frame()->toRect();
        shot = screen->grabWindow(0).toImage();
        const QImage docked = shot.copy(icon);
        QSet<QRgb> colours;
        for (int y = 0; y < docked.height(); ++y)
            for (int x = 0; x < docked.width(); ++x) colours.insert(docked.pixel(x, y));
        return colours.size();
    };
    // The tray paints the icon some time after it docked.
    testing_support::spinUntil([&] { return iconColours() >= 4; }, 10000); // what is missing, the check below says
    EXPECT_GE(iconColours(), 4) << "the icon area looks empty";
    shot.save(artefact(QStringLiteral("tray-screen.png")));
    const QRect around = icon.adjusted(-40, -4, 8, 8).intersected(shot.rect());
    saveEnlarged(shot.copy(around), QStringLiteral("tray-icon.png"), 8);

    // The icon as drawn for a square tray and for one that gives a wide area.
    saveEnlarged(view.render(QSize(22, 22)), QStringLiteral("tray-icon-22.png"), 8);
    saveEnlarged(view.render(QSize(120, 24)), QStringLiteral("tray-icon-wide.png"), 4);

    // The open status menu with its check marks: test events on, open at login
    // on, size Medium.
    LoginItem::set(true);
    QMenu* m = menu.menu();
    m->popup(QPoint(icon.left() - 200, icon.bottom() + 2));
    ASSERT_TRUE(testing_support::spinUntil([&] { return m->isVisible(); }));
    EXPECT_EQ(menu.revenueRows().first()->text(), QStringLiteral("MRR: $1,250.00"));
    EXPECT_TRUE(menu.toggleItems()[0]->isChecked());
    EXPECT_TRUE(menu.toggleItems()[1]->isChecked());
    // Open "Monkey size" as the keyboard would, to show its check mark too.
    auto* sizes = qobject_cast<QMenu*>(menu.sizeItems().first()->parent());
    m->setActiveAction(sizes->menuAction());
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(m, &right);
    ASSERT_TRUE(testing_support::spinUntil([&] { return sizes->isVisible(); }));
    // The picture is for a person to look at; a window of a test running beside
    // this one on the same display may cover the menus, so it is taken either way.
    testing_support::spinUntil([&] { return testing_support::screenShows({m, sizes}); }, 10000);
    EXPECT_EQ(menu.sizeItems()[1]->isChecked(), true);
    const QImage open = screen->grabWindow(0).toImage();
    open.copy(m->geometry().united(sizes->geometry()).adjusted(-4, -4, 4, 4).united(around).intersected(open.rect()))
        .save(artefact(QStringLiteral("tray-menu.png")));
    m->hide();
    LoginItem::set(false);
}

} // namespace
