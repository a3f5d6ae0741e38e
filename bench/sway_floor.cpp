// The floor for the hanging monkey in bench/idle-cost: the thinnest program
// with the same look. A plain Xlib window of the stage panel's size and place
// (top right, 32-bit visual) shows the same sprite and vine on the same pivot,
// turned by the same step (one device pixel at the pendulum's far end) at the
// same moments (the sway's key frames and timing, sampled 30 times a second,
// waking only for the first sample whose pose differs), blinks as often, and
// sets the same input shape (the idle sprite's opaque pixels) with each pose.
//
//     sway_floor [--put | --copy]
//
// --put (default): every pose change sends the rectangle that changed
//   (the old pose's and the new one's) with PutImage from pictures drawn at start;
// --copy: every pose is uploaded once into a server pixmap and shown by CopyArea.
// Either way the shape and the image go to the X server in one write. Pictures
// are drawn with QPainter at start, before the loop; the loop itself is Xlib
// and poll() only. Scale 4, device pixel ratio 1, as the application's defaults.
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QTransform>

#include "platform/LayerAnimation.h"
#include "stage/MonkeyStage.h"
#include "sprites/Sprites.h"

// After Qt's headers: X11's define Bool, Status and None as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace {

// The stage's geometry at scale 4 (see MonkeyStage::layout).
constexpr double S = 4;
constexpr int kCols = 22, kRows = 28;
constexpr int kVineRows = 225; // ceil(900 / S)
constexpr double kVineH = kVineRows * S;
constexpr int kPanelW = int(kCols * S) + 175 + 150, kPanelH = 480;
constexpr double kPendulumH = kRows * S + kVineH - 2 * S;
constexpr double kAnchorX = Sprites::vineCenterX / kCols;
constexpr double kPivotX = kPanelW - 28 - (kCols - Sprites::vineCenterX) * S;
constexpr double kPivotY = (kVineH - 2 * S) + (kPanelH - 5 * S); // y-up, visible resting height
constexpr double kFrameInterval = 1.0 / 30;

double monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Pose {
    QImage picture; // the sway box, transparent around the pendulum
    QRect area;     // what the pendulum covers, in panel pixels
    std::vector<XRectangle> shape;
    Pixmap pixmap = 0;
};

