#include "platform/Overlay.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <utility>

#include "platform/Layer.h"
#include "platform/ScreenSpace.h"
#include "platform/Timeline.h"
#include "platform/X11FramePath.h"

#ifdef BONKBELL_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

void after(double seconds, std::function<void()> fn) { Timeline::main().after(seconds, std::move(fn)); }

namespace {

std::vector<OverlayPanel*>& livePanels() {
    static std::vector<OverlayPanel*> panels;
    return panels;
}

// A dialog or alert of this application (a file chooser, a message box), in a
// window of its own.
bool isDialog(const QWidget* w) {
    return w->isWindow() && (w->windowType() == Qt::Dialog || w->windowType() == Qt::Sheet);
}

// Follows this application's dialogs as they show and hide, for the panels to
// step aside while any shows. One, owned by the application object.
class DialogWatch : public QObject {
public:
    static void ensure() {
        if (current_ || !qApp) return;
        current_ = new DialogWatch;
        qApp->installEventFilter(current_);
        OverlayPanel::dialogsChanged(); // one may be open already
    }
    ~DialogWatch() override { current_ = nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        const QEvent::Type type = e->type();
        if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType() &&
            isDialog(static_cast<QWidget*>(watched)))
            OverlayPanel::dialogsChanged();
        return false;
    }

private:
    DialogWatch() : QObject(qApp) {}
    static inline DialogWatch* current_ = nullptr;
};

bool stepsAside = false;

} // namespace

OverlayPanel::OverlayPanel(int level, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      level_(level) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    livePanels().push_back(this);
    DialogWatch::ensure();
}

OverlayPanel::~OverlayPanel() {
    auto& panels = livePanels();
    panels.erase(std::remove(panels.begin(), panels.end(), this), panels.end());
}

void OverlayPanel::setFrame(const QRectF& yUpFrame) {
    frame_ = yUpFrame;
    setGeometry(ScreenSpace::toQt(yUpFrame).toAlignedRect());
}

void OverlayPanel::setIgnoresMouseEvents(bool ignore) {
    if (ignore == ignoresMouse_) return;
    ignoresMouse_ = ignore;
    applyInputRegion();
}

void OverlayPanel::setInputRegion(std::optional<QRegion> region) {
    if (region == inputRegion_) return;
    inputRegion_ = std::move(region);
    if (!ignoresMouse_) applyInputRegion();
}

QRegion OverlayPanel::deviceInputRegion() const {
    if (ignoresMouse_) return {};
    // The window system counts device pixels: at a ratio of 2 a logical
    // rectangle covers twice the width and height.
    if (!inputRegion_) return toDevice(QRect(0, 0, std::max(1, width()), std::max(1, height())));
    return toDevice(*inputRegion_);
}

QRegion OverlayPanel::toDevice(const QRegion& region) const {
    const double dpr = devicePixelRatioF();
    if (dpr == 1) return region; // shared, not copied: the shape changes with every pose
    QRegion out;
    for (const QRect& r : region)
        out += QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr).toAlignedRect();
    return out;
}

void OverlayPanel::setContentView(QWidget* view) {
    if (content_ == view) return;
    if (content_) content_->deleteLater();
    content_ = view;
    if (view) {
        view->setParent(this);
        view->setGeometry(rect());
        view->show();
    }
}

void OverlayPanel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    applyInputRegion();
}

bool OverlayPanel::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    // On a screen of another device pixel ratio the same points are other pixels.
    if (e->type() == QEvent::ScreenChangeInternal) applyInputRegion();
    return handled;
}

void OverlayPanel::applyInputRegion() {
    // Asked once: the shape changes with every pose of the sway.
    if (!display_) display_ = X11FramePath::qtDisplay();
    if (!display_ || !testAttribute(Qt::WA_WState_Created)) return;
    // Empty while ignoring: the pointer falls through to the window below.
    X11FramePath::setInputShape(display_, static_cast<unsigned long>(winId()), deviceInputRegion());
}

