// The frame thread on its own, over the X display: its frames land in a
// pixmap this test reads back on a connection of its own.
#include <gtest/gtest.h>

#ifdef BONKBELL_HAVE_X11

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/FrameRunner.h"

namespace {

constexpr unsigned kDepth = 32; // the depth of the windows the runner draws on

struct Pixmaps {
    Display* dpy;
    GC gc = nullptr;
    std::vector<Pixmap> made;

    explicit Pixmaps(Display* d) : dpy(d) {}
    ~Pixmaps() {
        if (gc) XFreeGC(dpy, gc);
        for (Pixmap p : made) XFreePixmap(dpy, p);
        XSync(dpy, False);
    }
    // A pixel's worth filled with `pixel`, on the server when this returns.
    Pixmap filled(unsigned long pixel) {
        const Pixmap p = XCreatePixmap(dpy, DefaultRootWindow(dpy), 1, 1, kDepth);
        if (!gc) gc = XCreateGC(dpy, p, 0, nullptr);
        XSetForeground(dpy, gc, pixel);
        XFillRectangle(dpy, p, gc, 0, 0, 1, 1);
        XSync(dpy, False);
        made.push_back(p);
        return p;
    }
    unsigned long pixelOf(Pixmap p) const {
        XImage* image = XGetImage(dpy, p, 0, 0, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return pixel;
    }
    // Whether `p` comes to hold `pixel`, looking until a generous time-out
    // that only a frame never sent reaches.
    bool comesToHold(Pixmap p, unsigned long pixel) const {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pixelOf(p) != pixel) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

FrameRunner::Frame frame(Pixmap source, double due) {
    FrameRunner::Frame f;
    f.due = due;
    f.pixmap = source;
    f.width = 1;
    f.height = 1;
    return f;
}

} // namespace

// A schedule handed over while the thread sleeps until a later frame of the
// one before is played from its own first frame, not from that later moment.
TEST(FrameRunner, AScheduleStartingSoonerWakesTheThreadAsleepUntilALaterFrame) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr) << "needs an X display (tools/headless gives one)";
    {
        Pixmaps pixmaps(dpy);
        const Pixmap target = pixmaps.filled(0);
        const Pixmap first = pixmaps.filled(0xff0000ff);
        const Pixmap sooner = pixmaps.filled(0xff00ff00);
        const auto runner = FrameRunner::open(DisplayString(dpy));
        ASSERT_TRUE(runner);

        // A frame due now, then one an hour away. The thread sends the first
        // and goes to sleep until the second without letting go of the
        // schedule, so once the first shows it sleeps until an hour from now.
        const double now = FrameRunner::monotonicNow();
        runner->start(target, {frame(first, now), frame(first, now + 3600)});
        ASSERT_TRUE(pixmaps.comesToHold(target, 0xff0000ff));
        EXPECT_EQ(runner->stop(), 1);

        // The next schedule's first frame is 20 ms away: it goes out only if
        // the hand-over woke the thread.
        runner->start(target, {frame(sooner, FrameRunner::monotonicNow() + 0.02)});
        EXPECT_TRUE(pixmaps.comesToHold(target, 0xff00ff00));
        EXPECT_EQ(runner->stop(), 1);
    }
    XCloseDisplay(dpy);
}

#endif
