#include "platform/Timeline.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace {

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