void OverlayPanel::applyDesktopHints() {
#ifdef BONKBELL_HAVE_X11
    auto* dpy = static_cast<Display*>(X11FramePath::qtDisplay());
    if (!dpy) return;
    const auto w = static_cast<::Window>(winId());
    // On every desktop, out of the task bar and pager, above normal windows.
    // Set before the window is mapped: Qt keeps state atoms it finds there.
    unsigned long allDesktops = 0xFFFFFFFFul;
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&allDesktops), 1);
    Atom states[] = {
        XInternAtom(dpy, "_NET_WM_STATE_STICKY", False),
        XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False),
        XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False),
        XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False),
    };
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 4);
    XFlush(dpy);
#endif
}

void OverlayPanel::orderFrontRegardless() {
    if (!isVisible()) {
        if (!testAttribute(Qt::WA_WState_Created)) {
            winId();
            applyDesktopHints();
            applyInputRegion();
        }
        show();
        applyInputRegion();
        // Mapped above other windows, as Qt maps a window that stays on top.
        if (stepsAside) keepAbove(false);
    }
    raise();
    // Panels of a higher level go back on top, lowest first.
    std::vector<OverlayPanel*> above;
    for (OverlayPanel* p : livePanels())
        if (p != this && p->level_ > level_ && p->isVisible()) above.push_back(p);
    std::stable_sort(above.begin(), above.end(), [](auto* a, auto* b) { return a->level_ < b->level_; });
    for (OverlayPanel* p : above) p->raise();
    // A dialog the user is answering and a menu the user is reading stay on
    // top: a note or the monkey shown while one is open goes below it.
    raiseOpenDialogs();
    raiseOpenPopups();
}

void OverlayPanel::dialogsChanged() {
    bool shown = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && isDialog(w)) shown = true;
    if (shown == stepsAside) return;
    stepsAside = shown;
    for (OverlayPanel* p : livePanels())
        if (p->isVisible()) p->keepAbove(!shown);
}

void OverlayPanel::keepAbove(bool above) {
#ifdef BONKBELL_HAVE_X11
    if (!display_) display_ = X11FramePath::qtDisplay();
    auto* dpy = static_cast<Display*>(display_);
    if (!dpy || !testAttribute(Qt::WA_WState_Created)) return;
    // Asked of the window manager (it owns the state of a mapped window): the
    // panel leaves the layer above normal windows, or goes back to it.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<::Window>(winId());
    e.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = above ? 1 : 0; // add, remove
    e.xclient.data.l[1] = long(XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False));
    e.xclient.data.l[2] = long(XInternAtom(dpy, "_NET_WM_STATE_STAYS_ON_TOP", False));
    e.xclient.data.l[3] = 1; // from an application
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
#else
    (void)above;
#endif
}

void raiseOpenDialogs() {
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != modal && w->isVisible() && isDialog(w)) w->raise();
    if (modal && modal->isVisible() && isDialog(modal)) modal->raise();
}

void raiseOpenPopups() {
    if (!QApplication::activePopupWidget()) return;
    std::vector<QWidget*> popups;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Popup) popups.push_back(w);
    // A submenu goes above the menu it opened from.
    const auto depth = [](QWidget* w) {
        int d = 0;
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) ++d;
        return d;
    };
    std::stable_sort(popups.begin(), popups.end(), [&](QWidget* a, QWidget* b) { return depth(a) < depth(b); });
    for (QWidget* w : popups)
        if (w != QApplication::activePopupWidget()) w->raise();
    QApplication::activePopupWidget()->raise();
}

std::unique_ptr<OverlayPanel> makeOverlayPanel(const QRectF& frame, int level) {
    auto panel = std::make_unique<OverlayPanel>(level);
    panel->setFrame(frame);
    return panel;
}

// ---------------------------------------------------------------------------

