#include "platform/FrameRunner.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>

#include <pthread.h>

#ifdef BONKBELL_HAVE_X11
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#endif

double FrameRunner::monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

#ifdef BONKBELL_HAVE_X11

static_assert(sizeof(FrameRunner::Rect) == sizeof(XRectangle));

std::unique_ptr<FrameRunner> FrameRunner::open(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return nullptr;
    // Asked here, once: the first shape request would ask on the thread.
    int event = 0, error = 0;
    if (!XShapeQueryExtension(dpy, &event, &error)) {
        XCloseDisplay(dpy);
        return nullptr;
    }
    return std::unique_ptr<FrameRunner>(new FrameRunner(dpy));
}

FrameRunner::FrameRunner(void* display) : display_(display) {
    thread_ = std::thread([this] {
        // Signals are the main thread's to take.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        pthread_setname_np(pthread_self(), "frames");
        run();
    });
}

FrameRunner::~FrameRunner() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        active_ = false;
    }
    wake_.notify_one();
    thread_.join();
    auto* dpy = static_cast<Display*>(display_);
    if (gc_) XFreeGC(dpy, static_cast<GC>(gc_));
    XCloseDisplay(dpy);
}

void FrameRunner::start(unsigned long window, std::vector<Frame> frames) {
    {
        std::lock_guard lock(mutex_);
        auto* dpy = static_cast<Display*>(display_);
        // The thread is idle: the connection is this thread's until active_.
        if (window != gcWindow_) {
            if (gc_) XFreeGC(dpy, static_cast<GC>(gc_));
            XGCValues values;
            values.graphics_exposures = False;
            values.foreground = 0; // clears to transparent
            gc_ = XCreateGC(dpy, window, GCGraphicsExposures | GCForeground, &values);
            gcWindow_ = window;
        }
        window_ = window;
        frames_ = std::move(frames);
        next_ = 0;
        active_ = !frames_.empty();
        playing_ = active_;
        // A thread asleep until the new first frame or before it (the common
        // hand-over: the frame after a blink's is the one it would send next)
        // finds the new schedule when it wakes: waking it now would cost a wake.
        if (!active_ || (sleepingUntil_ >= 0 && sleepingUntil_ <= frames_.front().due)) return;
    }
    wake_.notify_one();
}

int FrameRunner::stop() {
    int sent = 0;
    {
        std::lock_guard lock(mutex_);
        active_ = false;
        playing_ = false;
        sent = int(next_);
        // What the thread sent is carried out before the main thread draws
        // on its own connection again.
        if (unsynced_) XSync(static_cast<Display*>(display_), False);
        unsynced_ = false;
    }
    // Not woken: asleep until a frame it will no longer send, it finds nothing
    // to do then (or the next schedule).
    return sent;
}

void FrameRunner::run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!active_ || next_ >= frames_.size()) {
            sleepingUntil_ = -1;
            wake_.wait(lock);
            continue;
        }
        // An absolute deadline on CLOCK_MONOTONIC (the steady clock's): a late
        // wake does not push the frames after it.
        sleepingUntil_ = frames_[next_].due;
        const auto due = std::chrono::steady_clock::time_point(
            std::chrono::nanoseconds(std::llround(sleepingUntil_ * 1e9)));
        if (wake_.wait_until(lock, due) != std::cv_status::timeout) continue; // woken for another schedule or to quit
        // A schedule handed over while asleep may start later than the old one's frame.
        if (!active_ || next_ >= frames_.size() || frames_[next_].due > monotonicNow() + 1e-6) continue;
        send(frames_[next_]);
        ++next_;
        unsynced_ = true;
    }
}

void FrameRunner::send(const Frame& f) {
    auto* dpy = static_cast<Display*>(display_);
    const auto win = static_cast<::Window>(window_);
    const GC gc = static_cast<GC>(gc_);
    if (!f.clear.empty())
        XFillRectangles(dpy, win, gc, reinterpret_cast<XRectangle*>(const_cast<Rect*>(f.clear.data())),
                        int(f.clear.size()));
    XCopyArea(dpy, f.pixmap, win, gc, 0, 0, f.width, f.height, f.x, f.y);
    if (f.setsShape)
        XShapeCombineRectangles(dpy, win, ShapeInput, 0, 0,
                                reinterpret_cast<XRectangle*>(const_cast<Rect*>(f.shape.data())), int(f.shape.size()),
                                ShapeSet, YXBanded);
    // One write for the frame.
    XFlush(dpy);
}

#else

std::unique_ptr<FrameRunner> FrameRunner::open(const std::string&) { return nullptr; }
FrameRunner::FrameRunner(void* display) : display_(display) {}
FrameRunner::~FrameRunner() = default;
void FrameRunner::start(unsigned long, std::vector<Frame>) {}
int FrameRunner::stop() { return 0; }
void FrameRunner::run() {}
void FrameRunner::send(const Frame&) {}

#endif
