// The RevenueCat watcher against a fake RevenueCat on loopback
// (BONK_BELL_RC_BASE), with its key in the real Secret Service of the test
// session and a test clock that the pauses move on.
#include <map>

#include <gtest/gtest.h>

#include "base/Instant.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/ManualSleeper.h"
#include "support/TestSupport.h"
#include "StripeTestSupport.h"

using stripe_test::json;
using stripe_test::Reply;
using testing_support::FakeHttpServer;
using testing_support::LogCapture;
using testing_support::ManualSleeper;
using testing_support::runTask;
using testing_support::spinUntil;
using testing_support::TempDefaults;

namespace {

// 2026-03-01T23:58:00Z: two polls before the UTC day changes.
constexpr double T = 1772409480;
// A distinctive key, so the first test can search every logged line for its text; connect is given
// it padded with whitespace and must store it trimmed.
const QString kKey = QStringLiteral("sk_recognisableRevenueCatKey0001");
// The UTC day at T and the day before it, in the form the watcher stores under dayKey and sends as
// start_date.
const QString kToday = QStringLiteral("2026-03-01");
const QString kYesterday = QStringLiteral("2026-02-28");
// The only project the fake lists, so a connect without a project ID picks this one.
const QString kProject = QStringLiteral("proj1a2b3c");

// The problem text the watcher's state carries after a 429 reply; the poll table compares the
// state against it.
const QString kRateLimited = QStringLiteral("RevenueCat is rate-limiting this key. Bonk Bell will slow down and retry.");

// A fake RevenueCat: one project listed, revenue per day, active subscriptions.
struct FakeRevenueCat {
    // Every handler below reads the fields of this struct through this at request time, so a test
    // can change revenue, subscriptions or the override replies after construction and the next
    // request sees the change.
    FakeHttpServer server;
    json projects = {{"items", json::array({{{"id", kProject.toStdString()}, {"object", "project"}, {"name", "Banana"}}})}};
    std::map<QString, json> revenue; // by day: the reply
    // Reported as the active_subscriptions metric of the overview reply.
    double subscriptions = 3;
    std::optional<Reply> revenueReply;  // replaces every revenue reply when set
    std::optional<Reply> overviewReply; // replaces every overview reply when set
    // When true, each revenue reply is held by the server until releaseAll, so a test can act
    // while a poll or a key check is waiting on it.
    bool holdRevenue = false;

    // Routes are registered once per form of the project segment, so a request matches whether or
    // not the server decodes the path before matching.
    explicit FakeRevenueCat(const QString& project = kProject) {
        server.on("GET", QStringLiteral("/v2/projects"), [this](const FakeHttpServer::Request&) {
            return Reply::json(200, projects);
        });
        // The server may see the project's encoded segment decoded or not.
        const QStringList forms{project, QString::fromLatin1(QUrl::toPercentEncoding(project))};
        for (const QString& form : forms) {
            const QString base = QStringLiteral("/v2/projects/") + form;
            // Answers per requested start_date, so a poll of today and a late check of yesterday
            // get their own totals.
            server.on("GET", base + QStringLiteral("/metrics/revenue"), [this](const FakeHttpServer::Request& r) {
                const QString day = r.query.queryItemValue(QStringLiteral("start_date"));
                auto it = revenue.find(day);
                // An override reply wins for every day. A day with no entry reads as 0 USD, so a
                // day a test never set counts from zero.
                Reply reply = revenueReply ? *revenueReply
                                           : Reply::json(200, it == revenue.end() ? json{{"value", 0}, {"currency", "USD"}}
                                                                                 : it->second);
                // Holding applies to override replies too, so a held poll can carry either kind.
                if (holdRevenue) reply.hold();
                return reply;
            });
            server.on("GET", base + QStringLiteral("/metrics/overview"), [this](const FakeHttpServer::Request&) {
                if (overviewReply) return *overviewReply;
                // mrr is fixed; only active_subscriptions follows the subscriptions field.
                return Reply::json(200, {{"metrics", json::array({{{"id", "mrr"}, {"value", 120.5}},
                                                                  {{"id", "active_subscriptions"}, {"value", subscriptions}}})}});
            });
        }
    }
    // Always USD; tests that need another shape or a missing field write into revenue directly.
    void setRevenue(const QString& day, double value) { revenue[day] = {{"value", value}, {"currency", "USD"}}; }
    // Filters by path suffix, so requests to either form of the project segment are counted.
    QList<FakeHttpServer::Request> revenueRequests() const {
        QList<FakeHttpServer::Request> list;
        for (const auto& r : server.requests())
            if (r.path.endsWith(QLatin1String("/metrics/revenue"))) list << r;
        return list;
    }
};

// rc is the first member, so its server and URL exist before the constructor exports them; the
// sleeper holds a pointer to the clock, which is declared first for that reason.
struct Fixture {
    FakeRevenueCat rc;
    TempDefaults defaults;
    FixedClock clock{Instant::fromUnix(T)};
    ManualSleeper sleeper{&clock};
    QList<MonkeyEvent> delivered;
    std::unique_ptr<RevenueCatWatcher> watcher;

