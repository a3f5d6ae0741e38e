#include "platform/Overlay.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <vector>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include "platform/Layer.h"
#include "platform/ScreenSpace.h"
#include "platform/Timeline.h"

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
#endif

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

void OverlayPanel::applyInputRegion() {
#ifdef BONKBELL_HAVE_X11
    Display* dpy = x11Display();
    if (!dpy || !testAttribute(Qt::WA_WState_Created)) return;
    const auto w = static_cast<::Window>(winId());
    if (ignoresMouse_) {
        // An empty input region: the pointer falls through to the window below.
        XShapeCombineRectangles(dpy, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
        XRectangle all{0, 0, static_cast<unsigned short>(std::max(1, width())),
                       static_cast<unsigned short>(std::max(1, height()))};
        XShapeCombineRectangles(dpy, w, ShapeInput, 0, 0, &all, 1, ShapeSet, Unsorted);
    }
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
    root_->setChangeHandler([this] { treeChanged(); });
    setFrame(frame);
}

LayerHostView::~LayerHostView() {
    if (frameId_) root_->timeline().cancel(frameId_);
    root_->setChangeHandler(nullptr);
}

void LayerHostView::setFrame(const QRectF& frame) {
    frame_ = frame;
    const double parentHeight = parentWidget() ? parentWidget()->height() : frame.height();
    setGeometry(QRectF(frame.x(), parentHeight - frame.y() - frame.height(), frame.width(), frame.height())
                    .toAlignedRect());
    treeChanged();
}

void LayerHostView::treeChanged() {
    modelChanged_ = true;
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

namespace {
// Whether any corner moved by half a pixel or more, or the opacity by a step.
bool differs(const std::vector<LayerHostView::Placement>& a, const std::vector<LayerHostView::Placement>& b) {
    if (a.size() != b.size()) return true;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i].opacity - b[i].opacity) >= 1.0 / 255 || a[i].corners.size() != b[i].corners.size())
            return true;
        for (int k = 0; k < a[i].corners.size(); ++k) {
            const QPointF d = a[i].corners[k] - b[i].corners[k];
            if (std::abs(d.x()) >= 0.5 || std::abs(d.y()) >= 0.5) return true;
        }
    }
    return false;
}
} // namespace

void LayerHostView::refresh() {
    refreshQueued_ = false;
    const double now = root_->timeline().now();
    std::vector<Placement> placed = placements(now);
    if (modelChanged_ || differs(placed, lastPlacements_)) {
        // Nothing on screen changes by less than half a pixel, so such frames are skipped.
        const QRegion region = visualRegion(*root_, now, height());
        update(region.united(lastRegion_));
        lastRegion_ = region;
        lastPlacements_ = std::move(placed);
        modelChanged_ = false;
    }
    if (frameId_) root_->timeline().cancel(frameId_);
    frameId_ = 0;
    nextFrameIn_ = -1;
    const double interval = root_->treeFrameInterval(now);
    if (interval < 0) return;
    // Sleep until the first frame (at the rate asked for) that will look different,
    // looking a quarter of a second ahead at most: a slow sway then wakes only
    // as often as its pixels move.
    const double step = std::max(interval, 1.0 / 60);
    double wait = step;
    for (; wait < 0.25; wait += step)
        if (differs(placements(now + wait), lastPlacements_)) break;
    nextFrameIn_ = wait;
    QPointer<LayerHostView> self(this);
    frameId_ = root_->timeline().schedule(wait, [self] {
        if (!self) return;
        self->frameId_ = 0;
        self->tick();
    });
}

std::vector<LayerHostView::Placement> LayerHostView::placements(double now) const {
    std::vector<Placement> out;
    std::function<void(const Layer&, const QTransform&, double)> walk = [&](const Layer& l, const QTransform& parent,
                                                                            double parentOpacity) {
        const QTransform t = l.presentationTransform(now) * parent;
        const double opacity = parentOpacity * l.presentationOpacity(now);
        if (!l.contents().isNull() || l.backgroundColor().isValid()) out.push_back({t.map(QPolygonF(l.bounds())), opacity});
        for (const auto& s : l.sublayers()) walk(*s, t, opacity);
    };
    walk(*root_, QTransform(1, 0, 0, -1, 0, height()), 1.0);
    return out;
}

void LayerHostView::tick() {
    root_->pruneFinished(root_->timeline().now());
    refresh();
}

namespace {

void paintLayer(QPainter& p, const Layer& l, const QTransform& parent, double parentOpacity, double now) {
    const double opacity = parentOpacity * l.presentationOpacity(now);
    if (opacity <= 0) return;
    const QTransform t = l.presentationTransform(now) * parent;
    const QRectF b = l.bounds();
    p.save();
    p.setTransform(t);
    p.setOpacity(opacity);
    if (l.masksToBounds()) p.setClipRect(b, Qt::IntersectClip);
    if (l.backgroundColor().isValid() && l.backgroundColor().alpha() > 0) p.fillRect(b, l.backgroundColor());
    if (!l.contents().isNull()) {
        // Contents keep the image's top row at the layer's top (y-up) edge.
        p.setTransform(QTransform(1, 0, 0, -1, 0, 2 * b.y() + b.height()) * t);
        p.setRenderHint(QPainter::SmoothPixmapTransform, l.smoothContents());
        p.drawImage(b, l.contents(), QRectF(l.contents().rect()));
    }
    for (const auto& s : l.sublayers()) paintLayer(p, *s, t, opacity, now);
    p.restore();
}

void collectRegion(QRegion& into, const Layer& l, const QTransform& parent, const QRect& clip, double now) {
    if (l.presentationOpacity(now) <= 0 && l.sublayers().empty()) return;
    const QTransform t = l.presentationTransform(now) * parent;
    QRect c = clip;
    if (l.masksToBounds()) c = c.intersected(t.mapRect(l.bounds()).toAlignedRect().adjusted(-1, -1, 1, 1));
    const bool draws =
        !l.contents().isNull() || (l.backgroundColor().isValid() && l.backgroundColor().alpha() > 0);
    if (draws) into += t.mapRect(l.bounds()).toAlignedRect().adjusted(-1, -1, 1, 1).intersected(c);
    for (const auto& s : l.sublayers()) collectRegion(into, *s, t, c, now);
}

} // namespace

void LayerHostView::paintTree(QPainter& painter, const Layer& root, double now, double viewHeight) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    paintLayer(painter, root, QTransform(1, 0, 0, -1, 0, viewHeight), 1.0, now);
}

QRegion LayerHostView::visualRegion(const Layer& root, double now, double viewHeight) {
    QRegion region;
    collectRegion(region, root, QTransform(1, 0, 0, -1, 0, viewHeight),
                  QRect(-100000, -100000, 200000, 200000), now);
    return region;
}

void LayerHostView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintTree(p, *root_, root_->timeline().now(), height());
}

void LayerHostView::mousePressEvent(QMouseEvent* e) {
    e->accept();
    if (!onClick) return;
    // The centre of the clicked pixel, y-up from the view's lower-left corner.
    const QPointF pos = e->position();
    onClick(QPointF(pos.x() + 0.5, height() - pos.y() - 0.5));
}

void LayerHostView::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    if (onHover) onHover(true);
}

void LayerHostView::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    if (onHover) onHover(false);
}
