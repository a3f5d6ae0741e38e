// The Paddle watcher against a fake Paddle on loopback, with its key in the
// real Secret Service of the test session.
#include <deque>

#include <gtest/gtest.h>

#include "base/Instant.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/paddle/PaddleWatcher.h"
#include "providers/refunds/RefundWatch.h"
#include "providers/stripe/StripeWatcher.h"
#include "settings/RefundPrefs.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/ManualSleeper.h"
#include "support/TestSupport.h"
#include "StripeTestSupport.h"

using stripe_test::json;
using stripe_test::providerFixture;
using stripe_test::Reply;
using testing_support::FakeHttpServer;
using testing_support::LogCapture;
using testing_support::ManualSleeper;
using testing_support::runTask;
using testing_support::spinUntil;
using testing_support::TempDefaults;

namespace {

constexpr double T = 1718000000;
const QString kSandboxKey = QStringLiteral("pdl_sdbx_apikey_01hv8recognisablekey00000000");
const QString kOtherKey = QStringLiteral("pdl_sdbx_apikey_01hv8anotherkey0000000000000");
const QString kCustomer = QStringLiteral("ctm_01hv6y1jedq4p1n0yqn5ba3ky4");

QString ts(double at) { return Rfc3339::formatFractional(Instant::fromUnix(at)); }

// A transaction whose payment was captured when it was billed.
json txn(const std::string& id, double billed, double updated, const char* status = "completed") {
    json t = providerFixture("paddle", "transaction.json");
    t["id"] = id;
    t["status"] = status;
    t["billed_at"] = ts(billed).toStdString();
    t["payments"][0]["captured_at"] = ts(billed).toStdString();
    t["created_at"] = ts(billed - 60).toStdString();
    t["updated_at"] = ts(updated).toStdString();
    return t;
}

json page(json rows, bool hasMore, std::optional<std::string> next = std::nullopt) {
    json r = providerFixture("paddle", "transactions.json");
    r["data"] = std::move(rows);
    r["meta"]["pagination"]["has_more"] = hasMore;
    r["meta"]["pagination"]["next"] = next ? json(*next) : json(nullptr);
    return r;
}

// A fake Paddle: the completed transactions a baseline lists, pages of
// completed transactions from a script (then empty pages), past-due
// transactions from a list, and customers by id.
struct FakePaddle {
    FakeHttpServer server;
    // Newest update first. By default one sale of long ago, updated a minute
    // before T: the baseline's cut is T - 60, and the sale's id is forgotten
    // at the end of the first check (older than 90 days).
    json listed = json::array({txn("txn_adjusted", T - 100 * 86400.0, T - 60)});
    std::deque<Reply> script;
    json pastDue = json::array();
    std::optional<Reply> pastDueReply; // replaces the list when set
    bool holdPastDue = false;
    bool holdNextPage = false;
    bool holdCustomers = false;

    FakePaddle() {
        server.on("GET", "/transactions", [this](const FakeHttpServer::Request& r) {
            if (r.query.queryItemValue(QStringLiteral("status")) == QLatin1String("past_due")) {
                Reply reply = pastDueReply ? *pastDueReply : Reply::json(200, page(pastDue, false));
                if (holdPastDue) reply.hold();
                return reply;
            }
            Reply reply = Reply::json(200, page(json::array(), false));
            if (r.query.queryItemValue(QStringLiteral("order_by"), QUrl::FullyDecoded) == QLatin1String("updated_at[DESC]"))
                return Reply::json(200, page(listed, false));
            if (!script.empty() && r.query.queryItemValue(QStringLiteral("status")) == QLatin1String("completed")) {
                reply = script.front();
                script.pop_front();
            }
            if (holdNextPage) {
                holdNextPage = false;
                reply.hold();
            }
            return reply;
        });
        server.on("GET", QStringLiteral("/customers/") + kCustomer, [this](const FakeHttpServer::Request&) {
            Reply reply = Reply::json(200, providerFixture("paddle", "customer.json"));
            if (holdCustomers) reply.hold();
            return reply;
        });
    }
    // The updated_at[GTE] of every page request of completed transactions.
    QStringList starts() const {
        QStringList list;
        for (const auto& r : server.requestsTo(QStringLiteral("/transactions")))
            if (r.query.queryItemValue(QStringLiteral("status")) == QLatin1String("completed"))
                for (const auto& [name, value] : r.query.queryItems(QUrl::FullyDecoded))
                    if (name == QLatin1String("updated_at[GTE]")) list << value;
        return list;
    }
    qsizetype customerRequests() const { return server.requestsTo(QStringLiteral("/customers/") + kCustomer).size(); }
    qsizetype pastDueRequests() const {
        qsizetype n = 0;
        for (const auto& r : server.requestsTo(QStringLiteral("/transactions")))
            if (r.query.queryItemValue(QStringLiteral("status")) == QLatin1String("past_due")) ++n;
        return n;
    }
};

struct Fixture {
    FakePaddle paddle;
    TempDefaults defaults;
    FixedClock clock{Instant::fromUnix(T)};
    ManualSleeper sleeper{&clock};
    QList<MonkeyEvent> delivered;
    std::unique_ptr<PaddleWatcher> watcher;