    // The override points the watcher at the fake. Any key left in the keychain is removed first,
    // so a stored key cannot start polling on its own in a test that expects none.
    explicit Fixture(const QString& project = kProject) : rc(project) {
        qputenv("BONK_BELL_RC_BASE", rc.server.url().toString().toUtf8());
        Keychain::remove(RevenueCatWatcher::keychainAccount);
    }
    ~Fixture() {
        // The watcher goes first, so it stops using the key and the override before they are
        // removed.
        watcher.reset();
        Keychain::remove(RevenueCatWatcher::keychainAccount);
        qunsetenv("BONK_BELL_RC_BASE");
    }
    // Builds a fresh watcher on the temp defaults, the test clock and the manual sleeper, and
    // appends every delivered event to delivered. When a key is already stored, the watcher starts
    // polling by itself, which seeded and the connected-before refusals wait on.
    RevenueCatWatcher& make() {
        RevenueCatWatcher::Options o;
        o.defaults = &defaults.get();
        o.timeoutMs = 2000;
        o.clock = &clock;
        o.sleeper = &sleeper;
        watcher = std::make_unique<RevenueCatWatcher>([this](const MonkeyEvent& e) { delivered.append(e); }, o);
        return *watcher;
    }
    // Connected at T with the project left to the list; the first poll runs to its pause.
    RevenueCatWatcher& connected() {
        make();
        // An empty project leaves the choice to the project list; nullopt means connect returned
        // no error message.
        EXPECT_EQ(runTask(watcher->connect(QStringLiteral("  ") + kKey + QStringLiteral("\n"), QString())), std::nullopt);
        // The first pause comes only after the first poll has stored its baseline, so the stored
        // values can be read as soon as this returns.
        EXPECT_TRUE(sleeper.waitForPause(1, 10000));
        return *watcher;
    }
    // A key already stored with this baseline; the first poll runs to its pause.
    RevenueCatWatcher& seeded(const QString& day, double revenue, double subscriptions) {
        // The key and the four stored values stand in for an earlier session, which make() then
        // resumes without any connect.
        EXPECT_TRUE(Keychain::save(kKey, RevenueCatWatcher::keychainAccount));
        defaults->setString(RevenueCatWatcher::projectKey, kProject);
        defaults->setString(RevenueCatWatcher::dayKey, day);
        defaults->setDouble(RevenueCatWatcher::revenueKey, revenue);
        defaults->setDouble(RevenueCatWatcher::subscriptionsKey, subscriptions);
        make();
        EXPECT_TRUE(sleeper.waitForPause(1, 10000));
        return *watcher;
    }
    // Waits for one more pause than before, so exactly one further poll has run when this returns.
    void nextPoll() {
        const auto pauses = sleeper.pauses().size();
        sleeper.wake();
        EXPECT_TRUE(sleeper.waitForPause(pauses + 1, 10000));
    }
    QString day() { return defaults->stringValue(RevenueCatWatcher::dayKey).value_or(QStringLiteral("<none>")); }
    double revenue() { return defaults->doubleValue(RevenueCatWatcher::revenueKey); }
    double subscriptions() { return defaults->doubleValue(RevenueCatWatcher::subscriptionsKey); }
};

} // namespace

