/*
 * Tests MoneyCardModel against a real RevenueStore and an ephemeral BusinessDirectory, with a
 * local FakeHttpServer answering Stripe and RevenueCat requests and a fixed clock. The fixture
 * hands the model lambdas over its own members, so a test that assigns connections, now or ledger
 * changes what the model sees on its next call without rebuilding it. Snapshots reach the model
 * through store->publish followed by settle, so queued updates have landed before the checks run.
 * CountingStorage counts the model's history saves, and background backfills are awaited by
 * spinning until isBackfilling turns false.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "businessdirectory/BusinessDirectory.h"
#include "businesses/BusinessSource.h"
#include "money/MoneyCardModel.h"
#include "money/MoneyTestSupport.h"
#include "money/PastMRRFixtures.h"
#include "money/StripeMRRBackfill.h"
#include "revenue/RevenueHTTP.h"
#include "revenue/RevenueStore.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace past_mrr_test;
using money_test::dec;
using money_test::usd;
using testing_support::FakeHttpServer;
using testing_support::LogCapture;
using testing_support::spinUntil;

namespace {

// The fixed moment every test starts from; kFetched makes each snapshot ten minutes old.
const Instant kNow = Instant::fromUnix(double(at("2026-12-16T15:00:00Z")));
const Instant kFetched = kNow - 600;

// Memory storage that counts the money history's writes.
class CountingStorage final : public RevenueCacheStorage {
public:
    // A missing key gives nullopt rather than an empty array, so absent and empty stay distinct.
    std::optional<QByteArray> data(const QString& key) const override {
        return values.contains(key) ? std::optional(values.value(key)) : std::nullopt;
    }
    // Only writes under the money history's key are counted; a nullopt value deletes the key
    // instead of storing it.
    void set(const std::optional<QByteArray>& value, const QString& key) override {
        if (key == MoneyHistory::defaultsKey()) ++writes;
        if (value)
            values.insert(key, *value);
        else
            values.remove(key);
    }
    QMap<QString, QByteArray> values;
    // Tests that seed a history reset this to 0 afterwards, so only the model's own saves count.
    int writes = 0;
};

// Coverage defaults to complete and the name to "Shop"; each snapshot is stamped with kFetched.
RecurringSourceSnapshot recurring(const char* id, std::optional<CurrencyAmounts> mrr,
                                  RevenueCoverage coverage = RevenueCoverage::complete,
                                  std::optional<QString> message = std::nullopt, const char* name = "Shop") {
    return {QString::fromLatin1(id), QString::fromLatin1(name), std::move(mrr), coverage, std::move(message),
            kFetched, std::nullopt};
}

// Runs the event loop three times, so events posted while earlier ones were handled are delivered
// too before the test checks results.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class MoneyCardModelTest : public ::testing::Test {
protected:
    // The model's storage is the counting one, while the store keeps its own storeStorage, so
    // store saves never show up in the write count.
    std::unique_ptr<MoneyCardModel> make() {
        return std::make_unique<MoneyCardModel>(
            *store, *directory, [this] { return connections; }, storage, RevenueHTTP::get, [this] { return now; },
            [this] { return ledger; });
    }
    void publish(QList<RecurringSourceSnapshot> sources) {
        store->publish(RecurringSnapshot{std::move(sources)});
        settle();
    }
    // Its id "stripe:a" matches the snapshot ids the tests publish, and its base URL points at the
    // fake server's root.
    RevenueConnection stripeConnection() {
        return {QStringLiteral("stripe:a"), QStringLiteral("Shop"), QStringLiteral("acct_1"),
                RevenueConnection::Stripe{RevenueKey(QStringLiteral("rk_live_k")), server.url("/")}};
    }
    // One invoice with one line of 2000 covering 2026-01-01 to 2027-01-01; the past-MRR read turns
    // it into USD 20 a day.
    void serveOneInvoice() {
        const std::int64_t from = at("2026-01-01T00:00:00Z");
        server.on("GET", "/v1/invoices",
                  FakeHttpServer::Reply::json(
                      200, page({invoice("in_1", from, {line("il_1", 2000, from, at("2027-01-01T00:00:00Z"))})})));
    }

    FakeHttpServer server;
    money_test::MemoryStorage storeStorage;
    CountingStorage storage;
    FixedClock clock{kNow};
    QList<RevenueConnection> connections;
    // The store reads the same connections member as the model, so both see a test's assignment.
    std::unique_ptr<RevenueStore> store = std::make_unique<RevenueStore>(
        [this] { return connections; }, storeStorage, RevenueHTTP::Request(), clock);
    std::unique_ptr<BusinessDirectory> directory = BusinessDirectory::ephemeral();
    // Separate from clock: the model reads this field, so a test can move the model a day ahead
    // while the store's clock stays at kNow.
    Instant now = kNow;
    LedgerState ledger;
};

// The first publish records both sources' MRR for today in a single save; the same amounts again
// save nothing; new amounts for both sources are saved once, and reloading the storage gives back
// the in-memory history.
TEST_F(MoneyCardModelTest, TheHistoryIsWrittenOnlyWhenADayChanges) {
    auto model = make();
    publish({recurring("stripe:a", usd("10")), recurring("revenuecat", usd("5"))});
    EXPECT_EQ(storage.writes, 1);
    EXPECT_EQ(model->history().days("stripe:a", MoneyHistory::Kind::mrr), (DailySeries{{"2026-12-16", usd("10")}}));

    publish({recurring("stripe:a", usd("10")), recurring("revenuecat", usd("5"))});
    EXPECT_EQ(storage.writes, 1) << "the same maps again write nothing";

    publish({recurring("stripe:a", usd("11")), recurring("revenuecat", usd("6"))});
    EXPECT_EQ(storage.writes, 2) << "two changed sources, one save";
    EXPECT_EQ(MoneyHistory::load(storage), model->history());
}

// The seeded history is saved directly, and the count is reset so only the model's writes show.
// Neither the stale nor the unavailable source records today. The unavailable one is left out of
// the chart, so the MRR series is stripe:s's backfilled 7 alone, while current uses its stale live
// 8 and ARR is 7 × 12 = 84.
TEST_F(MoneyCardModelTest, StaleSourcesAreChartedButNotRecorded) {
    MoneyHistory stored;
    stored.backfill("stripe:s", MoneyHistory::Kind::mrr, {{"2026-12-10", usd("7")}}, StripeMRRBackfill::configuration,
                    std::nullopt, false);
    stored.backfill("stripe:u", MoneyHistory::Kind::mrr, {{"2026-12-10", usd("9")}}, StripeMRRBackfill::configuration,
                    std::nullopt, false);
    stored.save(storage);
    storage.writes = 0;
    auto model = make();
    publish({recurring("stripe:s", usd("8"), RevenueCoverage::stale),
             recurring("stripe:u", usd("9"), RevenueCoverage::unavailable)});
    EXPECT_EQ(storage.writes, 0);
    EXPECT_TRUE(model->history().days("stripe:s", MoneyHistory::Kind::mrr).value("2026-12-16").isEmpty());
    const auto points = model->points(MoneyCardSeries::mrr);
    ASSERT_EQ(points.size(), 1) << "the stale source is charted, the unavailable one is not";
    EXPECT_EQ(points.first().amounts, usd("7"));
    EXPECT_EQ(model->current(MoneyCardSeries::mrr), usd("8"));
    EXPECT_EQ(model->points(MoneyCardSeries::arr).first().amounts, usd("84"));
}

// Without connections, one line asks to connect a source. With a connection but no numbers,
// noNumbersLine comes first, then the problems: the two RevenueCat Charts messages collapse into
// chartsPermissionLine, the Stripe Charts message is shown as "name: message", and the
// Subscriptions case gives only subscriptionsPermissionLine, with no line for the timeout.
TEST_F(MoneyCardModelTest, EmptyCardsTellWhatIsMissing) {
    auto model = make();
    EXPECT_FALSE(model->hasContent());
    EXPECT_EQ(model->emptyStateLines(), QStringList{MoneyCardModel::connectSourceLine});

    connections = {stripeConnection()};
    struct Case {
        QList<RecurringSourceSnapshot> sources;
        QStringList problems;
    };
    const auto unavailable = [](const char* id, const char* message, const char* name) {
        return recurring(id, std::nullopt, RevenueCoverage::unavailable, QString::fromLatin1(message), name);
    };
    const QList<Case> cases = {
        {{unavailable("revenuecat", "This key has no permission for Charts.", "App"),
          unavailable("relay:revenuecat:1", "Missing Permission: Charts read", "App 2")},
         {MoneyCardModel::chartsPermissionLine}},
        {{unavailable("stripe:a", "PERMISSION needed: charts read", "Shop")}, {"Shop: PERMISSION needed: charts read"}},
        {{unavailable("stripe:a", "Needs the Subscriptions permission.", "Shop"),
          unavailable("stripe:b", "Timed out.", "Other")},
         {MoneyCardModel::subscriptionsPermissionLine}},
    };
    for (const Case& c : cases) {
        publish(c.sources);
        EXPECT_EQ(model->emptyStateLines(), QStringList{MoneyCardModel::noNumbersLine} + c.problems);
    }
}

// A successful past-MRR read stores the day series with StripeMRRBackfill::configuration as the
// source's marker, saves it, and logs one line with the request and day counts.
TEST_F(MoneyCardModelTest, APastMRRReadIsStoredLoggedOnceAndNotRepeated) {
    connections = {stripeConnection()};
    serveOneInvoice();
    LogCapture log;
    auto model = make();
    model->backfillIfNeeded();
    ASSERT_TRUE(spinUntil([&] { return !model->isBackfilling(); }));
    EXPECT_EQ(log.matching(QStringLiteral("money card: ")),
              QStringList{"money card: Shop past MRR read in 1 request(s), 183 day(s)"});
    const MoneyHistory::Source& source = model->history().sources.value("stripe:a");
    EXPECT_EQ(source.backfilled, StripeMRRBackfill::configuration);
    EXPECT_EQ(source.backfilledMRR.value("2026-12-15"), usd("20"));
    EXPECT_EQ(MoneyHistory::load(storage), model->history());

    // With the marker already matching, the call starts nothing, sends no request and logs nothing
    // more.
    model->backfillIfNeeded();
    EXPECT_FALSE(model->isBackfilling());
    settle();
    EXPECT_EQ(server.requests().size(), 1) << "a second run makes no request";
    EXPECT_EQ(log.matching(QStringLiteral("money card: ")).size(), 1);
}

// The RevenueCat result is stored under "revenuecat|proj1", with the connection's currency EUR and
// its store list as the marker, and this read logs nothing. The chart's single day value of 4
// becomes EUR 4 on the 14th.
TEST_F(MoneyCardModelTest, ARevenueCatReadSupersedesLiveDaysSilently) {
    connections = {{QStringLiteral("revenuecat"), QStringLiteral("App"), QStringLiteral("proj1"),
                    RevenueConnection::RevenueCat{RevenueKey(QStringLiteral("sk")), server.url("/"),
                                                  QStringLiteral("proj1"), {QStringLiteral("app_store")}},
                    QStringLiteral("EUR")}};
    json body = {{"object", "chart_data"},
                 {"yaxis_currency", "EUR"},
                 {"resolution", "day"},
                 {"values", json::array({{{"cohort", at("2026-12-14T00:00:00Z")}, {"incomplete", false}, {"measure", 0},
                                          {"value", 4}}})},
                 {"measures", json::array({{{"display_name", "MRR"}, {"unit", "$"}}})},
                 {"user_selectors", {{"revenue_type", "revenue"}}},
                 {"unsupported_params", json::array()}};
    server.on("GET", "/v2/projects/proj1/charts/mrr", FakeHttpServer::Reply::json(200, body));
    LogCapture log;
    auto model = make();
    model->backfillIfNeeded();
    ASSERT_TRUE(spinUntil([&] { return !model->isBackfilling(); }));
    const MoneyHistory::Source& source = model->history().sources.value("revenuecat|proj1");
    EXPECT_EQ(source.backfilledMRR, (DailySeries{{"2026-12-14", CurrencyAmounts{{"EUR", dec("4")}}}}));
    EXPECT_EQ(source.backfilled, "EUR,app_store");
    EXPECT_TRUE(log.matching(QStringLiteral("money card: ")).isEmpty());
}

// A 403 is logged with a retry note, surfaces as invoicesPermissionLine, and makes the MRR note
// say history builds from today, while all-time sales get no note. A second call at the same
// moment sends no request; only after now moves a full day is the read retried.
TEST_F(MoneyCardModelTest, AFailedReadIsRememberedExplainedAndRetriedAfterADay) {
    connections = {stripeConnection()};
    server.on("GET", "/v1/invoices", FakeHttpServer::Reply::json(403, {{"error", {{"message", "no"}}}}));
    LogCapture log;
    auto model = make();
    publish({recurring("stripe:a", usd("10"))});
    model->backfillIfNeeded();
    ASSERT_TRUE(spinUntil([&] { return !model->isBackfilling(); }));
    EXPECT_EQ(log.matching(QStringLiteral("money card: ")),
              QStringList{"money card: Shop past MRR not read; next try in a day: Stripe past MRR: This key needs "
                          "Invoices Read permission for past MRR."});
    EXPECT_EQ(model->permissionProblems(), QStringList{MoneyCardModel::invoicesPermissionLine});
    EXPECT_EQ(model->historyNote(MoneyCardSeries::mrr), "MRR history builds from today.");
    EXPECT_EQ(model->historyNote(MoneyCardSeries::allTime), std::nullopt);

    model->backfillIfNeeded();
    EXPECT_EQ(server.requests().size(), 1);
    // Only the model's clock moves; the store's FixedClock stays at kNow.
    now = now + 86400;
    model->backfillIfNeeded();
    ASSERT_TRUE(spinUntil([&] { return !model->isBackfilling(); }));
    EXPECT_EQ(server.requests().size(), 2);
}

// hold() keeps the invoice reply pending, so the first backfill is still running when the second
// call comes and starts nothing. Destroying the model before the reply is released must leave the
// write count and the log untouched.
TEST_F(MoneyCardModelTest, OneBackfillAtATimeAndACancelledOneSaysNothing) {
    connections = {stripeConnection()};
    server.on("GET", "/v1/invoices", FakeHttpServer::Reply::json(200, page(json::array())).hold());
    LogCapture log;
    auto model = make();
    model->backfillIfNeeded();
    ASSERT_TRUE(server.waitForRequests(1));
    model->backfillIfNeeded();
    EXPECT_TRUE(model->isBackfilling());
    const int writes = storage.writes;
    model.reset();
    server.releaseAll();
    settle();
    // The condition is never met, so this waits out the full limit of 200, giving any late reply
    // time to arrive.
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(storage.writes, writes);
    EXPECT_TRUE(log.matching(QStringLiteral("money card: ")).isEmpty());
}

// Each source's backfill carries the day its past MRR starts; with starts of Jul 1 and Aug 2 the
// note names the later one, for ARR as well as MRR, and daily sales get no note. When past MRR
// starts today, the note says history builds from today.
TEST_F(MoneyCardModelTest, HistoryNotesTellHowFarBackPastMRRGoes) {
    MoneyHistory stored;
    stored.backfill("stripe:a", MoneyHistory::Kind::mrr, {}, StripeMRRBackfill::configuration, "2026-07-01", false);
    stored.backfill("stripe:b", MoneyHistory::Kind::mrr, {}, StripeMRRBackfill::configuration, "2026-08-02", false);
    stored.save(storage);
    auto model = make();
    publish({recurring("stripe:a", usd("1")), recurring("stripe:b", usd("1"))});
    EXPECT_EQ(model->historyNote(MoneyCardSeries::mrr), "MRR history from Aug 2.");
    EXPECT_EQ(model->historyNote(MoneyCardSeries::arr), "ARR history from Aug 2.");
    EXPECT_EQ(model->historyNote(MoneyCardSeries::dailySales), std::nullopt);

    MoneyHistory today;
    today.backfill("stripe:a", MoneyHistory::Kind::mrr, {}, StripeMRRBackfill::configuration, "2026-12-16", false);
    today.save(storage);
    auto fresh = make();
    publish({recurring("stripe:a", usd("1"))});
    EXPECT_EQ(fresh->historyNote(MoneyCardSeries::mrr), "MRR history builds from today.");
}

// With no business selected, every snapshot and ledger sale counts: the ledger's "eur" is
// upper-cased and joins GBP and USD. Selecting the business built from the legacy Stripe source
// keeps the "stripe" snapshot's USD 10 and the ledger sale's EUR, but drops stripe:other's GBP.
TEST_F(MoneyCardModelTest, CurrenciesAndScopeFollowTheSelectedBusiness) {
    auto model = make();
    ledger.sales = {LedgerSale{"s1", kNow - 3600, 5, "eur", std::nullopt, "stripe", 1, false, std::nullopt}};
    model->reloadLedger();
    publish({recurring("stripe", usd("10")), recurring("stripe:other", CurrencyAmounts{{"GBP", dec("3")}})});
    EXPECT_EQ(model->scopeName(), MoneyCardModel::allBusinesses);
    EXPECT_EQ(model->currencies(), (QStringList{"EUR", "GBP", "USD"}));
    EXPECT_TRUE(model->emptyStateLines().isEmpty());

    // Registering the source in the inventory comes before create, which is given it as the new
    // business's source.
    const BusinessSource owned = BusinessSource::stripe(QStringLiteral("legacy"));
    directory->refreshInventory({{owned, QStringLiteral("Shop")}}, false);
    const auto id = directory->create(QStringLiteral("Lemonade"), owned);
    ASSERT_TRUE(id) << directory->error().value_or(QString()).toStdString();
    ASSERT_TRUE(directory->select(*id));
    EXPECT_EQ(model->scopeName(), "Lemonade");
    EXPECT_EQ(model->current(MoneyCardSeries::mrr), usd("10"));
    EXPECT_EQ(model->currencies(), (QStringList{"EUR", "USD"}));
}

} // namespace