LayerHostView::LayerHostView(const QRectF& frame, Layer* root, QWidget* parent)
    : QWidget(parent), root_(root), path_(std::make_unique<X11FramePath>(*this)) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(false);
    QPointer<LayerHostView> self(this);
    frameAlarm_ = root_->timeline().makeAlarm([self] {
        if (self) self->tick();
    });
    root_->setChangeHandler([this] { treeChanged(); });
    setFrame(frame);
}

LayerHostView::~LayerHostView() {
    takeFramesBack();
    frameAlarm_->cancel();
    root_->setChangeHandler(nullptr);
    dropPoses([](const Pose&) { return true; });
    path_->release();
}

void LayerHostView::setOnPointer(std::function<void(std::optional<QPointF>)> fn) {
    onPointer_ = std::move(fn);
    setMouseTracking(bool(onPointer_));
}

void LayerHostView::setFrame(const QRectF& frame) {
    frame_ = frame;
    const double parentHeight = parentWidget() ? parentWidget()->height() : frame.height();
    setGeometry(QRectF(frame.x(), parentHeight - frame.y() - frame.height(), frame.width(), frame.height())
                    .toAlignedRect());
    viewChanged_ = true;
    treeChanged();
}

void LayerHostView::treeChanged() {
    // Frames worked out ahead no longer hold.
    takeFramesBack();
    modelChanged_ = true;
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

namespace {

// Whether any corner moved by half a device pixel or more, or the opacity by a step.
bool differs(const std::vector<LayerHostView::Placement>& a, const std::vector<LayerHostView::Placement>& b) {
    if (a.size() != b.size()) return true;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i].opacity - b[i].opacity) >= 1.0 / 255) return true;
        for (size_t k = 0; k < a[i].corners.size(); ++k) {
            const QPointF d = a[i].corners[k] - b[i].corners[k];
            if (std::abs(d.x()) >= 0.5 || std::abs(d.y()) >= 0.5) return true;
        }
    }
    return false;
}

bool drawsSomething(const Layer& l) {
    return !l.contents().isNull() || (l.backgroundColor().isValid() && l.backgroundColor().alpha() > 0);
}

std::array<QPointF, 4> cornersOf(const QRectF& b, const QTransform& t) {
    return {t.map(b.topLeft()), t.map(b.topRight()), t.map(b.bottomLeft()), t.map(b.bottomRight())};
}

// What the pictures of a subtree show: its images and colours. Mixed in
// unsigned arithmetic, which wraps by definition (an image's cache key is
// large enough to overflow a signed product).
qint64 contentsKey(const Layer& l) {
    quint64 key = quint64(l.contents().cacheKey()) * 31 + quint64(l.backgroundColor().rgba64());
    for (const auto& s : l.sublayers()) key = key * 1000003 + quint64(contentsKey(*s));
    return qint64(key);
}

// The bounding rectangle of what a subtree draws, under `t` (model geometry).
void drawnRect(const Layer& l, const QTransform& t, QRectF& into) {
    if (drawsSomething(l)) into |= t.mapRect(l.bounds());
    for (const auto& s : l.sublayers()) drawnRect(*s, s->modelTransform() * t, into);
}

// Draws `img` over `target` under the painter's transform, on this thread. Qt's
// raster engine hands the spans of an image draw, 96 or more at a time, to its
// thread pool, waking its workers: a turned image always goes by spans, an
// upright one does where the clip is more than one rectangle (a paint region of
// the pendulum and the sparks). Drawn in bands of 16 device lines (80 spans
// where the region has five rectangles on a line) it stays here, with the same
// pixels.
void drawImageHere(QPainter& p, const QRectF& target, const QImage& img) {
    const QTransform world = p.worldTransform();
    const QTransform device = p.deviceTransform();
    constexpr int kBand = 16;
    const QRect drawn = device.mapRect(target).toAlignedRect();
    if (drawn.height() <= kBand || !world.isInvertible()) {
        p.drawImage(target, img, QRectF(img.rect()));
        return;
    }
    // Logical to device pixels without the world transform: the pixel ratio.
    const QTransform logicalToDevice = world.inverted() * device;
    const QTransform deviceToLogical = logicalToDevice.inverted();
    // Only the lines of the device the image covers.
    const QRect covered = drawn.intersected(
        logicalToDevice.mapRect(QRectF(0, 0, p.device()->width(), p.device()->height())).toAlignedRect());
    for (int y = covered.top(); y <= covered.bottom(); y += kBand) {
        p.save();
        p.resetTransform();
        p.setClipRect(deviceToLogical.mapRect(QRectF(covered.left(), y, covered.width(), kBand)), Qt::IntersectClip);
        p.setWorldTransform(world);
        p.drawImage(target, img, QRectF(img.rect()));
        p.restore();
    }
}

} // namespace

