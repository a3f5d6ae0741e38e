/*
 * Exercises the Watcher poll loop against a FakeHttpServer, with a FixedClock and a ManualSleeper
 * standing in for time, so each pause the loop asks for can be read and then released one at a
 * time. ProbeWatcher is a small subclass whose pollOnce fetches one endpoint and turns the outcome
 * into markOK, markRejected or markUnreachable, counting every finished poll in a ProbeLog it
 * shares with the test. A typical test scripts the server's replies in order, starts the loop,
 * waits for the nth pause, checks state, lastChecked and the captured log, then wakes the sleeper
 * so the next poll runs. Other tests hold a reply in flight across stop, rebaseline, deletion or
 * restart, parse the poll-interval override, and run the real timer.
 */
#include "net/Watcher.h"

#include <memory>

#include <gtest/gtest.h>

#include "net/ApiSession.h"
#include "net/JsonRequest.h"
#include "support/FakeHttpServer.h"
#include "support/ManualSleeper.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using testing_support::FakeHttpServer;
using testing_support::LogCapture;
using testing_support::ManualSleeper;
using testing_support::spinUntil;
using Reply = FakeHttpServer::Reply;
using nlohmann::json;

namespace {

// What the probe did, kept apart from the watcher so that it outlives it.
struct ProbeLog {
    // Counted on every path out of a poll, even one whose scope is no longer current, so tests can
    // wait for a retired poll to finish; delivered only receives replies of current polls.
    int pollsEnded = 0;
    QList<json> delivered;
};

// A provider watcher in miniature, written the way every real one must be: it
// takes its scope before the first await and checks it after every await.
class ProbeWatcher : public Watcher {
public:
    ProbeWatcher(const QUrl& base, double interval, QString server = {})
        : Watcher(QStringLiteral("Probe"), interval), base_(base), server_(std::move(server)) {}
    // Held by shared_ptr so a test can keep reading the log after the watcher itself has been
    // destroyed.
    std::shared_ptr<ProbeLog> probe = std::make_shared<ProbeLog>();
    // An empty name falls back to the base class; the first test passes "Probe's API", which its
    // expected trouble message contains.
    QString serverName() const override { return server_.isEmpty() ? Watcher::serverName() : server_; }

protected:
    QCoro::Task<> pollOnce() override {
        // Taken before the first await: after the await, scope.current() tells whether this poll
        // still belongs to the running loop, and scope.watcher() is used instead of this.
        const PollScope scope = pollScope();
        // A local copy in the coroutine frame keeps the log alive even if the watcher is deleted
        // while the request is pending.
        const std::shared_ptr<ProbeLog> log = probe;
        // Built outside the co_await expression: g++ 12 cannot put QStringLiteral
        // temporaries into a coroutine frame.
        const HeaderFields headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer pk_secret")}};
        json reply;
        try {
            // The scope's token ties the request to this poll.
            reply = co_await getJSON(base_, QStringLiteral("v1/events"), {}, headers, scope.token());
        } catch (const APIError& e) {
            ++log->pollsEnded;
            if (!scope.current()) co_return;
            // 401 and 403 report a refused key with a fixed text, 429 is treated as unreachable,
            // and any other APIError is reported as rejected with the server's message.
            if (e.status == 401 || e.status == 403)
                scope.watcher()->markRejected(QStringLiteral("Probe didn't accept this key."));
            else if (e.status == 429)
                scope.watcher()->markUnreachable(e);
            else
                scope.watcher()->markRejected(QStringLiteral("Probe said: ") + e.message);
            co_return;
        } catch (const std::exception& e) {
            // Any non-API failure, such as the connection reset in resetMidBody, counts as
            // unreachable.
            ++log->pollsEnded;
            if (scope.current()) scope.watcher()->markUnreachable(e);
            co_return;
        }
        ++log->pollsEnded;
        if (!scope.current()) co_return;
        log->delivered.append(reply);
        scope.watcher()->markOK();
    }

private:
    QUrl base_;
    QString server_;
};

// A 200 reply whose connection is cut after 50 bytes, well inside the roughly 2000-byte body, so
// the status arrives but the JSON never completes and the poll fails without an HTTP error.
Reply resetMidBody() {
    Reply r = Reply::text(200, QByteArray(R"({"events":[)") + QByteArray(2000, ' ') + "]}");
    r.resetAfterBytes = 50;
    return r;
}

struct Fixture {
    FakeHttpServer server;
    FixedClock clock{Instant::fromUnix(1700000000)};
    // The sleeper records each requested pause and holds the loop until wake(); it is given the
    // fixture's clock.
    ManualSleeper sleeper{&clock};
};

} // namespace

