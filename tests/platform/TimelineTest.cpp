// The application's timeline: calls run in deadline order on the main thread,
// and dropping them (as the application quits, or as its application object
// goes) is safe whatever the dropped closures hold.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "platform/Timeline.h"
#include "support/TestSupport.h"

using testing_support::spinUntil;
using testing_support::TempDir;

namespace {

// Runs `onDestroyed` when the closure holding it goes.
struct Guard {
    std::function<void()> onDestroyed;
    ~Guard() {
        if (onDestroyed) onDestroyed();
    }
};

TEST(MainTimeline, RunsCallsInDeadlineOrderAndOnesScheduledByACallOnALaterTurn) {
    Timeline& tl = Timeline::main();
    std::vector<std::string> order;
    tl.after(0.06, [&] { order.push_back("late"); });
    tl.cancel(tl.schedule(0.03, [&] { order.push_back("cancelled"); }));
    tl.after(0.02, [&] { order.push_back("early"); });
    tl.after(0, [&] {
        order.push_back("first");
        // At no delay, yet after every call that was due when this one ran.
        tl.after(0, [&] { order.push_back("from first"); });
    });
    tl.after(0, [&] { order.push_back("second"); });
    ASSERT_TRUE(spinUntil([&] { return order.size() == 5; }, 10000)) << ::testing::PrintToString(order);
    // How the timed calls fall among the others depends on the machine's load.
    std::vector<std::string> immediate, timed;
    for (const auto& name : order) (name == "early" || name == "late" ? timed : immediate).push_back(name);
    EXPECT_EQ(immediate, (std::vector<std::string>{"first", "second", "from first"}));
    EXPECT_EQ(timed, (std::vector<std::string>{"early", "late"}));
}

// Like a stage whose slap steps hold it: the last holder goes with a dropped
// call, and its destructor cancels another of its calls and tries to schedule.
TEST(MainTimeline, DropRunsNothingAndLetsDroppedClosuresCallBackIn) {
    Timeline& tl = Timeline::main();
    int ran = 0;
    Timeline::Id other = 0;
    Timeline::Id scheduledWhileDropping = 1;
    auto guard = std::make_shared<Guard>();
    guard->onDestroyed = [&] {
        tl.cancel(other);
        scheduledWhileDropping = tl.schedule(0, [&] { ++ran; });
    };
    other = tl.schedule(0.01, [&ran, g = guard] { ++ran; });
    tl.after(0.02, [&ran, g = guard] { ++ran; });
    guard.reset();
    tl.dropPending();
    EXPECT_EQ(scheduledWhileDropping, 0u) << "a call scheduled during the drop is dropped";
    QCoreApplication::processEvents();
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);

    // The timeline works again afterwards.
    bool later = false;
    tl.after(0, [&] { later = true; });
    EXPECT_TRUE(spinUntil([&] { return later; }, 10000));
}

// A process that never quits its event loop (a test, the command line): the
// calls still pending go as its application object is destroyed, while that
// object still exists, not with Qt's last remains.
TEST(MainTimeline, PendingCallsGoWhileTheApplicationObjectStillExists) {
    if (qEnvironmentVariableIsSet("BONKBELL_TIMELINE_CHILD")) {
        const QString marker = qEnvironmentVariable("BONKBELL_TIMELINE_CHILD");
        auto guard = std::make_shared<Guard>();
        guard->onDestroyed = [marker] {
            QFile f(marker);
            if (f.open(QIODevice::WriteOnly))
                f.write(QCoreApplication::instance() ? "application alive" : "application gone");
        };
        Timeline::main().after(3600, [g = guard] {});
        return;
    }
    TempDir dir;
    const QString marker = dir.file(QStringLiteral("marker"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BONKBELL_TIMELINE_CHILD"), marker);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MainTimeline.PendingCallsGoWhileTheApplicationObjectStillExists")});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "ended by signal " << child.exitCode();
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the pending call's closure was never destroyed";
    EXPECT_EQ(f.readAll(), QByteArray("application alive"));
}

TEST(ManualTimeline, DropAndDestructionLetDroppedClosuresCallBackIn) {
    auto tl = std::make_unique<ManualTimeline>(0);
    Timeline* timeline = tl.get();
    int destroyed = 0;
    const auto holder = [&](Timeline::Id* other) {
        auto guard = std::make_shared<Guard>();
        guard->onDestroyed = [timeline, &destroyed, other] {
            if (other) timeline->cancel(*other);
            timeline->after(1, [] {});
            ++destroyed;
        };
        return guard;
    };
    Timeline::Id other = 0;
    {
        auto guard = holder(&other);
        other = tl->schedule(1, [guard] {});
        tl->after(2, [guard] {});
    }
    tl->dropPending();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(tl->pending(), 1) << "the call scheduled from the destructor";

    // Destroyed with calls pending, as a test's timeline is at its end.
    tl->after(3, [guard = holder(nullptr)] {});
    tl.reset();
    EXPECT_EQ(destroyed, 2);
}

} // namespace
