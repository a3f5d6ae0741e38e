#include "platform/Overlay.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QSysInfo>
#include <QWindow>
#include <utility>

#include "platform/FrameRunner.h"
#include "platform/Layer.h"
#include "platform/ScreenSpace.h"
#include "platform/Timeline.h"

// Named before X11's headers, which define Expose as a macro.
constexpr QEvent::Type kExposeEvent = QEvent::Expose;

#ifdef BONKBELL_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#endif

void after(double seconds, std::function<void()> fn) { Timeline::main().after(seconds, std::move(fn)); }

namespace {

std::vector<OverlayPanel*>& livePanels() {
    static std::vector<OverlayPanel*> panels;
    return panels;
}

#ifdef BONKBELL_HAVE_X11
Display* x11Display() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// `r` moved by `offset`, as X takes a rectangle (XRectangle's layout, which
// FrameRunner::Rect shares); an empty one is left out.
template <class XRect>
void addRect(std::vector<XRect>& into, const QRect& r, const QPoint& offset = QPoint()) {
    if (r.isEmpty()) return;
    into.push_back({static_cast<short>(offset.x() + r.x()), static_cast<short>(offset.y() + r.y()),
                    static_cast<unsigned short>(r.width()), static_cast<unsigned short>(r.height())});
}
#endif

// Poses kept at most: making one more drops them all (and their X pixmaps).
constexpr size_t kPoseCacheLimit = 256;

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
#ifdef BONKBELL_HAVE_X11
    // Asked once: the shape changes with every pose of the sway.
    if (!display_) display_ = x11Display();
    auto* dpy = static_cast<Display*>(display_);
    if (!dpy || !testAttribute(Qt::WA_WState_Created)) return;
    const auto w = static_cast<::Window>(winId());
    // Empty while ignoring: the pointer falls through to the window below.
    const QRegion region = deviceInputRegion();
    // Reused (main thread only): a shape goes out with every pose of the sway.
    static std::vector<XRectangle> rects;
    rects.clear();
    for (const QRect& r : region) addRect(rects, r);
    XShapeCombineRectangles(dpy, w, ShapeInput, 0, 0, rects.data(), int(rects.size()), ShapeSet, YXBanded);
    XFlush(dpy);
#endif
}

void OverlayPanel::applyDesktopHints() {
#ifdef BONKBELL_HAVE_X11
    Display* dpy = x11Display();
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
    }
    raise();
    // Panels of a higher level go back on top, lowest first.
    std::vector<OverlayPanel*> above;
    for (OverlayPanel* p : livePanels())
        if (p != this && p->level_ > level_ && p->isVisible()) above.push_back(p);
    std::stable_sort(above.begin(), above.end(), [](auto* a, auto* b) { return a->level_ < b->level_; });
    for (OverlayPanel* p : above) p->raise();
    // A menu the user is reading stays on top: a note or the monkey shown while
    // it is open goes below it.
    raiseOpenPopups();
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
    : QWidget(parent), root_(root) {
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
    releaseDirect();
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
    if (!modelChanged_ && steady_.layer) {
        if (steadyFrame(now)) return;
        modelChanged_ = true; // the shortcut does not hold: a whole frame, shown
    }
    if (steady_.layer) {
        // What the shortcut showed last, for the whole frame's changed region.
        lastRegion_ = toLogical(steady_.shown);
        steady_ = Steady{};
    }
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
        if (std::exchange(viewChanged_, false) || !onlyPosesMove(*root_, now) || !blitDirect(changed, now))
            update(changed);
        lastRegion_ = region;
        std::swap(lastPlacements_, placements_);
        modelChanged_ = false;
        shown = true;
    }
    frameAlarm_->cancel();
    nextFrameIn_ = -1;
    const double interval = root_->treeFrameInterval(now);
    steady_.interval = interval;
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
    } else {
        steady_ = Steady{};
    }
    if (shown && onFrame) onFrame();
    if (std::exchange(directUnflushed_, false)) {
#ifdef BONKBELL_HAVE_X11
        if (directDisplay_) XFlush(static_cast<Display*>(directDisplay_));
#endif
    }
    // A whole frame that copied a lone pose (a blink's) starts a steady sway
    // at once: its frames go ahead from here, not from the next wake.
    if (shown && steady_.layer && steady_.pose.valid && nextFrameIn_ > 0) playAhead(now, nextFrameIn_);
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
    takeSteadyStale();
    staleInQt_ -= e->region();
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setRenderHint(QPainter::Antialiasing, false);
    const double dpr = frameDpr_;
    usePoses_ = true;
    paintLayer(p, *root_, deviceBase(), 1.0, root_->timeline().now(), QTransform::fromScale(1 / dpr, 1 / dpr));
    usePoses_ = false;
}

