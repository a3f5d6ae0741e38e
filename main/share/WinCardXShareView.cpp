/*
 * Builds the share confirmation: a heading, an optional subtitle, the card picture, a statement of
 * what gets published, a hint, a status line and Cancel and Open buttons. Pressing Open starts
 * handOff as a detached coroutine that uploads or links the card, then gives the address to the
 * hand-off, which opens it and may dismiss the window. Any await can outlive the view, so the
 * coroutine reaches the view only through a QPointer. Before acting, it checks the per-press token
 * and the window's lifetime. refresh() is the one place that turns status and hand-off state into
 * widget state and reports height changes.
 */
#include "share/WinCardXShareView.h"

#include <cmath>

#include <QApplication>
#include <QBuffer>
#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include "base/ShownText.h"
#include "base/PngChunks.h"
#include "usage/FunnelPing.h"
#include "platform/Defaults.h"
#include "share/WinCardUpload.h"
#include "wincards/ShareLink.h"
#include "wincards/WinCardRenderer.h"

namespace {

// These are the gap between rows and the margin around the view. The card frame is the 540 view
// width less two 22-pixel margins, 496 wide, and 279 high, which is exactly 16:9.
constexpr int spacing = 14;
constexpr int padding = 22;
const QSize cardFrame(496, 279);

// The platform's text styles, as sizes relative to the body text.
QFont textStyle(double ratio, QFont::Weight weight) {
    QFont font = QApplication::font();
    // A font set in pixels reports a point size of -1, so 10 points is used as the body size
    // instead; a ratio of 17/13 on a 13-point body gives 17 points.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(points * ratio);
    font.setWeight(weight);
    return font;
}

QLabel* wrapped(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(ShownText::cut(text), parent);
    label->setTextFormat(Qt::PlainText); // card texts come from the user and the providers
    label->setWordWrap(true);
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// The PNG decoded, when it is a picture of a sensible size.
std::optional<QImage> decoded(const QByteArray& bytes) {
    // A picture may have up to four times the card's pixel count; the same figure caps what
    // PngChunks::read accepts.
    const qint64 largest = 4LL * WinCardSpec::width * WinCardSpec::height;
    const auto png = PngChunks::read(bytes, largest);
    if (!png) return std::nullopt;
    // fromRawData wraps the checked bytes without copying them, which holds because png lives
    // until the function returns.
    QByteArray given = QByteArray::fromRawData(png->bytes.data(), png->bytes.size());
    QBuffer buffer(&given);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The size is read from the header before decoding, so an oversized picture is refused without
    // being allocated.
    if (!size.isValid() || qint64(size.width()) * size.height() > largest) return std::nullopt;
    // Qt's allocation limit is in megabytes, so decoding stops above 64 MB.
    reader.setAllocationLimit(64);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

} // namespace

WinCardXShareView::WinCardXShareView(Setup setup, QWidget* parent) : QWidget(parent), setup_(std::move(setup)) {
    // With no upload given, the view uploads to the site and answers X's post-intent address.
    if (!setup_.prepareImage)
        setup_.prepareImage = [](QByteArray png, CancelToken token) {
            return WinCardUpload::prepare(png, {}, std::nullopt, token);
        };
    const QString s = serviceName(setup_.service);
    setFixedWidth(viewWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(spacing);
    stack->setContentsMargins(padding, padding, padding, padding);

    const QString title = ShownText::cut(setup_.card.title);
    stack->addWidget(wrapped(QStringLiteral("Share your ") + title + QStringLiteral(" card on ") + s,
                             textStyle(17.0 / 13.0, QFont::Bold), this));
    if (setup_.card.subtitle && !setup_.card.subtitle->isEmpty())
        stack->addWidget(wrapped(*setup_.card.subtitle, textStyle(1.0, QFont::DemiBold), this));

    // A given image that fails to decode falls back to the card rendered from its spec. If that
    // fails too, no picture row is added and the layout closes up.
    std::optional<QImage> picture = setup_.image ? decoded(*setup_.image) : std::nullopt;
    if (!picture) picture = decoded(WinCardRenderer::png(setup_.card, setup_.brand));
    if (picture) {
        auto* card = new QLabel(this);
        card->setFixedSize(cardFrame);
        card->setAlignment(Qt::AlignCenter);
        // Scaling to device pixels keeps the card sharp: at ratio 2 the image is fitted into 992
        // by 558 and then shown at 496 by 279.
        const double ratio = devicePixelRatioF();
        QImage fitted = picture->scaled(cardFrame * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        fitted.setDevicePixelRatio(ratio);
        card->setPixmap(QPixmap::fromImage(fitted));
        // The accessible name prefers the card's club label for the brand; without one it names
        // the card and the network.
        const std::optional<QString> name = setup_.brand ? setup_.brand->name : std::nullopt;
        const auto club = setup_.card.clubAccessibilityLabel(name);
        card->setAccessibleName(club ? ShownText::cut(*club)
                                     : QStringLiteral("Selected ") + title + QStringLiteral(" card for ") + s);
        stack->addWidget(card);
    }

    stack->addWidget(wrapped(statement(), textStyle(12.0 / 13.0, QFont::Normal), this));
    auto* hint = wrapped(QStringLiteral("Add your caption in ") + s +
                             QStringLiteral(" and keep the card link. Check the preview before posting."),
                         textStyle(10.0 / 13.0, QFont::Normal), this);
    // The hint takes the palette's placeholder colour to set it apart from the statement.
    QPalette secondary = hint->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    hint->setPalette(secondary);
    stack->addWidget(hint);
    statusLabel_ = wrapped(QString(), textStyle(12.0 / 13.0, QFont::Normal), this);
    stack->addWidget(statusLabel_);
    stack->addStretch(1); // a window taller than the content keeps it together at the top

    auto* row = new QHBoxLayout();
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setShortcut(QKeySequence::Cancel);
    // Return publishes or does nothing: a second Return while the draft is
    // prepared (the focus then falls on Cancel) must not throw the upload away.
    cancelButton_->setAutoDefault(false);
    row->addWidget(cancelButton_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    progress_ = new QProgressBar(this);
    // A range of 0 to 0 makes the bar a busy indicator with no end; refresh shows it only while
    // preparing.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(64, 12);
    row->addWidget(progress_, 0, Qt::AlignVCenter);
    openButton_ = new QPushButton(QStringLiteral("Open ") + s + QStringLiteral(" draft"), this);
    openButton_->setDefault(true);
    row->addWidget(openButton_, 0, Qt::AlignVCenter);
    stack->addLayout(row);

    connect(cancelButton_, &QPushButton::clicked, this, &WinCardXShareView::cancel);
    connect(openButton_, &QPushButton::clicked, this, &WinCardXShareView::openDraft);
    // Closing the window from the keyboard is a cancel, in a window of its own or a sheet.
    connect(new QShortcut(QKeySequence::Close, this), &QShortcut::activated, this, &WinCardXShareView::cancel);
    // Return and Enter press the focused button: the draft, until the user tabs away.
    openButton_->setFocus();
    // Applies the status and hand-off state to the widgets before the view is first shown.
    refresh();
}

WinCardXShareView::~WinCardXShareView() {
    // Cancelling here stops a running upload; handOff holds the view by QPointer, so a late answer
    // finds it null and returns.
    if (task_) task_->cancel();
}

QCoro::Task<QUrl> WinCardXShareView::composerDraft(QByteArray png, PrepareImage uploadPage, CardCopyOpenService service,
                                                   WinCardSpec card, std::optional<CardShareKind> kind,
                                                   std::optional<QString> productName, bool showAmount,
                                                   CancelToken token) {
    // The token is checked again after the upload. An upload that finished after a cancel still
    // throws a cancellation rather than building an address.
    const QUrl page = co_await uploadPage(png, token);
    if (token.isCancelled()) CardTransfer::throwCancelled();
    co_return CardCopyOpen::composerURL(service, card, kind, productName, showAmount, page);
}

QString WinCardXShareView::serviceName(const std::optional<CardCopyOpenService>& service) {
    return service ? CardCopyOpenServices::name(*service) : QStringLiteral("X");
}

bool WinCardXShareView::uploads() const {
    // Any image, brand or composer network means the PNG is uploaded; a bare card uses the setup's
    // prepare link instead.
    return setup_.image || setup_.brand || setup_.service;
}

QString WinCardXShareView::statement() const {
    const QString s = serviceName(setup_.service);
    const QString host = ShareLink::siteHost();
    const QString what = uploads() ? QStringLiteral("Uploads this finished card, including any product name or logo, to ") +
                                         host + QStringLiteral(" for a public ") + s +
                                         QStringLiteral(" preview. The image is stored for one year; ") + s +
                                         QStringLiteral(" may cache it longer. ")
                                   : QStringLiteral("Shares a public link on ") + host +
                                         QStringLiteral(" whose preview shows this card. ");
    // Whether the amount is mentioned as shown depends only on whether the card carries amount
    // text.
    return what + (setup_.card.amountText ? QStringLiteral("Your displayed amount is included.")
                                          : QStringLiteral("Your amount is hidden."));
}

void WinCardXShareView::cancel() {
    // Refresh runs before the inactive check so the buttons and progress settle even after the
    // window's lifetime has ended; only an active view closes its window.
    if (task_) task_->cancel();
    handoff_.cancel();
    refresh();
    if (inactive()) return;
    dismiss();
}

void WinCardXShareView::openDraft() {
    if (inactive()) return;
    // A refused begin leaves the running hand-off alone, so a second press starts no second
    // upload.
    if (!handoff_.begin()) return;
    status_ = uploads() ? QStringLiteral("Uploading and checking your card\u2026")
                        : QStringLiteral("Checking the card preview\u2026");
    refresh();
    // Each press gets a fresh token. The lifetime holds it too, so closing the window cancels this
    // press's work.
    const CancelToken token;
    task_ = token;
    if (setup_.lifetime) setup_.lifetime->track(token);
    // handOff is started and not awaited. The view keeps only the token, and the coroutine reaches
    // the view again through the QPointer.
    handOff(QPointer<WinCardXShareView>(this), token);
}

QCoro::Task<> WinCardXShareView::handOff(QPointer<WinCardXShareView> self, CancelToken token) {
    // The lifetime is copied out before any await so the dismiss step can still ask it after the
    // view is gone.
    const std::shared_ptr<WinCardXShareLifetime> lifetime = self->setup_.lifetime;
    // If the press was cancelled or the window closed before starting, the hand-off ends without
    // any request.
    if (token.isCancelled() || self->inactive()) {
        self->handoff_.cancel();
        self->refresh();
        co_return;
    }
    std::exception_ptr error;
    QUrl address;
    if (self->uploads()) {
        // The PNG and the prepare functions are copied into the coroutine frame, since the view
        // may be destroyed while the request is awaited.
        const QByteArray png = self->setup_.image ? *self->setup_.image
                                                  : WinCardRenderer::png(self->setup_.card, self->setup_.brand);
        const PrepareImage prepareImage = self->setup_.prepareImage;
        try {
            address = co_await prepareImage(png, token);
        } catch (...) {
            error = std::current_exception();
        }
    } else {
        const Prepare prepare = self->setup_.prepare;
        const WinCardSpec card = self->setup_.card;
        try {
            // A missing link function fails the same way a failed link does, so failed() shows the
            // link failure text.
            if (!prepare) throw RevenueShareLinks::Failure();
            address = co_await prepare(card, token);
        } catch (...) {
            error = std::current_exception();
        }
    }
    // A view that is gone, a closed window, a cancel: a late answer changes nothing.
    if (!self) co_return;
    // A success that arrives after a cancel is turned into a cancellation, so failed() leaves the
    // status alone and only ends the hand-off.
    if (!error && token.isCancelled()) {
        try {
            CardTransfer::throwCancelled();
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error) {
        self->failed(error, token);
        co_return;
    }
    // An answer for a window that closed meanwhile is dropped without opening anything.
    if (self->inactive()) {
        self->handoff_.cancel();
        self->refresh();
        co_return;
    }
    // Without an open function nothing opens, and the view reports that it could not open the
    // network.
    const auto open = self->setup_.open ? self->setup_.open : [](const QUrl&) { return false; };
    // Dismissal is gated on the lifetime, not the view, so a window already closed or replaced is
    // not closed again.
    const auto dismiss = [self, lifetime] {
        if (lifetime && !lifetime->isActive()) return;
        if (self) self->dismiss();
    };
    const bool opened = self->handoff_.openPrepared(address, open, dismiss);
    // Opening may dismiss the window and delete the view, so self is checked again.
    if (!self) co_return;
    if (opened) {
        // A share is counted only when the address opened and SharePing maps the card and kind to
        // a ping.
        if (const auto card = SharePing::card(self->setup_.card, self->setup_.kind)) {
            Defaults& defaults = self->setup_.countDefaults ? *self->setup_.countDefaults : Defaults::standard();
            FunnelPing::noteShare(*card, SharePing::network(self->setup_.service), defaults);
        }
    } else {
        self->status_ = QStringLiteral("Could not open ") + serviceName(self->setup_.service) +
                        QStringLiteral(". Please try again.");
    }
    // The hand-off ends in both cases, and refresh updates the buttons, progress and status line.
    self->handoff_.cancel();
    self->refresh();
}

void WinCardXShareView::failed(const std::exception_ptr& error, const CancelToken& token) {
    // A cancellation, a cancelled token or a closed window leaves the status unchanged; only real
    // failures are shown.
    if (!CardTransfer::isCancellation(error) && !token.isCancelled() && !inactive()) {
        const QString s = serviceName(setup_.service);
        if (uploads()) {
            // Anything that is not an upload Failure, such as a transport error, reads as
            // unavailable.
            WinCardUpload::Failure::Case which = WinCardUpload::Failure::Case::unavailable;
            try {
                std::rethrow_exception(error);
            } catch (const WinCardUpload::Failure& failure) {
                which = failure.which();
            } catch (...) {
                // A lost connection or a time-out: the preview could not be verified.
            }
            status_ = WinCardUpload::Failure::message(which, s);
        } else {
            // The no-upload path shows one message for every failure.
            status_ = RevenueShareLinks::Failure::description();
        }
    }
    // The hand-off ends on every path, so refresh stops the progress indicator.
    handoff_.cancel();
    refresh();
}

void WinCardXShareView::dismiss() {
    // A host-supplied close lets the controller check that the window is still current; otherwise
    // the view closes whatever window holds it.
    if (setup_.closeWindow)
        setup_.closeWindow();
    else
        window()->close();
}

void WinCardXShareView::refresh() {
    const QString text = ShownText::cut(status_.value_or(QString()));
    // Whether anything changed is judged before the label is touched; isVisibleTo gives the right
    // answer even while the window itself is hidden.
    const bool changed = statusLabel_->isVisibleTo(this) != status_.has_value() || statusLabel_->text() != text;
    statusLabel_->setVisible(status_.has_value());
    statusLabel_->setText(text);
    progress_->setVisible(handoff_.preparing);
    // Open stays disabled while preparing and once the hand-off reports completed.
    openButton_->setEnabled(!handoff_.preparing && !handoff_.completed);
    // Only a real change signals, so the controller refits the window height just when the status
    // line comes, goes or changes.
    if (changed) Q_EMIT contentChanged();
}

void WinCardXShareView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return; // minimised, not closed
    // A hide from code is a close: the task and hand-off stop and the lifetime ends, so every
    // later answer and action does nothing.
    if (task_) task_->cancel();
    handoff_.cancel();
    if (setup_.lifetime) setup_.lifetime->invalidate();
    refresh();
}

void WinCardXShareView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown in another's window (a sheet): that window may not be closed by
    // hand while a draft is being prepared.
    if (!setup_.closeWindow && window() != this) window()->installEventFilter(this);
}

bool WinCardXShareView::eventFilter(QObject* watched, QEvent* event) {
    // Only a spontaneous close while preparing is swallowed; a close from code, such as the view's
    // own dismiss, still goes through.
    if (watched == window() && event->type() == QEvent::Close && handoff_.preparing && event->spontaneous()) {
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
