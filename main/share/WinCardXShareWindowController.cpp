/*
 * Owns at most one share window. show builds a fresh window and view for a card, or brings the
 * existing one forward when the snapshot is unchanged. Each window gets its own lifetime, shared
 * with the view and watched weakly by the open and close callbacks, so work left over from a
 * replaced or closed window does nothing. The controller filters the window's close event to
 * forget the window, end its lifetime and schedule its deletion. It refits the window whenever the
 * view reports a new status height.
 */
#include "share/WinCardXShareWindowController.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/DesktopOpen.h"
#include "share/RevenueShareLinks.h"
#include "share/WinCardUpload.h"
#include "share/WinCardXShareView.h"

namespace {

// The share window always uploads; a card link without an upload is never asked for.
QCoro::Task<QUrl> noLink(WinCardSpec, CancelToken) {
    // The throw is stored in the coroutine's task and comes out where the task is awaited; the
    // co_return is what makes the function a coroutine.
    throw RevenueShareLinks::Failure();
    co_return QUrl();
}

} // namespace

WinCardXShareWindowController::WinCardXShareWindowController(PresentWindow present, Environment environment,
                                                             QObject* parent)
    : QObject(parent), present_(present ? std::move(present) : PresentWindow(&presentCentred)),
      environment_(std::move(environment)) {}

WinCardXShareWindowController::~WinCardXShareWindowController() {
    // Forgetting the window first removes the filter, so the close that follows does not run
    // windowWillClose again.
    if (QWidget* open = window_) {
        windowWillClose(open);
        open->close();
    }
}

WinCardXShareView* WinCardXShareWindowController::view() const {
    // The view is found among the window's children rather than stored.
    return window_ ? window_->findChild<WinCardXShareView*>() : nullptr;
}

void WinCardXShareWindowController::show(const WinCardSpec& card, const WinCardBrand& brand,
                                         const std::optional<CardCopyOpenService>& service, bool showAmount,
                                         const std::optional<QByteArray>& image,
                                         const std::optional<CardShareKind>& kind) {
    WinCardXShareSnapshot snapshot{card, brand, service, showAmount, image, kind};
    // While a window is open, the same card, brand, network, amount setting, image and kind only
    // re-present it, and any running upload carries on.
    if (window_ && snapshot_ == snapshot) {
        present_(window_);
        return;
    }
    if (QWidget* old = window_) {
        // The old lifetime ends before the close, so its pending answers and callbacks do nothing.
        // A second windowWillClose after the close event finds window_ already cleared and
        // returns.
        lifetime_->invalidate();
        old->close();
        windowWillClose(old); // closing a window that never showed may send no close event
    }

    auto lifetime = std::make_shared<WinCardXShareLifetime>();
    // The callbacks capture a copy of the environment, not the controller.
    const Environment environment = environment_;
    WinCardXShareView::Setup setup;
    setup.card = card;
    setup.brand = brand;
    setup.service = service;
    setup.kind = kind;
    setup.image = image;
    setup.countDefaults = environment.countDefaults;
    setup.lifetime = lifetime;
    // For X the upload answers the post-intent address. For a composer network the page is
    // uploaded, and composerDraft builds that network's draft address from it.
    if (!service) {
        setup.prepareImage = [environment](QByteArray png, CancelToken token) {
            return WinCardUpload::prepare(png, environment.request, environment.baseURL, token, environment.sleeper);
        };
    } else {
        setup.prepareImage = [environment, service = *service, card, kind, name = brand.name,
                              showAmount](QByteArray png, CancelToken token) {
            const WinCardXShareView::PrepareImage upload = [environment](QByteArray bytes, CancelToken t) {
                return WinCardUpload::preparePage(bytes, environment.request, environment.baseURL, t,
                                                  environment.sleeper);
            };
            return WinCardXShareView::composerDraft(png, upload, service, card, kind, name, showAmount, token);
        };
    }
    setup.prepare = &noLink;
    // The callbacks hold the lifetime weakly and the controller by QPointer. They act only while
    // this lifetime is alive, active and still the controller's current one, so a replaced
    // window's callbacks return false or do nothing.
    const std::weak_ptr<WinCardXShareLifetime> weakLifetime = lifetime;
    const QPointer<WinCardXShareWindowController> self(this);
    // Both act only for the window they were made for, while it is open.
    const auto current = [weakLifetime, self] {
        const auto held = weakLifetime.lock();
        return held && held->isActive() && self && self->lifetime_ == held;
    };
    setup.open = [current, self](const QUrl& url) {
        if (!current()) return false;
        const auto& open = self->environment_.openURL;
        return open ? open(url) : DesktopOpen::open(url);
    };
    setup.closeWindow = [current, self] {
        if (current() && self->window_) self->window_->close();
    };

    // CustomizeWindowHint with only the title and close hints leaves the window without minimise
    // or maximise buttons.
    auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                            Qt::WindowCloseButtonHint);
    auto* view = new WinCardXShareView(std::move(setup), window);
    auto* host = new QVBoxLayout(window);
    host->setContentsMargins(0, 0, 0, 0);
    host->addWidget(view);
    fit(window, view);
    // A status line (an error can take three) makes the window taller rather than squeezing the card.
    connect(view, &WinCardXShareView::contentChanged, window, [window, view] { fit(window, view); });
    window->setWindowTitle(QStringLiteral("Share your card \u2014 Bonk Bell"));
    // The controller watches the window's close events to forget it.
    window->installEventFilter(this);

    // The controller's state changes only once the new window is built, just before it is
    // presented.
    window_ = window;
    lifetime_ = lifetime;
    snapshot_ = snapshot;
    present_(window);
}

void WinCardXShareWindowController::windowWillClose(QObject* closing) {
    // Other objects, and a window already forgotten, are ignored.
    if (!closing || closing != window_.data()) return;
    QWidget* window = window_;
    if (lifetime_) lifetime_->invalidate();
    window->removeEventFilter(this);
    window->deleteLater(); // the view goes with it once the close has run
    window_.clear();
    lifetime_.reset();
    snapshot_.reset();
}

bool WinCardXShareWindowController::eventFilter(QObject* watched, QEvent* event) {
    // The event is passed on, so the close itself proceeds.
    if (event->type() == QEvent::Close && watched == window_.data()) windowWillClose(watched);
    return QObject::eventFilter(watched, event);
}

void WinCardXShareWindowController::fit(QWidget* window, WinCardXShareView* view) {
    // Activating the layout first makes the height reflect the current status line: a view needing
    // 430 pixels gets 480, and one needing 620 gets 620.
    view->layout()->activate();
    const int fitting = view->hasHeightForWidth() ? view->heightForWidth(windowWidth) : view->sizeHint().height();
    window->setFixedSize(windowWidth, std::max(minimumHeight, fitting));
}

void WinCardXShareWindowController::presentCentred(QWidget* window) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The window is centred in the primary screen's available area; with no primary screen it
        // is shown where it stands.
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    window->show();
    window->raise();
    window->activateWindow();
}