namespace {

#ifdef BONKBELL_HAVE_X11
// A premultiplied ARGB picture as the X server's 32-bit ZPixmap, without a copy.
bool asXImage(QImage& picture, XImage& image) {
    image = XImage{};
    image.width = picture.width();
    image.height = picture.height();
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(picture.bits());
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = 32;
    image.bytes_per_line = int(picture.bytesPerLine());
    image.bits_per_pixel = 32;
    image.red_mask = 0xff0000;
    image.green_mask = 0xff00;
    image.blue_mask = 0xff;
    return XInitImage(&image) != 0;
}
#endif

} // namespace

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
#ifdef BONKBELL_HAVE_X11
    Display* dpy = x11Display();
    for (const Pose& p : poses_)
        if (p.pixmap && which(p) && dpy) XFreePixmap(dpy, p.pixmap);
#endif
    std::erase_if(poses_, which);
}

#ifdef BONKBELL_HAVE_X11
namespace {

// The rectangles cleared with a frame, reused from frame to frame (main thread only).
std::vector<XRectangle>& clearedRects() {
    static std::vector<XRectangle> rects;
    return rects;
}

void addCleared(const QRect& r, const QPoint& offset) { addRect(clearedRects(), r, offset); }

} // namespace
#endif

// A sway frame is the pose's picture, uploaded to the X server the first time
// it is shown and copied from there ever after (CopyArea), and the rest of the
// changed region cleared: a few dozen bytes a frame instead of the picture, and
// nothing painted here.
bool LayerHostView::copyPose(Pose& pose, const QRegion& device, const QPoint& offset) {
#ifdef BONKBELL_HAVE_X11
    clearedRects().clear();
    for (const QRect& r : device.subtracted(QRect(pose.origin, pose.size))) addCleared(r, offset);
    return sendPose(pose, offset);
#else
    (void)pose;
    (void)device;
    (void)offset;
    return false;
#endif
}

std::array<QRect, 4> LayerHostView::outside(const QRect& from, const QRect& keep) {
    std::array<QRect, 4> out;
    const QRect both = from.intersected(keep);
    if (both.isEmpty()) {
        out[0] = from;
        return out;
    }
    const auto span = [](int left, int top, int right, int bottom) {
        return left <= right && top <= bottom ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
    };
    out[0] = span(from.left(), from.top(), from.right(), both.top() - 1);
    out[1] = span(from.left(), both.top(), both.left() - 1, both.bottom());
    out[2] = span(both.right() + 1, both.top(), from.right(), both.bottom());
    out[3] = span(from.left(), both.bottom() + 1, from.right(), from.bottom());
    return out;
}

bool LayerHostView::ensurePixmap(Pose& pose) {
#ifdef BONKBELL_HAVE_X11
    auto* dpy = static_cast<Display*>(directDisplay_);
    if (!dpy || pose.size.isEmpty() || (!pose.pixmap && pose.picture.isNull())) return false;
    if (pose.pixmap) return true;
    const unsigned w = unsigned(pose.size.width()), h = unsigned(pose.size.height());
    XImage image;
    if (!asXImage(pose.picture, image)) return false;
    pose.pixmap = XCreatePixmap(dpy, static_cast<::Window>(directWindow_), w, h, 32);
    XPutImage(dpy, pose.pixmap, static_cast<GC>(directGC_), &image, 0, 0, 0, 0, w, h);
    // PutImage has copied the pixels out: from now on the frames copy the
    // server's pixmap, and only a painter through Qt needs the picture again
    // (made anew then), so it does not stay here as well.
    pose.picture = QImage();
    syncBeforeAhead_ = true;
    return true;
#else
    (void)pose;
    return false;
#endif
}

