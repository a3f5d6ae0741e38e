// The relay watcher against a fake relay on loopback (BONK_BELL_RELAY_BASE),
// with the inbox in the real Secret Service.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "ledger/SaleBook.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/relay/RelayNotes.h"
#include "providers/relay/RelayWatcher.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/ManualSleeper.h"
#include "support/TestSupport.h"
#include "RelayTestSupport.h"

using namespace relay_test;
using testing_support::FakeHttpServer;
using testing_support::LogCapture;
using testing_support::ManualSleeper;
using testing_support::runTask;
using testing_support::spinUntil;
using testing_support::TempDefaults;

namespace {

const QString kInboxPath = QStringLiteral("/v1/inboxes/ibx_1");
const QString kEvents = kInboxPath + QStringLiteral("/events");

class RelayWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("BONK_BELL_RELAY_BASE", server.url().toString().toUtf8());
        forget();
        server.on("POST", "/v1/inboxes", Reply::json(200, inboxReply()));
        server.on("PUT", kInboxPath + QStringLiteral("/sources/shopify"), Reply::json(200, {}));
        server.on("PUT", kInboxPath + QStringLiteral("/sources/revenuecat"), Reply::json(200, {}));
        server.on("DELETE", kInboxPath + QStringLiteral("/sources/shopify"), Reply::json(200, {}));
        server.on("DELETE", kInboxPath + QStringLiteral("/sources/revenuecat"), Reply::json(200, {}));
        server.on("DELETE", kInboxPath, Reply::json(200, {}));
    }
    void TearDown() override {
        qunsetenv("BONK_BELL_RELAY_BASE");
        forget();
    }
    static void forget() {
        Keychain::remove(RelayWatcher::keychainAccount);
        Keychain::remove(RelayWatcher::revenueCatAuthAccount);
    }
    std::unique_ptr<RelayWatcher> make(RelayWatcher::Options o = {}) {
        o.defaults = &defaults.get();
        auto w = std::make_unique<RelayWatcher>([this](const MonkeyEvent& e) { delivered.append(e); }, o);
        w->setTimeSources(clock, sleeper);
        return w;
    }
    // Connects Shopify and lets its first poll run.
    std::unique_ptr<RelayWatcher> connectedShopify() {
        auto w = make();
        EXPECT_EQ(runTask(w->connectShopify(QStringLiteral("shpss_0123456789abcdef"))), std::nullopt);
        EXPECT_TRUE(sleeper.waitForPause(++pauses));
        return w;
    }
    QList<FakeHttpServer::Request> to(const QString& path) const { return server.requestsTo(path); }

    FakeHttpServer server;
    TempDefaults defaults;
    FixedClock clock{Instant::fromUnix(1718000000)};
    ManualSleeper sleeper{&clock};
    QList<MonkeyEvent> delivered;
    int pauses = 0;
};

} // namespace