TEST(RevenueCatWatcherTest, ConnectWithTheOnlyProjectThenNoteGrowthOnce) {
    Fixture f;
    f.rc.setRevenue(kToday, 10.00);
    f.rc.subscriptions = 3;
    LogCapture logged;
    // The first poll only records 10.00 and 3 subscriptions as the baseline; delivered stays empty
    // below.
    RevenueCatWatcher& w = f.connected();
    EXPECT_EQ(Keychain::read(RevenueCatWatcher::keychainAccount), kKey);
    EXPECT_EQ(w.project(), kProject);
    EXPECT_EQ(f.day(), kToday);
    EXPECT_EQ(f.revenue(), 10.0);
    EXPECT_EQ(f.subscriptions(), 3.0);
    EXPECT_EQ(logged.messages(), QStringList{QStringLiteral("revenuecat: connected (project proj1a2b3c)")});
    // The project listing comes first and already carries the trimmed key as a bearer token.
    const auto first = f.rc.server.requests().at(0);
    EXPECT_EQ(first.path, QStringLiteral("/v2/projects"));
    EXPECT_EQ(first.header("authorization"), "Bearer " + kKey.toUtf8());
    const auto revenue = f.rc.revenueRequests().at(0);
    // Both dates are today: each poll asks for one UTC day's revenue.
    EXPECT_EQ(revenue.query.queryItemValue(QStringLiteral("start_date")), kToday);
    EXPECT_EQ(revenue.query.queryItemValue(QStringLiteral("end_date")), kToday);
    EXPECT_EQ(revenue.query.queryItemValue(QStringLiteral("revenue_type")), QStringLiteral("revenue"));
    EXPECT_TRUE(f.delivered.isEmpty());
    EXPECT_EQ(w.state(), WatchState::watching());
    // A poll without error pauses 60 seconds.
    EXPECT_EQ(f.sleeper.pauses().last(), 60);

    // 25.50 - 10.00 gives +$15.50, and 5 - 3 gives the "2 new subscribers!" headline; the id joins
    // the day and the new total with two decimals.
    f.rc.setRevenue(kToday, 25.50);
    f.rc.subscriptions = 5;
    f.nextPoll();
    ASSERT_EQ(f.delivered.size(), 1);
    const MonkeyEvent& e = f.delivered.at(0);
    EXPECT_EQ(e.kind, QStringLiteral("sale"));
    EXPECT_EQ(e.headline, QStringLiteral("2 new subscribers!"));
    EXPECT_EQ(e.who, QStringLiteral("+$15.50"));
    EXPECT_EQ(e.detail, QStringLiteral("RevenueCat \u00B7 $25.50 today"));
    EXPECT_EQ(e.externalID, QStringLiteral("rc-2026-03-01-25.50"));
    EXPECT_EQ(e.amount, 15.5);
    EXPECT_EQ(e.currency, QStringLiteral("USD"));
    EXPECT_EQ(e.source, QStringLiteral("revenuecat"));
    EXPECT_EQ(e.sourceProjectID, kProject);
    EXPECT_EQ(e.aggregate, true);
    EXPECT_FALSE(e.isTest());
    EXPECT_FALSE(e.isDemo());

    // No growth since the last poll, so nothing new is noted and the same total is never delivered
    // twice.
    f.nextPoll();
    EXPECT_EQ(f.delivered.size(), 1);
    for (const QString& line : logged.messages()) EXPECT_FALSE(line.contains(kKey));
}

