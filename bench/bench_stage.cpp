// Costs of the monkey stage: painting one slap, and the wake-ups (and process
// CPU) per second while it hangs still and while it is hidden, on the real clock.
// Run under tools/headless (an X display with a compositor). What hanging costs
// the X server and the compositor as well is measured by bench/idle-cost, on the
// running application.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <functional>

#include "settings/Settings.h"
#include "platform/Defaults.h"
#include "platform/Layer.h"
#include "platform/Overlay.h"
#include "stage/MonkeyStage.h"
#include "support/ProcessCost.h"
#include "support/TestSupport.h"

namespace {

const QRectF kVisible(0, 0, 1920, 1050);

// Counts paint events of one widget.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
};

// The real stage and panel, its frames driven by a clock the benchmark advances
// from one frame to the next, so a benchmark second is not a wall-clock second.
struct DrivenStage {
    testing_support::TempDefaults defaults;
    Settings settings{*defaults};
    ManualTimeline timeline;
    std::shared_ptr<MonkeyStage> stage;
    PaintCounter paints;

    DrivenStage() {
        StageEnvironment env;
        env.timeline = &timeline;
        env.visibleFrame = [] { return std::optional<QRectF>(kVisible); };
        stage = MonkeyStage::make(settings, env);
        stage->layout();
        stage->hostView()->installEventFilter(&paints);
        QCoreApplication::processEvents();
    }

    // Runs frames (and any other due step) until `seconds` of stage time passed
    // or `stop` answers true; each frame is painted and flushed to the display.
    void run(double seconds, const std::function<bool()>& stop = {}) {
        const double end = timeline.now() + seconds;
        while (timeline.now() < end && !(stop && stop())) {
            const double next = timeline.nextDeadline();
            if (next < 0 || next > end) {
                timeline.advance(end - timeline.now());
                break;
            }
            timeline.advance(next - timeline.now());
            QCoreApplication::processEvents();
        }
    }
};

// One slap, start to done, painted frame by frame; with the wake-ups of Qt's
// thread-pool workers it caused (goal: none, its turned images are drawn on the
// main thread).
void BM_OneSlap(benchmark::State& state) {
    DrivenStage s;
    s.paints.count = 0;
    const testing_support::ProcessCost before = testing_support::ProcessCost::now();
    for (auto _ : state) {
        bool done = false;
        s.stage->slap(true, QString(), [](std::optional<QPointF>) {}, [&] { done = true; });
        s.run(10, [&] { return done; });
    }
    const testing_support::ProcessCost cost = testing_support::ProcessCost::now() - before;
    state.counters["paints"] = double(s.paints.count) / double(state.iterations());
    state.counters["pool_wakeups"] = cost.poolWakeups / double(state.iterations());
}
BENCHMARK(BM_OneSlap)->Unit(benchmark::kMillisecond);


struct Sample {
    double wakeupsPerSecond;
    double cpuShare;
};

Sample runFor(double seconds) {
    const testing_support::ProcessCost cost = testing_support::costOfRunning(seconds);
    return {cost.wakeups / seconds, cost.cpuSeconds / seconds};
}

// The real stage on the real clock: hanging still (sway and blink) and hidden,
// counting the wake-ups of every thread (timers, the X connection, Qt's thread
// pool). Goals: hidden wakes nothing; hanging at most 15 wake-ups a second.
// Hanging is measured over one whole sway period once a first one has played,
// so the poses drawn during the first are not counted, and the cost is averaged
// over the slow and the fast parts of the swing.
void BM_WakeupsHangingAndHidden(benchmark::State& state) {
    testing_support::TempDefaults defaults;
    Settings settings(*defaults);
    auto stage = MonkeyStage::make(settings);
    stage->layout();
    runFor(0.5); // first paint
    Sample hanging{}, hidden{};
    int firstSwayPosePictures = 0;
    int hangingPosePictures = 0;
    for (auto _ : state) {
        settings.setAlwaysVisible(true);
        stage->applyVisibility();
        runFor(1.0); // the slide in
        const int beforeSway = stage->hostView()->posePicturesMade();
        runFor(MonkeyStage::swayPeriod); // the first sway, drawing its poses
        const int beforeHanging = stage->hostView()->posePicturesMade();
        hanging = runFor(MonkeyStage::swayPeriod);
        firstSwayPosePictures = beforeHanging - beforeSway;
        hangingPosePictures = stage->hostView()->posePicturesMade() - beforeHanging;
        settings.setAlwaysVisible(false);
        stage->applyVisibility();
        runFor(1.0); // the slide out
        hidden = runFor(3.0);
    }
    state.counters["hanging_wakeups_per_s"] = hanging.wakeupsPerSecond;
    state.counters["hanging_cpu_%"] = 100 * hanging.cpuShare;
    // Poses drawn during the first sway, and anew while hanging (a blink's at most).
    state.counters["first_sway_pose_pictures_made"] = firstSwayPosePictures;
    state.counters["hanging_pose_pictures_made"] = hangingPosePictures;
    state.counters["hidden_wakeups_per_s"] = hidden.wakeupsPerSecond;
    state.counters["hidden_cpu_%"] = 100 * hidden.cpuShare;
}
BENCHMARK(BM_WakeupsHangingAndHidden)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