TEST_F(RelayWatcherTest, ConnectPollAndDisconnect) {
    server.on("GET", kEvents,
              QList<Reply>{events(json::array({order("o1"), order("o2"), order("o1")}), 7, true),
                           events(json::array({order("o3")}), 9, false, {{"dropped", 1}, {"expired", 12}}),
                           events(json::array({order("o4"), purchase("r1")}), 11),
                           events(json::array(), 11)});
    LogCapture logged;
    auto w = make();
    EXPECT_EQ(runTask(w->connectShopify(QStringLiteral("  shpss_0123456789abcdef\n"))), std::nullopt);

    // POST, then PUT with the trimmed signing key under the inbox key.
    ASSERT_GE(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].path, QStringLiteral("/v1/inboxes"));
    const auto put = server.requests()[1];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.path, kInboxPath + QStringLiteral("/sources/shopify"));
    EXPECT_EQ(put.header("authorization"), "Bearer relay-inbox-key-0001");
    EXPECT_EQ(json::parse(put.body.toStdString()), (json{{"secret", "shpss_0123456789abcdef"}}));
    EXPECT_EQ(w->hookURL(RelaySource::shopify), QStringLiteral("https://relay.example/h/s1"));
    EXPECT_TRUE(w->isConnected(RelaySource::shopify));
    EXPECT_FALSE(w->carriesRevenueCat());
    const auto stored = Relay::Inbox::decode(Keychain::read(RelayWatcher::keychainAccount).value_or(QString()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->base, server.url());

    // The first poll: the cursor goes back, "more" fetches again, repeats give no note.
    ASSERT_TRUE(sleeper.waitForPause(1));
    const auto gets = to(kEvents);
    ASSERT_EQ(gets.size(), 2);
    EXPECT_EQ(gets[0].target, kEvents.toUtf8());
    EXPECT_EQ(gets[1].target, kEvents.toUtf8() + "?ack=7");
    ASSERT_EQ(delivered.size(), 5);
    EXPECT_EQ(delivered[0].externalID, QStringLiteral("o1"));
    EXPECT_EQ(delivered[1].externalID, QStringLiteral("o2"));
    EXPECT_EQ(delivered[2].externalID, QStringLiteral("o3"));
    // Notes of the poll that drains the inbox first keep the bare source.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(delivered[i].source, QStringLiteral("shopify"));
    EXPECT_EQ(delivered[3].headline, QStringLiteral("While you were away"));
    EXPECT_EQ(delivered[3].who, QStringLiteral("1 more sale"));
    EXPECT_EQ(delivered[3].detail, QStringLiteral("Too many to show one by one"));
    EXPECT_EQ(delivered[4].who, QStringLiteral("12 events not shown"));
    EXPECT_EQ(delivered[4].detail, QStringLiteral("The relay keeps them for 24 hours"));
    EXPECT_EQ(w->seen(), (QStringList{"o1", "o2", "o3"}));
    EXPECT_EQ(defaults->integerValue(RelayWatcher::ackKey), 9);
    EXPECT_EQ(w->state(), WatchState::watching());

    // RevenueCat joins the same inbox: a PUT only, with the value made here.
    { const auto m = runTask(w->connectRevenueCat()); EXPECT_EQ(m, std::nullopt) << m.value_or(QString()).toStdString(); }
    EXPECT_EQ(to(QStringLiteral("/v1/inboxes")).size(), 1);
    const auto auth = w->revenueCatAuth();
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->size(), 49);
    EXPECT_TRUE(auth->startsWith(RelayWatcher::revenueCatAuthPrefix));
    EXPECT_EQ(Keychain::read(RelayWatcher::revenueCatAuthAccount), auth);
    const auto rcPut = to(kInboxPath + QStringLiteral("/sources/revenuecat"));
    ASSERT_EQ(rcPut.size(), 1);
    EXPECT_EQ(json::parse(rcPut[0].body.toStdString()), (json{{"secret", auth->toStdString()}}));
    EXPECT_TRUE(w->carriesRevenueCat());
    EXPECT_EQ(runTask(w->connectRevenueCat()),
              QStringLiteral("RevenueCat is already connected. Disconnect it before setting up a different "
                             "connection."));
    EXPECT_EQ(Keychain::read(RelayWatcher::revenueCatAuthAccount), auth);

    // Later Shopify notes carry the connection; the new RevenueCat one is not ready yet.
    ASSERT_TRUE(sleeper.waitForPause(2));
    ASSERT_EQ(delivered.size(), 7);
    const auto shopifyID = w->sourceID(RelaySource::shopify);
    ASSERT_TRUE(shopifyID);
    static const QRegularExpression form(QStringLiteral(
        "^relay:shopify:[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(form.match(*shopifyID).hasMatch()) << shopifyID->toStdString();
    EXPECT_EQ(delivered[5].source, shopifyID);
    EXPECT_EQ(delivered[6].source, QStringLiteral("revenuecat"));
    EXPECT_EQ(to(kEvents).last().target, kEvents.toUtf8() + "?ack=9");

    // Disconnecting one source keeps the inbox; the last one deletes it.
    runTask(w->disconnect(RelaySource::shopify));
    EXPECT_EQ(to(kInboxPath + QStringLiteral("/sources/shopify")).last().method, "DELETE");
    EXPECT_TRUE(w->isConnected());
    EXPECT_TRUE(w->isLooping());
    runTask(w->disconnect(RelaySource::revenuecat));
    ASSERT_EQ(to(kInboxPath).size(), 1);
    EXPECT_EQ(to(kInboxPath)[0].method, "DELETE");
    EXPECT_EQ(to(kInboxPath)[0].header("authorization"), "Bearer relay-inbox-key-0001");
    EXPECT_FALSE(Keychain::read(RelayWatcher::keychainAccount));
    EXPECT_FALSE(Keychain::read(RelayWatcher::revenueCatAuthAccount));
    EXPECT_FALSE(defaults->hasStoredValue(RelayWatcher::ackKey));
    EXPECT_EQ(defaults->stringList(RelayWatcher::sourcesKey), QStringList());
    EXPECT_EQ(w->state(), WatchState::off());
    EXPECT_FALSE(w->inbox());

    // Secrets never reach the log; the host does.
    const QString text = logged.messages().join(u'\n');
    EXPECT_TRUE(text.contains(QStringLiteral("relay: shopify connected (127.0.0.1)"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("relay-inbox-key")));
    EXPECT_FALSE(text.contains(QStringLiteral("shpss_")));
    EXPECT_FALSE(text.contains(*auth));
}

TEST_F(RelayWatcherTest, AtMostFiveRequestsAPoll) {
    server.on("GET", kEvents, events(json::array(), 3, true));
    auto w = connectedShopify();
    EXPECT_EQ(to(kEvents).size(), RelayWatcher::kFetchesPerPoll);
    // Not drained: the record stays not ready.
    const auto records = defaults->dictionaryValue(RelayWatcher::attributionKey);
    EXPECT_EQ((*records)["shopify"]["ready"], "false");
}

TEST_F(RelayWatcherTest, AnExpiredInboxIsForgotten) {
    server.on("GET", kEvents, Reply::json(401, {{"error", "unknown inbox"}}));
    auto w = connectedShopify();
    EXPECT_EQ(w->state(),
              WatchState::problem(
                  QStringLiteral("Your relay inbox expired. Set up RevenueCat / Shopify webhooks again.")));
    EXPECT_EQ(sleeper.pauses().last(), 300);
    EXPECT_FALSE(w->isConnected());
    EXPECT_FALSE(Keychain::read(RelayWatcher::keychainAccount));
    EXPECT_EQ(defaults->stringList(RelayWatcher::sourcesKey), QStringList());
    EXPECT_FALSE(defaults->dictionaryValue(RelayWatcher::attributionKey)->contains("shopify"));
    // The next poll finds nothing to watch.
    sleeper.wake();
    ASSERT_TRUE(sleeper.waitForPause(2));
    EXPECT_EQ(w->state(), WatchState::off());
}

TEST_F(RelayWatcherTest, RefusalsAndServerTrouble) {
    server.on("GET", kEvents,
              QList<Reply>{Reply::json(400, {{"error", "bad\ncursor"}}), Reply::json(503, {}), Reply::json(503, {}),
                           Reply::json(503, {})});
    auto w = connectedShopify();
    EXPECT_EQ(w->state(), WatchState::problem(QStringLiteral("The Bonk Bell relay said: bad cursor")));
    EXPECT_EQ(sleeper.pauses().last(), 300);
    for (int i = 2; i <= 4; ++i) {
        sleeper.wake();
        ASSERT_TRUE(sleeper.waitForPause(i));
    }
    EXPECT_EQ(sleeper.pauses().mid(1), (QList<double>{60, 120, 240}));
    EXPECT_TRUE(w->state().isProblem());
    EXPECT_TRUE(w->isConnected());
}

TEST_F(RelayWatcherTest, AHeldReplyAfterAnEpochChangeDeliversNothing) {
    server.on("GET", kEvents, QList<Reply>{events(json::array(), 1), events(json::array({order("late")}), 5).hold()});
    auto w = connectedShopify();
    sleeper.wake();
    ASSERT_TRUE(server.waitForRequests(int(server.requests().size()) + 1));
    ASSERT_EQ(server.heldCount(), 1);
    w->rebaseline();
    server.releaseAll();
    ASSERT_TRUE(sleeper.waitForPause(2));
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_TRUE(w->seen().isEmpty());
    EXPECT_EQ(defaults->integerValue(RelayWatcher::ackKey), 1);
}

TEST_F(RelayWatcherTest, DrainingIsQuiet) {
    server.on("GET", kEvents,
              QList<Reply>{events(json::array(), 1), events(json::array({order("q1"), order("q2")}), 4, false,
                                                             {{"dropped", 3}})});
    auto w = connectedShopify();
    w->rebaseline();
    LogCapture logged;
    sleeper.wake();
    ASSERT_TRUE(sleeper.waitForPause(2));
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_EQ(w->seen(), (QStringList{"q1", "q2"}));
    EXPECT_EQ(defaults->integerValue(RelayWatcher::ackKey), 4);
    EXPECT_FALSE(defaults->boolValue(RelayWatcher::drainingKey));
    EXPECT_TRUE(logged.messages().filter(QStringLiteral("dropped")).isEmpty());
}

TEST_F(RelayWatcherTest, ShopifyKeysAndFailures) {
    auto w = make();
    const QString refused = QStringLiteral(
        "That doesn't look like Shopify's webhook signing key. It's the long code shown under Settings \u2192 "
        "Notifications \u2192 Webhooks in your Shopify admin.");
    EXPECT_EQ(runTask(w->connectShopify(QStringLiteral("0123456789abcde"))), refused);
    EXPECT_EQ(runTask(w->connectShopify(QStringLiteral("01234567 89abcdef"))), refused);
    EXPECT_TRUE(server.requests().isEmpty());
    // An unusable inbox reply is refused; nothing is stored.
    server.on("POST", "/v1/inboxes", Reply::json(200, {{"inbox", "../x"}, {"key", "k"}, {"hooks", json::object()}}));
    EXPECT_EQ(runTask(w->connectShopify(QStringLiteral("0123456789abcdef"))),
              QStringLiteral("The Bonk Bell relay said: unexpected reply"));
    EXPECT_FALSE(Keychain::read(RelayWatcher::keychainAccount));
    EXPECT_EQ(w->state(), WatchState::off());
    // A keychain that refuses the RevenueCat value: nothing is sent.
    MemoryKeychain refusing;
    refusing.saves = false;
    RelayWatcher::Options o;
    o.credentials = refusing.credentials();
    auto r = make(o);
    const auto before = server.requests().size();
    EXPECT_EQ(runTask(r->connectRevenueCat()),
              QStringLiteral("Couldn't save the RevenueCat webhook authorization to your keychain. No relay setup "
                             "was sent."));
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(RelayWatcherTest, AFailedDeleteStillDisconnects) {
    server.on("GET", kEvents, events(json::array(), 1));
    auto w = connectedShopify();
    server.on("DELETE", kInboxPath, Reply::json(503, {}));
    LogCapture logged;
    runTask(w->disconnect(RelaySource::shopify));
    EXPECT_FALSE(w->isConnected());
    EXPECT_FALSE(Keychain::read(RelayWatcher::keychainAccount));
    EXPECT_EQ(logged.messages().filter(QStringLiteral("relay: couldn't remove shopify on the relay")).size(), 1);
}

// A changed relay address never receives the old inbox's key.
TEST_F(RelayWatcherTest, TheKeyStaysWithItsRelay) {
    server.on("GET", kEvents, events(json::array(), 1));
    auto w = connectedShopify();
    FakeHttpServer other;
    qputenv("BONK_BELL_RELAY_BASE", other.url().toString().toUtf8());
    w->reload();
    sleeper.wake();
    ASSERT_TRUE(sleeper.waitForPause(2));
    EXPECT_TRUE(other.requests().isEmpty());
    EXPECT_EQ(to(kEvents).size(), 2);
}

// Attribution records as stored: only a valid record of the current inbox gives an id.
TEST(RelayAttributionTest, RecordStates) {
    TempDefaults defaults;
    MemoryKeychain keychain;
    (*keychain.items)[RelayWatcher::keychainAccount] =
        Relay::Inbox::fromReply(inboxReply(), Relay::defaultBase())->encode();
    int made = 0;
    RelayWatcher::Options o;
    o.autostart = false;
    o.defaults = &defaults.get();
    o.credentials = keychain.credentials();
    o.makeID = [&made] { return QUuid(QStringLiteral("00000000-0000-4000-8000-00000000000%1").arg(++made)); };
    const QString fresh1 = QStringLiteral("relay:shopify:00000000-0000-4000-8000-000000000001");

    struct Case {
        const char* what;
        json record;
        std::optional<QString> id; // after load()
    };
    const Case cases[] = {
        {"valid", {{"inbox", "ibx_1"}, {"connection", "0A1B2C3D-0000-4000-8000-000000000000"}, {"ready", "true"}},
         QStringLiteral("relay:shopify:0A1B2C3D-0000-4000-8000-000000000000")},
        {"an earlier inbox", {{"inbox", "ibx_0"}, {"connection", "0A1B2C3D-0000-4000-8000-000000000000"}}, fresh1},
        {"a connection that is no UUID", {{"inbox", "ibx_1"}, {"connection", "not-a-uuid"}}, fresh1},
        {"a connection with braces", {{"inbox", "ibx_1"}, {"connection", "{0A1B2C3D-0000-4000-8000-000000000000}"}},
         fresh1},
        {"no record", nullptr, fresh1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        made = 0;
        defaults->setStringList(RelayWatcher::sourcesKey, {QStringLiteral("stripe"), QStringLiteral("shopify")});
        defaults->set(RelayWatcher::attributionKey, c.record.is_null() ? json::object() : json{{"shopify", c.record}});
        RelayWatcher w({}, o);
        EXPECT_EQ(w.connected(), (std::set<RelaySource>{RelaySource::shopify}));
        EXPECT_EQ(w.sourceID(RelaySource::shopify), c.id);
        EXPECT_FALSE(w.sourceID(RelaySource::revenuecat));
    }

    // A boundary taken before a reconnect leaves the new record not ready.
    RelayWatcher w({}, o);
    const std::map<QString, QString> stale{{QStringLiteral("shopify"), QStringLiteral("00000000-0000-4000-8000-000000000001")}};
    w.ensureBusinessSourceID(RelaySource::shopify, true);
    w.completeAttributionBoundary(stale);
    EXPECT_EQ((*defaults->dictionaryValue(RelayWatcher::attributionKey))["shopify"]["ready"], "false");

    // Without an inbox nothing is connected, whatever the records say.
    keychain.items->clear();
    RelayWatcher none({}, o);
    EXPECT_FALSE(none.isConnected());
    EXPECT_FALSE(none.sourceID(RelaySource::shopify));
}

// The ledger upper-cases every provider's code at its door: a webhook's "usd"
// and a Stripe "USD" sale total together.
TEST(RelayLedgerTest, LowerCaseWebhookCurrencyTotalsWithStripe) {
    TempDefaults defaults;
    SaleBook::prepare(*defaults);
    MonkeyEvent stripeSale = MonkeyEvent::now(QStringLiteral("sale"), QStringLiteral("New sale!"),
                                              {.amount = 19.99, .currency = QStringLiteral("USD"),
                                               .source = QStringLiteral("stripe"),
                                               .externalID = QStringLiteral("ch_1")});
    MonkeyEvent webhook = RelayNotes::note(order("o1", 5.01, "usd"));
    webhook.test = false;
    ASSERT_EQ(webhook.currency, QStringLiteral("usd"));
    SaleBook::record(stripeSale, *defaults);
    SaleBook::record(webhook, *defaults);
    const LedgerState state = SaleBook::state(*defaults);
    EXPECT_EQ(state.totals.keys(), QStringList{QStringLiteral("USD")});
    EXPECT_DOUBLE_EQ(state.totals.value(QStringLiteral("USD")), 25.0);
}