TEST(RevenueCatWatcherTest, ConnectRefusals) {
    // Given when no project is entered and the list does not hold exactly one project.
    const QString listMessage = QStringLiteral(
        "Enter your project ID. It's in the RevenueCat dashboard address: app.revenuecat.com/projects/<this part>/\u2026");
    const struct {
        const char* what;
        QString key;
        QString project;
        std::function<void(FakeRevenueCat&)> setup;
        QString message;
        // Whether connect reaches the server at all; a key without the sk_ prefix is refused
        // before any request.
        bool anyRequest;
    } cases[] = {
        {"a key that is not a secret key", QStringLiteral("appl_abcdef"), QString(), nullptr,
         QStringLiteral("Use a RevenueCat secret API key (V2). It starts with sk_."), false},
        {"two projects", kKey, QString(),
         [](FakeRevenueCat& rc) { rc.projects["items"].push_back({{"id", "proj2"}}); }, listMessage, true},
        {"no projects", kKey, QStringLiteral(" \n"), [](FakeRevenueCat& rc) { rc.projects = json::object(); },
         listMessage, true},
        {"a key that can't list projects", kKey, QStringLiteral(" \t"),
         [](FakeRevenueCat& rc) { rc.server.on("GET", QStringLiteral("/v2/projects"), Reply::json(403, json::object())); },
         QStringLiteral("This key can't list projects. Enter your project ID instead (from the dashboard address)."), true},
        {"a key without the metrics permission", kKey, kProject,
         [](FakeRevenueCat& rc) { rc.overviewReply = Reply::json(403, json::object()); },
         QStringLiteral("This key needs the \"Charts & metrics \u2192 overview: Read\" permission."), true},
        {"an unknown project", kKey, QStringLiteral("nope"), nullptr,
         QStringLiteral("RevenueCat can't find that project ID."), true},
        {"a deleted key", kKey, kProject,
         [](FakeRevenueCat& rc) { rc.revenueReply = Reply::json(401, json::object()); },
         QStringLiteral("RevenueCat didn't accept this key. Check it's a V2 secret key that hasn't been deleted."), true},
        {"another refusal, its message as one line", kKey, kProject,
         [](FakeRevenueCat& rc) { rc.revenueReply = Reply::json(400, {{"message", "bad\ndate"}}); },
         QStringLiteral("RevenueCat said: bad date"), true},
        {"a server error", kKey, kProject,
         [](FakeRevenueCat& rc) { rc.revenueReply = Reply::json(500, json::object()); },
         QStringLiteral("Couldn't reach RevenueCat: The server had an error (HTTP 500)."), true},
    };
    // Each case runs twice: on a fresh watcher, and over an earlier stored connection that a
    // refused connect must leave in place.
    for (bool connectedBefore : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (connectedBefore ? ", connected before" : ""));
            Fixture f;
            const QString earlier = QStringLiteral("sk_earlierKey");
            if (connectedBefore) {
                ASSERT_TRUE(Keychain::save(earlier, RevenueCatWatcher::keychainAccount));
                f.defaults->setString(RevenueCatWatcher::projectKey, QStringLiteral("earlier"));
            }
            if (c.setup) {
                c.setup(f.rc);
            }
            RevenueCatWatcher& w = f.make();
            // The earlier connection's first poll is not part of this.
            if (connectedBefore) {
                ASSERT_TRUE(f.sleeper.waitForPause(1, 10000));
            }
            // Counts the requests so far, so only requests made by this connect are compared with
            // anyRequest.
            const auto before = f.rc.server.requests().size();
            const WatchState stateBefore = w.state();
            // A project of only whitespace counts as none, and a server message is reported with
            // its newline turned into a space.
            EXPECT_EQ(runTask(w.connect(c.key, c.project)), c.message);
            EXPECT_EQ(f.rc.server.requests().size() > before, c.anyRequest);
            // A refused connect stores neither the new key nor the new project; the earlier ones,
            // or none, remain.
            EXPECT_EQ(Keychain::read(RevenueCatWatcher::keychainAccount),
                      connectedBefore ? std::optional(earlier) : std::nullopt);
            EXPECT_EQ(w.project(), connectedBefore ? QStringLiteral("earlier") : QString());
            // Without a request the state stays as it was; after one it returns to watching the
            // earlier connection, or to off when there was none.
            EXPECT_EQ(w.state(), !c.anyRequest       ? stateBefore
                                 : connectedBefore ? WatchState::watching()
                                                   : WatchState::off());
        }
    }
}