    explicit Fixture(bool refundNotes = true) {
        Keychain::remove(PaddleWatcher::keychainAccount);
        defaults->setBool(RefundPrefs::key(), refundNotes);
    }
    ~Fixture() {
        watcher.reset();
        Keychain::remove(PaddleWatcher::keychainAccount);
    }
    PaddleWatcher& make() {
        PaddleWatcher::Options o;
        o.defaults = &defaults.get();
        o.base = paddle.server.url();
        o.timeoutMs = 2000;
        o.clock = &clock;
        o.sleeper = &sleeper;
        watcher = std::make_unique<PaddleWatcher>([this](const MonkeyEvent& e) { delivered.append(e); }, o);
        return *watcher;
    }
    // Connected with the sandbox key at T; the first check runs to its pause.
    PaddleWatcher& connected() {
        make();
        EXPECT_EQ(runTask(watcher->connect(QStringLiteral(" ") + kSandboxKey + QStringLiteral("\n"))), std::nullopt);
        EXPECT_TRUE(sleeper.waitForPause(1, 10000));
        return *watcher;
    }
    void nextCheck() {
        const auto pauses = sleeper.pauses().size();
        sleeper.wake();
        EXPECT_TRUE(sleeper.waitForPause(pauses + 1, 10000));
    }
    QStringList seenIDs() const {
        QStringList ids;
        const json seen = watcher->seen();
        for (const auto& [id, at] : seen.items()) ids << QString::fromStdString(id);
        return ids;
    }
};

} // namespace

TEST(PaddleWatcherTest, AConnectedSandboxKeyRebaselinesAndAnnouncesLaterSales) {
    Fixture f;
    f.defaults->setDouble(QStringLiteral("paddle.since"), T - 86400);
    f.defaults->set(QStringLiteral("paddle.seen"), json{{"txn_old", T - 86400}});
    f.defaults->setBool(QStringLiteral("paddle.behind"), true);
    // Completed before the connect: listed then, so never announced.
    f.paddle.listed.push_back(txn("txn_early", T - 130, T - 110));
    f.paddle.script.push_back(Reply::json(
        200, page(json::array({txn("txn_early", T - 130, T - 110), txn("txn_new", T - 100, T - 90),
                               txn("txn_late", T - 10, T - 5)}),
                  false)));
    LogCapture logged;
    PaddleWatcher& w = f.make();
    EXPECT_EQ(runTask(w.connect(QStringLiteral("sk_live_123"))).value_or(QString()).left(27),
              QStringLiteral("Paddle API keys start with "));
    EXPECT_TRUE(f.paddle.server.requests().isEmpty());

    EXPECT_EQ(runTask(w.connect(QStringLiteral("  ") + kSandboxKey + QStringLiteral("\n"))), std::nullopt);
    EXPECT_EQ(Keychain::read(PaddleWatcher::keychainAccount), kSandboxKey);
    EXPECT_TRUE(w.isTestMode());
    // The cut is the newest update Paddle listed, on Paddle's clock.
    EXPECT_EQ(f.defaults->doubleValue(QStringLiteral("paddle.since")), T - 60);
    EXPECT_EQ(w.cursor(), T - 60);
    EXPECT_EQ(w.seen(), (json{{"txn_old", T - 86400}, {"txn_adjusted", T - 100 * 86400.0}, {"txn_early", T - 130}}))
        << "what was announced stays announced, and what was listed is seen";
    EXPECT_FALSE(w.behind());
    const auto probe = f.paddle.server.requests().at(0);
    EXPECT_EQ(probe.query.queryItemValue(QStringLiteral("order_by"), QUrl::FullyDecoded), QStringLiteral("updated_at[DESC]"));
    EXPECT_EQ(probe.query.queryItemValue(QStringLiteral("status")), QStringLiteral("completed"));
    EXPECT_EQ(probe.header("authorization"), "Bearer " + kSandboxKey.toUtf8());
    EXPECT_EQ(probe.header("paddle-version"), "1");

    ASSERT_TRUE(f.sleeper.waitForPause(1, 10000));
    EXPECT_EQ(f.paddle.starts(), QStringList{ts(T - 120)});
    ASSERT_EQ(f.delivered.size(), 2);
    const MonkeyEvent& e = f.delivered.at(0);
    EXPECT_EQ(e.externalID, QStringLiteral("txn_new"));
    EXPECT_EQ(e.headline, QStringLiteral("New subscriber!"));
    EXPECT_EQ(e.who, QStringLiteral("Sam Miller"));
    EXPECT_EQ(e.detail, QStringLiteral("$27.88 to you \u00B7 AeroEdit Pro"));
    EXPECT_TRUE(e.isTest());
    EXPECT_EQ(f.paddle.server.requestsTo(QStringLiteral("/customers/") + kCustomer).size(), 2);
    EXPECT_EQ(f.seenIDs(), (QStringList{"txn_early", "txn_late", "txn_new", "txn_old"}));
    EXPECT_EQ(w.cursor(), T - 5);
    EXPECT_EQ(w.state(), WatchState::watching());
    EXPECT_EQ(logged.messages(), QStringList{"paddle: connected (sandbox)"});
    for (const QString& line : logged.messages()) EXPECT_FALSE(line.contains(kSandboxKey));

    // The same transactions again announce nothing.
    f.paddle.script.push_back(Reply::json(200, page(json::array({txn("txn_new", T - 100, T + 5)}), false)));
    f.nextCheck();
    EXPECT_EQ(f.delivered.size(), 2);
    EXPECT_EQ(f.paddle.starts().last(), ts(T - 5 - 60));
}

