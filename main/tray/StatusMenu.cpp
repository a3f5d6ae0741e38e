/*
 * Builds and drives the tray's drop-down menu: fixed actions, checkable settings toggles, a size
 * submenu, test notes, and revenue rows inserted at the top each time the menu opens. Actions call
 * into the application through StatusMenuActions, and each callback is checked before use;
 * quitting and dropping test notes fall back to local defaults. On aboutToShow, menuNeedsUpdate
 * rebuilds the revenue rows and menuWillOpen brings labels and check marks in line with the
 * settings.
 */
#include "tray/StatusMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "base/ShownText.h"
#include "platform/DesktopOpen.h"
#include "platform/Dialogs.h"
#include "events/Inbox.h"
#include "base/Log.h"
#include "platform/LoginItem.h"
#include "tray/MenuRevenue.h"
#include "base/Paths.h"
#include "settings/Settings.h"
#include "stage/OutfitMenu.h"
#include "sounds/SoundMenu.h"

namespace {
// Keys stored in the toggle items' data; toggle and menuWillOpen dispatch on them.
const QString kShowTests = QStringLiteral("showTests");
const QString kLogin = QStringLiteral("login");
} // namespace

StatusMenu::StatusMenu(Settings& settings, SoundMenu* sounds, OutfitMenu* outfits, StatusMenuActions actions,
                       const Clock& clock, QObject* parent)
    : QObject(parent), settings_(settings), sounds_(sounds), outfits_(outfits), actions_(std::move(actions)),
      clock_(clock), menu_(std::make_unique<QMenu>()) {
    // The order of the calls below is the menu's order; revenue rows are later inserted above the
    // first item.
    QMenu* m = menu_.get();
    // Key equivalents only show beside the items; they act while the menu is open.
    addAction(m, QStringLiteral("Connect Sales…"), [this] {
        if (actions_.openSettings) actions_.openSettings();
    })->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    addAction(m, QStringLiteral("Revenue…"), [this] {
        if (actions_.openRevenue) actions_.openRevenue();
    })->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    m->addSeparator();
    hideItem_ = addAction(m, QStringLiteral("Hide Monkey"), [this] { toggleHidden(); });
    m->addSeparator();
    // The sound and outfit submenus appear only when their menus were given.
    if (sounds_) m->addAction(sounds_->item());
    if (outfits_) m->addAction(outfits_->item());
    for (const auto& [title, key] : {std::pair{QStringLiteral("Show test events"), kShowTests},
                                     std::pair{QStringLiteral("Open at login"), kLogin}}) {
        QAction* item = m->addAction(title);
        item->setCheckable(true);
        // Both toggle items share one handler, which tells them apart by this key.
        item->setData(key);
        connect(item, &QAction::triggered, this, [this, item] { toggle(item); });
        toggleItems_ << item;
    }
    QMenu* sizes = m->addMenu(QStringLiteral("Monkey size"));
    for (const auto& [title, scale] : {std::pair{QStringLiteral("Small"), 3.0}, std::pair{QStringLiteral("Medium"), 4.0},
                                       std::pair{QStringLiteral("Large"), 5.0}}) {
        QAction* item = sizes->addAction(title);
        item->setCheckable(true);
        // setSize applies the scale stored here, and menuWillOpen compares it with the setting, so
        // a stored scale other than 3, 4 or 5 leaves no size checked.
        item->setData(scale);
        connect(item, &QAction::triggered, this, [this, item] { setSize(item); });
        sizeItems_ << item;
    }
    m->addSeparator();
    QMenu* tests = m->addMenu(QStringLiteral("Test"));
    // The order sale, signup, renewal sets each note's index in testItems_, which testItem looks
    // up by the note's int value.
    for (const auto& [title, note] : {std::pair{QStringLiteral("New sale"), TestNote::sale},
                                      std::pair{QStringLiteral("New signup"), TestNote::onboarding},
                                      std::pair{QStringLiteral("Renewal"), TestNote::renewal}})
        // Copied into the capture: Clang before 16 cannot capture a structured binding.
        testItems_ << addAction(tests, title, [this, note = note] { sendTestNote(note); });
    m->addSeparator();
    addAction(m, PrivacyLink::label(), [this] { openPrivacy(); });
    quitItem_ = addAction(m, QStringLiteral("Quit Bonk Bell"), [this] { quit(); });
    quitItem_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // Applies to each action now on the top-level menu, including the submenu entries themselves
    // but not the items inside them.
    for (QAction* a : m->actions()) a->setShortcutContext(Qt::WidgetShortcut);

    connect(m, &QMenu::aboutToShow, this, [this] {
        // Both run on every opening: first the revenue rows, then labels and check marks.
        menuNeedsUpdate();
        menuWillOpen();
    });
}

StatusMenu::~StatusMenu() = default;

QAction* StatusMenu::addAction(QMenu* menu, const QString& title, std::function<void()> run) {
    QAction* a = menu->addAction(title);
    // The callable is moved into the slot; the action belongs to the menu that created it.
    connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return a;
}

// value() gives null for an index outside the list.
QAction* StatusMenu::testItem(TestNote note) const { return testItems_.value(int(note)); }

void StatusMenu::menuNeedsUpdate() {
    // Without a menuFigures callback no rows are built, and any old rows are removed.
    const QList<MenuFigure> figures = actions_.menuFigures ? actions_.menuFigures() : QList<MenuFigure>{};
    const Instant now = clock_.now();
    const QString locale = MenuRevenue::defaultLocale();
    QStringList rows;
    for (const MenuFigure& f : figures) rows << MenuRevenue::row(f, now, locale);
    setRevenueRows(rows);
}

