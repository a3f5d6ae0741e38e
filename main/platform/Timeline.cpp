#include "platform/Timeline.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "base/ApplicationEnd.h"

namespace {

class ScheduledAlarm final : public Timeline::Alarm {
public:
    ScheduledAlarm(Timeline& timeline, std::function<void()> fn) : timeline_(timeline), fn_(std::move(fn)) {}
    ~ScheduledAlarm() override { cancel(); }
    void set(double seconds) override {
        cancel();
        id_ = timeline_.schedule(seconds, [this] {
            id_ = 0;
            fn_();
        });
    }
    void cancel() override {
        if (id_) timeline_.cancel(id_);
        id_ = 0;
    }
    bool isSet() const override { return id_ != 0; }

private:
    Timeline& timeline_;
    std::function<void()> fn_;
    Timeline::Id id_ = 0;
};

// One precise QTimer for the alarm's life.
class TimerAlarm final : public Timeline::Alarm {
public:
    explicit TimerAlarm(std::function<void()> fn) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(fn));
    }
    void set(double seconds) override { timer_.start(int(std::clamp(std::ceil(seconds * 1000.0), 0.0, 2e9))); }
    void cancel() override { timer_.stop(); }
    bool isSet() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

// Pending calls are entries of a map in deadline order, run from one precise
// timer set to the earliest: a call is no QObject, so there is never a timer
// of the application's to outlive, and dropping every call is one step.
class MainTimeline final : public Timeline {
public:
    MainTimeline() { clock_.start(); }
    // Reached at the process's exit. The application object's destruction has
    // dropped every call and the timer; a timer still here belongs to an
    // application that is gone, and destroying it now would reach into Qt's
    // freed state, so it is let go of.
    ~MainTimeline() override { (void)timer_.release(); }

    double now() const override { return clock_.nsecsElapsed() / 1e9; }

    Id schedule(double seconds, std::function<void()> fn) override {
        if (dropping_ || !QCoreApplication::instance() || QCoreApplication::closingDown()) return 0;
        ApplicationEnd::releaseWith(&MainTimeline::dropAtApplicationEnd);
        const Id id = next_++;
        const double at = now() + std::max(0.0, seconds);
        calls_.emplace(Key{at, id}, std::move(fn));
        deadlines_.emplace(id, at);
        if (calls_.begin()->first.id == id) arm();
        return id;
    }

    std::unique_ptr<Alarm> makeAlarm(std::function<void()> fn) override {
        return std::make_unique<TimerAlarm>(std::move(fn));
    }

    void cancel(Id id) override {
        const auto deadline = deadlines_.find(id);
        if (deadline == deadlines_.end()) return;
        const bool earliest = calls_.begin()->first.id == id;
        // Taken out before its closure is destroyed: what the closure holds may
        // call back into the timeline from its destructor.
        auto call = calls_.extract(Key{deadline->second, id});
        deadlines_.erase(deadline);
        if (earliest) arm();
    }

    void dropPending() override {
        if (dropping_) return;
        dropping_ = true;
        auto calls = std::move(calls_);
        calls_.clear();
        deadlines_.clear();
        // The timer cannot be destroyed while it is emitting its own signal.
        if (firing_) {
            if (timer_) timer_->stop();
        } else {
            timer_.reset();
        }
        calls.clear();
        dropping_ = false;
    }

private:
    struct Key {
        double at;
        Id id;
        bool operator<(const Key& o) const { return at != o.at ? at < o.at : id < o.id; }
    };

    static void dropAtApplicationEnd() { Timeline::main().dropPending(); }

    void arm() {
        if (calls_.empty()) {
            if (timer_) timer_->stop();
            return;
        }
        if (!timer_) {
            timer_ = std::make_unique<QTimer>();
            timer_->setSingleShot(true);
            timer_->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { fire(); });
        }
        const double wait = calls_.begin()->first.at - now();
        timer_->start(int(std::clamp(std::ceil(wait * 1000.0), 0.0, 2e9)));
    }

    // Runs the calls due when the timer fired, one at a time in deadline
    // order; a call scheduled meanwhile waits for the next turn of the event
    // loop, even at no delay. The timer is set for the next call before each
    // runs, so a call that opens a nested event loop (a menu, a dialog) holds
    // up nothing else.
    void fire() {
        ++firing_;
        const double due = now();
        while (!calls_.empty() && calls_.begin()->first.at <= due) {
            auto call = calls_.extract(calls_.begin());
            deadlines_.erase(call.key().id);
            arm();
            call.mapped()();
        }
        arm();
        --firing_;
    }

    QElapsedTimer clock_;
    Id next_ = 1;
    std::map<Key, std::function<void()>> calls_;
    std::unordered_map<Id, double> deadlines_;
    std::unique_ptr<QTimer> timer_;
    int firing_ = 0;
    bool dropping_ = false;
};

} // namespace

std::unique_ptr<Timeline::Alarm> Timeline::makeAlarm(std::function<void()> fn) {
    return std::make_unique<ScheduledAlarm>(*this, std::move(fn));
}

Timeline& Timeline::main() {
    static MainTimeline timeline;
    return timeline;
}

Timeline::Id ManualTimeline::schedule(double seconds, std::function<void()> fn) {
    const Id id = next_++;
    calls_.emplace(Key{now_ + std::max(0.0, seconds), id}, std::move(fn));
    return id;
}

void ManualTimeline::cancel(Id id) {
    for (auto it = calls_.begin(); it != calls_.end(); ++it)
        if (it->first.id == id) {
            // Out of the map before the closure's destructor can call back in.
            auto call = calls_.extract(it);
            return;
        }
}

void ManualTimeline::dropPending() {
    auto calls = std::move(calls_);
    calls_.clear();
}

void ManualTimeline::advance(double seconds) {
    const double end = now_ + seconds;
    while (!calls_.empty() && calls_.begin()->first.at <= end) {
        auto it = calls_.begin();
        now_ = std::max(now_, it->first.at);
        auto fn = std::move(it->second);
        calls_.erase(it);
        fn();
    }
    now_ = std::max(now_, end);
}

double ManualTimeline::nextDeadline() const { return calls_.empty() ? -1.0 : calls_.begin()->first.at; }
