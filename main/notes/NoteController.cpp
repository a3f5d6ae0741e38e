/*
 * Shows one note at a time in an overlay panel beside where the monkey's hand landed, slaps it in
 * with animations, and closes it on a click near it or when its timer runs out. show() first
 * finishes any note already up and captures the share fields, date and brand, so later card
 * actions use what held at that moment. It then builds the panel, hit view, layer host, optional
 * Share chip and note layer. close() plays a fall and fade before finishNow() tears everything
 * down and runs the caller's onClose. generation_ ties menu and save callbacks to their note, and
 * hovering_ and sharing_ hold the timer off.
 */
#include "notes/NoteController.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimeZone>
#include <QTimer>

#include "base/FormatMoney.h"
#include "base/Log.h"
#include "settings/Settings.h"
#include "platform/Layer.h"
#include "platform/Overlay.h"
#include "platform/ScreenSpace.h"
#include "notes/NoteRenderer.h"
#include "notes/NoteSharing.h"
#include "wincards/CardImageExport.h"
#include "wincards/CardShareCopy.h"
#include "wincards/CardShareMenu.h"
#include "wincards/ShareLink.h"
#include "wincards/WinCardCopy.h"
#include "wincards/WinCardRenderer.h"

namespace {

constexpr int kNoteLevel = 25; // one below the monkey's panel
constexpr double kMargin = 26;  // room around the note for its tilt and slap-in scale
// Height of the strip below the note for the Share chip; a panel gets it only when the note can be
// shared.
constexpr double kChipRow = 28;
constexpr double kRim = 6; // clicks this close to the note still close it

// The panel's content: reports the pointer entering and leaving the panel.
class NoteHitView : public QWidget {
public:
    using QWidget::QWidget;
    // show() points it at setHovering through a QPointer, and gives the same function to the host
    // view and the chip, so all three report the pointer.
    std::function<void(bool)> onHover;

protected:
    void enterEvent(QEnterEvent* e) override {
        QWidget::enterEvent(e);
        if (onHover) onHover(true);
    }
    void leaveEvent(QEvent* e) override {
        QWidget::leaveEvent(e);
        if (onHover) onHover(false);
    }
};

// The "Share" chip below a shareable note. A button for accessibility (its
// press action is a click); a mouse-down acts at once.
class ShareChipView : public QAbstractButton {
public:
    explicit ShareChipView(QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("Share"));
        setAccessibleName(QStringLiteral("Share"));
        setFocusPolicy(Qt::NoFocus);
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (onClick) onClick();
        });
    }
    std::function<void()> onClick;
    std::function<void(bool)> onHover;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRectF r = rect();
        // The outline colour fills the whole chip, then the yellow is inset by 2 on each side,
        // leaving a 2-pixel border.
        p.fillRect(r, NoteRenderer::outline());
        p.fillRect(r.adjusted(2, 2, -2, -2), QColor(255, 228, 92));
        const QFont& font = NoteRenderer::fonts().small;
        const QFontMetricsF m(font);
        const QString label = text();
        const double w = m.horizontalAdvance(label);
        const double h = NoteRenderer::lineHeight(font);
        p.setFont(font);
        p.setPen(NoteRenderer::ink());
        // Centred: a 64x20 chip with a 30-wide label and a 14-high line puts the text at x 17, its
        // line top at 3 and its baseline at 3 plus the ascent.
        p.drawText(QPointF((r.width() - w) / 2, (r.height() - h) / 2 + m.ascent()), label);
    }
    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        if (onClick) onClick();
    }
    // Release is accepted without the base handler, so a mouse click does not also emit clicked;
    // onClick runs once, on press, while clicked still serves the accessible press action.
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void enterEvent(QEnterEvent* e) override {
        QAbstractButton::enterEvent(e);
        if (onHover) onHover(true);
    }
    void leaveEvent(QEvent* e) override {
        QAbstractButton::leaveEvent(e);
        if (onHover) onHover(false);
    }
};

// A y-up rectangle of a view `parentHeight` tall as a y-down widget rectangle.
QRect widgetRect(const QRectF& yUp, double parentHeight) {
    // Example: with parentHeight 200, the y-up rectangle at y 4 and 20 tall becomes a widget
    // rectangle at y 200 - 4 - 20 = 176; toAlignedRect rounds outward to whole pixels.
    return QRectF(yUp.x(), parentHeight - yUp.y() - yUp.height(), yUp.width(), yUp.height()).toAlignedRect();
}