bool LayerHostView::sendPose(Pose& pose, const QPoint& offset) {
#ifdef BONKBELL_HAVE_X11
    if (!ensurePixmap(pose)) return false;
    auto* dpy = static_cast<Display*>(directDisplay_);
    const auto win = static_cast<::Window>(directWindow_);
    const GC gc = static_cast<GC>(directGC_);
    const unsigned w = unsigned(pose.size.width()), h = unsigned(pose.size.height());
    const auto& clear = clearedRects();
    if (!clear.empty()) XFillRectangles(dpy, win, gc, const_cast<XRectangle*>(clear.data()), int(clear.size()));
    XCopyArea(dpy, pose.pixmap, win, gc, 0, 0, w, h, offset.x() + pose.origin.x(), offset.y() + pose.origin.y());
    return true;
#else
    (void)pose;
    (void)offset;
    return false;
#endif
}

QRect LayerHostView::toLogical(const QRect& device) const {
    const double dpr = frameDpr_;
    if (dpr == 1) return device;
    return QRectF(device.x() / dpr, device.y() / dpr, device.width() / dpr, device.height() / dpr).toAlignedRect();
}

LayerHostView::SteadyPose LayerHostView::steadyPose(double at, QTransform* transform, bool stepOnly) const {
    const Layer& l = *steady_.layer;
    const Layer::Presentation p = l.presentation(at);
    SteadyPose out;
    // Scaled or see-through, the pose is no longer a copy of its picture.
    if (std::abs(p.scale - 1) >= 1e-9 || steady_.parentOpacity * p.opacity < 1) return out;
    out.valid = true;
    out.step = std::llround(std::clamp(p.rotation / steady_.delta, -1e12, 1e12));
    out.position = p.position;
    out.scale = p.scale;
    if (stepOnly && out.step != steady_.pose.step) return out; // another look whatever the anchor
    // The posed transform follows from the step, position and scale alone: for
    // those of the pose shown, it is the one shown (the sway's common case,
    // which saves building it; `transform` is then left alone).
    if (steady_.pose.valid && out.step == steady_.pose.step && out.position == steady_.pose.position &&
        out.scale == steady_.pose.scale) {
        out.anchor = steady_.pose.anchor;
        return out;
    }
    const QTransform t = posedTransform(l, p, steady_.parent, nullptr);
    out.anchor = anchorOf(l, t);
    if (transform) *transform = t;
    return out;
}

// The frames of a steady sway: since the last whole frame showed one posing
// layer alone and copied it from the X server, nothing in the tree has changed
// but the values its repeating animations give it. So a frame needs only that
// layer's pose now: if it changed, the new picture is copied and the old one's
// rectangle cleared where the new one does not cover it (nothing else draws);
// then the first sample ahead whose pose differs sets the next wake. The same
// frames, at the same moments, as the whole path (refresh) would show, without
// walking the tree, building regions or asking Qt anything but the pixel ratio.
bool LayerHostView::steadyFrame(double now) {
#ifdef BONKBELL_HAVE_X11
    takeFramesBack(); // they ran out (or nearly): the frames after now are worked out again
    QWidget* top = window();
    if (!isVisible() || static_cast<unsigned long>(top->internalWinId()) != directWindow_ ||
        devicePixelRatioF() != frameDpr_)
        return false;
    QTransform t; // built only for a pose other than the one shown
    const SteadyPose current = steadyPose(now, &t);
    if (!current.valid) return false;
    const bool moved = !current.sameLook(steady_.pose);
    if (moved) {
        Pose& shown = pose(*steady_.layer, t, current.step, now);
        const QRect to(shown.origin, shown.size);
        clearedRects().clear();
        for (const QRect& r : outside(steady_.shown, to)) addCleared(r, steady_.offset);
        if (!sendPose(shown, steady_.offset)) return false;
        steadyStale_ |= toLogical(steady_.shown) | toLogical(to);
        steady_.pose = current;
        steady_.shown = to;
        ++directFrames_;
        ++steadyFrames_;
    }
    frameAlarm_->cancel();
    nextFrameIn_ = steadyWait(now);
    if (moved) {
        if (onFrame) onFrame();
        XFlush(static_cast<Display*>(directDisplay_));
        syncBeforeAhead_ = true;
    }
    if (!playAhead(now, nextFrameIn_)) frameAlarm_->set(nextFrameIn_);
    return true;
#else
    (void)now;
    return false;
#endif
}

