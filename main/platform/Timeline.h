#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

// Monotonic time and delayed calls on the main thread. Everything timed on the
// stage (slap steps, blinking, animations) reads the time and schedules through a
// Timeline, so tests can run the same steps on a clock they advance by hand.
class Timeline {
public:
    using Id = std::uint64_t;

    virtual ~Timeline() = default;
    // Seconds on a monotonic clock.
    virtual double now() const = 0;
    // Runs `fn` once, `seconds` from now, on the main thread. The id can cancel
    // it; 0 means the call was dropped at once (the application is going).
    virtual Id schedule(double seconds, std::function<void()> fn) = 0;
    // Drops a pending call; unknown or already-run ids are ignored.
    virtual void cancel(Id id) = 0;
    // Drops every pending call without running it. Each closure is destroyed
    // after it has left the timeline, so what it holds may cancel or schedule
    // from its destructor; calls scheduled while the drop runs are dropped too.
    virtual void dropPending() = 0;

    void after(double seconds, std::function<void()> fn) { schedule(seconds, std::move(fn)); }

    // A one-shot call that can be set again and again (an animation's next
    // frame): setting it allocates nothing on the application's timeline.
    class Alarm {
    public:
        virtual ~Alarm() = default;
        // Runs the alarm's call `seconds` from now, replacing a pending time.
        virtual void set(double seconds) = 0;
        virtual void cancel() = 0;
        virtual bool isSet() const = 0;
    };
    // The default is built on schedule() and cancel().
    virtual std::unique_ptr<Alarm> makeAlarm(std::function<void()> fn);

    // The application's timeline: a monotonic clock and one precise Qt timer
    // set to the earliest pending call. Its pending calls and its timer go
    // before the application object does: the application drops them as it
    // quits; otherwise the application object's destruction drops them first.
    // Without an application object, or once it is being destroyed, a call is
    // dropped at once (it could never run).
    static Timeline& main();
};

// A timeline whose time moves only when a test advances it.
class ManualTimeline final : public Timeline {
public:
    explicit ManualTimeline(double start = 1000.0) : now_(start) {}
    ~ManualTimeline() override { dropPending(); }
    double now() const override { return now_; }
    Id schedule(double seconds, std::function<void()> fn) override;
    void cancel(Id id) override;
    void dropPending() override;

    // Moves time forward, running every call that falls due on the way in
    // deadline order (with the clock set to each deadline while it runs),
    // including calls scheduled by those calls.
    void advance(double seconds);
    int pending() const { return int(calls_.size()); }
    // The deadline of the next pending call, or a negative number when none.
    double nextDeadline() const;

private:
    struct Key {
        double at;
        Id id;
        bool operator<(const Key& o) const { return at != o.at ? at < o.at : id < o.id; }
    };
    double now_;
    Id next_ = 1;
    std::map<Key, std::function<void()>> calls_;
};
