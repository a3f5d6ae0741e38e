// The shop watchers against a fake shop on loopback (the kind's base-address
// variable pointing at it), with their keys in the real Secret Service of the
// test session.
#include <gtest/gtest.h>

#include "base/Instant.h"
#include "ledger/SaleBook.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/shops/ShopWatcher.h"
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

// 2026-03-01T10:00:00Z
constexpr double T = 1772359200;
// A distinctive key, so that log lines can be searched for it.
const QString kToken = QStringLiteral("shop_key_recognisable_0001");

// RFC 3339 text for a Unix time, used as the records' creation time.
QString ts(double at) { return Rfc3339::format(Instant::fromUnix(at)); }

// The path the kind lists its records at, as the server sees it.
QString listPath(ShopKind kind) { return QLatin1Char('/') + ShopWatcher::listPath(kind); }

// A reply holding `records` as the kind lists them, with paging fields.
json listReply(ShopKind kind, json records, json extra = json::object()) {
    // Starts from the paging fields, so the records key is added alongside them.
    json reply = extra;
    // polar and dodo list their records under items; lemon and whop list them under data.
    reply[kind == ShopKind::polar || kind == ShopKind::dodo ? "items" : "data"] = std::move(records);
    return reply;
}

// A fixture order with its id, creation time, status and refunded amount (in minor units)
// replaced.
json polarOrder(const std::string& id, double created, const char* status = "paid", int refunded = 0) {
    json o = providerFixture("polar", "order.json");
    o["id"] = id;
    o["created_at"] = ts(created).toStdString();
    o["status"] = status;
    o["refunded_amount"] = refunded;
    return o;
}

// A record of the kind created at `created`, paid.
json paidRecord(ShopKind kind, const std::string& id, double created) {
    // Each kind's fixture, with the id and creation time put where that kind keeps them. lemon
    // nests its creation time under attributes.
    switch (kind) {
    case ShopKind::polar: return polarOrder(id, created);
    case ShopKind::lemon: {
        json o = providerFixture("lemon", "order.json");
        o["id"] = id;
        o["attributes"]["created_at"] = ts(created).toStdString();
        return o;
    }
    case ShopKind::dodo: {
        json p = providerFixture("dodo", "payment.json");
        p["payment_id"] = id;
        p["created_at"] = ts(created).toStdString();
        return p;
    }
    case ShopKind::whop: {
        json p = providerFixture("whop", "payment.json");
        p["id"] = id;
        p["created_at"] = ts(created).toStdString();
        return p;
    }
    default: break;
    }
    // An unknown kind gives a null json.
    return {};
}

// The kind's base-address variable on the fake for the fixture's life.
struct BaseOverride {
    QByteArray name;
    // Points the kind's base-address variable at the fake, so the watcher talks to it. The
    // destructor unsets it, so the next fixture starts without it.
    BaseOverride(ShopKind kind, const QByteArray& value) : name(ShopKinds::baseVariable(kind)) {
        qputenv(name.constData(), value);
    }
    ~BaseOverride() { qunsetenv(name.constData()); }
};

// Member order matters: shop is built before base, which reads its URL, and clock is built before
// sleeper, which is given its address.
struct Fixture {
    ShopKind kind;
    FakeHttpServer shop;
    BaseOverride base;
    TempDefaults defaults;
    FixedClock clock{Instant::fromUnix(T)};
    ManualSleeper sleeper{&clock};
    // Every event the watcher delivered, in order.
    QList<MonkeyEvent> delivered;
    // The memory as stored when each note left.
    QList<ShopMemory> memoryAtDelivery;
    // Declared last, so it is also the first member destroyed.
    std::unique_ptr<ShopWatcher> watcher;

    explicit Fixture(ShopKind k, bool refundNotes = true)
        : kind(k), base(k, shop.url().toString().toUtf8()) {
        Keychain::remove(ShopKinds::keychainAccount(kind));
        defaults->setBool(RefundPrefs::key(), refundNotes);
        // By default the shop lists nothing, which lets the connect probe succeed. Tests replace
        // this route as needed.
        shop.on("GET", listPath(kind), Reply::json(200, listReply(kind, json::array())));
    }
    ~Fixture() {
        // Reset explicitly, so the watcher is gone before its key is removed.
        watcher.reset();
        Keychain::remove(ShopKinds::keychainAccount(kind));
    }
    ShopWatcher& make() {
        ShopWatcher::Options o;
        o.defaults = &defaults.get();
        o.timeoutMs = 2000;
        o.clock = &clock;
        o.sleeper = &sleeper;
        // The callback appends the event together with a copy of the watcher's memory taken at
        // that moment. This shows what had already been stored when each note left.
        watcher = std::make_unique<ShopWatcher>(kind, [this](const MonkeyEvent& e) {
            delivered.append(e);
            memoryAtDelivery.append(watcher->memory());
        }, o);
        return *watcher;
    }
    // Connected at T; the first poll runs to its pause.
    ShopWatcher& connected(bool testHost = false) {
        make();
        EXPECT_EQ(runTask(watcher->connect(kToken, testHost)), std::nullopt);
        EXPECT_TRUE(sleeper.waitForPause(1, 10000));
        return *watcher;
    }
    void nextPoll() {
        // Counting the pauses before waking makes the wait cover exactly one more poll.
        const auto pauses = sleeper.pauses().size();
        sleeper.wake();
        EXPECT_TRUE(sleeper.waitForPause(pauses + 1, 10000));
    }
    // All requests to the list path. Index 0 is the connect probe, and the polls follow.
    QList<FakeHttpServer::Request> listings() const { return shop.requestsTo(listPath(kind)); }
    std::optional<ShopAccount> stored() const {
        const auto secret = Keychain::read(ShopKinds::keychainAccount(kind));
        // nullopt when no key is stored or the stored secret does not parse as an account.
        return secret ? ShopAccount::fromJson(secret->toUtf8()) : std::nullopt;
    }
};