// The pendulum (vine and monkey) turned by `angle` (y-up, radians) about its pivot.
QImage drawPose(const QRect& box, double angle, const QImage& monkey, const QImage& vine, QRect* area) {
    // Panel pixels y-down: the pivot at (kPivotX, kPanelH - kPivotY); the
    // pendulum's own coordinates y-down from its top-left corner.
    QTransform t;
    t.translate(kPivotX - box.x(), kPanelH - kPivotY - box.y());
    t.rotateRadians(-angle);
    t.translate(-kAnchorX * kCols * S, 0);
    const QRectF vineRect((Sprites::vineCenterX - 2) * S, 0, 4 * S, kVineH);
    const QRectF monkeyRect(0, kPendulumH - kRows * S, kCols * S, kRows * S);
    QImage img(box.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setTransform(t);
    p.drawImage(vineRect, vine);
    p.drawImage(monkeyRect, monkey);
    p.end();
    if (area)
        *area = t.mapRect(QRectF(0, 0, kCols * S, kPendulumH))
                    .toAlignedRect()
                    .adjusted(-1, -1, 1, 1)
                    .translated(box.topLeft())
                    .intersected(QRect(0, 0, kPanelW, kPanelH));
    return img;
}

// Every whole panel pixel whose centre lies on an opaque pixel of the idle
// sprite, as the stage's input shape (y-down rows of the panel).
std::vector<XRectangle> inputShape(double angle) {
    std::vector<XRectangle> out;
    const QSizeF bounds(kCols * S, kPendulumH);
    for (int y = 0; y < kPanelH; ++y) {
        const double yUp = kPanelH - 1 - y + 0.5;
        int run = -1;
        for (int x = 0; x <= kPanelW; ++x) {
            bool opaque = false;
            if (x < kPanelW) {
                const QPoint px = MonkeyStage::spritePixel(QPointF(x + 0.5, yUp), QPointF(kPivotX, kPivotY), angle,
                                                           kAnchorX, bounds, S, kRows * S);
                opaque = Sprites::isOpaque(Sprites::idle(), px.x(), px.y());
            }
            if (opaque && run < 0) run = x;
            if (!opaque && run >= 0) {
                out.push_back({short(run), short(y), static_cast<unsigned short>(x - run), 1});
                run = -1;
            }
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const bool copy = argc > 1 && std::strcmp(argv[1], "--copy") == 0;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "sway_floor: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    XVisualInfo vinfo{};
    if (!XMatchVisualInfo(dpy, screen, 32, TrueColor, &vinfo)) {
        std::fprintf(stderr, "sway_floor: no 32-bit visual\n");
        return 1;
    }
    const Window root = RootWindow(dpy, screen);
    XSetWindowAttributes attrs{};
    attrs.colormap = XCreateColormap(dpy, root, vinfo.visual, AllocNone);
    attrs.background_pixel = 0;
    attrs.border_pixel = 0;
    const int screenW = DisplayWidth(dpy, screen);
    const Window win = XCreateWindow(dpy, root, screenW - kPanelW, 0, kPanelW, kPanelH, 0, 32, InputOutput,
                                     vinfo.visual, CWColormap | CWBackPixel | CWBorderPixel, &attrs);
    XGCValues gcv{};
    gcv.graphics_exposures = False;
    const GC gc = XCreateGC(dpy, win, GCGraphicsExposures, &gcv);

    // The sway, as MonkeyStage::startSway adds it.
    const double radius = kRows * S * 0.5 + (kVineH - 2 * S);
    const double a = 9 / radius;
    LayerAnimation sway = LayerAnimation::keyframeAnimation(
        QStringLiteral("transform.rotation.z"), {0.0, a, 0.0, -a, 0.0}, MonkeyStage::swayPeriod, {0, 0.25, 0.5, 0.75, 1},
        {TimingFunction::easeOut(), TimingFunction::easeIn(), TimingFunction::easeOut(), TimingFunction::easeIn()});
    sway.repeatForever = true;
    // One step moves no pixel of the pendulum by more than one device pixel.
    const double step = 1.0 / std::hypot(std::max(kAnchorX, 1 - kAnchorX) * kCols * S, kPendulumH);
    const long long maxK = std::llround(a / step) + 1;

    // Every pose, idle and blinking, drawn once into the box all of them cover.
    const QImage idle = Sprites::image(Sprites::idle()), blink = Sprites::image(Sprites::blink());
    const QImage vine = Sprites::image(Sprites::vine(kVineRows));
    QRect box;
    for (long long k = -maxK; k <= maxK; ++k) {
        QRect area;
        drawPose(QRect(0, 0, 1, 1), double(k) * step, idle, vine, &area);
        box |= area;
    }
    std::map<std::pair<long long, bool>, Pose> poses;
    for (long long k = -maxK; k <= maxK; ++k)
        for (bool closed : {false, true}) {
            Pose p;
            p.picture = drawPose(box, double(k) * step, closed ? blink : idle, vine, &p.area);
            p.shape = inputShape(double(k) * step);
            poses[{k, closed}] = std::move(p);
        }
    const auto toXImage = [](QImage& img) {
        XImage* x = new XImage{};
        x->width = img.width();
        x->height = img.height();
        x->format = ZPixmap;
        x->data = reinterpret_cast<char*>(img.bits());
        x->byte_order = LSBFirst;
        x->bitmap_unit = 32;
        x->bitmap_bit_order = LSBFirst;
        x->bitmap_pad = 32;
        x->depth = 32;
        x->bytes_per_line = int(img.bytesPerLine());
        x->bits_per_pixel = 32;
        x->red_mask = 0xff0000;
        x->green_mask = 0xff00;
        x->blue_mask = 0xff;
        XInitImage(x);
        return x;
    };
    std::map<std::pair<long long, bool>, XImage*> images;
    for (auto& [key, p] : poses) {
        images[key] = toXImage(p.picture);
        if (copy) {
            p.pixmap = XCreatePixmap(dpy, win, unsigned(box.width()), unsigned(box.height()), 32);
            XPutImage(dpy, p.pixmap, gc, images[key], 0, 0, 0, 0, unsigned(box.width()), unsigned(box.height()));
        }
    }
    XMapWindow(dpy, win);
    XSync(dpy, False);

    std::mt19937 random(42);
    std::uniform_real_distribution<double> blinkGap(2.5, 6.5);
    const double start = monotonic();
    double nextBlink = blinkGap(random), blinkEnd = -1;
    const auto poseAt = [&](double t) {
        return std::llround(asNumber(sway.valueAt(t)) / step);
    };
    std::pair<long long, bool> shown{0, false};
    bool first = true;
    const int fd = ConnectionNumber(dpy);
    for (;;) {
        const double now = monotonic() - start;
        if (now >= nextBlink) {
            blinkEnd = nextBlink + 0.14;
            nextBlink += blinkGap(random);
        }
        const std::pair<long long, bool> want{poseAt(now), now < blinkEnd};
        if (first || want != shown) {
            const Pose& from = poses[shown];
            const Pose& to = poses[want];
            const QRect r = first ? box : from.area.united(to.area);
            // The shape first: it is buffered, and the image request that
            // follows goes out with it in one write.
            XShapeCombineRectangles(dpy, win, ShapeInput, 0, 0, const_cast<XRectangle*>(to.shape.data()),
                                    int(to.shape.size()), ShapeSet, YXBanded);
            if (copy)
                XCopyArea(dpy, to.pixmap, win, gc, r.x() - box.x(), r.y() - box.y(), unsigned(r.width()),
                          unsigned(r.height()), r.x(), r.y());
            else
                XPutImage(dpy, win, gc, images[want], r.x() - box.x(), r.y() - box.y(), r.x(), r.y(),
                          unsigned(r.width()), unsigned(r.height()));
            XFlush(dpy);
            shown = want;
            first = false;
        }
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
        }
        // Sleep until the first sample, 30 a second from now, whose pose differs
        // (a second ahead at most), or the next blink change.
        double wait = kFrameInterval;
        for (; wait < 1.0; wait += kFrameInterval)
            if (poseAt(now + wait) != shown.first) break;
        const double blinkChange = shown.second ? blinkEnd : nextBlink;
        wait = std::min(wait, std::max(0.0, blinkChange - now));
        pollfd pfd{fd, POLLIN, 0};
        poll(&pfd, 1, int(std::ceil(wait * 1000)));
    }
}
