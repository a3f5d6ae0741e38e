/*
 * Owns the Revenue window and decides when the revenue feed refreshes. Every refresh it starts
 * goes through replaceRefresh, which cancels the token in refreshTask_ and stores a new one, so a
 * later show, connection change or background read supersedes an earlier one. Background reads are
 * gated by the caller's DueRule. The rule is given the time since the last background read, the
 * money-moved flag and the last read's duration, which backgroundRead measures. The window is
 * built on the first show; an event filter cancels reads on close and releases pixels on hide.
 */
#include "revenuewindow/RevenueWindowController.h"

#include <chrono>

#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "businessdirectory/BusinessDirectory.h"
#include "platform/Defaults.h"
#include "platform/HiddenWindow.h"
#include "platform/WindowFit.h"
#include "revenuewindow/RevenueFeed.h"
#include "revenuewindow/RevenueView.h"

namespace {

// The window's content where the screen has room for it, and the least it shrinks to.
constexpr QSize kContentSize(640, 700);
constexpr QSize kMinimumSize(580, 520);

double steadySeconds() {
    // Seconds since the steady clock's epoch; only differences between two readings carry meaning.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

RevenueWindowController::RevenueWindowController(RevenueFeed& store, BusinessDirectory* businesses, Options options,
                                                 QObject* parent)
    : QObject(parent), store_(store), businesses_(businesses), options_(std::move(options)) {
    // With no directory given, an ephemeral one is made and owned here, and businesses_ points
    // into it for the controller's lifetime.
    if (!businesses_) {
        ownBusinesses_ = BusinessDirectory::ephemeral();
        businesses_ = ownBusinesses_.get();
    }
    if (!options_.uptime) options_.uptime = steadySeconds;
    if (!options_.clock) options_.clock = &Clock::system();
}

RevenueWindowController::~RevenueWindowController() {
    // A pending background read is cancelled; its coroutine checks its QPointer, so it writes
    // nothing back once the controller is gone.
    if (refreshTask_) refreshTask_->cancel();
    // The view reads the directory: it goes first.
    delete window_;
}

RevenueFigures::Scope RevenueWindowController::menuScope() const {
    // The unassigned flag is always false here, unlike in RevenueView::scope.
    return RevenueFigures::scope(store_.snapshot(), store_.recurring(), businesses_->selectedBusiness(), false,
                                 businesses_->businesses(), businesses_->inventory());
}

CancelToken RevenueWindowController::replaceRefresh() {
    if (refreshTask_) refreshTask_->cancel();
    refreshTask_ = CancelToken();
    return *refreshTask_;
}

void RevenueWindowController::refreshInBackgroundIfDue(Instant now) {
    // A refresh already running, whoever started it, skips this tick and leaves the bookkeeping
    // untouched.
    if (store_.isRefreshing()) return;
    const std::optional<double> since =
        lastBackgroundRead_ ? std::optional(now - *lastBackgroundRead_) : std::nullopt;
    // With no DueRule set, no background read ever starts.
    if (!options_.readIsDue || !options_.readIsDue(since, moneyMovedSinceRead_, lastBackgroundReadTook_)) return;
    lastBackgroundRead_ = now;
    // The flag is cleared before the read, so money that moves during the read counts toward the
    // next one.
    moneyMovedSinceRead_ = false;
    const CancelToken token = replaceRefresh();
    // The coroutine is started and not awaited; the QPointer lets it notice if the controller is
    // destroyed meanwhile.
    backgroundRead(QPointer<RevenueWindowController>(this), &store_, token, options_.uptime());
}

QCoro::Task<> RevenueWindowController::backgroundRead(QPointer<RevenueWindowController> self, RevenueFeed* store,
                                                      CancelToken token, double startedAt) {
    co_await store->refresh(token);
    // A cancelled read still counts for the spacing of the next one.
    if (self) self->lastBackgroundReadTook_ = self->options_.uptime() - startedAt;
}

void RevenueWindowController::show() {
    // Connections are synced before showing, so the refresh at the end reads the current set.
    store_.synchronizeConnections();
    // Centred once, when made: afterwards it comes back where the user left it,
    // as large as the user left it unless its screen has less room now.
    if (!window_) {
        build();
        // With no screen under the pointer, the window keeps its built size of 640 by 700 and the
        // default position.
        if (QScreen* screen = WindowFit::pointerScreen()) {
            const QRect area = screen->availableGeometry();
            WindowFit::fitInto(window_, kContentSize, kMinimumSize, area);
            WindowFit::centre(window_, area);
        }
    } else if (!window_->isVisible() && window_->screen()) {
        WindowFit::fitInto(window_, window_->size(), kMinimumSize, window_->screen()->availableGeometry());
    }
    // Only the minimized bit is cleared, so a maximized or full-screen state stays.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
    // Every show refreshes, cancelling whatever read refreshTask_ held.
    store_.refresh(replaceRefresh());
}

void RevenueWindowController::connectionChanged() {
    // false from synchronizeConnections means nothing changed, and then nothing is cancelled or
    // reset.
    if (!store_.synchronizeConnections()) return;
    if (refreshTask_) refreshTask_->cancel();
    // With no record of a last read, the DueRule receives nullopt for the time since, as before
    // the first read.
    lastBackgroundRead_.reset();
    // A hidden or unbuilt window starts no read here; the background rhythm covers it.
    if (!window_ || !window_->isVisible()) return;
    store_.refresh(replaceRefresh());
}

void RevenueWindowController::build() {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(windowTitle);
    // Closing only hides, so window_ stays valid for the next show.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    QPointer<RevenueWindowController> self(this);
    RevenueView::Options viewOptions;
    // The QPointer makes the view's visibility check answer false once the controller is gone.
    viewOptions.isVisible = [self] { return self && self->window_ && self->window_->isVisible(); };
    viewOptions.defaults = options_.defaults;
    viewOptions.clock = options_.clock;
    viewOptions.share = options_.share;
    view_ = new RevenueView(store_, *businesses_, std::move(viewOptions), window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    window->resize(kContentSize);
    window->setMinimumSize(kMinimumSize);
    // The filter watches this window's Close and Hide events.
    window->installEventFilter(this);
    // prepareWindow runs before window_ is set.
    if (options_.prepareWindow) options_.prepareWindow(window);
    window_ = window;
}

bool RevenueWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) {
        // Closing ends the reads the window asked for; the background rhythm stays.
        if (refreshTask_) refreshTask_->cancel();
        // The feed's own cancel also stops reads started elsewhere, such as the view's Refresh
        // button.
        store_.cancel();
    }
    // Close also hides the window, so pixels are released after closing as well.
    if (watched == window_ && event->type() == QEvent::Hide) HiddenWindow::releasePixelsOnceHidden(window_);
    // The event is always passed on; the filter never consumes it.
    return QObject::eventFilter(watched, event);
}
