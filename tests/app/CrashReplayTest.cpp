// The application is killed (SIGKILL) at random moments while events arrive in
// its inbox, and started again; at the end every event dropped must be in the
// ledger exactly once. BONKBELL_KILLS and BONKBELL_KILL_EVENTS raise the
// numbers for a long run (bench/crash-replay).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include "events/Inbox.h"
#include "ledger/SaleBook.h"
#include "ledger/SaleLedger.h"
#include "platform/Defaults.h"
#include "support/TestSupport.h"

using testing_support::TempDir;

namespace {

int envNumber(const char* name, int fallback) {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(name, &ok);
    return ok && n > 0 ? n : fallback;
}

class App {
public:
    explicit App(const TempDir& home) {
        // Nobody at the screen, so the run costs no slaps; no bus, so the
        // copies of this test never meet one another's single instance.
        testing_support::prepareLoneApp(process_, home, testing_support::homeEnvironment(home),
                                        QStringLiteral("com.bonkbell.test.crash"));
    }
    void start() {
        process_.start();
        ASSERT_TRUE(process_.waitForStarted(10000));
    }
    void kill() {
        process_.kill(); // SIGKILL: no termination work runs
        process_.waitForFinished(10000);
    }
    // SIGTERM: the termination work runs, and the process ends normally.
    void quit() {
        process_.terminate();
        ASSERT_TRUE(process_.waitForFinished(20000));
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << "ended by signal " << process_.exitCode();
        EXPECT_EQ(process_.exitCode(), 0);
    }

private:
    QProcess process_;
};

// A ledger already full (2,000 sales), as on a machine in use for months:
// every write of it costs what a real one does.
void seedFullLedger(Defaults& defaults) {
    const Calendar utc(QStringLiteral("UTC"), QStringLiteral("en_US"));
    LedgerState state = SaleLedger::freshState(true);
    for (int i = 0; i < SaleLedger::maxSales; ++i) {
        LedgerInput in;
        in.kind = QStringLiteral("sale");
        in.at = Instant::fromUnix(1700000000 + i * 600);
        in.id = QStringLiteral("old-%1").arg(i);
        in.source = QStringLiteral("stripe");
        in.who = QStringLiteral("Customer number %1").arg(i);
        in.parts = {LedgerPart{QStringLiteral("ch_old_%1").arg(i), 10.0, QStringLiteral("EUR"), 1, in.who}};
        SaleLedger::considerResult(in, state, utc);
    }
    defaults.setData(SaleBook::key(), QByteArray::fromStdString(state.toJson().dump()));
}

int filesIn(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files).size();
}

} // namespace

TEST(CrashReplay, EveryEventIsInTheLedgerExactlyOnceWhateverMomentTheAppDies) {
    const int kills = envNumber("BONKBELL_KILLS", 5);
    const int total = envNumber("BONKBELL_KILL_EVENTS", 100);
    TempDir home;
    {
        QFile away(home.file("away"));
        ASSERT_TRUE(away.open(QIODevice::WriteOnly));
    }
    const QString settingsFile =
        QDir(home.file("config/Bonk Bell")).filePath(QStringLiteral("com.bonkbell.mac.json"));
    {
        Defaults seed(settingsFile);
        seedFullLedger(seed);
    }
    const QString inbox = home.file("inbox");
    ASSERT_TRUE(QDir().mkpath(inbox));
    QRandomGenerator random(20261216);

    App app(home);
    int dropped = 0;
    const auto dropSome = [&](int n) {
        for (int i = 0; i < n && dropped < total; ++i, ++dropped) {
            MonkeyEvent e{QStringLiteral("sale"), QStringLiteral("New sale!")};
            e.amount = 1.0;
            e.currency = QStringLiteral("usd");
            e.externalID = QStringLiteral("crash-%1").arg(dropped);
            Inbox::drop(e, inbox);
        }
    };
    // Events arrive about 25 a second, across every start and kill.
    for (int k = 0; k < kills; ++k) {
        app.start();
        const int lifeMs = 30 + random.bounded(900);
        QElapsedTimer alive;
        alive.start();
        while (alive.elapsed() < lifeMs) {
            dropSome(1);
            QThread::msleep(40);
        }
        app.kill();
    }
    dropSome(total);

    // The last start takes whatever is left; a file goes only once recorded.
    app.start();
    QElapsedTimer wait;
    wait.start();
    while (filesIn(inbox) > 0 && wait.elapsed() < 60000) QThread::msleep(50);
    app.quit();
    ASSERT_EQ(filesIn(inbox), 0);
    EXPECT_FALSE(QDir(inbox + "/rejected").exists());

    Defaults stored(settingsFile);
    const LedgerState ledger = SaleBook::state(stored);
    int missing = 0;
    for (int i = 0; i < total; ++i)
        if (!ledger.seen.contains(QStringLiteral("crash-%1").arg(i))) ++missing;
    EXPECT_EQ(missing, 0) << "of " << total << " events";
    EXPECT_EQ(ledger.totals.value(QStringLiteral("USD")), double(total)) << "each sale counted once";
    std::cout << "[          ] " << kills << " kills, " << total << " events, " << missing << " lost" << std::endl;
}