// Each wake of the main thread goes through Qt's event loop (its timer,
// dispatch, poll and X connection locks, all cold after a tenth of a second
// asleep), which costs more than the frame it sends. So while the sway is
// steady its frames for the next few seconds are worked out here (the same
// moments and poses steadyFrame would show, each with the input shape the
// stage gives for it) and sent by the frame thread; the main thread wakes
// once per batch, or when anything else happens, and takes them back first.
bool LayerHostView::playAhead(double now, double firstWait) {
#ifdef BONKBELL_HAVE_X11
    // The frame thread sleeps on the real clock: not for a timeline of a test's.
    if (!inputShapeAt || &root_->timeline() != &Timeline::main()) return false;
    if (!runner_) {
        if (runnerTried_) return false;
        runnerTried_ = true;
        runner_ = FrameRunner::open(DisplayString(static_cast<Display*>(directDisplay_)));
        if (!runner_) return false;
    }
    constexpr double kAhead = 5.0; // seconds of frames per batch: about one sway
    std::optional<QRegion> shape = inputShapeAt(now); // the window's now
    if (!shape) return false;
    const Steady shown = steady_;
    std::vector<FrameRunner::Frame> frames;
    std::vector<Ahead> ahead;
    // The timeline's clock is CLOCK_MONOTONIC from an origin of its own.
    const double toMonotonic = FrameRunner::monotonicNow() - root_->timeline().now();
    // Short of the cache's limit: making a pose then would drop the others.
    for (double at = now + firstWait; at <= now + kAhead && poses_.size() < kPoseCacheLimit;) {
        QTransform t;
        const SteadyPose p = steadyPose(at, &t);
        if (!p.valid || p.sameLook(steady_.pose)) break;
        std::optional<QRegion> next = inputShapeAt(at);
        if (!next) break;
        Pose& ps = pose(*steady_.layer, t, p.step, at);
        if (!ensurePixmap(ps)) break;
        const QRect to(ps.origin, ps.size);
        FrameRunner::Frame f;
        f.due = at + toMonotonic;
        for (const QRect& r : outside(steady_.shown, to)) addRect(f.clear, r, steady_.offset);
        f.pixmap = ps.pixmap;
        f.width = std::uint16_t(ps.size.width());
        f.height = std::uint16_t(ps.size.height());
        f.x = std::int16_t(steady_.offset.x() + ps.origin.x());
        f.y = std::int16_t(steady_.offset.y() + ps.origin.y());
        if (*next != *shape) {
            f.setsShape = true;
            for (const QRect& r : *next) addRect(f.shape, r);
            shape = std::move(next);
        }
        frames.push_back(std::move(f));
        ahead.push_back({at, p, to});
        steady_.pose = p;
        steady_.shown = to;
        at += steadyWait(at);
    }
    // The frames are worked out from the pose on screen; it stays the view's until they are sent.
    steady_.pose = shown.pose;
    steady_.shown = shown.shown;
    if (frames.empty()) return false;
    // The pixmaps made here (and the frame just sent) are the X server's
    // before the other connection's requests name them.
    if (std::exchange(syncBeforeAhead_, false)) XSync(static_cast<Display*>(directDisplay_), False);
    runner_->start(directWindow_, std::move(frames));
    ahead_ = std::move(ahead);
    ++batches_;
    // Woken just after the last: the next batch follows from the pose then shown.
    frameAlarm_->set(ahead_.back().at - now + 0.001);
    return true;
#else
    (void)now;
    (void)firstWait;
    return false;
#endif
}