// One key check at a time; a disconnect while the check is out wins.
TEST(RevenueCatWatcherTest, ConnectIsExclusiveAndADisconnectMeanwhileWins) {
    Fixture f;
    // The held revenue reply keeps the first key check out until releaseAll.
    f.rc.holdRevenue = true;
    RevenueCatWatcher& w = f.make();
    // The outer optional is empty until the first connect returns; the inner one holds its error
    // message, if any.
    std::optional<std::optional<QString>> first;
    auto run = [&]() -> QCoro::Task<> { first = co_await w.connect(kKey, kProject); };
    auto task = run();
    // One held request means the first key check is out, so the watcher is in its connecting
    // state.
    ASSERT_TRUE(spinUntil([&] { return f.rc.server.heldCount() == 1; }, 5000));
    EXPECT_EQ(w.state(), WatchState::connecting());
    // A second connect is refused at once instead of waiting behind the first.
    EXPECT_EQ(runTask(w.connect(QStringLiteral("sk_otherKey"), kProject)),
              QStringLiteral("Another RevenueCat key is being checked. Wait for it to finish."));
    // The disconnect comes while the check is out; releasing the reply afterwards lets the first
    // connect finish, which must report the cancellation and store nothing.
    w.disconnect();
    f.rc.holdRevenue = false;
    f.rc.server.releaseAll();
    ASSERT_TRUE(spinUntil([&] { return first.has_value(); }, 5000));
    EXPECT_EQ(*first, QStringLiteral("Connection cancelled."));
    EXPECT_FALSE(w.isConnected());
    EXPECT_EQ(w.state(), WatchState::off());
    EXPECT_FALSE(Keychain::read(RevenueCatWatcher::keychainAccount));
    EXPECT_EQ(w.project(), QString());
}

TEST(RevenueCatWatcherTest, TheProjectIdIsOnePathSegment) {
    // Each of slash, question mark and hash would otherwise split the path or start a query or
    // fragment.
    const QString project = QStringLiteral("a/b?c#d");
    // The fixture registers routes for this project in both raw and encoded form.
    Fixture f(project);
    RevenueCatWatcher& w = f.make();
    EXPECT_EQ(runTask(w.connect(kKey, project)), std::nullopt);
    ASSERT_FALSE(f.rc.revenueRequests().isEmpty());
    // The request target must carry all three percent-encoded inside one segment.
    EXPECT_TRUE(f.rc.revenueRequests().at(0).target.startsWith("/v2/projects/a%2Fb%3Fc%23d/metrics/revenue?"))
        << f.rc.revenueRequests().at(0).target.constData();
    EXPECT_EQ(w.project(), project);
}

TEST(RevenueCatWatcherTest, AnOverrideThatMayNotCarryAKeySendsNothing) {
    Fixture f;
    // A plain http address away from loopback: connect refuses before sending anything, so the
    // fake sees no request and one warning names the variable.
    qputenv("BONK_BELL_RC_BASE", "http://example.com/");
    LogCapture logged;
    RevenueCatWatcher& w = f.make();
    EXPECT_EQ(runTask(w.connect(kKey, kProject)),
              QStringLiteral("Couldn't reach RevenueCat: The address in BONK_BELL_RC_BASE may not carry a key."));
    EXPECT_TRUE(f.rc.server.requests().isEmpty());
    EXPECT_EQ(logged.matching(QStringLiteral("WARN BONK_BELL_RC_BASE")).size(), 1);
}

