#include "platform/X11FramePath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <QGuiApplication>
#include <QPainter>
#include <QSysInfo>
#include <QWindow>

#include "platform/FrameRunner.h"
#include "platform/Layer.h"
#include "platform/Timeline.h"

// Named before X11's headers, which define Expose as a macro.
constexpr QEvent::Type kExposeEvent = QEvent::Expose;

#ifdef BONKBELL_HAVE_X11
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#endif

namespace {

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

// The rectangles cleared with a frame, reused from frame to frame (main thread only).
std::vector<XRectangle>& clearedRects() {
    static std::vector<XRectangle> rects;
    return rects;
}

void addCleared(const QRect& r, const QPoint& offset) { addRect(clearedRects(), r, offset); }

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

X11FramePath::X11FramePath(LayerHostView& view) : view_(view) {}

X11FramePath::~X11FramePath() = default;

void* X11FramePath::qtDisplay() {
#ifdef BONKBELL_HAVE_X11
    return x11Display();
#else
    return nullptr;
#endif
}

void X11FramePath::setInputShape(void* display, unsigned long window, const QRegion& device) {
#ifdef BONKBELL_HAVE_X11
    auto* dpy = static_cast<Display*>(display);
    // Reused (main thread only): a shape goes out with every pose of the sway.
    static std::vector<XRectangle> rects;
    rects.clear();
    for (const QRect& r : device) addRect(rects, r);
    XShapeCombineRectangles(dpy, static_cast<::Window>(window), ShapeInput, 0, 0, rects.data(), int(rects.size()),
                            ShapeSet, YXBanded);
    XFlush(dpy);
#else
    (void)display;
    (void)window;
    (void)device;
#endif
}

std::array<QRect, 4> X11FramePath::outside(const QRect& from, const QRect& keep) {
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

// A sway frame through Qt's backing store costs a round trip to the X server
// (the shared-memory image is synchronised before every paint over a region it
// sent before), so the thread sleeps, the X connection's reader thread wakes,
// and both wake again for the reply: most of what a hanging monkey cost. Here
// the frame goes to the window with requests the server answers with nothing:
// a lone pose is copied from its pixmap in the server (copyPose); anything else
// is drawn into a scratch picture and sent with PutImage. Qt's own copy of that
// region is then old: an expose repaints it before Qt shows it (windowEvent).
bool X11FramePath::blitDirect(const QRegion& region, double now) {
#ifdef BONKBELL_HAVE_X11
    // Asked once: the connection lives as long as the application, and so
    // does the view.
    if (!directDisplay_) directDisplay_ = x11Display();
    auto* dpy = static_cast<Display*>(directDisplay_);
    QWidget* top = view_.window();
    if (!dpy || !view_.isVisible() || !top->testAttribute(Qt::WA_WState_Created) || !top->windowHandle())
        return false;
    const auto win = static_cast<::Window>(top->windowHandle()->winId());
    if (win != directWindow_) {
        release();
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(dpy, win, &attributes)) return false;
        directWindow_ = win;
        directDepth_ = attributes.depth;
        XGCValues values;
        values.graphics_exposures = False;
        values.foreground = 0; // clears to transparent
        directGC_ = XCreateGC(dpy, win, GCGraphicsExposures | GCForeground, &values);
        top->windowHandle()->installEventFilter(&view_);
        filteredWindow_ = top->windowHandle();
    }
    // Pictures are premultiplied ARGB, which is the pixel layout of a 32-bit
    // visual; other windows take Qt's path.
    if (directDepth_ != 32 || QSysInfo::ByteOrder != QSysInfo::LittleEndian) return false;
    const double dpr = view_.frameDpr_;
    const QRect viewRect(0, 0, int(std::ceil(view_.width() * dpr)), int(std::ceil(view_.height() * dpr)));
    QRegion device;
    for (const QRect& r : region)
        device += QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr).toAlignedRect().intersected(viewRect);
    if (device.isEmpty()) return true;
    const QPoint offset = (QPointF(view_.mapTo(top, QPoint(0, 0))) * dpr).toPoint();
    const Layer* lone = nullptr;
    QTransform loneParent;
    double loneParentOpacity = 1;
    bool sent = false;
    if (view_.lonePose(*view_.root_, view_.deviceBase(), 1.0, now, lone, loneParent, loneParentOpacity) && lone) {
        long long step = 0;
        const QTransform t = view_.posedTransform(*lone, loneParent, now, &step);
        LayerHostView::Pose& shown = view_.pose(*lone, t, step, now);
        sent = copyPose(shown, device, offset);
        // Until the tree changes, the next frames need this layer alone (steadyFrame).
        if (sent) {
            steady_ = Steady{lone, loneParent, loneParentOpacity, LayerHostView::poseStep(*lone, dpr), {},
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
            view_.paintTree(p, now, QTransform::fromTranslate(-bounds.x(), -bounds.y()));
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

void X11FramePath::release() {
    takeFramesBack();
    steady_ = Steady{};
#ifdef BONKBELL_HAVE_X11
    if (filteredWindow_) filteredWindow_->removeEventFilter(&view_);
    filteredWindow_.clear();
    if (directGC_)
        if (Display* dpy = x11Display()) XFreeGC(dpy, static_cast<GC>(directGC_));
    directGC_ = nullptr;
    directWindow_ = 0;
    directDepth_ = 0;
#endif
}

void X11FramePath::freePixmap(unsigned long pixmap) {
#ifdef BONKBELL_HAVE_X11
    if (Display* dpy = x11Display()) XFreePixmap(dpy, pixmap);
#else
    (void)pixmap;
#endif
}

void X11FramePath::flush() {
    if (!std::exchange(directUnflushed_, false)) return;
#ifdef BONKBELL_HAVE_X11
    if (directDisplay_) XFlush(static_cast<Display*>(directDisplay_));
#endif
}

void X11FramePath::windowEvent(QEvent::Type type) {
    // The window shown anew, on another screen, hidden or going: the main
    // thread sees to the frames again.
    switch (type) {
    case kExposeEvent:
    case QEvent::ScreenChangeInternal:
    case QEvent::PlatformSurface:
    case QEvent::Hide:
        takeFramesBack();
        break;
    default:
        break;
    }
    // Qt answers an expose from its backing store: what went past it is drawn
    // there first.
    if (type == kExposeEvent) {
        takeSteadyStale();
        if (!staleInQt_.isEmpty()) {
            view_.update(staleInQt_);
            staleInQt_ = QRegion();
        }
    }
}

void X11FramePath::paintedThroughQt(const QRegion& region) {
    takeSteadyStale();
    staleInQt_ -= region;
}

void X11FramePath::takeSteadyStale() {
    if (steadyStale_.isEmpty()) return;
    staleInQt_ += steadyStale_;
    steadyStale_ = QRect();
}

// A sway frame is the pose's picture, uploaded to the X server the first time
// it is shown and copied from there ever after (CopyArea), and the rest of the
// changed region cleared: a few dozen bytes a frame instead of the picture, and
// nothing painted here.
bool X11FramePath::copyPose(LayerHostView::Pose& pose, const QRegion& device, const QPoint& offset) {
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

bool X11FramePath::ensurePixmap(LayerHostView::Pose& pose) {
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

bool X11FramePath::sendPose(LayerHostView::Pose& pose, const QPoint& offset) {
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

QRect X11FramePath::endSteady() {
    const QRect shown = steady_.shown;
    steady_ = Steady{};
    return shown;
}

void X11FramePath::setFrameInterval(double interval) {
    steady_.interval = interval;
    if (interval < 0) steady_ = Steady{};
}

X11FramePath::SteadyPose X11FramePath::steadyPose(double at, QTransform* transform, bool stepOnly) const {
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
    const QTransform t = view_.posedTransform(l, p, steady_.parent, nullptr);
    out.anchor = LayerHostView::anchorOf(l, t);
    if (transform) *transform = t;
    return out;
}

// The frames of a steady sway: since the last whole frame showed one posing
// layer alone and copied it from the X server, nothing in the tree has changed
// but the values its repeating animations give it. So a frame needs only that
// layer's pose now: if it changed, the new picture is copied and the old one's
// rectangle cleared where the new one does not cover it (nothing else draws);
// then the first sample ahead whose pose differs sets the next wake. The same
// frames, at the same moments, as the whole path (the view's refresh) would
// show, without walking the tree, building regions or asking Qt anything but
// the pixel ratio.
bool X11FramePath::steadyFrame(double now) {
#ifdef BONKBELL_HAVE_X11
    takeFramesBack(); // they ran out (or nearly): the frames after now are worked out again
    QWidget* top = view_.window();
    if (!view_.isVisible() || static_cast<unsigned long>(top->internalWinId()) != directWindow_ ||
        view_.devicePixelRatioF() != view_.frameDpr_)
        return false;
    QTransform t; // built only for a pose other than the one shown
    const SteadyPose current = steadyPose(now, &t);
    if (!current.valid) return false;
    const bool moved = !current.sameLook(steady_.pose);
    if (moved) {
        LayerHostView::Pose& shown = view_.pose(*steady_.layer, t, current.step, now);
        const QRect to(shown.origin, shown.size);
        clearedRects().clear();
        for (const QRect& r : outside(steady_.shown, to)) addCleared(r, steady_.offset);
        if (!sendPose(shown, steady_.offset)) return false;
        steadyStale_ |= view_.toLogical(steady_.shown) | view_.toLogical(to);
        steady_.pose = current;
        steady_.shown = to;
        ++directFrames_;
        ++steadyFrames_;
    }
    view_.frameAlarm_->cancel();
    view_.nextFrameIn_ = steadyWait(now);
    if (moved) {
        if (view_.onFrame) view_.onFrame();
        XFlush(static_cast<Display*>(directDisplay_));
        syncBeforeAhead_ = true;
    }
    if (!playAhead(now, view_.nextFrameIn_)) view_.frameAlarm_->set(view_.nextFrameIn_);
    return true;
#else
    (void)now;
    return false;
#endif
}

void X11FramePath::playAheadFromFrame(double now, double firstWait) {
    // A whole frame that copied a lone pose (a blink's) starts a steady sway
    // at once: its frames go ahead from here, not from the next wake.
    if (steady_.layer && steady_.pose.valid) playAhead(now, firstWait);
}

// Each wake of the main thread goes through Qt's event loop (its timer,
// dispatch, poll and X connection locks, all cold after a tenth of a second
// asleep), which costs more than the frame it sends. So while the sway is
// steady its frames for the next few seconds are worked out here (the same
// moments and poses steadyFrame would show, each with the input shape the
// stage gives for it) and sent by the frame thread; the main thread wakes
// once per batch, or when anything else happens, and takes them back first.
bool X11FramePath::playAhead(double now, double firstWait) {
#ifdef BONKBELL_HAVE_X11
    // The frame thread sleeps on the real clock: not for a timeline of a test's.
    if (!view_.inputShapeAt || &view_.root_->timeline() != &Timeline::main()) return false;
    if (!runner_) {
        if (runnerTried_) return false;
        runnerTried_ = true;
        runner_ = FrameRunner::open(DisplayString(static_cast<Display*>(directDisplay_)));
        if (!runner_) return false;
    }
    constexpr double kAhead = 5.0; // seconds of frames per batch: about one sway
    std::optional<QRegion> shape = view_.inputShapeAt(now); // the window's now
    if (!shape) return false;
    const Steady shown = steady_;
    std::vector<FrameRunner::Frame> frames;
    std::vector<Ahead> ahead;
    // The timeline's clock is CLOCK_MONOTONIC from an origin of its own.
    const double toMonotonic = FrameRunner::monotonicNow() - view_.root_->timeline().now();
    // Short of the cache's limit: making a pose then would drop the others.
    for (double at = now + firstWait; at <= now + kAhead && view_.poses_.size() < LayerHostView::kPoseCacheLimit;) {
        QTransform t;
        const SteadyPose p = steadyPose(at, &t);
        if (!p.valid || p.sameLook(steady_.pose)) break;
        std::optional<QRegion> next = view_.inputShapeAt(at);
        if (!next) break;
        LayerHostView::Pose& ps = view_.pose(*steady_.layer, t, p.step, at);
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
    view_.frameAlarm_->set(ahead_.back().at - now + 0.001);
    return true;
#else
    (void)now;
    (void)firstWait;
    return false;
#endif
}

double X11FramePath::steadyWait(double from) const {
    return LayerHostView::nextFrameWait(steady_.interval, [&](double ahead) {
        const SteadyPose next = steadyPose(from + ahead, nullptr, true);
        return !next.valid || next.step != steady_.pose.step || !next.sameLook(steady_.pose);
    });
}

bool X11FramePath::framesPlayAhead() const { return runner_ && runner_->playing(); }

void X11FramePath::takeFramesBack() {
    if (!runner_ || !runner_->playing()) return;
    const int sent = runner_->stop();
    for (int i = 0; i < sent; ++i) {
        const Ahead& a = ahead_[size_t(i)];
        // What Qt's copy misses (the pose before it was added when it was shown).
        steadyStale_ |= view_.toLogical(a.shown);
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
    if (sent > 0 && view_.onFramesTakenBack) view_.onFramesTakenBack(lastAt);
    // The frames go on from here, from the next one's moment on (unless what
    // took them back changes that).
    view_.frameAlarm_->cancel();
    view_.nextFrameIn_ = next >= 0 ? std::max(0.0, next - view_.root_->timeline().now()) : 0;
    view_.frameAlarm_->set(view_.nextFrameIn_);
}