TEST(PaddleWatcherTest, PagesAreReadFromTheCursorAndStoredAsTheyGo) {
    Fixture f;
    // Page 1 ends before the cursor (T - 60): one stall, read on from its newest time.
    json first = json::array();
    for (int i = 0; i < 30; ++i) first.push_back(txn("txn_a" + std::to_string(i), T - 100 + i, T - 100 + i));
    // Page 2 passes the cursor: read on from its newest time.
    json second = json::array();
    for (int i = 0; i < 30; ++i) second.push_back(txn("txn_b" + std::to_string(i), T - 50 + i, T - 50 + i));
    f.paddle.script = {Reply::json(200, page(first, true, "https://api.paddle.com/transactions?after=txn_a29")),
                       Reply::json(200, page(second, true, "https://api.paddle.com/transactions?after=txn_b29")),
                       Reply::json(200, page(json::array({txn("txn_c", T - 1, T - 1)}), false))};
    PaddleWatcher& w = f.connected();
    EXPECT_EQ(f.paddle.starts(), (QStringList{ts(T - 120), ts(T - 71), ts(T - 21)}));
    EXPECT_EQ(w.cursor(), T - 1);
    EXPECT_EQ(f.seenIDs().size(), 61);
    EXPECT_EQ(f.delivered.size(), 61);
    EXPECT_FALSE(w.behind());
}

TEST(PaddleWatcherTest, FortyPagesLeaveTheWatcherBehindAndTheNextCheckStartsAtTheCursor) {
    Fixture f;
    for (int p = 0; p < 41; ++p) {
        json rows = json::array();
        for (int i = 0; i < 30; ++i) {
            const double at = T - 50 + p * 0.5 + i * 0.01;
            rows.push_back(txn("txn_" + std::to_string(p) + "_" + std::to_string(i), at, at));
            rows.back()["customer_id"] = nullptr; // no lookups: 1,200 sales
        }
        f.paddle.script.push_back(Reply::json(200, page(rows, true, "https://api.paddle.com/transactions?after=x")));
    }
    PaddleWatcher& w = f.connected();
    ASSERT_EQ(f.paddle.starts().size(), 40);
    EXPECT_TRUE(w.behind());
    EXPECT_TRUE(f.defaults->boolValue(QStringLiteral("paddle.behind")));
    const double cursor = w.cursor();
    EXPECT_NEAR(cursor, T - 50 + 39 * 0.5 + 29 * 0.01, 1e-6);
    EXPECT_EQ(f.seenIDs().size(), 1200);

    f.paddle.script.clear();
    f.nextCheck();
    ASSERT_EQ(f.paddle.starts().size(), 41);
    EXPECT_EQ(f.paddle.starts().at(40), PaddleWatcher::timestamp(cursor));
    EXPECT_FALSE(w.behind());
}

