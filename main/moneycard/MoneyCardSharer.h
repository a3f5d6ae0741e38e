#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>

#include "usage/FunnelPing.h"
#include "money/MoneyGraphCard.h"
#include "share/WinCardXShareWindowController.h"
#include "wincards/CardCopyOpen.h"
#include "wincards/CardSharePicker.h"

class Defaults;
class QFileDialog;
class QMenu;
class QWidget;

// What the sharer uses of the outside world; the application's own where unset.
struct MoneyCardSharerEnvironment {
    // The share picker and its services, and the folder of the share files.
    CardShareSession::Parts shareParts;
    // Where the usage-count switch is read (none: the standard store) and
    // where a count goes (none: the usage-count endpoint).
    Defaults* countDefaults = nullptr;
    FunnelPing::Poster countPoster;
    // How the share window comes on screen and reaches the maker's site.
    WinCardXShareWindowController::PresentWindow presentWindow;
    WinCardXShareWindowController::Environment shareWindow;
};

// Shares the money card's chart card: a menu at the card's Share button
// offers the share picker, copying the PNG, saving it, and posting it to X or
// a composer network through the sharer's one share window. The PNG is drawn
// afresh for every action; nothing is kept on disk but what the user saves.
// Main thread only.
class MoneyCardSharer : public QObject {
    Q_OBJECT
public:
    using Environment = MoneyCardSharerEnvironment;

    // The card and brand of the last menu offered; every menu action works on it.
    struct Pending {
        MoneyGraphCardSpec spec;
        std::optional<WinCardBrand> brand;
    };

    explicit MoneyCardSharer(Environment environment = {}, QObject* parent = nullptr);
    ~MoneyCardSharer() override;

    // The view menus and pickers open at (the card's Share button); forgotten
    // when that view goes away.
    void setAnchor(QWidget* view);
    QWidget* anchor() const { return anchor_; }

    // Makes the card pending and pops the share menu up: its top-left corner
    // at the anchor's, or at the pointer when the anchor is gone or off screen.
    void offerMenu(const MoneyGraphCardSpec& card, const std::optional<WinCardBrand>& brand);
    // The share menu with every item acting on `target`. The caller owns it.
    static QMenu* makeShareMenu(MoneyCardSharer* target);

    // The menu's actions; each does nothing while nothing is pending.
    void shareCard(); // the picker opens on the next turn, once the menu has closed
    void copyCard();
    void saveCard();
    void postCard(); // to X
    // `network`: the item's raw value; anything else does nothing.
    void postCardTo(const QString& network);

    // The work behind "Share…" and the post items (none: X).
    void offerPicker(const MoneyGraphCardSpec& card, const std::optional<WinCardBrand>& brand);
    void post(const std::optional<CardCopyOpenService>& service);

    // State, for tests.
    const std::optional<Pending>& pending() const { return pending_; }
    QMenu* menu() const;
    QFileDialog* saveDialog() const;
    const std::vector<std::unique_ptr<CardShareSession>>& sessions() const { return sessions_.sessions(); }
    WinCardXShareWindowController& shareWindow() const { return *xShareWindow_; }

private:
    Environment environment_;
    QPointer<QWidget> anchor_;
    CardShareSessionList sessions_; // open pickers, until they finish
    WinCardXShareWindowController* xShareWindow_ = nullptr; // a child, made once
    std::optional<Pending> pending_;
    QPointer<QMenu> menu_;
    QPointer<QFileDialog> saveDialog_;
};