void StatusMenu::menuWillOpen() {
    if (actions_.menuWillOpen) actions_.menuWillOpen();
    // The label offers the opposite of the current state.
    hideItem_->setText(settings_.alwaysVisible() ? QStringLiteral("Hide Monkey") : QStringLiteral("Show Monkey"));
    for (QAction* item : toggleItems_) {
        // Only string data is read as a key; any other data leaves the item unchecked.
        const QString key = item->data().typeId() == QMetaType::QString ? item->data().toString() : QString();
        item->setChecked((key == kShowTests && settings_.showTests()) || (key == kLogin && LoginItem::isOn()));
    }
    const double scale = settings_.scale();
    for (QAction* item : sizeItems_)
        item->setChecked(item->data().typeId() == QMetaType::Double && item->data().toDouble() == scale);
    if (sounds_) sounds_->refresh();
    // The outfit is applied again before the outfit submenu refreshes for the current time.
    if (actions_.applyOutfit) actions_.applyOutfit();
    if (outfits_) outfits_->refresh(clock_.now());
}

void StatusMenu::setRevenueRows(const QStringList& rows) {
    // Old rows and their separator are removed from the menu and deleted once control returns to
    // the event loop.
    for (QAction* a : revenueRows_) {
        menu_->removeAction(a);
        a->deleteLater();
    }
    revenueRows_.clear();
    QList<QAction*> made;
    for (const QString& text : rows) {
        // Each row belongs to the menu and is cut to the shown length; clicking any row opens
        // Revenue.
        auto* a = new QAction(ShownText::cut(text), menu_.get());
        connect(a, &QAction::triggered, this, [this] {
            if (actions_.openRevenue) actions_.openRevenue();
        });
        made << a;
    }
    // A separator follows the rows only when there is at least one row.
    if (!made.isEmpty()) {
        auto* separator = new QAction(menu_.get());
        separator->setSeparator(true);
        made << separator;
    }
    // With the old rows gone, the first action is Connect Sales, so the new rows land at the top;
    // a null position would append them.
    QAction* first = menu_->actions().value(0);
    menu_->insertActions(first, made);
    revenueRows_ = made;
}

void StatusMenu::toggleHidden() {
    // The current alwaysVisible value is passed as the new hidden state, so a visible monkey is
    // hidden and a hidden one shown; "menu" names where the request came from.
    if (actions_.setMonkeyHidden) actions_.setMonkeyHidden(settings_.alwaysVisible(), QStringLiteral("menu"));
}

void StatusMenu::toggle(QAction* item) {
    // A null item, or one whose data is not a key, is ignored.
    if (!item || item->data().typeId() != QMetaType::QString) return;
    const QString key = item->data().toString();
    if (key == kShowTests) settings_.setShowTests(!settings_.showTests());
    else if (key == kLogin) LoginItem::set(!LoginItem::isOn());
}

void StatusMenu::setSize(QAction* item) {
    if (!item || item->data().typeId() != QMetaType::Double) return;
    // A size change is refused while the stage reports busy; the check marks are set right at the
    // next opening.
    if (actions_.stageBusy && actions_.stageBusy()) return;
    settings_.setScale(item->data().toDouble());
    // The stage is laid out again at the new scale right after the scale is stored.
    if (actions_.layoutStage) actions_.layoutStage();
}

MonkeyEvent StatusMenu::testEvent(TestNote note, const Clock& clock) {
    MonkeyEvent::NowOptions o;
    // Every test event is marked demo.
    o.demo = true;
    switch (note) {
    case TestNote::sale:
        o.who = QStringLiteral("Test Monkey (Banana Co.)");
        o.detail = QStringLiteral("$49.00 · test slap");
        return MonkeyEvent::now(QStringLiteral("sale"), QStringLiteral("New sale!"), o, clock);
    case TestNote::onboarding:
        o.who = QStringLiteral("Test Monkey (Banana Co.)");
        o.detail = QStringLiteral("Just finished signing up");
        return MonkeyEvent::now(QStringLiteral("onboarding"), QStringLiteral("New signup!"), o, clock);
    case TestNote::renewal:
        o.who = QStringLiteral("Recurring payment");
        o.detail = QStringLiteral("$12.00 CAD");
        return MonkeyEvent::now(QStringLiteral("renewal"), QStringLiteral("Renewal!"), o, clock);
    }
    // Reached only for a value outside the three notes, which falls back to a sale.
    return MonkeyEvent::now(QStringLiteral("sale"), QStringLiteral("New sale!"), o, clock);
}

void StatusMenu::sendTestNote(TestNote note) {
    const MonkeyEvent e = testEvent(note, clock_);
    // Without a callback, the event is dropped into the inbox at Paths::inbox().
    if (actions_.dropTestNote) actions_.dropTestNote(e);
    else Inbox::drop(e, Paths::inbox());
}

// The menu has no window to hold an alert: a refusal is told in one of its own.
void StatusMenu::openPrivacy() { DesktopOpen::openOrTell(PrivacyLink::url(), DesktopOpen::pageRefused()); }

void StatusMenu::quit() {
    // The log line comes first, whichever quit path then runs.
    log(QStringLiteral("quit from menu"));
    if (actions_.quit) actions_.quit();
    else QCoreApplication::quit();
}