QTransform LayerHostView::deviceBase() const {
    // y-up logical coordinates of the view -> y-down device pixels.
    const double dpr = frameDpr_;
    return QTransform(dpr, 0, 0, -dpr, 0, height() * dpr);
}

double LayerHostView::poseStep(const Layer& l, double devicePixelRatio) {
    const QPointF a = l.anchorPoint();
    const QSizeF b = l.bounds().size();
    const double extent = std::hypot(std::max(a.x(), 1 - a.x()) * b.width(), std::max(a.y(), 1 - a.y()) * b.height());
    return extent > 0 ? 1.0 / (extent * devicePixelRatio) : 1.0;
}

bool LayerHostView::posing(const Layer& l, double now) const {
    return l.cachesPoses() && l.onlyRepeatingAnimations() && std::abs(l.presentationScale(now) - 1) < 1e-9;
}

bool LayerHostView::onlyPosesMove(const Layer& l, double now) const {
    if (posing(l, now)) return true;
    if (l.hasAnimations()) return false;
    for (const auto& s : l.sublayers())
        if (!onlyPosesMove(*s, now)) return false;
    return true;
}

QTransform LayerHostView::posedTransform(const Layer& l, const QTransform& parent, double now, long long* step) const {
    return posedTransform(l, l.presentation(now), parent, step);
}

QTransform LayerHostView::posedTransform(const Layer& l, Layer::Presentation p, const QTransform& parent,
                                         long long* step) const {
    // The rotation rounded to a step that moves no pixel by more than one device
    // pixel, and the anchor on a whole device pixel: the pose the screen shows.
    const double delta = poseStep(l, frameDpr_);
    const long long k = std::llround(std::clamp(p.rotation / delta, -1e12, 1e12));
    p.rotation = double(k) * delta;
    QTransform t = l.presentationTransform(p) * parent;
    const QRectF b = l.bounds();
    const QPointF anchor = t.map(QPointF(b.x() + l.anchorPoint().x() * b.width(), b.y() + l.anchorPoint().y() * b.height()));
    const QPointF rounded(std::round(anchor.x()), std::round(anchor.y()));
    t = t * QTransform::fromTranslate(rounded.x() - anchor.x(), rounded.y() - anchor.y());
    if (step) *step = k;
    return t;
}

void LayerHostView::place(const Layer& l, const QTransform& parent, double parentOpacity, double now,
                          std::vector<Placement>& out) const {
    const double opacity = parentOpacity * l.presentationOpacity(now);
    if (posing(l, now)) {
        out.push_back({cornersOf(l.bounds(), posedTransform(l, parent, now, nullptr)), opacity});
        return;
    }
    const QTransform t = l.presentationTransform(now) * parent;
    if (drawsSomething(l)) out.push_back({cornersOf(l.bounds(), t), opacity});
    for (const auto& s : l.sublayers()) place(*s, t, opacity, now, out);
}