// The whole back-off road of a 30-second watcher: server errors, recovery, a
// refused key, unreachable, recovery again; each step's pause, state and log.
TEST(WatcherTest, BacksOffShowsProblemsFromTheThirdFailureAndRecovers) {
    Fixture f;
    const Reply ok = Reply::json(200, {{"events", json::array()}});
    // Fourteen replies, consumed one per poll in order; each pairs with the same-numbered entry of
    // steps below.
    f.server.on("GET", "/v1/events",
                QList<Reply>{Reply::json(500, {}), Reply::json(500, {}), Reply::json(500, {}),
                             Reply::json(500, {}), Reply::json(500, {}), ok, Reply::json(401, {}),
                             Reply::json(401, {}), ok, resetMidBody(), resetMidBody(), Reply::json(429, {}),
                             Reply::json(429, {}), ok});
    ProbeWatcher w(f.server.url(), 30, QStringLiteral("Probe's API"));
    w.setTimeSources(f.clock, f.sleeper);
    LogCapture logged;

    const QString trouble = QStringLiteral("Probe's API is having trouble right now. Retrying.");
    const QString rejected = QStringLiteral("Probe didn't accept this key.");
    const QString unreachable = QStringLiteral("Can't reach Probe right now. Retrying.");
    struct Step {
        double pause;
        WatchState state;
        QStringList newLog;
    };
    // Failures pause 60, 120, 240, then the 300 cap; the third consecutive failure shows the
    // problem and logs it once with its detail; a refused key pauses 300 at once; a good poll
    // returns to 30 and logs "working again". The two resets count as failures (60, 120) while the
    // state stays watching, and the 429 that follows continues that count to 240.
    const Step steps[] = {
        {60, WatchState::off(), {}},
        {120, WatchState::off(), {}},
        {240,
         WatchState::problem(trouble),
         {QStringLiteral("Probe: ") + trouble + QStringLiteral(" (The server had an error (HTTP 500).)")}},
        {300, WatchState::problem(trouble), {}},
        {300, WatchState::problem(trouble), {}},
        {30, WatchState::watching(), {QStringLiteral("Probe: working again")}},
        {300, WatchState::problem(rejected), {QStringLiteral("Probe: ") + rejected}},
        {300, WatchState::problem(rejected), {}},
        {30, WatchState::watching(), {QStringLiteral("Probe: working again")}},
        {60, WatchState::watching(), {}},
        {120, WatchState::watching(), {}},
        {240,
         WatchState::problem(unreachable),
         {QStringLiteral("Probe: ") + unreachable + QStringLiteral(" (HTTP 429)")}},
        {300, WatchState::problem(unreachable), {}},
        {30, WatchState::watching(), {QStringLiteral("Probe: working again")}},
    };
    w.startLoop();
    QStringList expectedLog;
    std::optional<Instant> lastGood;
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n);
        // Waiting for n + 1 recorded pauses means poll n has ended and the loop is asleep.
        ASSERT_TRUE(f.sleeper.waitForPause(n + 1));
        EXPECT_EQ(f.sleeper.pauses().at(n), s.pause);
        EXPECT_EQ(w.state(), s.state);
        // Only a good poll stamps lastChecked, with the clock of that moment.
        if (s.pause == 30) lastGood = f.clock.now();
        // lastGood carries over failed steps, so a failure must leave lastChecked untouched;
        // before the first good poll it is nullopt.
        EXPECT_EQ(w.lastChecked(), lastGood);
        expectedLog += s.newLog;
        EXPECT_EQ(logged.messages(), expectedLog);
        ++n;
        f.sleeper.wake();
    }
    // Only the three plain ok replies arrive; the reset 200s never yield JSON.
    EXPECT_EQ(w.probe->delivered.size(), 3);
    w.stopLoop();
}

// Back-off starts at twice the normal interval and doubles up to 300 s; an interval of 1800 gets
// 300 for every failure, so back-off never waits longer than the normal pace.
TEST(WatcherTest, BackOffFollowsTheNormalInterval) {
    struct Case {
        double interval;
        QList<double> pauses;
    };
    const Case cases[] = {
        {30, {60, 120, 240, 300, 300}},
        {60, {120, 240, 300, 300, 300}},
        {1800, {300, 300, 300, 300, 300}},
    };
    for (const Case& c : cases) {
        Fixture f;
        // A single reply answers every request, so each poll fails with 503.
        f.server.on("GET", "/v1/events", Reply::json(503, {}));
        ProbeWatcher w(f.server.url(), c.interval);
        w.setTimeSources(f.clock, f.sleeper);
        w.startLoop();
        for (int i = 0; i < c.pauses.size(); ++i) {
            ASSERT_TRUE(f.sleeper.waitForPause(i + 1));
            f.sleeper.wake();
        }
        EXPECT_EQ(f.sleeper.pauses(), c.pauses) << c.interval;
        w.stopLoop();
    }
}