TEST(PaddleWatcherTest, AFullInstantWithoutANextLinkIsSkippedWithALine) {
    Fixture f;
    json rows = json::array();
    for (int i = 0; i < 30; ++i) rows.push_back(txn("txn_same" + std::to_string(i), T - 130, T - 120, "billed"));
    f.paddle.script = {Reply::json(200, page(rows, true))};
    LogCapture logged;
    f.connected();
    EXPECT_EQ(f.paddle.starts(), (QStringList{ts(T - 120), PaddleWatcher::timestamp(T - 120 + 0.0015)}));
    EXPECT_TRUE(logged.messages().contains(QStringLiteral("paddle: over 30 changes inside ") + ts(T - 120) +
                                           QStringLiteral(" and no next link; skipping past it")))
        << logged.messages().join(u'\n').toStdString();
}

TEST(PaddleWatcherTest, RefusalsAndRateLimits) {
    const struct {
        const char* what;
        Reply reply;
        double pause;
        bool problem;
        QString message;
    } cases[] = {
        {"rate limited", Reply::json(429, {{"error", {{"type", "request_error"}, {"code", "too_many_requests"}}}}), 60,
         false, {}},
        {"refused", Reply::json(401, {{"error", {{"detail", "Authentication header included, but incorrectly formatted"}}}}),
         300, true,
         QStringLiteral("Paddle stopped accepting this key. Paddle keys expire after 90 days unless set otherwise, and "
                        "can be revoked: disconnect, then paste a new key with Transactions: Read and Customers: Read.")},
        {"another status", Reply::json(400, {{"error", {{"detail", "Invalid query"}}}}), 300, true,
         QStringLiteral("Paddle said: Invalid query")},
        {"a server error", Reply::json(502, {}), 60, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.paddle.script = {c.reply};
        PaddleWatcher& w = f.connected();
        EXPECT_EQ(f.sleeper.pauses().last(), c.pause);
        EXPECT_EQ(w.state().isProblem(), c.problem);
        if (c.problem) {
            EXPECT_EQ(w.state().message, c.message);
        }
        EXPECT_EQ(Keychain::read(PaddleWatcher::keychainAccount), kSandboxKey);
        EXPECT_FALSE(f.defaults->boolValue(QStringLiteral("paddle.behind")));
    }
}

TEST(PaddleWatcherTest, PastDueTransactionsGiveOneNoteEachAfterPriming) {
    Fixture f;
    f.paddle.pastDue = json::array({txn("txn_due_old", T - 86400, T - 3600, "past_due")});
    f.connected();
    EXPECT_TRUE(f.delivered.isEmpty());
    EXPECT_TRUE(RefundMemory::load(*f.defaults).paddleReady);

    f.paddle.pastDue.push_back(txn("txn_due_new", T - 86400, T - 10, "past_due"));
    f.paddle.pastDue.push_back(txn("txn_due_strange", T - 86400, T - 10, "past_due"));
    f.paddle.pastDue.back()["customer_id"] = "ctm_../../admin";
    f.nextCheck();
    f.nextCheck();
    ASSERT_EQ(f.delivered.size(), 2);
    const MonkeyEvent& e = f.delivered.at(0);
    EXPECT_EQ(e.kind, QStringLiteral("missed"));
    EXPECT_EQ(e.headline, QStringLiteral("Didn't go through"));
    EXPECT_EQ(e.who, QStringLiteral("Sam Miller"));
    EXPECT_EQ(e.detail, QStringLiteral("$32.40 \u00B7 AeroEdit Pro"));
    EXPECT_EQ(e.externalID, QStringLiteral("paddle:txn_due_new#missed"));
    EXPECT_EQ(e.source, QStringLiteral("paddle"));
    EXPECT_FALSE(e.amount);
    EXPECT_EQ(f.delivered.at(1).who, QStringLiteral("A customer"));
    // Only well-formed customer ids reach a path.
    for (const auto& r : f.paddle.server.requests()) EXPECT_FALSE(r.target.contains("admin")) << r.target.constData();
}

TEST(PaddleWatcherTest, PastDueSwitchedOffOrUnreadable) {
    {
        Fixture f(false);
        f.connected();
        f.nextCheck();
        EXPECT_EQ(f.paddle.pastDueRequests(), 0);
        EXPECT_FALSE(f.defaults->hasStoredValue(RefundMemory::key()) &&
                     RefundMemory::load(*f.defaults).paddleReady);
    }
    Fixture f;
    f.paddle.pastDueReply = Reply::json(403, {{"error", {{"detail", "forbidden"}}}});
    f.paddle.script = {Reply::json(200, page(json::array({txn("txn_sale", T - 10, T - 10)}), false))};
    LogCapture logged;
    PaddleWatcher& w = f.connected();
    f.nextCheck();
    EXPECT_EQ(logged.messages().count(QStringLiteral("paddle: past-due payments aren't readable with this key, so "
                                                     "those notes stay off. Sales are unaffected.")),
              1);
    EXPECT_EQ(f.delivered.size(), 1);
    EXPECT_EQ(w.state(), WatchState::watching());
    EXPECT_EQ(f.paddle.pastDueRequests(), 2);
}

// A disconnect, a new key or a reconnect with the same key while the past-due
// request is out: the old check delivers nothing and stores no refund memory.
TEST(PaddleWatcherTest, APastDueReplyOfAnOldConnectionLeavesNoTrace) {
    enum class Change { disconnect, newKey, sameKey };
    for (Change change : {Change::disconnect, Change::newKey, Change::sameKey}) {
        SCOPED_TRACE(int(change));
        Fixture f;
        f.paddle.pastDue = json::array({txn("txn_due_1", T - 86400, T - 10, "past_due")});
        f.connected(); // primed
        f.paddle.pastDue.push_back(txn("txn_due_2", T - 86400, T - 5, "past_due"));
        const auto memoryBefore = f.defaults->dataValue(RefundMemory::key());
        f.paddle.holdPastDue = true;
        f.sleeper.wake();
        ASSERT_TRUE(spinUntil([&] { return f.paddle.server.heldCount() == 1; }, 10000));
        f.paddle.holdPastDue = false;
        switch (change) {
        case Change::disconnect: f.watcher->disconnect(); break;
        case Change::newKey:
            Keychain::save(kOtherKey, PaddleWatcher::keychainAccount);
            f.watcher->reload();
            break;
        case Change::sameKey: f.watcher->reload(); break;
        }
        const auto requests = f.paddle.server.requests().size();
        f.watcher->stopLoop(); // the restarted loop stays out of the way
        f.paddle.server.releaseAll();
        spinUntil([&] { return false; }, 300);
        EXPECT_EQ(f.paddle.server.requests().size(), requests);
        EXPECT_TRUE(f.delivered.isEmpty());
        EXPECT_EQ(f.defaults->dataValue(RefundMemory::key()), memoryBefore);
    }
}

// A reconnect with the same key while a page is out: only the new check
// announces the sale, once.
TEST(PaddleWatcherTest, AReconnectWithTheSameKeyRetiresTheOldCheck) {
    Fixture f;
    PaddleWatcher& w = f.connected();
    f.paddle.script = {Reply::json(200, page(json::array({txn("txn_once", T - 10, T - 10)}), false)),
                       Reply::json(200, page(json::array({txn("txn_once", T - 10, T - 10)}), false))};
    f.paddle.holdNextPage = true;
    f.sleeper.wake();
    ASSERT_TRUE(spinUntil([&] { return f.paddle.server.heldCount() == 1; }, 10000));
    w.reload();
    ASSERT_TRUE(f.sleeper.waitForPause(2, 10000)); // the new loop's first check
    EXPECT_EQ(f.delivered.size(), 1);
    f.paddle.server.releaseAll();
    spinUntil([&] { return false; }, 300);
    EXPECT_EQ(f.delivered.size(), 1);
    EXPECT_EQ(f.seenIDs(), QStringList{"txn_once"});
}

// Another key of the same account, pasted a minute later: Paddle lists the
// sale the first key announced again (at the new baseline and at the check
// after it), and it is not announced a second time.
TEST(PaddleWatcherTest, AnotherKeyOfTheSameAccountDoesNotAnnounceItsLatestSaleAgain) {
    Fixture f;
    f.connected();
    f.paddle.script = {Reply::json(200, page(json::array({txn("txn_latest", T + 10, T + 12)}), false))};
    f.nextCheck();
    ASSERT_EQ(f.delivered.size(), 1);

    f.clock.set(Instant::fromUnix(T + 70));
    f.paddle.listed = json::array({txn("txn_latest", T + 10, T + 12)});
    f.paddle.script = {Reply::json(200, page(json::array({txn("txn_latest", T + 10, T + 12)}), false))};
    const auto pauses = f.sleeper.pauses().size();
    EXPECT_EQ(runTask(f.watcher->connect(kOtherKey)), std::nullopt);
    ASSERT_TRUE(f.sleeper.waitForPause(pauses + 1, 10000));
    EXPECT_EQ(f.paddle.starts().last(), ts(T + 12 - 60));
    EXPECT_EQ(f.delivered.size(), 1) << "announced twice: " << f.delivered.last().externalID.value_or("").toStdString();
    EXPECT_EQ(f.seenIDs(), QStringList{"txn_latest"});
}

// A transaction billed 135 s before a connect and completed after it, with
// one completed before the connect beside it: only the later one is
// announced, and reading starts from the baseline's own time, whether
// Paddle's clock runs with this computer's, five minutes ahead or behind it,
// and whether the connect is the first or a switch to another key.
TEST(PaddleWatcherTest, PaddlesOwnClockTellsWhatCompletedAfterTheConnect) {
    const struct {
        const char* what;
        double paddleAhead; // seconds Paddle's clock is ahead of this computer's
        bool keySwitch;
    } cases[] = {
        {"a key switch", 0, true},
        {"a first connect", 0, false},
        {"Paddle five minutes ahead", 300, false},
        {"Paddle five minutes behind", -300, false},
        {"Paddle five minutes behind, a key switch", -300, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        if (c.keySwitch) f.connected();
        const double paddleNow = T + c.paddleAhead;
        const json before = txn("txn_before", paddleNow - 300, paddleNow - 5);
        json after = txn("txn_after", paddleNow - 135, paddleNow + 6);
        after["payments"][0]["captured_at"] = ts(paddleNow + 5).toStdString();
        f.paddle.listed = json::array({before});
        f.paddle.script = {Reply::json(200, page(json::array({before, after}), false))};
        const auto pauses = f.sleeper.pauses().size();
        if (!f.watcher) f.make();
        ASSERT_EQ(runTask(f.watcher->connect(c.keySwitch ? kOtherKey : kSandboxKey)), std::nullopt);
        ASSERT_TRUE(f.sleeper.waitForPause(pauses + 1, 10000));
        EXPECT_EQ(f.paddle.starts().last(), ts(paddleNow - 5 - 60));
        QStringList ids;
        for (const MonkeyEvent& e : f.delivered) ids << e.externalID.value_or(QString());
        EXPECT_EQ(ids, QStringList{"txn_after"});
    }
}

// A rebaseline while a page is out (the loop and its requests go on): the old
// check's reply announces nothing and leaves seen and the cursor as they
// were; the next check takes the baseline.
TEST(PaddleWatcherTest, ARebaselineRetiresTheCheckInFlight) {
    Fixture f;
    PaddleWatcher& w = f.connected();
    f.paddle.script = {Reply::json(200, page(json::array({txn("txn_old_check", T - 10, T + 30)}), false))};
    f.paddle.holdNextPage = true;
    f.sleeper.wake();
    ASSERT_TRUE(spinUntil([&] { return f.paddle.server.heldCount() == 1; }, 10000));
    f.clock.set(Instant::fromUnix(T + 100));
    w.rebaseline();
    f.paddle.server.releaseAll();
    spinUntil([&] { return false; }, 300);
    EXPECT_TRUE(f.delivered.isEmpty());
    EXPECT_EQ(w.seen(), json::object());
    EXPECT_EQ(w.cursor(), T - 60);
    EXPECT_TRUE(w.baselineDue());

    f.paddle.listed = json::array({txn("txn_old_check", T - 10, T + 30)});
    f.paddle.script = {Reply::json(200, page(json::array({txn("txn_old_check", T - 10, T + 30)}), false))};
    ASSERT_TRUE(f.sleeper.waitForPause(2, 10000)); // the retired check's loop goes on
    f.nextCheck();
    EXPECT_TRUE(f.delivered.isEmpty());
    EXPECT_FALSE(w.baselineDue());
    EXPECT_EQ(w.cursor(), T + 30);
    EXPECT_EQ(f.seenIDs(), QStringList{"txn_old_check"});
}

// The legacy Stripe account and Paddle keep their halves of "refundMemory".
TEST(PaddleWatcherTest, SharesTheRefundMemoryWithTheLegacyStripeAccount) {
    Fixture f;
    FakeHttpServer stripe;
    json charges = json::array({stripe_test::charge("ch_r", qint64(T) - 86400)});
    stripe.on("GET", "/v1/charges", [&](const FakeHttpServer::Request&) {
        return Reply::json(200, stripe_test::list(charges));
    });
    stripe.on("GET", "/v1/invoices", Reply::json(200, stripe_test::list(json::array(), "/v1/invoices")));
    const QString stripeKey = QStringLiteral("rk_test_51SharedMemoryKey");
    Keychain::save(stripeKey, QStringLiteral("stripe"));
    f.defaults->setInteger(QStringLiteral("stripe.since"), qint64(T));
    ManualSleeper stripeSleeper(&f.clock);
    StripeWatcher::Options o;
    o.defaults = &f.defaults.get();
    o.request = StripeWatcher::httpRequest(stripe.url(), 2000);
    o.clock = &f.clock;
    o.sleeper = &stripeSleeper;
    QList<MonkeyEvent> stripeNotes;
    StripeWatcher s(StripeAccount::placeholder(stripeKey), [&](const MonkeyEvent& e) { stripeNotes.append(e); }, o);
    ASSERT_TRUE(stripeSleeper.waitForPause(1, 10000)); // Stripe primes

    f.paddle.pastDue = json::array({txn("txn_due_1", T - 86400, T - 10, "past_due")});
    f.connected(); // Paddle primes
    RefundMemory m = RefundMemory::load(*f.defaults);
    EXPECT_TRUE(m.stripeReady);
    EXPECT_TRUE(m.paddleReady);
    EXPECT_EQ(m.stripeOrder, QStringList{"ch_r"});

    charges[0]["amount_refunded"] = 500;
    stripeSleeper.wake();
    ASSERT_TRUE(stripeSleeper.waitForPause(2, 10000));
    f.paddle.pastDue.push_back(txn("txn_due_2", T - 86400, T - 5, "past_due"));
    f.nextCheck();
    ASSERT_EQ(stripeNotes.size(), 1);
    EXPECT_EQ(stripeNotes[0].externalID, QStringLiteral("ch_r#refund#500"));
    ASSERT_EQ(f.delivered.size(), 1);
    m = RefundMemory::load(*f.defaults);
    EXPECT_EQ(m.stripeRefunded.at("ch_r"), 500);
    EXPECT_EQ(m.paddleSeen, (QStringList{"txn_due_1", "txn_due_2"}));

    // Paddle's rebaseline resets only its half.
    f.watcher->rebaseline();
    m = RefundMemory::load(*f.defaults);
    EXPECT_FALSE(m.paddleReady);
    EXPECT_EQ(m.stripeRefunded.at("ch_r"), 500);
    s.stopLoop();
    Keychain::remove(QStringLiteral("stripe"));
}

namespace {

// What happens while the first customer lookup of a check is held.
enum class Meanwhile {
    reloadOldLookupFirst, // a reload; the old check's lookup returns before the new check's
    reloadNewLookupFirst, // a reload; the new check's lookup returns first
    quit,                 // the watcher goes; a new one starts from what was stored
};

// Holds the customer lookup of the next check, does `what` and lets the
// lookups return in its order; then every check has ended.
void duringACustomerLookup(Fixture& f, Meanwhile what) {
    f.paddle.holdCustomers = true;
    f.sleeper.wake();
    ASSERT_TRUE(spinUntil([&] { return f.paddle.server.heldCount() == 1; }, 10000));
    const auto pauses = f.sleeper.pauses().size();
    switch (what) {
    case Meanwhile::reloadOldLookupFirst:
        f.watcher->reload();
        ASSERT_TRUE(spinUntil([&] { return f.paddle.server.heldCount() == 2; }, 10000));
        f.paddle.holdCustomers = false;
        ASSERT_TRUE(f.paddle.server.release());
        ASSERT_TRUE(spinUntil([&] { return !f.delivered.isEmpty(); }, 10000));
        ASSERT_TRUE(f.paddle.server.release());
        ASSERT_TRUE(f.sleeper.waitForPause(pauses + 1, 10000));
        break;
    case Meanwhile::reloadNewLookupFirst:
        f.paddle.holdCustomers = false;
        f.watcher->reload();
        ASSERT_TRUE(f.sleeper.waitForPause(pauses + 1, 10000));
        f.paddle.server.releaseAll();
        spinUntil([&] { return false; }, 300); // the old check's lookup comes back and ends it
        break;
    case Meanwhile::quit:
        f.watcher.reset();
        f.paddle.holdCustomers = false;
        f.paddle.server.releaseAll();
        f.make();
        ASSERT_TRUE(f.sleeper.waitForPause(pauses + 1, 10000));
        break;
    }
}

} // namespace

// A reload (the command line posts one after any change) while a new sale's
// customer is looked up neither cancels the lookup nor drops the note; the
// sale is announced once, whichever check gets there first. Its id is stored
// only as its note leaves, so a watcher that goes meanwhile leaves the sale to
// the next start.
TEST(PaddleWatcherTest, ASaleWhoseCustomerIsBeingLookedUpIsAnnouncedOnceWhateverHappens) {
    const struct {
        const char* what;
        Meanwhile meanwhile;
        int pagesWithTheSale;
    } cases[] = {
        {"reload, only the old check read the sale", Meanwhile::reloadOldLookupFirst, 1},
        {"reload, the old check's lookup first", Meanwhile::reloadOldLookupFirst, 2},
        {"reload, the new check's lookup first", Meanwhile::reloadNewLookupFirst, 2},
        {"the watcher goes", Meanwhile::quit, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.connected();
        const Reply sale = Reply::json(200, page(json::array({txn("txn_held", T - 10, T - 10)}), false));
        for (int i = 0; i < c.pagesWithTheSale; ++i) f.paddle.script.push_back(sale);
        if (c.meanwhile == Meanwhile::reloadOldLookupFirst && c.pagesWithTheSale == 1) {
            // The new check reads nothing new and ends before the old one's lookup returns.
            f.paddle.holdCustomers = true;
            f.sleeper.wake();
            ASSERT_TRUE(spinUntil([&] { return f.paddle.server.heldCount() == 1; }, 10000));
            f.watcher->reload();
            ASSERT_TRUE(f.sleeper.waitForPause(2, 10000));
            EXPECT_TRUE(f.delivered.isEmpty());
            EXPECT_EQ(f.watcher->seen(), json::object()) << "stored before its note left";
            EXPECT_EQ(f.watcher->cursor(), T - 60) << "moved past a sale not yet announced";
            f.paddle.server.releaseAll();
            ASSERT_TRUE(spinUntil([&] { return !f.delivered.isEmpty(); }, 10000));
        } else {
            duringACustomerLookup(f, c.meanwhile);
        }
        ASSERT_EQ(f.delivered.size(), 1);
        EXPECT_EQ(f.delivered.at(0).externalID, QStringLiteral("txn_held"));
        EXPECT_EQ(f.delivered.at(0).who, QStringLiteral("Sam Miller"));
        EXPECT_EQ(f.seenIDs(), QStringList{"txn_held"});
        EXPECT_EQ(f.watcher->cursor(), T - 10);
    }
}

// The same for a failed payment: the refund memory is saved in the step that
// delivers the note, after the customer lookup.
TEST(PaddleWatcherTest, AFailedPaymentWhoseCustomerIsBeingLookedUpIsNotedOnceWhateverHappens) {
    const struct {
        const char* what;
        Meanwhile meanwhile;
    } cases[] = {
        {"reload, the old check's lookup first", Meanwhile::reloadOldLookupFirst},
        {"reload, the new check's lookup first", Meanwhile::reloadNewLookupFirst},
        {"the watcher goes", Meanwhile::quit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.paddle.pastDue = json::array({txn("txn_due_1", T - 86400, T - 10, "past_due")});
        f.connected(); // primed
        f.paddle.pastDue.push_back(txn("txn_due_2", T - 86400, T - 5, "past_due"));
        duringACustomerLookup(f, c.meanwhile);
        ASSERT_EQ(f.delivered.size(), 1);
        EXPECT_EQ(f.delivered.at(0).externalID, QStringLiteral("paddle:txn_due_2#missed"));
        EXPECT_EQ(f.delivered.at(0).who, QStringLiteral("Sam Miller"));
        EXPECT_EQ(RefundMemory::load(*f.defaults).paddleSeen, (QStringList{"txn_due_1", "txn_due_2"}));
    }
}