void LayerHostView::refresh() {
    refreshQueued_ = false;
    const double now = root_->timeline().now();
    if (!modelChanged_ && path_->steady()) {
        if (path_->steadyFrame(now)) return;
        modelChanged_ = true; // the shortcut does not hold: a whole frame, shown
    }
    // What the shortcut showed last, for the whole frame's changed region.
    if (path_->steady()) lastRegion_ = toLogical(path_->endSteady());
    frameDpr_ = devicePixelRatioF();
    const QTransform base = deviceBase();
    placements_.clear();
    place(*root_, base, 1.0, now, placements_);
    bool shown = false;
    if (modelChanged_ || differs(placements_, lastPlacements_)) {
        // Nothing on screen changes by less than half a device pixel, so such frames are skipped.
        const QRegion region = visualRegion(now);
        // A frame in which nothing but cached poses moves goes straight to the
        // window, whatever else changed in the tree (a blink's contents, a layer
        // gone); while something else moves, or the view itself changed, it is
        // painted through Qt's backing store.
        const QRegion changed = region.united(lastRegion_);
        if (std::exchange(viewChanged_, false) || !onlyPosesMove(*root_, now) || !path_->blitDirect(changed, now))
            update(changed);
        lastRegion_ = region;
        std::swap(lastPlacements_, placements_);
        modelChanged_ = false;
        shown = true;
    }
    frameAlarm_->cancel();
    nextFrameIn_ = -1;
    const double interval = root_->treeFrameInterval(now);
    path_->setFrameInterval(interval);
    if (interval >= 0) {
        // Sleep until the first frame (at the rate asked for) that will look
        // different, looking a second ahead at most: a slow sway then wakes only
        // when its pose changes.
        const double wait = nextFrameWait(interval, [&](double ahead) {
            placements_.clear();
            place(*root_, base, 1.0, now + ahead, placements_);
            return differs(placements_, lastPlacements_);
        });
        nextFrameIn_ = wait;
        frameAlarm_->set(wait);
    }
    if (shown && onFrame) onFrame();
    path_->flush();
    if (shown && nextFrameIn_ > 0) path_->playAheadFromFrame(now, nextFrameIn_);
}

void LayerHostView::tick() {
    root_->pruneFinished(root_->timeline().now());
    refresh();
}

QPoint LayerHostView::anchorOf(const Layer& l, const QTransform& t) {
    const QRectF b = l.bounds();
    return t.map(QPointF(b.x() + l.anchorPoint().x() * b.width(), b.y() + l.anchorPoint().y() * b.height())).toPoint();
}

LayerHostView::Pose& LayerHostView::pose(const Layer& l, const QTransform& t, long long step, double now,
                                         bool withPicture) {
    const PoseKey key{&l, l.geometryVersion(), contentsKey(l), step, anchorOf(l, t)};
    for (Pose& p : poses_)
        if (p.key == key) {
            ++poseHits_;
            if (withPicture && p.picture.isNull()) drawPicture(p, l, t, now);
            return p;
        }
    // Pictures of another geometry or place will not be shown again; those of
    // other contents (a blink) will.
    dropPoses([&](const Pose& p) {
        return p.key.layer == &l && (p.key.geometry != key.geometry || p.key.anchor != key.anchor);
    });
    if (poses_.size() >= kPoseCacheLimit) dropPoses([](const Pose&) { return true; });
    ++poseMisses_;
    QRectF drawn;
    drawnRect(l, t, drawn);
    const QRect view(0, 0, int(std::ceil(width() * frameDpr_)), int(std::ceil(height() * frameDpr_)));
    const QRect area = drawn.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(view);
    Pose made{key, QImage(), area.size(), area.topLeft()};
    drawPicture(made, l, t, now);
    poses_.push_back(std::move(made));
    return poses_.back();
}