// With an 1800 s interval failures pause 300; two failures keep the state off, a success shows
// watching and pauses 1800, and the 403 shows the refused key with a 300 pause.
TEST(WatcherTest, TwoFailuresThenSuccessShowNothingAndARefusedKeySlowsEvenALongInterval) {
    Fixture f;
    f.server.on(
        "GET", "/v1/events",
        QList<Reply>{Reply::json(500, {}), resetMidBody(), Reply::json(200, {}), Reply::json(403, {})});
    ProbeWatcher w(f.server.url(), 1800);
    w.setTimeSources(f.clock, f.sleeper);
    int changes = 0;
    QObject::connect(&w, &Watcher::changed, [&] { ++changes; });
    LogCapture logged;
    w.startLoop();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(f.sleeper.waitForPause(i + 1));
        if (i < 2) {
            EXPECT_EQ(w.state(), WatchState::off());
        } else if (i == 2) {
            EXPECT_EQ(w.state(), WatchState::watching());
        }
        f.sleeper.wake();
    }
    EXPECT_EQ(f.sleeper.pauses(), QList<double>({300, 300, 1800, 300}));
    EXPECT_EQ(w.state(), WatchState::problem(QStringLiteral("Probe didn't accept this key.")));
    EXPECT_EQ(logged.messages(), QStringList{QStringLiteral("Probe: Probe didn't accept this key.")});
    // changed fires only for the two visible transitions, off to watching and watching to problem;
    // the silent failures emit nothing.
    EXPECT_EQ(changes, 2);
    w.stopLoop();
}

TEST(WatcherTest, AWarningIsShownAndLoggedOnceWhileLastCheckedAdvances) {
    // markOK is driven directly with no loop and no server, so the sleeper needs no clock.
    ProbeWatcher w(QUrl(), 30);
    FixedClock clock(Instant::fromUnix(1000));
    ManualSleeper sleeper;
    w.setTimeSources(clock, sleeper);
    LogCapture logged;
    const QString warning = QStringLiteral("Probe: some sales are hidden.");
    w.markOK(warning);
    clock.advance(30);
    w.markOK(warning);
    // A warning leaves the state at problem yet still stamps lastChecked with the clock, 1000 +
    // 30.
    EXPECT_EQ(w.state(), WatchState::problem(warning));
    EXPECT_EQ(w.lastChecked(), Instant::fromUnix(1030));
    w.markOK();
    w.markOK(warning);
    // A good poll after a warning is "working again", and forgets the problem so
    // that its return is logged again.
    EXPECT_EQ(logged.messages(),
              QStringList({QStringLiteral("Probe: ") + warning, QStringLiteral("Probe: working again"),
                           QStringLiteral("Probe: ") + warning}));
}

// The reply of a poll is held while the watcher is stopped, rebaselined or
// deleted, then released: nothing is delivered and no state is written.
TEST(WatcherTest, AHeldReplyReleasedAfterStopRebaselineOrDeleteWritesNothing) {
    enum class Then { stop, rebaseline, remove };
    // Each of the three ways to retire a poll runs with its own fixture.
    for (Then then : {Then::stop, Then::rebaseline, Then::remove}) {
        SCOPED_TRACE(int(then));
        Fixture f;
        f.server.on(
            "GET", "/v1/events",
            QList<Reply>{Reply::json(200, {{"events", {1}}}).hold(), Reply::json(200, {{"events", {2}}})});
        auto w = std::make_unique<ProbeWatcher>(f.server.url(), 30);
        w->setTimeSources(f.clock, f.sleeper);
        const std::shared_ptr<ProbeLog> probe = w->probe;
        int changes = 0;
        QObject::connect(w.get(), &Watcher::changed, [&] { ++changes; });
        w->startLoop();
        // The held request has reached the server, so the poll is suspended in its await.
        ASSERT_TRUE(f.server.waitForRequests(1));
        ASSERT_EQ(f.server.heldCount(), 1);

        if (then == Then::stop) w->stopLoop();
        if (then == Then::rebaseline) w->rebaseline();
        // Destroys the watcher while its coroutine is suspended; the probe copy below keeps the
        // log readable.
        if (then == Then::remove) w.reset();
        f.server.releaseAll();
        // Pumps events until the retired poll has passed through one of its exits.
        ASSERT_TRUE(spinUntil([&] { return probe->pollsEnded == 1; }));

        EXPECT_TRUE(probe->delivered.isEmpty());
        EXPECT_EQ(changes, 0);
        // w is null in the remove case.
        if (w) {
            EXPECT_EQ(w->state(), WatchState::off());
            EXPECT_EQ(w->lastChecked(), std::nullopt);
        }
        if (then == Then::rebaseline) {
            // The loop goes on at its normal pace and the next poll counts.
            ASSERT_TRUE(f.sleeper.waitForPause(1));
            // A plain 30, not back-off, because the retired poll counted neither as success nor as
            // failure.
            EXPECT_EQ(f.sleeper.pauses(), QList<double>{30});
            f.sleeper.wake();
            ASSERT_TRUE(spinUntil([&] { return probe->delivered.size() == 1; }));
            EXPECT_EQ(probe->delivered.at(0), json({{"events", {2}}}));
            EXPECT_EQ(w->state(), WatchState::watching());
            w->stopLoop();
        } else {
            // The loop ended: it asks for no further pause and sends nothing more.
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            EXPECT_TRUE(f.sleeper.pauses().isEmpty());
            EXPECT_EQ(f.server.requests().size(), 1);
        }
    }
}

