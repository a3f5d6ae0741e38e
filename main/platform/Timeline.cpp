#include "platform/Timeline.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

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

class MainTimeline final : public Timeline {
public:
    MainTimeline() { clock_.start(); }

    double now() const override { return clock_.nsecsElapsed() / 1e9; }

    Id schedule(double seconds, std::function<void()> fn) override {
        const Id id = next_++;
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, fn = std::move(fn)] {
            auto it = timers_.find(id);
            if (it != timers_.end()) {
                it->second->deleteLater();
                timers_.erase(it);
            }
            fn();
        });
        timers_[id] = timer;
        timer->start(int(std::clamp(std::ceil(seconds * 1000.0), 0.0, 2e9)));
        return id;
    }

    std::unique_ptr<Alarm> makeAlarm(std::function<void()> fn) override {
        return std::make_unique<TimerAlarm>(std::move(fn));
    }

    void cancel(Id id) override {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        it->second->stop();
        it->second->deleteLater();
        timers_.erase(it);
    }

private:
    QElapsedTimer clock_;
    Id next_ = 1;
    std::unordered_map<Id, QTimer*> timers_;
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
            calls_.erase(it);
            return;
        }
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