void LayerHostView::drawPicture(Pose& made, const Layer& l, const QTransform& t, double now) {
    if (made.size.isEmpty()) return;
    made.picture = QImage(made.size, QImage::Format_ARGB32_Premultiplied);
    made.picture.fill(Qt::transparent);
    QPainter q(&made.picture);
    q.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The picture is the layer itself, drawn with its transform (drawLayer
    // keeps its images off Qt's thread pool).
    const bool usePoses = std::exchange(usePoses_, false);
    drawLayer(q, l, t * QTransform::fromTranslate(-made.origin.x(), -made.origin.y()), 1.0, now, QTransform());
    usePoses_ = usePoses;
}

int LayerHostView::heldPosePictures() const {
    return int(std::count_if(poses_.begin(), poses_.end(), [](const Pose& p) { return !p.picture.isNull(); }));
}

void LayerHostView::paintLayer(QPainter& p, const Layer& l, const QTransform& parent, double parentOpacity, double now,
                               const QTransform& toPainter) {
    const double opacity = parentOpacity * l.presentationOpacity(now);
    if (opacity <= 0) return;
    if (posing(l, now) && usePoses_) {
        long long step = 0;
        const QTransform t = posedTransform(l, parent, now, &step);
        const Pose& ps = pose(l, t, step, now, true);
        if (ps.picture.isNull()) return;
        // A blit in device pixels: no transform, no filtering.
        p.save();
        p.setTransform(toPainter);
        p.setOpacity(opacity);
        drawImageHere(p, QRectF(ps.origin, ps.picture.size()), ps.picture);
        p.restore();
        return;
    }
    drawLayer(p, l, l.presentationTransform(now) * parent, opacity, now, toPainter);
}

void LayerHostView::drawLayer(QPainter& p, const Layer& l, const QTransform& t, double opacity, double now,
                              const QTransform& toPainter) {
    const QRectF b = l.bounds();
    p.save();
    p.setTransform(t * toPainter);
    p.setOpacity(opacity);
    if (l.masksToBounds()) p.setClipRect(b, Qt::IntersectClip);
    if (l.backgroundColor().isValid() && l.backgroundColor().alpha() > 0) p.fillRect(b, l.backgroundColor());
    if (!l.contents().isNull()) {
        // Contents keep the image's top row at the layer's top (y-up) edge.
        p.setTransform(QTransform(1, 0, 0, -1, 0, 2 * b.y() + b.height()) * t * toPainter);
        p.setRenderHint(QPainter::SmoothPixmapTransform, l.smoothContents());
        drawImageHere(p, b, l.contents());
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
    for (const auto& s : l.sublayers()) paintLayer(p, *s, t, opacity, now, toPainter);
    p.restore();
}

void LayerHostView::collectRegion(QRegion& into, const Layer& l, const QTransform& parent, const QRect& clip,
                                  double now) const {
    if (l.presentationOpacity(now) <= 0 && l.sublayers().empty()) return;
    if (posing(l, now)) {
        QRectF drawn;
        drawnRect(l, posedTransform(l, parent, now, nullptr), drawn);
        into += drawn.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(clip);
        return;
    }
    const QTransform t = l.presentationTransform(now) * parent;
    QRect c = clip;
    if (l.masksToBounds()) c = c.intersected(t.mapRect(l.bounds()).toAlignedRect().adjusted(-1, -1, 1, 1));
    if (drawsSomething(l)) into += t.mapRect(l.bounds()).toAlignedRect().adjusted(-1, -1, 1, 1).intersected(c);
    for (const auto& s : l.sublayers()) collectRegion(into, *s, t, c, now);
}

QRegion LayerHostView::visualRegion(double now) const {
    QRegion device;
    collectRegion(device, *root_, deviceBase(), QRect(-100000, -100000, 200000, 200000), now);
    // Back to the widget's logical pixels, rounded outwards.
    const double dpr = frameDpr_;
    if (dpr == 1) return device;
    QRegion logical;
    for (const QRect& r : device)
        logical += QRectF(r.x() / dpr, r.y() / dpr, r.width() / dpr, r.height() / dpr).toAlignedRect();
    return logical;
}

void LayerHostView::paintEvent(QPaintEvent* e) {
    takeFramesBack(); // Qt's flush of this paint goes to the same window
    frameDpr_ = devicePixelRatioF();
    path_->paintedThroughQt(e->region());
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setRenderHint(QPainter::Antialiasing, false);
    const double dpr = frameDpr_;
    paintTree(p, root_->timeline().now(), QTransform::fromScale(1 / dpr, 1 / dpr));
}

void LayerHostView::paintTree(QPainter& p, double now, const QTransform& toPainter) {
    usePoses_ = true;
    paintLayer(p, *root_, deviceBase(), 1.0, now, toPainter);
    usePoses_ = false;
}

bool LayerHostView::lonePose(const Layer& l, const QTransform& parent, double opacity, double now,
                             const Layer*& found, QTransform& foundParent, double& foundParentOpacity) const {
    const double parentOpacity = opacity;
    opacity *= l.presentationOpacity(now);
    if (posing(l, now)) {
        if (found || opacity < 1) return false;
        found = &l;
        foundParent = parent;
        foundParentOpacity = parentOpacity;
        return true;
    }
    if (drawsSomething(l)) return false;
    const QTransform t = l.presentationTransform(now) * parent;
    if (l.masksToBounds()) {
        // A clip that leaves the whole view (the root's) cuts nothing a pose covers.
        const QRect view(0, 0, int(std::ceil(width() * frameDpr_)), int(std::ceil(height() * frameDpr_)));
        if (!t.isAffine() || t.type() >= QTransform::TxRotate || !t.mapRect(l.bounds()).contains(QRectF(view)))
            return false;
    }
    for (const auto& s : l.sublayers())
        if (!lonePose(*s, t, opacity, now, found, foundParent, foundParentOpacity)) return false;
    return true;
}

void LayerHostView::dropPoses(const std::function<bool(const Pose&)>& which) {
    takeFramesBack(); // the frame thread may still copy any of them
    for (const Pose& p : poses_)
        if (p.pixmap && which(p)) path_->freePixmap(p.pixmap);
    std::erase_if(poses_, which);
}

QRect LayerHostView::toLogical(const QRect& device) const {
    const double dpr = frameDpr_;
    if (dpr == 1) return device;
    return QRectF(device.x() / dpr, device.y() / dpr, device.width() / dpr, device.height() / dpr).toAlignedRect();
}

bool LayerHostView::eventFilter(QObject* watched, QEvent* e) {
    // The window the frames sent past Qt go to.
    if (watched == path_->watchedWindow()) path_->windowEvent(e->type());
    return QWidget::eventFilter(watched, e);
}

void LayerHostView::takeFramesBack() { path_->takeFramesBack(); }

bool LayerHostView::framesPlayAhead() const { return path_->framesPlayAhead(); }

std::optional<long long> LayerHostView::steadyStep() const { return path_->steadyStep(); }

const std::vector<LayerHostView::AheadFrame>& LayerHostView::framesSentAhead() const {
    return path_->framesSentAhead();
}

int LayerHostView::directFrames() const { return path_->directFrames(); }

int LayerHostView::steadyFrames() const { return path_->steadyFrames(); }

void LayerHostView::mousePressEvent(QMouseEvent* e) {
    takeFramesBack();
    e->accept();
    if (!onClick) return;
    // The centre of the clicked pixel, y-up from the view's lower-left corner.
    const QPointF pos = e->position();
    onClick(QPointF(pos.x() + 0.5, height() - pos.y() - 0.5));
}

void LayerHostView::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    if (!onPointer_) return;
    const QPointF pos = e->position();
    onPointer_(QPointF(pos.x() + 0.5, height() - pos.y() - 0.5));
}

void LayerHostView::enterEvent(QEnterEvent* e) {
    takeFramesBack(); // the pointer's reports follow the monkey frame by frame
    QWidget::enterEvent(e);
    if (onHover) onHover(true);
    if (onPointer_) {
        const QPointF pos = e->position();
        onPointer_(QPointF(pos.x() + 0.5, height() - pos.y() - 0.5));
    }
}

void LayerHostView::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    if (onHover) onHover(false);
    if (onPointer_) onPointer_(std::nullopt);
}