TEST(WatcherTest, ARestartRetiresTheOldPollAndResetsTheBackOff) {
    Fixture f;
    // Two 500s pause 60 and 120; the third request is held while the loop is restarted.
    f.server.on("GET", "/v1/events",
                QList<Reply>{Reply::json(500, {}), Reply::json(500, {}),
                             Reply::json(200, {{"old", true}}).hold(), Reply::json(200, {{"new", true}})});
    ProbeWatcher w(f.server.url(), 30);
    w.setTimeSources(f.clock, f.sleeper);
    w.startLoop();
    ASSERT_TRUE(f.sleeper.waitForPause(1));
    f.sleeper.wake();
    ASSERT_TRUE(f.sleeper.waitForPause(2));
    f.sleeper.wake();
    ASSERT_TRUE(f.server.waitForRequests(3)); // held
    w.startLoop();                            // while the old poll waits
    // The new loop's first poll has already taken the fourth reply and paused 30 before the old
    // one is released.
    ASSERT_TRUE(f.sleeper.waitForPause(3));
    f.server.releaseAll();
    ASSERT_TRUE(spinUntil([&] { return w.probe->pollsEnded == 4; }));
    // The old poll ends too (pollsEnded reaches 4) but its scope is retired, so its reply is
    // dropped.
    EXPECT_EQ(w.probe->delivered, QList<json>{json({{"new", true}})});
    EXPECT_EQ(f.sleeper.pauses(), QList<double>({60, 120, 30}));
    w.stopLoop();
}

TEST(WatcherTest, PollSecondsOverrideTakesOnlyAPositiveNumberOfSeconds) {
    struct Case {
        QByteArray text;
        std::optional<double> seconds;
    };
    // Accepted: finite values above 0 up to 86400. Rejected: zero, negatives, inf, nan, empty
    // text, a unit suffix, leading space and anything over 86400.
    const Case cases[] = {
        {"5", 5},    {"0.5", 0.5}, {"1e3", 1000}, {"86400", 86400}, {"0", {}},  {"-5", {}},
        {"inf", {}}, {"nan", {}},  {"", {}},      {"5s", {}},       {" 5", {}}, {"86401", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Watcher::intervalOverride(c.text), c.seconds) << c.text.toStdString();

    qputenv("BONK_BELL_POLL_SECONDS", "2.5");
    // The environment variable is read when a Watcher is constructed: 2.5 replaces the interval of
    // 1800.
    const Watcher fast(QStringLiteral("Fast"), 1800);
    qputenv("BONK_BELL_POLL_SECONDS", "soon");
    LogCapture logged;
    // An unusable value keeps the given interval and logs a warning naming the watcher.
    const Watcher kept(QStringLiteral("Kept"), 60);
    // Unset so later tests see no override.
    qunsetenv("BONK_BELL_POLL_SECONDS");
    EXPECT_EQ(fast.normalInterval(), 2.5);
    EXPECT_EQ(kept.normalInterval(), 60);
    EXPECT_EQ(logged.messages(),
              QStringList{QStringLiteral(
                  "WARN Kept: ignored BONK_BELL_POLL_SECONDS 'soon': not a number of seconds above 0 "
                  "and up to 86400")});
}

// With the real timer the first poll runs on the next turn of the event loop,
// not inside startLoop().
TEST(WatcherTest, TheFirstPollWaitsForTheEventLoop) {
    // No setTimeSources call, so the watcher uses its real timer and sleeper.
    FakeHttpServer server;
    server.on("GET", "/v1/events", Reply::json(200, {}));
    ProbeWatcher w(server.url(), 30);
    w.startLoop();
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(w.probe->pollsEnded, 0);
    ASSERT_TRUE(spinUntil([&] { return w.probe->pollsEnded == 1; }));
    EXPECT_EQ(w.state(), WatchState::watching());
    w.stopLoop();
}