// One poll from each stored state: what it notes and what it leaves stored.
TEST(RevenueCatWatcherTest, PollStateTable) {
    struct Note {
        QString headline;
        QString id;
        QString who;
        QString detail;
    };
    const struct {
        const char* what;
        QString day;
        double revenue;
        double subscriptions;
        std::function<void(FakeRevenueCat&)> setup;
        QList<Note> notes;
        QString dayAfter;
        double revenueAfter;
        double subscriptionsAfter;
        // The problem text the state must carry afterwards; none means the state is not a problem.
        std::optional<QString> problem;
        // The length of the last pause in seconds: 60 after a normal poll, 120 after a server
        // error, 300 when rate limited.
        double pause;
    } cases[] = {
        {"a stale day records a baseline", QStringLiteral("2026-02-20"), 99, 9,
         [](FakeRevenueCat& rc) { rc.setRevenue(kToday, 30); rc.subscriptions = 4; }, {}, kToday, 30, 4, {}, 60},
        {"after a rebaseline the same", QString(), 99, 9,
         [](FakeRevenueCat& rc) { rc.setRevenue(kToday, 30); rc.subscriptions = 4; }, {}, kToday, 30, 4, {}, 60},
        {"yesterday: the late growth, then today's in full", kYesterday, 10, 3,
         [](FakeRevenueCat& rc) {
             // Stored yesterday 10 and now 12 gives a late +$2.00 under yesterday's id; today's 5
             // counts from zero, and 3 to 4 subscriptions makes it "New subscriber!".
             rc.setRevenue(kYesterday, 12);
             rc.setRevenue(kToday, 5);
             rc.subscriptions = 4;
         },
         {{"New revenue!", "rc-2026-02-28-12.00", "+$2.00", "RevenueCat \u00B7 $12.00 yesterday"},
          {"New subscriber!", "rc-2026-03-01-5.00", "+$5.00", "RevenueCat \u00B7 $5.00 today"}},
         kToday, 5, 4, {}, 60},
        {"yesterday and today with equal totals keep ids of their own", kYesterday, 10, 3,
         [](FakeRevenueCat& rc) {
             // Equal totals on both days still give distinct ids, because each id carries its own
             // day.
             rc.setRevenue(kYesterday, 12);
             rc.setRevenue(kToday, 12);
         },
         {{"New revenue!", "rc-2026-02-28-12.00", "+$2.00", "RevenueCat \u00B7 $12.00 yesterday"},
          {"New revenue!", "rc-2026-03-01-12.00", "+$12.00", "RevenueCat \u00B7 $12.00 today"}},
         kToday, 12, 3, {}, 60},
        {"yesterday without late growth", kYesterday, 12, 3, [](FakeRevenueCat& rc) { rc.setRevenue(kYesterday, 12); },
         {}, kToday, 0, 3, {}, 60},
        {"growth under 0.01 still moves the baseline", kToday, 10, 3,
         [](FakeRevenueCat& rc) { rc.setRevenue(kToday, 10.009); }, {}, kToday, 10.009, 3, {}, 60},
        {"growth of exactly 0.01", kToday, 10, 3, [](FakeRevenueCat& rc) { rc.setRevenue(kToday, 10.01); },
         {{"New revenue!", "rc-2026-03-01-10.01", "+$0.01", "RevenueCat \u00B7 $10.01 today"}}, kToday, 10.01, 3, {},
         60},
        {"fewer subscriptions", kToday, 10, 5,
         [](FakeRevenueCat& rc) { rc.setRevenue(kToday, 11); rc.subscriptions = 4; },
         {{"New revenue!", "rc-2026-03-01-11.00", "+$1.00", "RevenueCat \u00B7 $11.00 today"}}, kToday, 11, 4, {}, 60},
        {"revenue that went down is stored", kToday, 10, 3, [](FakeRevenueCat& rc) { rc.setRevenue(kToday, 8); }, {},
         kToday, 8, 3, {}, 60},
        {"no currency reads as USD", kToday, 10, 3,
         [](FakeRevenueCat& rc) { rc.revenue[kToday] = {{"value", 20}}; },
         {{"New revenue!", "rc-2026-03-01-20.00", "+$10.00", "RevenueCat \u00B7 $20.00 today"}}, kToday, 20, 3, {}, 60},
        {"no value reads as 0", kToday, 10, 3, [](FakeRevenueCat& rc) { rc.revenue[kToday] = json::object(); }, {},
         kToday, 0, 3, {}, 60},
        {"a server error keeps the baseline", kToday, 10, 3,
         [](FakeRevenueCat& rc) { rc.revenueReply = Reply::json(500, json::object()); }, {}, kToday, 10, 3, {}, 120},
        {"a failing overview keeps the baseline", kToday, 10, 3,
         [](FakeRevenueCat& rc) {
             // The revenue grows, but the overview fails, so the poll stores nothing and notes
             // nothing.
             rc.setRevenue(kToday, 20);
             rc.overviewReply = Reply::json(503, json::object());
         },
         {}, kToday, 10, 3, {}, 120},
        {"a failing late check keeps yesterday", kYesterday, 10, 3,
         [](FakeRevenueCat& rc) { rc.revenueReply = Reply::json(502, json::object()); }, {}, kYesterday, 10, 3, {}, 120},
        {"rate limited", kToday, 10, 3, [](FakeRevenueCat& rc) { rc.revenueReply = Reply::json(429, json::object()); },
         {}, kToday, 10, 3, kRateLimited, 300},
    };
    // Each case gets its own fixture, and seeded runs exactly one poll before the checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.setup(f.rc);
        RevenueCatWatcher& w = f.seeded(c.day, c.revenue, c.subscriptions);
        ASSERT_EQ(f.delivered.size(), c.notes.size());
        for (qsizetype i = 0; i < c.notes.size(); ++i) {
            EXPECT_EQ(f.delivered[i].headline, c.notes[i].headline);
            EXPECT_EQ(f.delivered[i].externalID, c.notes[i].id);
            EXPECT_EQ(f.delivered[i].who, c.notes[i].who);
            EXPECT_EQ(f.delivered[i].detail, c.notes[i].detail);
        }
        EXPECT_EQ(f.day(), c.dayAfter);
        // A double comparison, since stored values such as 10.009 are not exact in binary.
        EXPECT_DOUBLE_EQ(f.revenue(), c.revenueAfter);
        EXPECT_EQ(f.subscriptions(), c.subscriptionsAfter);
        EXPECT_EQ(f.sleeper.pauses().last(), c.pause);
        if (c.problem) {
            EXPECT_EQ(w.state(), WatchState::problem(*c.problem));
        } else {
            // Server errors other than rate limiting leave the state without a problem; they only
            // lengthen the pause.
            EXPECT_FALSE(w.state().isProblem());
        }
    }
}

