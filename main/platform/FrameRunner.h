#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Sends frames worked out ahead to one X window at their moments, from a
// thread of its own with an X connection of its own, so the main thread (and
// Qt's event loop) sleeps while they play: a steady sway's frames are each a
// few requests the X server answers with nothing (see X11FramePath).
//
// The main thread owns everything the frames name (window, pixmaps) and hands
// over a whole schedule at once; the thread reads nothing else. While a
// schedule plays, the main thread sends nothing to the window and frees
// nothing it names: it takes the frames back first (stop), which tells it how
// many were shown and returns once the X server has carried them out.
class FrameRunner {
public:
    // A rectangle in window pixels (X's own layout: x, y, width, height).
    struct Rect {
        std::int16_t x, y;
        std::uint16_t width, height;
    };
    struct Frame {
        // Seconds on CLOCK_MONOTONIC at which the frame is due.
        double due = 0;
        std::vector<Rect> clear; // cleared to transparent first
        unsigned long pixmap = 0;
        std::uint16_t width = 0, height = 0;
        std::int16_t x = 0, y = 0; // where the pixmap goes
        bool setsShape = false;
        std::vector<Rect> shape; // the window's input shape from then on
    };

    // A runner on its own connection to `display` (X's display name); none when
    // the connection or the shape extension is not there.
    static std::unique_ptr<FrameRunner> open(const std::string& display);
    ~FrameRunner(); // stops and joins the thread, then closes the connection
    FrameRunner(const FrameRunner&) = delete;
    FrameRunner& operator=(const FrameRunner&) = delete;

    // Plays `frames` (in order of `due`) on `window`, a 32-bit window. Not while
    // another schedule plays.
    void start(unsigned long window, std::vector<Frame> frames);
    // Takes the frames back: none is sent after this returns, and the X server
    // has carried out those that were. Returns how many of the schedule were sent.
    int stop();
    bool playing() const { return playing_; }
    // CLOCK_MONOTONIC now, in seconds.
    static double monotonicNow();

private:
    explicit FrameRunner(void* display);
    void run();
    void send(const Frame& f);

    void* display_;
    void* gc_ = nullptr;
    unsigned long gcWindow_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Under mutex_: the schedule, how far it went, and what the thread is to do.
    unsigned long window_ = 0;
    std::vector<Frame> frames_;
    size_t next_ = 0;
    bool active_ = false;
    bool quit_ = false;
    bool unsynced_ = false; // sent since the last round trip
    double sleepingUntil_ = -1; // the frame the thread sleeps until; -1 for none
    bool playing_ = false;  // main thread only
};
