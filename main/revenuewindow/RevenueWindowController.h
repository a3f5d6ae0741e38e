#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "base/Clock.h"
#include "base/Instant.h"
#include "revenuewindow/RevenueCardSharer.h"
#include "revenuewindow/RevenueFigures.h"

class BusinessDirectory;
class Defaults;
class QWidget;
class RevenueFeed;
class RevenueView;

// Owns the Revenue window and the background upkeep of the revenue figures.
// Made once at launch and kept for the whole run; the window is made by the
// first show() and only hidden when closed. It never reads a provider itself:
// every read is a refresh of the store, and at most one refresh it started
// runs at a time (a new one cancels the one before). Main thread only.
class RevenueWindowController : public QObject {
    Q_OBJECT
public:
    // Whether a background read is due: the time since the last one (none
    // before the first), whether money moved since, and how long the last took.
    using DueRule = std::function<bool(std::optional<double> sinceLastRead, bool moneyMoved, double lastReadTook)>;

    struct Options {
        DueRule readIsDue;
        // A monotonic count of seconds (how long a read took); the steady clock when empty.
        std::function<double()> uptime;
        // Runs once on the new window: the main menu's shortcuts.
        std::function<void(QWidget*)> prepareWindow;
        // Where the figure setting lives; the standard store when null.
        Defaults* defaults = nullptr;
        // The view's clock (the day-change check).
        const Clock* clock = &Clock::system();
        // What the view's share section uses.
        RevenueShareOptions share;
    };

    // Without a directory the controller keeps an ephemeral one of its own.
    RevenueWindowController(RevenueFeed& store, BusinessDirectory* businesses, Options options,
                            QObject* parent = nullptr);
    ~RevenueWindowController() override;

    // The snapshots the tray's figures read: the selected business's cut, or
    // everything when none is selected (the window's "Unassigned sources
    // only" switch does not apply).
    RevenueFigures::Scope menuScope() const;

    void moneyMoved() { moneyMovedSinceRead_ = true; }
    // The shell's 30-second clock: starts a background refresh when one is due.
    void refreshInBackgroundIfDue(Instant now);
    // Makes the window when needed, brings it to the front and refreshes.
    void show();
    // Brings the store in line with the connections; refreshes when they
    // changed and the window is visible.
    void connectionChanged();

    QWidget* window() const { return window_; }
    RevenueView* view() const { return view_; }
    BusinessDirectory& businesses() const { return *businesses_; }
    std::optional<Instant> lastBackgroundRead() const { return lastBackgroundRead_; }
    double lastBackgroundReadTook() const { return lastBackgroundReadTook_; }
    bool moneyMovedSinceRead() const { return moneyMovedSinceRead_; }

    static inline const QString windowTitle = QStringLiteral("Bonk Bell Revenue");

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    // Cancels the refresh in the slot and answers the token of a new one.
    CancelToken replaceRefresh();
    static QCoro::Task<> backgroundRead(QPointer<RevenueWindowController> self, RevenueFeed* store,
                                        CancelToken token, double startedAt);

    RevenueFeed& store_;
    std::unique_ptr<BusinessDirectory> ownBusinesses_;
    BusinessDirectory* businesses_;
    Options options_;
    QWidget* window_ = nullptr; // owned; only hidden when closed
    RevenueView* view_ = nullptr;
    std::optional<CancelToken> refreshTask_;
    std::optional<Instant> lastBackgroundRead_;
    double lastBackgroundReadTook_ = 0;
    bool moneyMovedSinceRead_ = false;
};
