/*
 * Runs RevenueStore::refresh end to end against one fake server that answers as both Stripe and
 * RevenueCat, then checks the history and recurring snapshots, the two caches, the log and the
 * tray figures. The fixture holds the connections, which the store reads through a lambda on every
 * refresh. Its cache storage sits on temporary defaults, so a store made later sees what an
 * earlier one saved, and a fixed clock pins every window. The tests cover a full read, overlapping
 * and cancelled runs, the sentence and logging for each failure, figures kept after failures, a
 * key that excludes a connection, and no connections.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "revenue/RevenueStore.h"
#include "revenue/StripeRecurringRevenue.h"
#include "revenue/StripeRevenueHistory.h"
#include "tray/MenuRevenue.h"
#include "revenue/ReaderFixtures.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace revenue_test;
using namespace reader_fixtures;
using testing_support::FakeHttpServer;
using testing_support::runTask;

namespace {

// "id coverage message" per source entry.
template <typename Source> QStringList lines(const QList<Source>& sources) {
    QStringList result;
    // A source without a message prints -, so each line has three parts.
    for (const auto& s : sources) result << QStringLiteral("%1 %2 %3").arg(s.id, s.coverage.rawValue(), s.message.value_or("-"));
    return result;
}

class RevenueRefreshTest : public ::testing::Test {
protected:
    // An empty base points at the fake server's root; passing one lets a test aim the connection
    // where nothing listens.
    RevenueConnection stripe(const QString& key = QStringLiteral("rk_live_refresh"), const QUrl& base = {}) {
        return RevenueConnection(QStringLiteral("stripe:acct1"), QStringLiteral("Acme"), QStringLiteral("acct_1"),
                                 RevenueConnection::Stripe{key, base.isEmpty() ? server.url(QStringLiteral("/")) : base});
    }
    RevenueConnection revenueCat() {
        return RevenueConnection(QStringLiteral("revenuecat"), QStringLiteral("RevenueCat"), QStringLiteral("proj_1"),
                                 RevenueConnection::RevenueCat{QStringLiteral("sk_rc"), server.url(QStringLiteral("/")),
                                                               QStringLiteral("proj_1"), {QStringLiteral("app_store")}});
    }
    std::unique_ptr<RevenueStore> make() {
        // The lambda reads connections through this at each call, so a test may assign them after
        // the store is made.
        auto store = std::make_unique<RevenueStore>([this] { return connections; }, storage, RevenueHTTP::get, clock);
        // A fixed zone five hours behind UTC makes local day keys the same on every machine.
        store->setCalendar([] { return QTimeZone(-5 * 3600); });
        return store;
    }
    FakeHttpServer::Reply charges(std::int64_t amount) {
        // One page with a single charge of this many cents, e.g. 111 is 1.11 USD, and no further
        // page.
        return FakeHttpServer::Reply::json(200, page(json::array({charge("ch_1", "2026-03-31T10:00:00", amount)}), false));
    }
    // Stripe history of 50 USD less a 20 USD refund, MRR 30 USD; RevenueCat 12.345 USD all along, MRR 100.50 USD.
    void serveProviders() {
        server.on("GET", QStringLiteral("/v1/charges"),
                  FakeHttpServer::Reply::json(
                      200, page(json::array({charge("ch_1", "2026-03-31T10:00:00", 5000, "usd",
                                                    page(json::array({refund("re_1", "2026-04-01T09:00:00", 2000)}), false),
                                                    2000)}),
                                false)));
        servePages(server, QStringLiteral("/v1/subscriptions"),
                   {page(json::array({subscription("sub_1", json::array({item("si_1", price(1500), 2)}))}), false)});
        server.on("GET", QStringLiteral("/v2/projects/proj_1/charts/revenue"),
                  FakeHttpServer::Reply::json(200, revenueChart("12.345")));
        server.on("GET", QStringLiteral("/v2/projects/proj_1/charts/mrr"),
                  FakeHttpServer::Reply::json(200, mrrChart(secs("2026-04-01T00:00:00"), "100.50")));
    }

    // defaults must be declared before storage, which is built from it, since members are
    // initialised in declaration order.
    FakeHttpServer server;
    testing_support::TempDefaults defaults;
    DefaultsCacheStorage storage{*defaults};
    // Windows and fetchedAt values derive from this instant until a test advances it.
    FixedClock clock{utc("2026-04-01T12:34:56.789")};
    QList<RevenueConnection> connections;
};

} // namespace

TEST_F(RevenueRefreshTest, ARefreshReadsEveryConnectionAndTheTrayShowsTheStoresFigures) {
    serveProviders();
    connections = {stripe(), revenueCat()};
    auto store = make();
    runTask(store->refresh());

    // Sources appear in the order of connections, each complete with no message.
    EXPECT_EQ(lines(store->snapshot().sources), (QStringList{"stripe:acct1 complete -", "revenuecat complete -"}));
    EXPECT_EQ(store->message(), std::nullopt);
    EXPECT_FALSE(store->isRefreshing());
    const RevenueSnapshot& h = store->snapshot();
    // The 50 USD charge falls on 31 March and the 20 USD refund on 1 April, so today is -20 +
    // 12.345 = -7.655 and all time is 30 + 12.345 = 42.345.
    EXPECT_EQ(show(h.totals(RevenuePeriod::today)), QStringLiteral("{USD -7.655}"));
    EXPECT_EQ(show(h.totals(RevenuePeriod::allTime)), QStringLiteral("{USD 42.345}"));
    const auto& stripeSource = h.sources[0];
    // fetchedAt is the clock's instant floored to the second, as RevenueWindow gives it.
    EXPECT_EQ(stripeSource.fetchedAt, RevenueWindow(clock.now()).asOf);
    // The user's calendar is five hours behind UTC; the refund of 09:00 UTC is still the 1st there.
    EXPECT_EQ(stripeSource.localDailySeries->value(QStringLiteral("2026-03-31")), amounts({{"USD", "50"}}));
    EXPECT_EQ(stripeSource.localDailySeries->value(QStringLiteral("2026-04-01")), amounts({{"USD", "-20"}}));
    EXPECT_EQ(h.sources[1].currencyNote, QStringLiteral("RevenueCat reports its store revenue in USD."));

    const RecurringSnapshot& r = store->recurring();
    EXPECT_TRUE(r.isComplete());
    // MRR is 2 × 15 USD from Stripe plus 100.50 from RevenueCat, i.e. 130.5; ARR is twelve times
    // that, 1566.
    EXPECT_EQ(show(r.totals(RecurringMetric::mrr)), QStringLiteral("{USD 130.5}"));
    EXPECT_EQ(show(r.totals(RecurringMetric::arr)), QStringLiteral("{USD 1566}"));

    // Both caches hold the complete entries under the connections' scopes.
    EXPECT_EQ(store->historyCache().keys(), (QList<QString>{"revenuecat", "stripe:acct1"}));
    // The recurring cache entry for a connection carries the scope the store derives from that
    // connection.
    EXPECT_EQ(store->recurringCache().value(QStringLiteral("stripe:acct1")).scope, RevenueStore::scope(connections[0]));

    // The tray's figures come from these snapshots.
    const QList<MenuFigure> figures = MenuRevenue::figures(store->snapshot(), store->recurring());
    // Three figures: index 1 is MRR, and index 2 begins with the ARR amount in en_US form.
    ASSERT_EQ(figures.size(), 3);
    EXPECT_EQ(figures[1].metric, MenuBarMetric::mrr);
    EXPECT_EQ(MenuRevenue::row(figures[1], clock.now(), QStringLiteral("en_US")), QStringLiteral("MRR: $130.50"));
    EXPECT_EQ(MenuRevenue::barTitle(figures[2], QStringLiteral("en_US")).startsWith(QStringLiteral("$1,566.00")), true);

    // Two days later, at launch, the saved figures stand in and say how old they are.
    clock.advance(2 * 86400);
    // A new store over the same storage starts from the caches without a refresh and marks each
    // source stale.
    auto later = make();
    EXPECT_EQ(lines(later->snapshot().sources),
              (QStringList{"stripe:acct1 stale Saved history; refresh to update.",
                           "revenuecat stale Saved history; refresh to update."}));
    const QList<MenuFigure> saved = MenuRevenue::figures(later->snapshot(), later->recurring());
    ASSERT_EQ(saved.size(), 3);
    // 42.345 is shown rounded to cents, together with the date of the saved read.
    EXPECT_EQ(MenuRevenue::row(saved[0], clock.now(), QStringLiteral("en_US")),
              QStringLiteral("All time: $42.35 (as of Apr 1)"));
}

TEST_F(RevenueRefreshTest, ASecondRefreshDiscardsTheFirstRunsLateReply) {
    serveProviders();
    // Replies are served in order: the first request is held and the second answered with 2.22
    // USD.
    server.on("GET", QStringLiteral("/v1/charges"), QList{charges(111).hold(), charges(222)});
    connections = {stripe()};
    auto store = make();
    auto first = store->refresh();
    // Waiting makes sure the first run's request is in flight before the second run starts.
    ASSERT_TRUE(server.waitForRequests(1));
    auto second = store->refresh();
    runTask(std::move(second));
    EXPECT_EQ(show(store->snapshot().sources[0].totals->allTime), QStringLiteral("{USD 2.22}"));
    EXPECT_FALSE(store->isRefreshing());

    ASSERT_TRUE(server.release()); // the first run's reply, late
    // Finishing the first run after its reply is released must not overwrite the snapshot or the
    // cache with 1.11.
    runTask(std::move(first));
    EXPECT_EQ(show(store->snapshot().sources[0].totals->allTime), QStringLiteral("{USD 2.22}"));
    EXPECT_EQ(show(store->historyCache().value(QStringLiteral("stripe:acct1")).source.totals->allTime),
              QStringLiteral("{USD 2.22}"));
    EXPECT_FALSE(store->isRefreshing());
    // The first run never went on to read MRR.
    EXPECT_EQ(server.requestsTo(QStringLiteral("/v1/subscriptions")).size(), 1);
}

TEST_F(RevenueRefreshTest, CancelStopsTheRunAndItsLateReplyIsDropped) {
    serveProviders();
    server.on("GET", QStringLiteral("/v1/charges"), QList{charges(111).hold()});
    connections = {stripe()};
    auto store = make();
    auto run = store->refresh();
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(store->isRefreshing());
    // cancel() clears isRefreshing at once, before the held reply is released.
    store->cancel();
    EXPECT_FALSE(store->isRefreshing());
    ASSERT_TRUE(server.release());
    runTask(std::move(run));
    // The dropped reply leaves the source as never loaded, with no cache entry, no MRR request and
    // no message.
    EXPECT_EQ(lines(store->snapshot().sources), QStringList{"stripe:acct1 unavailable History has not been loaded."});
    EXPECT_TRUE(store->historyCache().isEmpty());
    EXPECT_EQ(server.requestsTo(QStringLiteral("/v1/subscriptions")).size(), 0);
    EXPECT_EQ(store->message(), std::nullopt);

    // Cancelling the caller of refresh() stops the run too; the run is
    // still the current one, so the store is left idle.
    server.on("GET", QStringLiteral("/v1/charges"), QList{charges(111).hold()});
    CancelToken caller;
    auto stopped = store->refresh(caller);
    // The count includes the request from the first half of the test, so 2 means this run's
    // request has arrived.
    ASSERT_TRUE(server.waitForRequests(2));
    caller.cancel();
    QCoreApplication::sendPostedEvents(); // the cancel is delivered queued
    ASSERT_TRUE(server.release());
    runTask(std::move(stopped));
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_TRUE(store->historyCache().isEmpty());
}

TEST_F(RevenueRefreshTest, EachKindOfFailureHasItsOwnSentence) {
    serveProviders();
    struct Case {
        const char* name;
        std::optional<FakeHttpServer::Reply> reply; // none: nothing listens
        const char* history;
        const char* recurring;
    } cases[] = {
        {"provider refusal", FakeHttpServer::Reply::json(429, {}),
         "The provider's request limit was reached. Try refreshing later.",
         "The provider's request limit was reached. Try refreshing later."},
        {"a reply that does not decode", FakeHttpServer::Reply::text(200, "<html>"),
         "The provider returned incomplete or unexpected history. Saved totals were kept.",
         "Stripe MRR: Incomplete subscription data or unexpanded discounts. Recurring totals were not updated."},
        {"transport", std::nullopt, "Could not reach the provider. Saved totals were kept; try refreshing later.",
         "Could not load recurring revenue. Saved snapshot kept; refresh later."},
    };
    // Each case gets a fresh store and log capture. The first two answer both endpoints with the
    // case's reply, while the transport case aims the connection at port 1 on loopback.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) {
            server.on("GET", QStringLiteral("/v1/charges"), *c.reply);
            server.on("GET", QStringLiteral("/v1/subscriptions"), *c.reply);
            connections = {stripe()};
        } else {
            connections = {stripe(QStringLiteral("rk_live_refresh"), QUrl(QStringLiteral("http://127.0.0.1:1/")))};
        }
        auto store = make();
        testing_support::LogCapture logged;
        runTask(store->refresh());
        // Each failed read is logged with its reason, once however often the refresh runs.
        runTask(store->refresh());
        const QStringList warned = logged.matching(QStringLiteral("WARN revenue: "));
        // Two refreshes must give exactly two warnings, one for the history and one for the
        // recurring read, in that order.
        ASSERT_EQ(warned.size(), 2) << warned.join(u'\n').toStdString();
        EXPECT_TRUE(warned[0].startsWith(QStringLiteral("WARN revenue: the history of \"Acme\" could not be read: ")))
            << warned[0].toStdString();
        EXPECT_TRUE(warned[1].startsWith(
            QStringLiteral("WARN revenue: the recurring revenue of \"Acme\" could not be read: ")))
            << warned[1].toStdString();
        EXPECT_EQ(lines(store->snapshot().sources),
                  QStringList{QStringLiteral("stripe:acct1 unavailable ") + QString::fromUtf8(c.history)});
        EXPECT_EQ(lines(store->recurring().sources),
                  QStringList{QStringLiteral("stripe:acct1 unavailable ") + QString::fromUtf8(c.recurring)});
        // With a source unavailable, the store shows its incomplete message.
        EXPECT_EQ(store->message(), RevenueStore::incompleteMessage());
    }
}

TEST_F(RevenueRefreshTest, SavedFiguresStayWhenAReadFails) {
    serveProviders();
    connections = {stripe()};
    auto store = make();
    runTask(store->refresh());
    server.on("GET", QStringLiteral("/v1/charges"), FakeHttpServer::Reply::json(500, {}));
    server.on("GET", QStringLiteral("/v1/subscriptions"), FakeHttpServer::Reply::json(500, {}));
    testing_support::LogCapture logged;
    // The same failure twice is logged once.
    runTask(store->refresh());
    runTask(store->refresh());
    EXPECT_EQ(logged.matching(QStringLiteral("WARN revenue: the history")),
              QStringList{"WARN revenue: the history of \"Acme\" could not be read: History could not be read (HTTP "
                          "500). Try refreshing later."});
    // After a good read, a failed one leaves the source stale with the failure's sentence, while
    // the last known all time of 30 USD and MRR of 30 USD stay available.
    EXPECT_EQ(lines(store->snapshot().sources),
              QStringList{"stripe:acct1 stale History could not be read (HTTP 500). Try refreshing later."});
    EXPECT_EQ(show(store->snapshot().lastKnownAllTime()), QStringLiteral("{USD 30}"));
    EXPECT_EQ(show(store->recurring().knownRecurringTotals(RecurringMetric::mrr)), QStringLiteral("{USD 30}"));
    EXPECT_EQ(store->recurring().sources[0].coverage, RevenueCoverage::stale);

    // A good read in between: the same failure afterwards is logged again.
    serveProviders();
    runTask(store->refresh());
    server.on("GET", QStringLiteral("/v1/charges"), FakeHttpServer::Reply::json(500, {}));
    runTask(store->refresh());
    // The good read in between resets the history warning, so the repeated failure is logged a
    // second time.
    EXPECT_EQ(logged.matching(QStringLiteral("WARN revenue: the history")).size(), 2);
    // The recurring read failed once (logged once) and was good since.
    EXPECT_EQ(logged.matching(QStringLiteral("WARN revenue: ")).size(), 3);
}

TEST_F(RevenueRefreshTest, ALiveSecretKeyLeavesRecurringRevenueIncomplete) {
    serveProviders();
    // With this key both readers mark the connection unsupported with their own sentence, and no
    // request reaches the server.
    connections = {stripe(QStringLiteral("sk_live_full"))};
    auto store = make();
    testing_support::LogCapture logged;
    runTask(store->refresh());
    // A connection left out by its key is no failed read: nothing is logged.
    EXPECT_TRUE(logged.matching(QStringLiteral("WARN revenue: ")).isEmpty());
    EXPECT_EQ(lines(store->snapshot().sources),
              QStringList{QStringLiteral("stripe:acct1 unsupported ") + StripeRevenueHistory::secretKeyMessage()});
    EXPECT_EQ(lines(store->recurring().sources),
              QStringList{QStringLiteral("stripe:acct1 unsupported ") + StripeRecurringRevenue::secretKeyMessage()});
    // An unsupported source keeps recurring revenue from being complete and marks the known
    // recurring figures as partial.
    EXPECT_FALSE(store->recurring().isComplete());
    EXPECT_TRUE(store->recurring().knownRecurringIsPartial());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(RevenueRefreshTest, NoConnectionsMeansNoRun) {
    auto store = make();
    // With an empty connection list the refresh ends with the no-connections message and leaves
    // the store idle.
    runTask(store->refresh());
    EXPECT_EQ(store->message(), RevenueStore::noConnectionsMessage());
    EXPECT_FALSE(store->isRefreshing());
}
