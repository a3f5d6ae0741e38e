#pragma once

#include <memory>

#include <QList>

#include "base/Clock.h"
#include "base/Sleeper.h"

namespace testing_support {

// A Sleeper whose pauses end only when the test says so, recording every pause
// asked for; with a FixedClock it moves the clock on by the pause it ends.
//
//   watcher.setTimeSources(clock, sleeper);
//   watcher.startLoop();
//   ASSERT_TRUE(sleeper.waitForPause(1));   // the first poll ran
//   EXPECT_EQ(sleeper.pauses().last(), 30);
//   sleeper.wake();                          // the pause is over: the next poll runs
class ManualSleeper final : public Sleeper {
public:
    explicit ManualSleeper(FixedClock* clock = nullptr) : clock_(clock) {}
    ~ManualSleeper() override { *alive_ = false; }

    QCoro::Task<> sleep(double seconds, CancelToken token) override;

    // Every pause asked for, in order.
    const QList<double>& pauses() const { return pauses_; }
    bool isSleeping() const { return !waiting_.isEmpty(); }
    // Runs the event loop until `count` pauses were asked for.
    bool waitForPause(int count, int timeoutMs = 5000) const;
    // Ends the oldest pause; false when nothing sleeps.
    bool wake();

private:
    FixedClock* clock_;
    // A pause cancelled with its watcher may end after this sleeper is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QList<double> pauses_;
    QList<QPair<double, Wakeup*>> waiting_;
};

} // namespace testing_support