double devicePixelRatioAt(QPointF yUp) {
    // The ratio of the screen under the y-up point, so the note is drawn sharp there; otherwise
    // the primary screen's, and 1.0 with no screen at all.
    QScreen* screen = nullptr;
    if (const auto main = ScreenSpace::mainScreenGeometry())
        screen = QGuiApplication::screenAt(ScreenSpace::pointToQt(yUp, *main).toPoint());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace

NoteController::NoteController(Settings& settings, NoteEnvironment env, QObject* parent)
    : QObject(parent), settings_(settings), env_(std::move(env)),
      timeline_(env_.timeline ? *env_.timeline : Timeline::main()),
      clock_(env_.clock ? *env_.clock : Clock::system()) {
    if (!env_.screens) env_.screens = &NoteController::currentScreens;
}

NoteController::~NoteController() {
    if (timer_) timeline_.cancel(timer_);
    if (menu_) delete menu_.data();
    // The panel goes before the layer tree its host view paints.
    panel_.reset();
    root_.reset();
}

QMenu* NoteController::shareMenu() const { return static_cast<QMenu*>(menu_.data()); }
QFileDialog* NoteController::saveDialog() const { return static_cast<QFileDialog*>(saveDialog_.data()); }

std::vector<NoteScreen> NoteController::currentScreens() {
    std::vector<NoteScreen> out;
    const auto main = ScreenSpace::mainScreenGeometry();
    if (!main) return out;
    // The primary screen first: it is the fallback screen.
    QList<QScreen*> screens = QGuiApplication::screens();
    // stable_partition moves the primary screen to the front and keeps the others in Qt's order;
    // each frame and visible frame is converted into y-up coordinates from the main screen.
    std::stable_partition(screens.begin(), screens.end(),
                          [](QScreen* s) { return s == QGuiApplication::primaryScreen(); });
    for (QScreen* s : screens)
        out.push_back({ScreenSpace::fromQt(QRectF(s->geometry()), *main),
                       ScreenSpace::fromQt(QRectF(s->availableGeometry()), *main)});
    return out;
}

QRectF NoteController::panelFrame(QSizeF noteSize, bool canShare, QPointF hand,
                                  const std::vector<NoteScreen>& screens) {
    const double chipRow = canShare ? kChipRow : 0;
    const double w = noteSize.width(), h = noteSize.height();
    const QSizeF size(w + 2 * kMargin, h + 2 * kMargin + chipRow);
    // The note's right edge 12 points right of the hand, its centre about 12 below it.
    QPointF origin(hand.x() + 12 - w - kMargin, hand.y() - size.height() / 2 - 12);
    const NoteScreen* screen = nullptr;
    for (const NoteScreen& s : screens)
        if (s.frame.contains(hand)) {
            screen = &s;
            break;
        }
    // A hand on no screen uses the first, which currentScreens makes the primary; with no screens
    // at all the frame is left unclamped.
    if (!screen && !screens.empty()) screen = &screens.front();
    if (screen) {
        const QRectF v = screen->visibleFrame;
        // Raise to the minimum first, then lower: the far edge wins for a panel larger than the frame.
        origin.setX(std::min(std::max(origin.x(), v.left()), v.right() - size.width()));
        origin.setY(std::min(std::max(origin.y(), v.top()), v.bottom() - size.height()));
    }
    return QRectF(origin, size);
}

QPointF NoteController::monkeyCorner(const std::vector<NoteScreen>& screens) {
    // The top-right corner of the first screen's visible frame; the origin point when there are no
    // screens.
    if (screens.empty()) return {};
    const QRectF v = screens.front().visibleFrame;
    return QPointF(v.right(), v.bottom()); // y-up: bottom() is the top edge
}

QPointF NoteController::fallbackHand(const std::vector<NoteScreen>& screens) {
    if (screens.empty()) return {};
    // About where the monkey's hand lands when it slaps from the top-right corner.
    return monkeyCorner(screens) + QPointF(-110, -230);
}

void NoteController::show(const MonkeyEvent& event, std::optional<QPointF> handAt, double seconds,
                          std::optional<NotePresentationSnapshot> presentationOverride,
                          std::function<void()> onClose) {
    finishNow();
    // A caller's onClose may have shown a note of its own; this one replaces it.
    while (panel_ || onClose_) finishNow();
    // Bumping generation_ makes share-menu and save callbacks of earlier notes return without
    // effect.
    ++generation_;
    onClose_ = std::move(onClose);
    closing_ = hovering_ = sharing_ = saving_ = false;

    const auto shareable = NoteSharing::event(event);
    // Copied now because later card actions read these members, not the event.
    shareTitle_ = shareable ? shareable->winTitle : std::nullopt;
    shareAmount_ = shareable ? shareable->winAmount : std::nullopt;
    shareCurrency_ = shareable ? shareable->winCurrency : std::nullopt;
    shareLinesFull_ = shareable ? shareable->winLinesFull : std::nullopt;
    shareLinesPlain_ = shareable ? shareable->winLinesPlain : std::nullopt;
    shareSubtitle_ = shareable ? shareable->winSubtitle : std::nullopt;
    shareOutfit_ = shareable ? shareable->winOutfit : std::nullopt;
    std::optional<Instant> date = shareable ? shareable->date() : std::nullopt;
    // Date order: the shareable's date, then the event's, then the clock's now.
    if (!date) date = event.date();
    shareDate_ = date.value_or(clock_.now());

    NotePresentationSnapshot branding;
    // Brand precedence: the override, then the presentation callback, then the environment's
    // default brand; frozenBrand_ keeps it for every card made from this note.
    if (presentationOverride) branding = *presentationOverride;
    else if (presentation) branding = presentation(event);
    else branding.brand = env_.defaultBrand ? env_.defaultBrand() : std::nullopt;
    frozenBrand_ = branding.brand;

    const bool share = canShare();
    NoteRenderer::Layout layout = NoteRenderer::Layout::standard;
    layout.headlineLines = event.winSubtitle && !event.winSubtitle->isEmpty() ? 2 : 1;

    const std::vector<NoteScreen> screens = env_.screens();
    const QPointF hand = handAt ? *handAt : fallbackHand(screens);
    // Rendered at the pixel ratio of the screen under the hand; deviceIndependentSize then gives
    // the note's size in points, which the panel is built around.
    const QImage image = NoteRenderer::image(event, branding.brand, branding.label, layout,
                                             devicePixelRatioAt(hand), clock_);
    const QSizeF size = image.deviceIndependentSize();
    noteSize_ = size;
    // Kept as an offset from the monkey's corner so followScreens can move the panel when the
    // screens change.
    handFromCorner_ = hand - monkeyCorner(screens);
    const double w = size.width(), h = size.height();
    const double chipRow = share ? kChipRow : 0;
    const QRectF frame = panelFrame(size, share, hand, screens);
    const double panelW = frame.width(), panelH = frame.height();

    auto panel = makeOverlayPanel(frame, kNoteLevel);
    root_ = std::make_unique<Layer>(timeline_);
    auto* hit = new NoteHitView;
    hit->setAttribute(Qt::WA_NoSystemBackground);
    hit->setAutoFillBackground(false);
    panel->setContentView(hit);
    // The host view covers the panel except the chipRow strip left for the chip.
    auto* host = new LayerHostView(QRectF(0, chipRow, panelW, panelH - chipRow), root_.get(), hit);
    QPointer<NoteController> self(this);
    hit->onHover = [self](bool on) {
        if (self) self->setHovering(on);
    };
    host->onHover = hit->onHover;
    // The note's rectangle inside the margin, widened by kRim: a 200x100 note accepts clicks from
    // (20, 20) over 212x112.
    const QRectF clickable = QRectF(kMargin, kMargin, w, h).adjusted(-kRim, -kRim, kRim, kRim);
    host->onClick = [self, clickable](QPointF q) {
        if (self && clickable.contains(q)) self->close(QStringLiteral("click"));
    };

    chip_ = nullptr;
    if (share) {
        auto* chip = new ShareChipView(hit);
        // 64x20 and centred across the panel, 4 above its lower edge in y-up terms, turned into
        // widget coordinates.
        chip->setGeometry(widgetRect(QRectF((panelW - 64) / 2, 4, 64, 20), panelH));
        chip->onHover = hit->onHover;
        chip->onClick = [self] {
            if (self) self->openShareMenu();
        };
        chip->show();
        chip_ = chip;
    }

    auto layer = std::make_unique<Layer>(timeline_);
    layer->setContents(image);
    layer->setSmoothContents(true); // the note is shown tilted
    layer->setBounds(QRectF(0, 0, w, h));
    layer->setPosition(QPointF(panelW / 2, (panelH - chipRow) / 2));
    layer->setRotation(noteRestingTilt);
    Layer* note = root_->addSublayer(std::move(layer));
    host->show();
    panel->orderFrontRegardless();

    // Over 0.3 s the scale overshoots from 1.18 to 0.95 and 1.02 before settling at 1, the
    // rotation swings from -0.16 to the resting tilt, and the opacity rises within the first 0.05
    // s.
    note->addAnimation(LayerAnimation::keyframeAnimation(QStringLiteral("transform.scale"), {1.18, 0.95, 1.02, 1.0},
                                                         0.3, {0, 0.45, 0.75, 1}),
                       QStringLiteral("slap-scale"));
    note->addAnimation(LayerAnimation::keyframeAnimation(QStringLiteral("transform.rotation.z"),
                                                         {-0.16, -0.015, noteRestingTilt}, 0.3, {0, 0.6, 1}),
                       QStringLiteral("slap-turn"));
    note->addAnimation(LayerAnimation::basicAnimation(QStringLiteral("opacity"), 0.0, 1.0, 0.05),
                       QStringLiteral("slap-fade"));

    panel_ = std::move(panel);
    hitView_ = hit;
    host_ = host;
    note_ = note;
    schedule(seconds);
}

void NoteController::followScreens() {
    if (!panel_) return;
    const std::vector<NoteScreen> screens = env_.screens();
    if (screens.empty()) return;
    // The hand moved with the monkey; the panel keeps its size and content.
    const QPointF hand = monkeyCorner(screens) + handFromCorner_;
    // The size comes from noteSize_, so the image is not rendered again.
    panel_->setFrame(panelFrame(noteSize_, canShare(), hand, screens));
}

void NoteController::schedule(double seconds) {
    if (timer_) timeline_.cancel(timer_);
    timer_ = 0;
    // A non-finite, zero or negative duration schedules nothing: the note stays until clicked or
    // replaced.
    if (!std::isfinite(seconds) || !(seconds > 0)) return;
    QPointer<NoteController> self(this);
    timer_ = timeline_.schedule(seconds, [self] {
        if (!self) return;
        self->timer_ = 0;
        // While hovered or sharing, the close is put off in 1.5-second steps, each checking again.
        if (self->hovering_ || self->sharing_) self->schedule(1.5);
        else self->close(QStringLiteral("timeout"));
    });
}

void NoteController::close(const QString& reason) {
    // Repeated closes, or a close with no note shown, do nothing.
    if (closing_ || !panel_ || !note_) return;
    closing_ = true;
    log(QStringLiteral("note closed (") + reason + QStringLiteral(")"));
    if (timer_) timeline_.cancel(timer_);
    timer_ = 0;
    // The layer's own position and opacity are set to the end values, and the animations run to
    // them over 0.28 s: 28 points down, easing in, while fading out.
    const double y = note_->position().y();
    note_->setPosition(QPointF(note_->position().x(), y - 28));
    note_->setOpacity(0);
    note_->addAnimation(LayerAnimation::basicAnimation(QStringLiteral("position.y"), y, y - 28, 0.28,
                                                       TimingFunction::easeIn()),
                        QStringLiteral("fall"));
    note_->addAnimation(LayerAnimation::basicAnimation(QStringLiteral("opacity"), 1.0, 0.0, 0.28),
                        QStringLiteral("fade"));
    QPointer<NoteController> self(this);
    QPointer<OverlayPanel> panel(panel_.get());
    timeline_.schedule(0.28, [self, panel] {
        if (panel) panel->hide();
        // A note replaced while it fell is not touched again.
        if (self && panel && self->panel_.get() == panel.data()) self->finishNow();
    });
}

void NoteController::finishNow() {
    // Teardown order: timer, menu, raw view pointers, panel, then the layer tree, and last the
    // onClose callback, moved out first so a show() or finishNow() it triggers does not run it
    // again.
    if (timer_) timeline_.cancel(timer_);
    timer_ = 0;
    if (menu_) {
        menu_->hide();
        menu_->deleteLater();
        menu_ = nullptr;
    }
    note_ = nullptr;
    host_ = nullptr;
    hitView_ = nullptr;
    chip_ = nullptr;
    if (panel_) panel_->hide();
    panel_.reset();
    root_.reset();
    // Clearing shareTitle_ makes openShareMenu refuse until the next show().
    shareTitle_.reset();
    shareSubtitle_.reset();
    shareOutfit_.reset();
    auto done = std::move(onClose_);
    onClose_ = nullptr;
    if (done) done();
}

WinCardSpec NoteController::cardSpec(bool showAmount) const {
    WinCardSpec card;
    // Without a title the card says "Sale"; the amount appears only with both amount and currency,
    // and the lines follow the full or the plain set.
    card.title = shareTitle_.value_or(QStringLiteral("Sale"));
    card.dateText = WinCardCopy::dateText(shareDate_, QTimeZone::systemTimeZone());
    if (showAmount) {
        if (shareAmount_ && shareCurrency_) card.amountText = formatMoney(*shareAmount_, *shareCurrency_);
        card.lines = shareLinesFull_.value_or(QStringList());
    } else {
        card.lines = shareLinesPlain_.value_or(QStringList());
    }
    card.subtitle = shareSubtitle_;
    card.extra = shareOutfit_;
    return card;
}

QByteArray NoteController::cardPNG() const {
    // Reads showWinAmounts at the moment of the call, not at show time.
    return WinCardRenderer::png(cardSpec(settings_.showWinAmounts()), frozenBrand_);
}

QMenu* NoteController::makeShareMenu(NoteController* target) { return CardShareMenu::makeFor(target); }

void NoteController::openShareMenu() {
    if (!shareTitle_ || !chip_ || menu_) return;
    QMenu* menu = makeShareMenu(this);
    menu_ = menu;
    sharing_ = true;
    const quint64 generation = generation_;
    QPointer<NoteController> self(this);
    // The chosen item's action runs after aboutToHide; look once it has.
    connect(menu, &QMenu::aboutToHide, this, [self, generation] {
        QTimer::singleShot(0, self, [self, generation] {
            if (self) self->shareMenuClosed(generation);
        });
    });
    // Its top-left corner at the chip's top-left corner.
    menu->popup(chip_->mapToGlobal(QPoint(0, 0)));
}

void NoteController::shareMenuClosed(quint64 generation) {
    if (generation != generation_) return;
    if (menu_) menu_->deleteLater();
    menu_ = nullptr;
    // shareCard() only raises offeringShare_; the share itself begins here, once the menu is gone.
    if (offeringShare_) {
        offeringShare_ = false;
        beginShare();
        return;
    }
    // A save dialog or a share picker opened from the menu keeps the note up until it ends.
    if (!saving_ && shareSessions_.sessions().empty()) sharing_ = false;
}

void NoteController::shareCard() { offeringShare_ = true; }

void NoteController::beginShare() {
    const bool showAmount = settings_.showWinAmounts();
    const WinCardSpec card = cardSpec(showAmount);
    const std::optional<QString> productName = frozenBrand_ ? frozenBrand_->name : std::nullopt;
    const auto caption = CardShareCopy::caption(card, std::nullopt, productName, showAmount);
    auto session = CardShareSession::prepare(WinCardRenderer::png(card, frozenBrand_), caption,
                                             CardShareCopy::mailSubject(productName), env_.shareParts);
    // When preparing the session fails, sharing_ drops only if no save or other session still
    // holds the note.
    if (!session) {
        if (shareSessions_.sessions().empty() && !saving_) sharing_ = false;
        return;
    }
    // A share is counted only when SharePing yields a token and a counter was supplied.
    if (const auto token = SharePing::card(card, std::nullopt); token && env_.countShare)
        env_.countShare(*token, SharePing::system);
    QPointer<NoteController> self(this);
    // shareSessions_ keeps the session; its callback lowers sharing_ only once no session, save or
    // menu remains.
    CardShareSession* kept = shareSessions_.keep(std::move(session), [self] {
        if (self && self->shareSessions_.sessions().empty() && !self->saving_ && !self->menu_) self->sharing_ = false;
    });
    // At the chip, or where the session puts it when the note is gone.
    kept->show(CardShareSession::screenRect(chip_));
}

void NoteController::postCard() {
    // Posting here builds the card without the amount, and uses a default brand when none was
    // frozen.
    if (env_.post) env_.post(cardSpec(false), frozenBrand_.value_or(WinCardBrand{}), std::nullopt, false);
}

void NoteController::postCardTo(const QString& rawService) {
    const auto service = CardCopyOpenServices::fromRaw(rawService);
    if (!service || !env_.post) return;
    const bool showAmount = settings_.showWinAmounts();
    env_.post(cardSpec(showAmount), frozenBrand_.value_or(WinCardBrand{}), service, showAmount);
}

void NoteController::copyCard() {
    CardImageExport::copy(cardPNG());
    log(QStringLiteral("win card copied"));
}

void NoteController::saveCard() {
    // The card is made now, so the save is the same whatever happens to the note.
    sharing_ = true;
    saving_ = true;
    const quint64 generation = generation_;
    QPointer<NoteController> self(this);
    // The completion callback is ignored for a note replaced since, so it cannot clear sharing_
    // for a newer one.
    saveDialog_ = CardImageExport::save(cardPNG(), QStringLiteral("Bonk Bell win.png"), QStringLiteral("win card"),
                                        [self, generation] {
                                            if (!self || generation != self->generation_) return;
                                            self->saving_ = false;
                                            if (!self->menu_ && self->shareSessions_.sessions().empty()) self->sharing_ = false;
                                        });
}
