// The sale road's latency and its idle cost.
//
// BM_InboxFileToSlap: from an event file renamed into the inbox to the slap
// starting, beside BM_InotifyFloor, the file-system notice alone.
// BM_IdleWakeups: thread wake-ups per second (all threads) and CPU of the
// launched application while nothing happens (the stage hangs still, no note
// plays), in a real event loop that sleeps, over two sway periods once the
// first has played (its poses are drawn then). bench/idle-cost measures the same
// on the running program beside a bare tray application.
#include <benchmark/benchmark.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include "app/AppDelegate.h"
#include "app/SaleRoad.h"
#include "events/Inbox.h"
#include "app/PresenceProbe.h"
#include "platform/Defaults.h"
#include "settings/Settings.h"
#include "stage/MonkeyStage.h"
#include "support/ProcessCost.h"

namespace {

struct Present : PresenceProbe {
    std::optional<QString> whyNobodyLooking() const override { return std::nullopt; }
};

void dropInto(const QString& dir, int n) {
    const QString tmp = QDir(dir).filePath(QStringLiteral(".e%1.tmp").arg(n));
    QFile f(tmp);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral(R"({"kind":"sale","headline":"Bench","amount":1,"currency":"usd","id":"b%1"})")
                .arg(n)
                .toUtf8());
    f.close();
    ::rename(QFile::encodeName(tmp).constData(),
             QFile::encodeName(QDir(dir).filePath(QStringLiteral("e%1.json").arg(n))).constData());
}

bool spin(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace

static void BM_InboxFileToSlap(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(QDir(dir.path()).filePath(QStringLiteral("defaults.json")));
    Present present;
    int slaps = 0;
    SaleRoad::Services s;
    s.defaults = &defaults;
    s.presence = &present;
    s.slap = [&](bool, const QString&, SaleRoad::ImpactCallback impact, std::function<void()> done) {
        ++slaps;
        impact(std::nullopt);
        done();
    };
    s.after = [](double, std::function<void()> w) { w(); };
    Settings settings(defaults);
    SaleRoad road(s, settings);
    const QString inboxDir = QDir(dir.path()).filePath(QStringLiteral("Inbox"));
    Inbox inbox(inboxDir, [&](const QList<MonkeyEvent>& e) { road.receive(e, SalesDeliveryOrigin::inbox); });
    inbox.start();
    int n = 0;
    for (auto _ : state) {
        const int before = slaps;
        QElapsedTimer t;
        t.start();
        dropInto(inboxDir, n++);
        spin([&] { return slaps > before; });
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_InboxFileToSlap)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

static void BM_InotifyFloor(benchmark::State& state) {
    QTemporaryDir dir;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd, QFile::encodeName(dir.path()).constData(), IN_MOVED_TO);
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    int notices = 0;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ++notices;
    });
    int n = 0;
    for (auto _ : state) {
        const int before = notices;
        QElapsedTimer t;
        t.start();
        dropInto(dir.path(), n++);
        spin([&] { return notices > before; });
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    }
    ::close(fd);
}
BENCHMARK(BM_InotifyFloor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

static void BM_IdleWakeups(benchmark::State& state) {
    QTemporaryDir dir;
    qputenv("BONK_BELL_INBOX", QFile::encodeName(QDir(dir.path()).filePath(QStringLiteral("Inbox"))));
    Defaults defaults(QDir(dir.path()).filePath(QStringLiteral("defaults.json")));
    AppDelegate::Services s;
    s.defaults = &defaults;
    AppDelegate app(s);
    app.applicationDidFinishLaunching();
    // The launch settles (the stage's first layout, paints and slide in), then
    // one sway plays and draws its poses.
    testing_support::costOfRunning(1.5 + MonkeyStage::swayPeriod);
    const double seconds = 2 * MonkeyStage::swayPeriod;
    testing_support::ProcessCost cost;
    for (auto _ : state) cost = testing_support::costOfRunning(seconds);
    state.counters["wakeups_per_s"] = cost.wakeups / seconds;
    state.counters["cpu_%"] = 100 * cost.cpuSeconds / seconds;
}
BENCHMARK(BM_IdleWakeups)->Iterations(1)->Unit(benchmark::kSecond);
