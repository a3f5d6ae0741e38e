#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QObject>
#include <QStringList>

#include "base/Clock.h"
#include "tray/MenuFigure.h"
#include "events/MonkeyEvent.h"

class OutfitMenu;
class QAction;
class QMenu;
class Settings;
class SoundMenu;

// What the status menu asks of the application delegate. Every callback may
// be left empty while its part does not exist yet; it then does nothing.
struct StatusMenuActions {
    std::function<void()> openSettings;
    std::function<void()> openRevenue;
    // Hides (true) or shows the monkey, for the reason given ("menu").
    std::function<void(bool hidden, const QString& reason)> setMonkeyHidden;
    // True while a slap is in progress: the size stays as it is.
    std::function<bool()> stageBusy;
    std::function<void()> layoutStage;
    std::function<void()> applyOutfit;
    // The Revenue window's figures, for the rows at the top.
    std::function<QList<MenuFigure>()> menuFigures;
    // Runs first when the menu opens: closes the money card.
    std::function<void()> menuWillOpen;
    // Where a test note goes; Inbox::drop into Paths::inbox() by default.
    std::function<void(const MonkeyEvent&)> dropTestNote;
    // Ends the application; QCoreApplication::quit() by default.
    std::function<void()> quit;
};

// The tray's context menu, built once in its fixed order. Opening it replaces
// the revenue rows at the top and recomputes the hide item's title, the check
// marks and the Sound and Outfit submenus in place.
class StatusMenu : public QObject {
    Q_OBJECT
public:
    // The three test notes ("New sale", "New signup", "Renewal").
    enum class TestNote { sale, onboarding, renewal };

    // `sounds` and `outfits` may be null while those submenus do not exist.
    StatusMenu(Settings& settings, SoundMenu* sounds, OutfitMenu* outfits, StatusMenuActions actions,
               const Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~StatusMenu() override;

    QMenu* menu() const { return menu_.get(); }
    QAction* hideItem() const { return hideItem_; }
    const QList<QAction*>& toggleItems() const { return toggleItems_; }
    const QList<QAction*>& sizeItems() const { return sizeItems_; }
    const QList<QAction*>& revenueRows() const { return revenueRows_; }
    QAction* testItem(TestNote note) const;
    QAction* quitItem() const { return quitItem_; }

    // What happens as the menu opens, in this order.
    void menuNeedsUpdate();
    void menuWillOpen();
    // Puts one row per text above the first fixed item, then a separator.
    void setRevenueRows(const QStringList& rows);

    // Menu actions.
    void toggleHidden();
    void toggle(QAction* item);
    void setSize(QAction* item);
    void sendTestNote(TestNote note);
    void openPrivacy();
    void quit();

    // The note a test item sends: marked as a demonstration, so it plays but
    // the ledger, the outfits and the usage counts ignore it.
    static MonkeyEvent testEvent(TestNote note, const Clock& clock = Clock::system());

private:
    QAction* addAction(QMenu* menu, const QString& title, std::function<void()> run);

    Settings& settings_;
    SoundMenu* sounds_;
    OutfitMenu* outfits_;
    StatusMenuActions actions_;
    const Clock& clock_;
    std::unique_ptr<QMenu> menu_;
    QAction* hideItem_ = nullptr;
    QAction* quitItem_ = nullptr;
    QList<QAction*> toggleItems_;
    QList<QAction*> sizeItems_;
    QList<QAction*> testItems_;
    QList<QAction*> revenueRows_;
};