double LayerHostView::steadyWait(double from) const {
    return nextFrameWait(steady_.interval, [&](double ahead) {
        const SteadyPose next = steadyPose(from + ahead, nullptr, true);
        return !next.valid || next.step != steady_.pose.step || !next.sameLook(steady_.pose);
    });
}

bool LayerHostView::framesPlayAhead() const { return runner_ && runner_->playing(); }

void LayerHostView::takeFramesBack() {
    if (!runner_ || !runner_->playing()) return;
    const int sent = runner_->stop();
    for (int i = 0; i < sent; ++i) {
        const Ahead& a = ahead_[size_t(i)];
        // What Qt's copy misses (the pose before it was added when it was shown).
        steadyStale_ |= toLogical(a.shown);
        if (sentAhead_.size() >= 512) sentAhead_.erase(sentAhead_.begin(), sentAhead_.begin() + 256);
        sentAhead_.push_back({a.at, a.pose.step, batches_});
    }
    const double next = sent < int(ahead_.size()) ? ahead_[size_t(sent)].at : -1;
    double lastAt = 0;
    if (sent > 0) {
        const Ahead& last = ahead_[size_t(sent - 1)];
        steady_.pose = last.pose;
        steady_.shown = last.shown;
        lastAt = last.at;
        directFrames_ += sent;
        steadyFrames_ += sent;
    }
    ahead_.clear();
    if (sent > 0 && onFramesTakenBack) onFramesTakenBack(lastAt);
    // The frames go on from here, from the next one's moment on (unless what
    // took them back changes that).
    frameAlarm_->cancel();
    nextFrameIn_ = next >= 0 ? std::max(0.0, next - root_->timeline().now()) : 0;
    frameAlarm_->set(nextFrameIn_);
}

