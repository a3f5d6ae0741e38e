/*
 * Exercises StatusMenu with every action wired to a lambda that logs a word into calls or keeps
 * the dropped test event, so each test can check what a menu choice asked of the rest of the app.
 * open() emits aboutToShow, at which point the menu rebuilds its revenue rows and retitles and
 * rechecks items from the settings. Items are found through StatusMenu accessors or by their
 * titles, with separators read as a dash. Some tests touch the login entry file and the log, and
 * one needs a display of its own to show the privacy alert.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>

#include "base/ShownText.h"
#include "platform/Dialogs.h"
#include "platform/LoginItem.h"
#include "base/Paths.h"
#include "settings/Settings.h"
#include "tray/StatusMenu.h"
#include "ledger/SaleBook.h"
#include "stage/OutfitMenu.h"
#include "sounds/SoundMenu.h"
#include "stage/WardrobeStore.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"

using testing_support::TempDefaults;

namespace {

// Flattens a menu's action texts in order, writing — for separators so the layout reads as one
// list.
QStringList titles(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("—") : a->text());
    return out;
}

struct Fixture {
    TempDefaults defaults;
    Settings settings{*defaults};
    SoundMenu sounds{AlertSounds(settings.defaults())};
    WardrobeStore wardrobe{*defaults};
    FixedClock clock{Instant::fromUnix(1772384700)};
    OutfitMenu outfits{&wardrobe, clock};
    QList<MenuFigure> figures;
    QStringList calls;
    QList<MonkeyEvent> dropped;
    bool busy = false;
    // Declared last because members are built in order: actions() runs here, and its lambdas
    // capture this and touch the fields above only when called later.
    StatusMenu menu{settings, &sounds, &outfits, actions(), clock};

    StatusMenuActions actions() {
        StatusMenuActions a;
        a.openSettings = [this] { calls << QStringLiteral("settings"); };
        a.openRevenue = [this] { calls << QStringLiteral("revenue"); };
        // Flips alwaysVisible so the next opening retitles the item, and logs the flag and the
        // reason.
        a.setMonkeyHidden = [this](bool hidden, const QString& reason) {
            settings.setAlwaysVisible(!hidden);
            calls << QStringLiteral("hidden %1 by %2").arg(hidden).arg(reason);
        };
        // A test sets busy to hold off a size change.
        a.stageBusy = [this] { return busy; };
        a.layoutStage = [this] { calls << QStringLiteral("layout"); };
        a.applyOutfit = [this] { calls << QStringLiteral("outfit"); };
        a.menuFigures = [this] { return figures; };
        a.menuWillOpen = [this] { calls << QStringLiteral("card closed"); };
        a.dropTestNote = [this](const MonkeyEvent& e) { dropped << e; };
        a.quit = [this] { calls << QStringLiteral("quit"); };
        return a;
    }
    // Emits aboutToShow as opening would, without showing the menu.
    void open() { Q_EMIT menu.menu()->aboutToShow(); }
};

// Checks the full item order after one opening, the two submenus reached through their first
// item's parent, and that opening closes the card before applying the outfit.
TEST(StatusMenu, ItemsStandInTheirOrder) {
    Fixture f;
    f.open();
    EXPECT_EQ(titles(f.menu.menu()),
              (QStringList{"Connect Sales…", "Revenue…", "—", "Hide Monkey", "—", "Sound", "Outfit",
                           "Show test events", "Open at login", "Monkey size", "—", "Test", "—", "Privacy Policy",
                           "Quit Bonk Bell"}));
    auto submenu = [](QAction* item) { return qobject_cast<QMenu*>(item->parent()); };
    EXPECT_EQ(titles(submenu(f.menu.sizeItems().first())), (QStringList{"Small", "Medium", "Large"}));
    EXPECT_EQ(titles(submenu(f.menu.testItem(StatusMenu::TestNote::sale))),
              (QStringList{"New sale", "New signup", "Renewal"}));
    EXPECT_EQ(f.calls, (QStringList{"card closed", "outfit"})) << "the card closes first, the outfit is applied";
}

// Revenue rows and their separator are rebuilt at each opening: two figures give two rows above
// Connect Sales, and no figures remove both the rows and the separator, leaving 15 items.
TEST(StatusMenu, RevenueRowsAreReplacedAtEachOpening) {
    Fixture f;
    f.figures = {{MenuBarMetric::allTime, {{"USD", Decimal(1200)}}, std::nullopt},
                 {MenuBarMetric::mrr, {{"USD", Decimal(50)}}, std::nullopt}};
    f.open();
    EXPECT_EQ(titles(f.menu.menu()).mid(0, 4),
              (QStringList{"All time: $1,200.00", "MRR: $50.00", "—", "Connect Sales…"}));
    // Triggering a row opens the Revenue window.
    f.menu.revenueRows().first()->trigger();
    EXPECT_TRUE(f.calls.contains(QStringLiteral("revenue")));

    f.figures = {};
    f.open();
    EXPECT_EQ(titles(f.menu.menu()).first(), QStringLiteral("Connect Sales…")) << "no rows and no separator";
    EXPECT_EQ(titles(f.menu.menu()).size(), 15);
}

// A row built from a 900,000-character code is cut to ShownText::maxCharacters in total, keeping
// the label and the start of the code.
TEST(StatusMenu, ALongCurrencyCodeIsCutInItsRow) {
    Fixture f;
    const QString code = QString(900'000, QLatin1Char('X'));
    f.figures = {{MenuBarMetric::allTime, {{code, Decimal(1200)}}, std::nullopt}};
    f.open();
    const QString row = titles(f.menu.menu()).first();
    EXPECT_TRUE(row.startsWith(QStringLiteral("All time: XXX"))) << row.left(40).toStdString();
    EXPECT_EQ(row.size(), ShownText::maxCharacters);
}

// Each opening reads the settings again: the hide or show label, the size checks (scale 4.0 is
// Medium, 4.5 matches none) and the toggles for test events and login.
TEST(StatusMenu, OpeningRetitlesAndChecksFromTheSettings) {
    Fixture f;
    auto checked = [](const QList<QAction*>& items) {
        QList<bool> out;
        for (auto* a : items) out << a->isChecked();
        return out;
    };
    f.open();
    EXPECT_EQ(f.menu.hideItem()->text(), QStringLiteral("Hide Monkey"));
    EXPECT_EQ(checked(f.menu.sizeItems()), (QList<bool>{false, true, false})) << "4.0 is Medium";
    // The login mark follows LoginItem::isOn, which depends on the machine, so it is read here
    // rather than fixed.
    EXPECT_EQ(checked(f.menu.toggleItems()), (QList<bool>{true, LoginItem::isOn()}));

    // Hiding passes true with the reason "menu"; the fixture then clears alwaysVisible, so the
    // next opening offers Show Monkey.
    f.menu.hideItem()->trigger();
    EXPECT_EQ(f.calls.last(), QStringLiteral("hidden 1 by menu"));
    f.open();
    EXPECT_EQ(f.menu.hideItem()->text(), QStringLiteral("Show Monkey"));

    // The first toggle is Show test events, and triggering it turns that setting off.
    f.menu.toggleItems()[0]->trigger();
    EXPECT_FALSE(f.settings.showTests());
    f.settings.setScale(4.5);
    f.open();
    EXPECT_EQ(checked(f.menu.sizeItems()), (QList<bool>{false, false, false})) << "no size matches 4.5";
    EXPECT_EQ(checked(f.menu.toggleItems())[0], false);
}

// While the stage is busy, a size choice leaves the scale at 4.0 and asks for no layout; once
// free, Small sets 3.0 and lays the stage out.
TEST(StatusMenu, ChoosingASizeWaitsForTheSlapToEnd) {
    Fixture f;
    f.busy = true;
    f.menu.sizeItems()[2]->trigger();
    EXPECT_EQ(f.settings.scale(), 4.0);
    EXPECT_FALSE(f.calls.contains(QStringLiteral("layout")));
    f.busy = false;
    f.menu.sizeItems()[0]->trigger();
    EXPECT_EQ(f.settings.scale(), 3.0);
    EXPECT_TRUE(f.calls.contains(QStringLiteral("layout")));
    // A null action, or one carrying no size or toggle, changes nothing.
    f.menu.setSize(nullptr);
    QAction stray;
    f.menu.setSize(&stray); // no number: nothing
    f.menu.toggle(&stray);
    EXPECT_EQ(f.settings.scale(), 3.0);
}

// The login check is read from the launch agent file at each opening, and triggering the item
// writes or removes that file.
TEST(StatusMenu, OpenAtLoginFollowsTheEntryFile) {
    Fixture f;
    const QString file = Paths::launchAgent();
    QFile::remove(file);
    f.open();
    EXPECT_FALSE(f.menu.toggleItems()[1]->isChecked());
    f.menu.toggleItems()[1]->trigger();
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(QFile(file).open(QIODevice::ReadOnly));
    f.open();
    EXPECT_TRUE(f.menu.toggleItems()[1]->isChecked());
    // Removed behind the application's back: the mark follows the file.
    QFile::remove(file);
    f.open();
    EXPECT_FALSE(f.menu.toggleItems()[1]->isChecked());
    // From unchecked, the first trigger writes the file and the second removes it.
    f.menu.toggleItems()[1]->trigger();
    f.menu.toggleItems()[1]->trigger();
    EXPECT_FALSE(QFileInfo::exists(file));
}

// Each test note reaches dropTestNote as a demonstration event with no amount or currency and test
// set to false; recording all three leaves the ledger state unchanged.
TEST(StatusMenu, TestNotesAreDemonstrationsThatTheLedgerIgnores) {
    Fixture f;
    for (auto note : {StatusMenu::TestNote::sale, StatusMenu::TestNote::onboarding, StatusMenu::TestNote::renewal})
        f.menu.testItem(note)->trigger();
    ASSERT_EQ(f.dropped.size(), 3);
    const QStringList want[] = {
        {"sale", "New sale!", "Test Monkey (Banana Co.)", "$49.00 · test slap"},
        {"onboarding", "New signup!", "Test Monkey (Banana Co.)", "Just finished signing up"},
        {"renewal", "Renewal!", "Recurring payment", "$12.00 CAD"},
    };
    // The ledger is prepared before the baseline is taken, so the comparison below sees only what
    // the three records change.
    SaleBook::prepare(*f.defaults);
    const LedgerState before = SaleBook::state(*f.defaults);
    for (int i = 0; i < 3; ++i) {
        const MonkeyEvent& e = f.dropped[i];
        EXPECT_EQ((QStringList{e.kind, e.headline, *e.who, *e.detail}), want[i]);
        EXPECT_TRUE(e.isDemo());
        EXPECT_EQ(e.test, false) << "shown whatever Show test events says";
        EXPECT_FALSE(e.amount || e.currency);
        // Timestamps come from the fixed clock in RFC 3339 form.
        EXPECT_EQ(e.at, Rfc3339::format(f.clock.now()));
        SaleBook::record(e, *f.defaults);
    }
    EXPECT_EQ(SaleBook::state(*f.defaults), before);
}

// Quit calls the quit action and appends a line to the log; only bytes after the size read
// beforehand are searched, so lines from earlier runs do not count.
TEST(StatusMenu, QuitFromTheMenuIsLogged) {
    Fixture f;
    const qint64 at = QFileInfo(Paths::log()).size();
    f.menu.quitItem()->trigger();
    EXPECT_EQ(f.calls.last(), QStringLiteral("quit"));
    QFile log(Paths::log());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().mid(at).contains("  quit from menu\n"));
}

class StatusMenuWindowTest : public testing_support::OwnDisplayTest {};

// With nothing on PATH to open a web page, "Privacy Policy" says so in an
// alert of its own (the menu has no window) and the log names the page.
TEST_F(StatusMenuWindowTest, APrivacyPageTheDesktopRefusesIsToldAndLogged) {
    if (parent) return;
    const testing_support::TempDir empty;
    // PATH points at an empty temporary folder, so no program can be found to open the page.
    qputenv("PATH", QFile::encodeName(empty.path()));
    // Created before the click, so the refusal line is caught.
    testing_support::LogCapture logs;
    Fixture f;
    f.open();
    QAction* privacy = nullptr;
    for (QAction* a : f.menu.menu()->actions())
        if (a->text() == PrivacyLink::label()) privacy = a;
    ASSERT_NE(privacy, nullptr);
    privacy->trigger();
    QMessageBox* alert = nullptr;
    // The alert appears asynchronously, so the event loop spins until a visible message box is
    // among the top-level widgets.
    ASSERT_TRUE(testing_support::spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) alert = box;
        return alert != nullptr;
    }));
    EXPECT_EQ(alert->text(), QStringLiteral("Couldn't open the page: nothing on this computer opens web pages."));
    EXPECT_EQ(logs.matching(QStringLiteral("desktop refused to open ")),
              QStringList{QStringLiteral("desktop refused to open ") + PrivacyLink::url().toString()});
    // Waits up to 10 s for the alert to be on screen before grabbing its frame as an artefact
    // picture.
    ASSERT_TRUE(testing_support::spinUntil([&] { return testing_support::screenShows({alert}); }, 10000));
    const QRect frame = alert->frameGeometry();
    alert->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(testing_support::artefactDir() + QStringLiteral("/privacy-refused.png"));
    // Closed so the alert does not stay open after the test.
    alert->close();
}

} // namespace