// The test clock walks over midnight UTC: growth after yesterday's last poll
// is noted once, late, under yesterday's day.
TEST(RevenueCatWatcherTest, CrossingAUtcDayNotesYesterdaysLateGrowthOnce) {
    Fixture f;
    f.rc.setRevenue(kToday, 10);
    // The first poll stores 10 as today's baseline.
    f.connected(); // 23:58
    f.rc.setRevenue(kToday, 11);
    f.nextPoll(); // 23:59
    ASSERT_EQ(f.delivered.size(), 1);
    EXPECT_EQ(f.delivered.at(0).externalID, QStringLiteral("rc-2026-03-01-11.00"));

    // 11.75 arrives after the last poll of the day; the poll at midnight compares it with the
    // stored 11 and notes +$0.75 under yesterday's id, then stores the new day with 0.
    f.rc.setRevenue(kToday, 11.75); // after the last poll of the day
    f.rc.setRevenue(QStringLiteral("2026-03-02"), 0);
    f.nextPoll(); // 00:00 on the 2nd
    ASSERT_EQ(f.delivered.size(), 2);
    const MonkeyEvent& late = f.delivered.at(1);
    EXPECT_EQ(late.headline, QStringLiteral("New revenue!"));
    EXPECT_EQ(late.who, QStringLiteral("+$0.75"));
    EXPECT_EQ(late.externalID, QStringLiteral("rc-2026-03-01-11.75"));
    EXPECT_EQ(f.day(), QStringLiteral("2026-03-02"));
    EXPECT_EQ(f.revenue(), 0);

    // The new day's first growth counts from that 0, so 3 gives +$3.00.
    f.rc.setRevenue(QStringLiteral("2026-03-02"), 3);
    f.nextPoll();
    ASSERT_EQ(f.delivered.size(), 3);
    EXPECT_EQ(f.delivered.at(2).externalID, QStringLiteral("rc-2026-03-02-3.00"));
    EXPECT_EQ(f.delivered.at(2).who, QStringLiteral("+$3.00"));
}

// A disconnect, a reload or a rebaseline while a reply is out: the old poll
// writes nothing and delivers nothing.
TEST(RevenueCatWatcherTest, AChangeDuringAHeldPollLeavesNoTrace) {
    enum class Change { disconnect, reload, rebaseline, project };
    for (Change change : {Change::disconnect, Change::reload, Change::rebaseline, Change::project}) {
        // The trace shows the enum's number, in the order of the list above.
        SCOPED_TRACE(int(change));
        Fixture f;
        f.rc.setRevenue(kToday, 10);
        RevenueCatWatcher& w = f.seeded(kToday, 10, 3);
        // A reply of 50 would note +$40.00 against the stored 10; holding it keeps that reply out
        // until the change has happened.
        f.rc.setRevenue(kToday, 50);
        f.rc.holdRevenue = true;
        f.sleeper.wake();
        ASSERT_TRUE(spinUntil([&] { return f.rc.server.heldCount() == 1; }, 5000));
        f.rc.holdRevenue = false;
        switch (change) {
        case Change::disconnect: w.disconnect(); break;
        case Change::reload: w.reload(); break;
        case Change::rebaseline: w.rebaseline(); break;
        case Change::project: w.setProject(QStringLiteral("other")); break;
        }
        // A poll the reload starts reads no growth; only the held reply carries 50.
        f.rc.setRevenue(kToday, 10);
        const QString day = f.day();
        f.rc.server.releaseAll();
        // Gives the released reply and any later poll 300 ms to arrive; the condition never holds,
        // so the result is ignored.
        spinUntil([] { return false; }, 300);
        EXPECT_TRUE(f.delivered.isEmpty());
        // The stored day and revenue are as they were before the release, so the old poll wrote
        // nothing.
        EXPECT_EQ(f.day(), day);
        EXPECT_EQ(f.revenue(), 10);
    }
}