// A sway frame through Qt's backing store costs a round trip to the X server
// (the shared-memory image is synchronised before every paint over a region it
// sent before), so the thread sleeps, the X connection's reader thread wakes,
// and both wake again for the reply: most of what a hanging monkey cost. Here
// the frame goes to the window with requests the server answers with nothing:
// a lone pose is copied from its pixmap in the server (copyPose); anything else
// is drawn into a scratch picture and sent with PutImage. Qt's own copy of that
// region is then old: an expose repaints it before Qt shows it (eventFilter).
bool LayerHostView::blitDirect(const QRegion& region, double now) {
#ifdef BONKBELL_HAVE_X11
    // Asked once: the connection lives as long as the application, and so
    // does this view.
    if (!directDisplay_) directDisplay_ = x11Display();
    auto* dpy = static_cast<Display*>(directDisplay_);
    QWidget* top = window();
    if (!dpy || !isVisible() || !top->testAttribute(Qt::WA_WState_Created) || !top->windowHandle()) return false;
    const auto win = static_cast<::Window>(top->windowHandle()->winId());
    if (win != directWindow_) {
        releaseDirect();
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(dpy, win, &attributes)) return false;
        directWindow_ = win;
        directDepth_ = attributes.depth;
        XGCValues values;
        values.graphics_exposures = False;
        values.foreground = 0; // clears to transparent
        directGC_ = XCreateGC(dpy, win, GCGraphicsExposures | GCForeground, &values);
        top->windowHandle()->installEventFilter(this);
        filteredWindow_ = top->windowHandle();
    }
    // Pictures are premultiplied ARGB, which is the pixel layout of a 32-bit
    // visual; other windows take Qt's path.
    if (directDepth_ != 32 || QSysInfo::ByteOrder != QSysInfo::LittleEndian) return false;
    const double dpr = frameDpr_;
    const QRect view(0, 0, int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    QRegion device;
    for (const QRect& r : region)
        device += QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr).toAlignedRect().intersected(view);
    if (device.isEmpty()) return true;
    const QPoint offset = (QPointF(mapTo(top, QPoint(0, 0))) * dpr).toPoint();
    const Layer* lone = nullptr;
    QTransform loneParent;
    double loneParentOpacity = 1;
    bool sent = false;
    if (lonePose(*root_, deviceBase(), 1.0, now, lone, loneParent, loneParentOpacity) && lone) {
        long long step = 0;
        const QTransform t = posedTransform(*lone, loneParent, now, &step);
        Pose& shown = pose(*lone, t, step, now);
        sent = copyPose(shown, device, offset);
        // Until the tree changes, the next frames need this layer alone (steadyFrame).
        if (sent) {
            steady_ = Steady{lone, loneParent, loneParentOpacity, poseStep(*lone, frameDpr_), {},
                             QRect(shown.origin, shown.size), offset, 0};
            steady_.pose = steadyPose(now, nullptr); // no pose shown yet: worked out in full
        }
    }
    if (!sent) {
        const QRect bounds = device.boundingRect();
        if (scratch_.width() < bounds.width() || scratch_.height() < bounds.height())
            scratch_ = QImage(std::max(scratch_.width(), bounds.width()), std::max(scratch_.height(), bounds.height()),
                              QImage::Format_ARGB32_Premultiplied);
        {
            QPainter p(&scratch_);
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.setRenderHint(QPainter::Antialiasing, false);
            const QRegion local = device.translated(-bounds.topLeft());
            p.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect& r : local) p.fillRect(r, Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setClipRegion(local);
            usePoses_ = true;
            paintLayer(p, *root_, deviceBase(), 1.0, now, QTransform::fromTranslate(-bounds.x(), -bounds.y()));
            usePoses_ = false;
        }
        XImage image;
        if (!asXImage(scratch_, image)) return false;
        for (const QRect& r : device)
            XPutImage(dpy, win, static_cast<GC>(directGC_), &image, r.x() - bounds.x(), r.y() - bounds.y(),
                      offset.x() + r.x(), offset.y() + r.y(), unsigned(r.width()), unsigned(r.height()));
    }
    // Sent after onFrame, with whatever it asks of the window (the input shape)
    // in the same write: the X server then wakes once for the frame.
    directUnflushed_ = true;
    staleInQt_ += region;
    ++directFrames_;
    return true;
#else
    (void)region;
    (void)now;
    return false;
#endif
}

void LayerHostView::releaseDirect() {
    takeFramesBack();
    steady_ = Steady{};
#ifdef BONKBELL_HAVE_X11
    if (filteredWindow_) filteredWindow_->removeEventFilter(this);
    filteredWindow_.clear();
    if (directGC_)
        if (Display* dpy = x11Display()) XFreeGC(dpy, static_cast<GC>(directGC_));
    directGC_ = nullptr;
    directWindow_ = 0;
    directDepth_ = 0;
#endif
}

bool LayerHostView::eventFilter(QObject* watched, QEvent* e) {
    // Qt answers an expose from its backing store: what went past it is drawn
    // there first.
    if (watched == filteredWindow_) {
        // The window shown anew, on another screen, hidden or going: the main
        // thread sees to the frames again.
        switch (e->type()) {
        case kExposeEvent:
        case QEvent::ScreenChangeInternal:
        case QEvent::PlatformSurface:
        case QEvent::Hide:
            takeFramesBack();
            break;
        default:
            break;
        }
    }
    if (watched == filteredWindow_ && e->type() == kExposeEvent) {
        takeSteadyStale();
        if (!staleInQt_.isEmpty()) {
            update(staleInQt_);
            staleInQt_ = QRegion();
        }
    }
    return QWidget::eventFilter(watched, e);
}

void LayerHostView::takeSteadyStale() {
    if (steadyStale_.isEmpty()) return;
    staleInQt_ += steadyStale_;
    steadyStale_ = QRect();
}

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