// A query item by its decoded name ("page[number]" arrives encoded).
QString queryValue(const FakeHttpServer::Request& r, const char* name) {
    // Returns an empty string when the item is absent, so an absent parameter and an empty one
    // read alike. whop's first page, sent with no cursor, is therefore expected as "".
    for (const auto& [key, value] : r.query.queryItems(QUrl::FullyDecoded))
        if (key == QLatin1String(name)) return value;
    return {};
}

} // namespace

// Each row gives the probe's expected parameters, whether the test-host request survives, and the
// single log line.
TEST(ShopWatcherTest, ConnectProbesEachShopStoresTheKeyAndCountsFromNow) {
    const struct {
        ShopKind kind;
        bool testHost;
        QList<QPair<const char*, const char*>> probe;
        bool storedTest;
        QString logLine;
    } cases[] = {
        {ShopKind::polar, true, {{"limit", "1"}, {"page", "1"}}, true, "polar: connected (test host)"},
        {ShopKind::lemon, true, {{"page[size]", "1"}, {"page[number]", "1"}}, false, "lemon: connected"},
        {ShopKind::dodo, true, {{"page_size", "1"}, {"page_number", "0"}}, true, "dodo: connected (test host)"},
        {ShopKind::whop, false, {{"first", "1"}}, false, "whop: connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ShopKinds::rawValue(c.kind).toStdString());
        Fixture f(c.kind);
        // A stale baseline and memory are stored first. Connecting must replace them with the
        // clock's time and an empty memory.
        f.defaults->setDouble(ShopKinds::rawValue(c.kind) + QStringLiteral(".since"), T - 86400);
        f.defaults->setData(ShopKinds::rawValue(c.kind) + QStringLiteral(".shop"), "{\"seen\":[\"old\"]}");
        // One top-level account with a long title among its sub-accounts.
        const std::string longTitle = " Banana\nCo " + std::string(100, 'x');
        // Only whop asks for accounts; the other kinds must send no request there.
        f.shop.on("GET", QStringLiteral("/accounts"),
                  Reply::json(200, {{"data", json::array({{{"id", "biz_1"}, {"title", longTitle}, {"parent_account", nullptr}},
                                                          {{"id", "biz_2"}, {"title", "Sub"}, {"parent_account", "biz_1"}}})}}));
        LogCapture logged;
        ShopWatcher& w = f.make();
        // The surrounding blanks and line break are trimmed off the key before it is used or
        // stored.
        EXPECT_EQ(runTask(w.connect(QStringLiteral("  ") + kToken + QStringLiteral("\n"), c.testHost)), std::nullopt);

        // The probe is the first list request. It asks for a single record with the kind's own
        // paging parameters.
        const auto probe = f.listings().at(0);
        EXPECT_EQ(probe.header("authorization"), "Bearer " + kToken.toUtf8());
        // Exactly the listed query items: the probe carries no creation filter or sort.
        EXPECT_EQ(probe.query.queryItems().size(), c.probe.size());
        for (const auto& [name, value] : c.probe) EXPECT_EQ(queryValue(probe, name), QString::fromLatin1(value)) << name;
        EXPECT_EQ(probe.hasHeader("api-version-date"), c.kind == ShopKind::whop);
        if (c.kind == ShopKind::whop) {
            EXPECT_EQ(probe.header("api-version-date"), ShopKinds::whopAPIVersion);
        }
        if (c.kind == ShopKind::lemon) {
            EXPECT_EQ(probe.header("accept"), "application/vnd.api+json");
            EXPECT_EQ(probe.header("content-type"), "application/vnd.api+json");
        }

        const auto account = f.stored();
        ASSERT_TRUE(account);
        EXPECT_EQ(account->token, kToken);
        // The test-host request is kept for polar and dodo only. lemon stores false even when
        // asked, and whop was not asked.
        EXPECT_EQ(account->testHost, c.storedTest);
        EXPECT_EQ(w.isTestHost(), c.storedTest);
        if (c.kind == ShopKind::whop) {
            // The leading blank goes and the line break becomes a space, then the title is cut to
            // 80 characters. "Banana Co " takes 10 of them, leaving room for 70 x.
            const QString expected = QStringLiteral("Banana Co ") + QString(70, QLatin1Char('x'));
            EXPECT_EQ(account->name, expected);
            EXPECT_EQ(w.accountName(), expected);
        } else {
            EXPECT_FALSE(account->name);
            EXPECT_TRUE(f.shop.requestsTo(QStringLiteral("/accounts")).isEmpty());
        }
        // The baseline becomes the clock's time, not the stored T − 86400.
        EXPECT_EQ(w.since(), T);
        EXPECT_EQ(w.memory(), ShopMemory());
        // Exactly one log line, naming the kind and, when it was kept, the test host.
        EXPECT_EQ(logged.messages(), QStringList{c.logLine});
        // The first poll runs after connect returns, so watching is expected only once that poll
        // has paused.
        ASSERT_TRUE(f.sleeper.waitForPause(1, 10000));
        EXPECT_EQ(w.state(), WatchState::watching());
        // The key itself appears in no log line.
        for (const QString& line : logged.messages()) EXPECT_FALSE(line.contains(kToken));
    }
}

// Refused connects return a message and leave the state, the stored account and the baseline as
// they were.
TEST(ShopWatcherTest, ConnectRefusals) {
    {
        Fixture f(ShopKind::polar);
        ShopWatcher& w = f.make();
        // A key that is blank after trimming is refused before any request goes out.
        EXPECT_EQ(runTask(w.connect(QStringLiteral(" \n\t"), false)), QStringLiteral("Paste the key first."));
        EXPECT_EQ(w.state(), WatchState::off());
        EXPECT_TRUE(f.shop.requests().isEmpty());
    }
    const struct {
        const char* what;
        ShopKind kind;
        Reply reply;
        bool connectedBefore;
        QString message;
        WatchState state;
    } cases[] = {
        {"401 on a new shop", ShopKind::polar, Reply::json(401, {{"detail", "Invalid token"}}), false,
         QStringLiteral("Polar didn't accept this key. It may have been deleted or expired."), WatchState::off()},
        {"401 on a connected shop", ShopKind::polar, Reply::json(401, {{"detail", "Invalid token"}}), true,
         QStringLiteral("Polar didn't accept this key. It may have been deleted or expired."), WatchState::watching()},
        {"403 without the payments permission", ShopKind::dodo, Reply::json(403, json::object()), false,
         QStringLiteral("This key can't read Payments: Read. Edit the key and allow that, then paste it again."),
         WatchState::off()},
        {"another status, its message as one line", ShopKind::whop,
         Reply::json(422, {{"error", {{"message", "bad\nrequest"}}}}), false, QStringLiteral("Whop said: bad request"),
         WatchState::off()},
        {"a server error", ShopKind::lemon, Reply::json(503, json::object()), false,
         QStringLiteral("Couldn't reach Lemon Squeezy: The server had an error (HTTP 503)."), WatchState::off()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.kind);
        const ShopAccount before{QStringLiteral("earlier_key"), false, std::nullopt};
        // A stored earlier account makes the new watcher start polling on its own as soon as it is
        // made.
        if (c.connectedBefore) {
            ASSERT_TRUE(Keychain::save(QString::fromUtf8(before.toJson()), ShopKinds::keychainAccount(c.kind)));
        }
        f.defaults->setDouble(ShopKinds::rawValue(c.kind) + QStringLiteral(".since"), T - 60);
        ShopWatcher& w = f.make();
        // The earlier connection's first poll is not part of this.
        if (c.connectedBefore) {
            // Waiting for that poll before changing the route means it used the empty default
            // listing, not the refusal.
            ASSERT_TRUE(f.sleeper.waitForPause(1, 10000));
        }
        f.shop.on("GET", listPath(c.kind), c.reply);
        // The refusal comes from the probe. 401 and 403 get messages of their own, another 4xx
        // quotes the shop's message on one line, and a 5xx is reported as unreachable along with
        // its status.
        EXPECT_EQ(runTask(w.connect(kToken, false)), c.message);
        // A rejected key leaves an earlier connection watching, or the watcher off if there was
        // none.
        EXPECT_EQ(w.state(), c.state);
        // The earlier account stays stored unchanged, and a failed connect stores nothing.
        EXPECT_EQ(f.stored(), c.connectedBefore ? std::optional(before) : std::nullopt);
        // The baseline is not moved by a failed connect.
        EXPECT_EQ(w.since(), T - 60);
    }
}

// One key check at a time; a disconnect while the check is out wins.
TEST(ShopWatcherTest, ConnectIsExclusiveAndADisconnectMeanwhileWins) {
    Fixture f(ShopKind::polar);
    ShopWatcher& w = f.make();
    // hold() makes the fake keep this reply back until releaseAll.
    Reply held = Reply::json(200, listReply(ShopKind::polar, json::array()));
    f.shop.on("GET", listPath(ShopKind::polar), held.hold());
    // An empty outer optional means the connect has not finished; an empty inner one would mean it
    // succeeded.
    std::optional<std::optional<QString>> first;
    auto run = [&]() -> QCoro::Task<> { first = co_await w.connect(kToken, false); };
    // The task runs up to the held probe and is kept alive here until it finishes.
    auto task = run();
    ASSERT_TRUE(f.shop.waitForRequests(1, 5000));
    EXPECT_EQ(w.state(), WatchState::connecting());
    // A second connect while one is being checked is refused at once.
    EXPECT_EQ(runTask(w.connect(QStringLiteral("other_key"), false)),
              QStringLiteral("Another Polar key is being checked. Wait for it to finish."));
    // Disconnecting before the reply is released is what turns the pending connect into a
    // cancellation.
    w.disconnect();
    f.shop.releaseAll();
    ASSERT_TRUE(spinUntil([&] { return first.has_value(); }, 5000));
    EXPECT_EQ(*first, QStringLiteral("Connection cancelled."));
    EXPECT_FALSE(w.isConnected());
    EXPECT_EQ(w.state(), WatchState::off());
    EXPECT_FALSE(f.stored());
    // Only the first probe went out; the refused second connect sent nothing.
    EXPECT_EQ(f.shop.requests().size(), 1);
}

TEST(ShopWatcherTest, AnOverrideThatMayNotCarryAKeySendsNothing) {
    Fixture f(ShopKind::dodo);
    // Replaces the loopback address with a plain http address on another host.
    qputenv("BONK_BELL_DODO_BASE", "http://example.com/");
    LogCapture logged;
    ShopWatcher& w = f.make();
    EXPECT_EQ(runTask(w.connect(kToken, true)),
              QStringLiteral("Couldn't reach Dodo Payments: The address in BONK_BELL_DODO_BASE may not carry a key."));
    // The refusal comes before any request, the probe included.
    EXPECT_TRUE(f.shop.requests().isEmpty());
    EXPECT_FALSE(f.stored());
    // A single warning naming the variable is logged.
    EXPECT_EQ(logged.matching(QStringLiteral("WARN BONK_BELL_DODO_BASE")).size(), 1);
}

TEST(ShopWatcherTest, APollSlapsOldestFirstAndStoresTheMemoryBeforeEachNote) {
    Fixture f(ShopKind::polar);
    json newer = polarOrder("ord_newer", T + 20);
    newer["billing_reason"] = "subscription_cycle";
    // The name holds a line break and a bell character, and the note must keep neither.
    newer["customer"]["name"] = "Ada\n\x07Lovelace";
    // The replies come in turn: the probe, the first poll, then a poll listing three orders newest
    // first.
    f.shop.on("GET", listPath(ShopKind::polar),
              QList{Reply::json(200, listReply(ShopKind::polar, json::array())),
                    Reply::json(200, listReply(ShopKind::polar, json::array())),
                    Reply::json(200, listReply(ShopKind::polar, json::array({newer, polarOrder("ord_older", T + 10),
                                                                             polarOrder("ord_before", T - 1)})))});
    f.connected();
    EXPECT_TRUE(f.delivered.isEmpty());
    // ord_before, created a second before the baseline, is left out. The other two come out oldest
    // first.
    f.nextPoll();
    ASSERT_EQ(f.delivered.size(), 2);
    EXPECT_EQ(f.delivered.at(0).externalID, QStringLiteral("ord_older"));
    const MonkeyEvent& e = f.delivered.at(1);
    EXPECT_EQ(e.externalID, QStringLiteral("ord_newer"));
    EXPECT_EQ(e.kind, QStringLiteral("renewal"));
    EXPECT_EQ(e.headline, QStringLiteral("Renewal!"));
    // The line break became a space and the control character was dropped.
    EXPECT_EQ(e.who, QStringLiteral("Ada Lovelace"));
    // The detail joins the formatted amount and the product with a middle dot.
    EXPECT_EQ(e.detail, QStringLiteral("$25.00 \u00B7 Banana Pro"));
    EXPECT_EQ(e.amount, 25.0);
    EXPECT_EQ(e.currency, QStringLiteral("USD"));
    EXPECT_EQ(e.source, QStringLiteral("polar"));
    EXPECT_FALSE(e.isTest());
    // Each note left with both ids already stored.
    for (const ShopMemory& m : f.memoryAtDelivery) EXPECT_EQ(m.seen, (QStringList{"ord_older", "ord_newer"}));
    EXPECT_EQ(f.watcher->state(), WatchState::watching());

    // The same orders again give nothing.
    f.nextPoll();
    // The repeated listing gives nothing new.
    EXPECT_EQ(f.delivered.size(), 2);
}

// The same shop connected again within the second in which an order it had
// announced was made: the listing reaches back to the new baseline's whole
// second, so the order comes again, and it is not announced a second time.
TEST(ShopWatcherTest, ConnectingAgainDoesNotAnnounceAnOrderAgain) {
    for (const ShopKind kind : ProviderKinds::shops) {
        SCOPED_TRACE(ShopKinds::rawValue(kind).toStdString());
        Fixture f(kind);
        // ord_1 is created exactly at T, the baseline, and is announced on the first poll.
        f.shop.on("GET", listPath(kind), Reply::json(200, listReply(kind, json::array({paidRecord(kind, "ord_1", T)}))));
        f.connected();
        ASSERT_EQ(f.delivered.size(), 1);
        // Half a second later, still within ord_1's whole second.
        f.clock.set(Instant::fromUnix(T + 0.5));
        const auto pauses = f.sleeper.pauses().size();
        // The same watcher connects again with the same key.
        EXPECT_EQ(runTask(f.watcher->connect(kToken, false)), std::nullopt);
        ASSERT_TRUE(f.sleeper.waitForPause(pauses + 1, 10000));
        // The new baseline is the clock's time, fraction included.
        EXPECT_EQ(f.watcher->since(), T + 0.5);
        EXPECT_EQ(f.delivered.size(), 1);
        // The seen list survives the second connect, which is why ord_1 gives nothing the second
        // time.
        EXPECT_EQ(f.watcher->memory().seen, QStringList{"ord_1"});
    }
}

TEST(ShopWatcherTest, PagingByShop) {
    // A full page of 100 paid records, all after the baseline, with ids unique across pages.
    auto full = [](ShopKind kind, int page) {
        json records = json::array();
        for (int i = 0; i < 100; ++i)
            records.push_back(paidRecord(kind, "p" + std::to_string(page) + "_" + std::to_string(i), T + 1));
        return records;
    };
    const struct {
        const char* what;
        ShopKind kind;
        std::function<json(int page)> extra; // paging fields of page n (0-based)
        bool fullPages;
        QStringList pages;                   // the paging parameter of each request
        const char* pagingName;
    } cases[] = {
        {"Polar, max_page 1", ShopKind::polar, [](int) { return json{{"pagination", {{"max_page", 1}}}}; }, true,
         {"1"}, "page"},
        {"Polar, max_page 5", ShopKind::polar, [](int) { return json{{"pagination", {{"max_page", 5}}}}; }, true,
         {"1", "2", "3"}, "page"},
        {"Polar, max_page not an integer", ShopKind::polar,
         [](int) { return json{{"pagination", {{"max_page", "1"}}}}; }, true, {"1", "2", "3"}, "page"},
        {"Polar, a short page", ShopKind::polar, [](int) { return json{{"pagination", {{"max_page", 5}}}}; }, false,
         {"1"}, "page"},
        {"Lemon Squeezy, a next link", ShopKind::lemon,
         [](int) { return json{{"links", {{"next", "https://api.lemonsqueezy.com/v1/orders?page[number]=2"}}}}; },
         true, {"1", "2", "3"}, "page[number]"},
        {"Lemon Squeezy, no next link", ShopKind::lemon, [](int) { return json{{"links", {{"next", nullptr}}}}; },
         true, {"1"}, "page[number]"},
        {"Dodo Payments, full pages", ShopKind::dodo, [](int) { return json::object(); }, true, {"0", "1", "2"},
         "page_number"},
        {"Whop, cursors", ShopKind::whop,
         [](int page) {
             return json{{"page_info", {{"has_next_page", true}, {"end_cursor", "cur" + std::to_string(page)}}}};
         },
         false, {"", "cur0", "cur1"}, "after"},
        {"Whop, an empty cursor", ShopKind::whop,
         [](int) { return json{{"page_info", {{"has_next_page", true}, {"end_cursor", ""}}}}; }, true, {""}, "after"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.kind);
        int served = 0;
        // The handler tells the probe (page size 1) apart from poll pages. served counts only poll
        // pages, so extra receives a 0-based page.
        f.shop.on("GET", listPath(c.kind), [&](const FakeHttpServer::Request& r) {
            const bool probe = queryValue(r, c.kind == ShopKind::whop ? "first" : c.kind == ShopKind::polar ? "limit"
                                                                               : c.kind == ShopKind::lemon ? "page[size]"
                                                                                                           : "page_size") ==
                               QLatin1String("1");
            if (probe) return Reply::json(200, listReply(c.kind, json::array()));
            const int page = served++;
            // A short page holds one record.
            json records = c.fullPages ? full(c.kind, page) : json::array({paidRecord(c.kind, "only" + std::to_string(page), T + 1)});
            return Reply::json(200, listReply(c.kind, records, c.extra(page)));
        });
        f.connected();
        QStringList asked;
        // mid(1) skips the probe.
        for (const auto& r : f.listings().mid(1)) asked << queryValue(r, c.pagingName);
        // No case asks for more than three pages in one poll. polar stops at max_page or at a
        // short page, and keeps paging when max_page is not an integer. lemon follows a next link,
        // and dodo follows full pages. whop follows end_cursor: its first page goes without one,
        // and an empty cursor ends the run.
        EXPECT_EQ(asked, c.pages);
        // Each record of each page is announced once: 100 per full page, 1 per short one.
        EXPECT_EQ(f.delivered.size(), c.fullPages ? 100 * c.pages.size() : c.pages.size());
    }
}

// The creation filter is the baseline cut down to its whole second.
TEST(ShopWatcherTest, TheListingAsksFromTheBaselineInWholeSeconds) {
    const struct {
        ShopKind kind;
        const char* name;
    } cases[] = {{ShopKind::polar, "created_after"}, {ShopKind::dodo, "created_at_gte"}, {ShopKind::whop, "created_after"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(ShopKinds::rawValue(c.kind).toStdString());
        Fixture f(c.kind);
        // 2026-01-01T10:00:00.75Z
        f.defaults->setDouble(ShopKinds::rawValue(c.kind) + QStringLiteral(".since"), 1767261600.75);
        // A stored key makes the watcher poll as soon as it is made, using the stored baseline
        // rather than a new one.
        ASSERT_TRUE(Keychain::save(QString::fromUtf8(ShopAccount{kToken, false, std::nullopt}.toJson()),
                                   ShopKinds::keychainAccount(c.kind)));
        f.make();
        ASSERT_TRUE(f.sleeper.waitForPause(1, 10000));
        // The .75 is dropped, not rounded up, so orders made within that second are still listed.
        EXPECT_EQ(queryValue(f.listings().at(0), c.name), QStringLiteral("2026-01-01T10:00:00Z"));
    }
    Fixture lemon(ShopKind::lemon);
    lemon.connected();
    // Index 1 is the first poll after the probe. lemon gets no creation filter and asks for newest
    // first instead.
    const auto r = lemon.listings().at(1);
    EXPECT_EQ(queryValue(r, "sort"), QStringLiteral("-createdAt"));
    EXPECT_FALSE(r.query.hasQueryItem(QStringLiteral("created_after")));
}

// An account whose baseline went missing (settings cleared, key kept) counts
// from now instead of announcing every listed order.
TEST(ShopWatcherTest, AMissingBaselineRebaselinesInsteadOfAnnouncingOldOrders) {
    // Only the key is stored; the defaults hold no baseline.
    Fixture f(ShopKind::polar);
    ASSERT_TRUE(Keychain::save(QString::fromUtf8(ShopAccount{kToken, false, std::nullopt}.toJson()),
                               ShopKinds::keychainAccount(ShopKind::polar)));
    f.shop.on("GET", listPath(ShopKind::polar),
              Reply::json(200, listReply(ShopKind::polar, json::array({polarOrder("ord_last_week", T - 7 * 86400),
                                                                       polarOrder("ord_an_hour_ago", T - 3600)}))));
    LogCapture logged;
    ShopWatcher& w = f.make();
    // The first poll ran and announced neither order, since both predate now.
    ASSERT_TRUE(f.sleeper.waitForPause(1, 10000));
    EXPECT_TRUE(f.delivered.isEmpty());
    // The baseline is set to the clock's time, T.
    EXPECT_EQ(w.since(), T);
    // The listing asks from that new baseline.
    EXPECT_EQ(queryValue(f.listings().at(0), "created_after"), ts(T));
    EXPECT_TRUE(logged.messages().contains(QStringLiteral("polar: no baseline stored; announcing orders from now on")));
}

TEST(ShopWatcherTest, RefundNotesFollowTheSwitch) {
    for (bool notes : {true, false}) {
        SCOPED_TRACE(notes);
        Fixture f(ShopKind::polar, notes);
        // The replies come in turn: the probe, a poll with ord_1 paid, then a poll with 1000 of
        // its 2500 refunded.
        f.shop.on("GET", listPath(ShopKind::polar),
                  QList{Reply::json(200, listReply(ShopKind::polar, json::array())),
                        Reply::json(200, listReply(ShopKind::polar, json::array({polarOrder("ord_1", T + 5)}))),
                        Reply::json(200, listReply(ShopKind::polar,
                                                   json::array({polarOrder("ord_1", T + 5, "partially_refunded", 1000)})))});
        f.connected();
        f.nextPoll();
        f.nextPoll();
        // With notes on, both the sale and the refund come out; with notes off, only the sale.
        ASSERT_EQ(f.delivered.size(), notes ? 2 : 1);
        // The refunded amount is remembered either way, so switching notes on later announces
        // nothing for it.
        EXPECT_EQ(f.watcher->memory().refunded.at(QStringLiteral("ord_1")), 1000);
        if (!notes) continue;
        const MonkeyEvent& refund = f.delivered.at(1);
        EXPECT_EQ(refund.kind, QStringLiteral("refund"));
        EXPECT_EQ(refund.headline, QStringLiteral("Came back"));
        EXPECT_EQ(refund.externalID, QStringLiteral("ord_1#refund#1000"));
        EXPECT_EQ(refund.detail, QStringLiteral("$10.00 \u00B7 Banana Pro"));
        // The detail names the refunded money, yet the event itself carries no amount or currency.
        EXPECT_FALSE(refund.amount);
        EXPECT_FALSE(refund.currency);
    }
}

// A disconnect or a new connection while the listing is out: the old poll
// delivers nothing and writes no memory.
TEST(ShopWatcherTest, AChangeDuringAHeldPollLeavesNoTrace) {
    for (bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect);
        Fixture f(ShopKind::whop);
        // A whop connect also asks for accounts; an empty list gives no name.
        f.shop.on("GET", QStringLiteral("/accounts"), Reply::json(200, {{"data", json::array()}}));
        int listings = 0;
        f.shop.on("GET", listPath(ShopKind::whop), [&](const FakeHttpServer::Request& r) {
            Reply reply = Reply::json(200, listReply(ShopKind::whop, json::array({paidRecord(ShopKind::whop, "pay_1", T + 1)})));
            // The probe asks for first=1 and polls ask for first=100. listings counts only polls,
            // so the first poll is answered and the second is held.
            if (queryValue(r, "first") == QLatin1String("100") && listings++ == 1) reply.hold();
            return reply;
        });
        ShopWatcher& w = f.connected();
        ASSERT_EQ(f.delivered.size(), 1);
        const ShopMemory before = w.memory();
        // Waking starts the second poll, which stops on the held reply.
        f.sleeper.wake();
        ASSERT_TRUE(spinUntil([&] { return f.shop.heldCount() == 1; }, 5000));
        if (reconnect) {
            f.shop.on("GET", listPath(ShopKind::whop), Reply::json(200, listReply(ShopKind::whop, json::array())));
            // The reconnect goes through against a route that lists nothing.
            EXPECT_EQ(runTask(w.connect(QStringLiteral("another_key"), false)), std::nullopt);
        } else {
            w.disconnect();
        }
        // Taken after the change, which may itself alter the memory.
        const ShopMemory after = w.memory();
        f.shop.releaseAll();
        // A predicate that never holds makes spinUntil simply run the event loop for 300 ms,
        // giving the released reply time to arrive.
        spinUntil([] { return false; }, 300);
        EXPECT_EQ(f.delivered.size(), 1);
        // The released reply neither delivered pay_1 again nor wrote the memory.
        EXPECT_EQ(w.memory(), after);
        if (!reconnect) {
            // After a disconnect, the memory is also as it stood before the held poll.
            EXPECT_EQ(after, before);
        }
    }
}

TEST(ShopWatcherTest, RefusalsAndServerErrorsDuringAPoll) {
    const struct {
        const char* what;
        Reply reply;
        double pause;
        std::optional<QString> problem;
    } cases[] = {
        {"rate limited", Reply::json(429, {{"message", "Too many requests"}}), 300,
         QStringLiteral("Polar said: Too many requests")},
        {"expired", Reply::json(401, json::object()), 300,
         QStringLiteral("Polar didn't accept this key. It may have been deleted or expired.")},
        {"a server error", Reply::json(502, json::object()), 60, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(ShopKind::polar);
        f.shop.on("GET", listPath(ShopKind::polar),
                  QList{Reply::json(200, listReply(ShopKind::polar, json::array())), c.reply});
        ShopWatcher& w = f.connected();
        // A refusal waits 300 before the next poll; a server error waits 60.
        EXPECT_EQ(f.sleeper.pauses().last(), c.pause);
        if (c.problem) {
            // A refusal becomes a problem state carrying the shop's message or the key message.
            EXPECT_EQ(w.state(), WatchState::problem(*c.problem));
        } else {
            // A server error leaves the state at connecting rather than raising a problem.
            EXPECT_EQ(w.state(), WatchState::connecting());
        }
        // Nothing from the failed poll reached the memory.
        EXPECT_EQ(w.memory(), ShopMemory());
        // The key stays stored, even after a 401 during a poll.
        EXPECT_TRUE(f.stored());
    }
}

// What the ledger reads of a shop's note: money only for sales and renewals.
TEST(ShopWatcherTest, NoteFieldsOfSlaps) {
    const FixedClock clock(Instant::fromUnix(T));
    // Each row gives a slap and what the ledger should read of it. In a name, a line separator
    // becomes a space and a trailing CR LF goes, and a name of control characters alone falls back
    // to "A customer". The detail shows the amount with its currency sign and two decimals,
    // followed by the product when there is one.
    const struct {
        ShopSlap slap;
        std::optional<double> amount;
        std::optional<QString> detail;
        QString who;
    } cases[] = {
        {{"ord_1", "sale", "New sale!", "Ada", QStringLiteral("Banana Pro"), true, 25.0, QStringLiteral("USD")}, 25.0,
         QStringLiteral("$25.00 \u00B7 Banana Pro"), "Ada"},
        {{"ord_2", "renewal", "Renewal!", "Bo\u2028b\r\n", std::nullopt, false, 9.5, QStringLiteral("EUR")}, 9.5,
         QStringLiteral("\u20AC9.50"), "Bo b"},
        {{"ord_1#refund#1000", "refund", "Came back", "Ada", QStringLiteral("Banana Pro"), false, 10.0,
          QStringLiteral("USD")},
         std::nullopt, QStringLiteral("$10.00 \u00B7 Banana Pro"), "Ada"},
        {{"pay_1#missed", "missed", "Didn't go through", "\x01", std::nullopt, false, std::nullopt, std::nullopt},
         std::nullopt, std::nullopt, "A customer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slap.id.toStdString());
        // The event is built for dodo at the clock's time.
        const MonkeyEvent e = ShopWatcher::event(c.slap, ShopKind::dodo, clock);
        const NoteFields f = SaleBook::fields(e);
        NoteFields expected;
        expected.test = c.slap.test;
        expected.kind = c.slap.kind;
        expected.headline = c.slap.headline;
        expected.who = c.who;
        expected.detail = c.detail;
        expected.at = Instant::fromUnix(T);
        // The time text is taken from the event itself rather than formatted here.
        expected.atString = e.at;
        expected.externalID = c.slap.id;
        expected.source = QStringLiteral("dodo");
        expected.amount = c.amount;
        // A currency is expected only alongside an amount, so refunds and misses carry neither.
        if (c.amount) expected.currency = c.slap.currency;
        EXPECT_EQ(f, expected);
    }
}

TEST(ShopWatcherTest, TheWhopDemonstrationNote) {
    FixedClock clock(Instant::fromUnix(T));
    // The demo note has fixed content; only its time follows the clock.
    const auto e = ShopWatcher::whopDemoEvent(clock);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, QStringLiteral("sale"));
    EXPECT_EQ(e->headline, QStringLiteral("New subscriber!"));
    EXPECT_EQ(e->who, QStringLiteral("Test Monkey (Banana Co.)"));
    EXPECT_EQ(e->amount, 49.0);
    EXPECT_EQ(e->currency, QStringLiteral("USD"));
    EXPECT_EQ(e->detail, QStringLiteral("$49.00 \u00B7 Banana Club \u00B7 Whop test slap"));
    EXPECT_EQ(e->source, QStringLiteral("whop"));
    EXPECT_EQ(e->externalID, QStringLiteral("pay_demo"));
    EXPECT_FALSE(e->isTest());
    // Marked as a demo, not as a test.
    EXPECT_TRUE(e->isDemo());
    clock.advance(5);
    auto again = ShopWatcher::whopDemoEvent(clock);
    ASSERT_TRUE(again);
    // Five seconds later, the time text differs.
    EXPECT_NE(again->at, e->at);
    again->at = e->at;
    // With the time copied over, everything else matches.
    EXPECT_EQ(again->toJson(), e->toJson());
}

TEST(ShopWatcherTest, WhopAccountNames) {
    const std::string eighty(80, 'n');
    const struct {
        // A lone account is used whatever its parent. Among several, the single one without a
        // parent (key missing or null) is used. Two top-level accounts, a blank or non-text title,
        // or any element that is not an object give no name. Titles are cut to 80 characters, and
        // a tab followed by a line break collapses to one space.
        const char* what;
        json reply;
        std::optional<QString> name;
    } cases[] = {
        {"one account, a sub-account of something", {{"data", json::array({{{"title", "Solo"}, {"parent_account", "x"}}})}},
         QStringLiteral("Solo")},
        {"one top-level among several", {{"data", json::array({{{"title", "Top"}}, {{"title", "Sub"}, {"parent_account", "a"}}})}},
         QStringLiteral("Top")},
        {"two top-level", {{"data", json::array({{{"title", "A"}}, {{"title", "B"}, {"parent_account", nullptr}}})}},
         std::nullopt},
        {"a blank title", {{"data", json::array({{{"title", " \n "}}})}}, std::nullopt},
        {"a title that is no text", {{"data", json::array({{{"title", 5}}})}}, std::nullopt},
        {"data with something that is no object", {{"data", json::array({{{"title", "A"}}, 7})}}, std::nullopt},
        {"no data", json::object(), std::nullopt},
        {"exactly eighty", {{"data", json::array({{{"title", eighty + "more"}}})}}, QString::fromStdString(eighty)},
        {"a tab and a line break inside", {{"data", json::array({{{"title", "Banana\t\nCo"}}})}},
         QStringLiteral("Banana Co")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ShopWatcher::whopName(c.reply), c.name);
    }
}

TEST(ShopWatcherTest, RecordsOfAReply) {
    // records reads only the kind's own list key, so polar takes items and ignores data.
    EXPECT_EQ(ShopWatcher::records(ShopKind::polar, {{"items", json::array({{{"id", "a"}}})}}).size(), 1);
    EXPECT_TRUE(ShopWatcher::records(ShopKind::polar, {{"data", json::array({{{"id", "a"}}})}}).isEmpty());
    // A single element that is not an object empties the whole list.
    EXPECT_TRUE(ShopWatcher::records(ShopKind::whop, {{"data", json::array({{{"id", "a"}}, "b"})}}).isEmpty());
    // An items value that is an object rather than an array gives no records.
    EXPECT_TRUE(ShopWatcher::records(ShopKind::dodo, {{"items", {{"id", "a"}}}}).isEmpty());
}