TEST(RevenueCatWatcherTest, ReplyReaders) {
    const struct {
        const char* what;
        json reply;
        double value;
        QString currency;
    } revenue[] = {
        {"a number and a code", {{"value", 12.5}, {"currency", "eur"}}, 12.5, "EUR"},
        {"an integer", {{"value", 7}, {"currency", "USD"}}, 7, "USD"},
        {"value as text", {{"value", "12.5"}, {"currency", "USD"}}, 0, "USD"},
        {"value null", {{"value", nullptr}}, 0, "USD"},
        {"value beyond any revenue", {{"value", 1e300}}, 0, "USD"},
        {"a negative revenue", {{"value", -3.5}}, -3.5, "USD"},
        {"currency not a code", {{"value", 1}, {"currency", "US\nD"}}, 1, "USD"},
        {"currency a number", {{"value", 1}, {"currency", 840}}, 1, "USD"},
        {"no object at all", json::array(), 0, "USD"},
    };
    for (const auto& c : revenue) {
        SCOPED_TRACE(c.what);
        const auto [value, currency] = RevenueCatWatcher::revenueOf(c.reply);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(currency, c.currency);
    }
    auto overview = [](json value) {
        return json{{"metrics", json::array({{{"id", "active_subscriptions"}, {"value", value}}})}};
    };
    const struct {
        const char* what;
        json reply;
        double count;
    } subscriptions[] = {
        {"a count", overview(42), 42},
        {"the first matching metric", {{"metrics", json::array({{{"id", "active_subscriptions"}, {"value", 2}},
                                                                {{"id", "active_subscriptions"}, {"value", 9}}})}}, 2},
        {"a count as text", overview("42"), 0},
        {"a negative count", overview(-1), 0},
        {"beyond any count", overview(1e30), 0},
        {"no such metric", {{"metrics", json::array({{{"id", "mrr"}, {"value", 5}}})}}, 0},
        {"metrics not a list", {{"metrics", {{"id", "active_subscriptions"}}}}, 0},
    };
    for (const auto& c : subscriptions) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RevenueCatWatcher::activeSubscriptionsOf(c.reply), c.count);
    }
    // The difference is rounded away from zero in both directions (0.5 to 1, -0.5 to -1), and a
    // difference too large to count gives 0.
    EXPECT_EQ(RevenueCatWatcher::newSubscribers(5, 3), 2);
    EXPECT_EQ(RevenueCatWatcher::newSubscribers(3.5, 3), 1);
    EXPECT_EQ(RevenueCatWatcher::newSubscribers(3, 3.5), -1);
    EXPECT_EQ(RevenueCatWatcher::newSubscribers(1e300, 0), 0);
    // Only object items whose id is a non-empty string are kept.
    EXPECT_EQ(RevenueCatWatcher::projectIDsOf({{"items", json::array({{{"id", "a"}}, {{"id", 5}}, "b", {{"id", ""}}})}}),
              QStringList{"a"});
    EXPECT_TRUE(RevenueCatWatcher::projectIDsOf(json::object()).isEmpty());
    // T is two minutes before midnight UTC, so 120 seconds later is the next day and 119.9 seconds
    // later is still today.
    EXPECT_EQ(RevenueCatWatcher::utcDay(Instant::fromUnix(T + 120)), QStringLiteral("2026-03-02"));
    EXPECT_EQ(RevenueCatWatcher::utcDay(Instant::fromUnix(T + 119.9)), kToday);
}
