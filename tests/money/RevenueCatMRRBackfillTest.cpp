/*
 * Tests the RevenueCat past-MRR reader and MoneyBackfillPlan. load() checks the project, stores
 * and URL before sending anything, then makes one GET for the MRR chart over a window ending now.
 * parse() turns the chart into a day-to-Decimal map or fails with a sentence. A local
 * FakeHttpServer answers in place of the service and records each request.
 * MoneyBackfillPlan::pending walks connections in order and returns a job for each read that
 * MoneyHistory's rules find due, with a configuration built from the currency and the sorted,
 * deduplicated stores.
 */
#include <gtest/gtest.h>

#include "money/MoneyBackfillPlan.h"
#include "money/MoneyTestSupport.h"
#include "money/PastMRRFixtures.h"
#include "money/StripeMRRBackfill.h"
#include "revenue/RevenueHTTP.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

using namespace past_mrr_test;
using money_test::dec;
using testing_support::FakeHttpServer;
using testing_support::runTask;
using Job = MoneyBackfillPlan::Job;

namespace {

// Fixed now; the query test shows the window it gives, from 2026-06-16 to 2026-12-16.
const Instant kNow = Instant::fromUnix(double(at("2026-12-16T15:00:00Z")));

// One chart point: cohort is the day's Unix second, value is parsed as JSON from the text given,
// and parse skips points marked incomplete.
json value(const char* day, const char* amount, bool incomplete = false) {
    return {{"cohort", at(day)}, {"incomplete", incomplete}, {"measure", 0}, {"value", json::parse(amount)}};
}

// A well-formed USD daily chart with one MRR measure, the revenue selector and no unsupported
// params. extra replaces top-level members, so each failing case changes one thing.
json chart(json values, json extra = json::object()) {
    json c = {{"object", "chart_data"},
              {"yaxis_currency", "USD"},
              {"resolution", "day"},
              {"values", values},
              {"summary", {{"average", {{"MRR", 0}}}}},
              {"measures", json::array({{{"display_name", "MRR"}, {"unit", "$"}}})},
              {"user_selectors", {{"revenue_type", "revenue"}}},
              {"unsupported_params", json::object()}};
    for (auto& [k, v] : extra.items()) c[k] = v;
    return c;
}

// Runs a real load against the fake server with key sk_rc, currency USD and a window at kNow;
// serve() answers the MRR chart path for proj1.
class RevenueCatMRRBackfillTest : public ::testing::Test {
protected:
    QMap<QString, Decimal> load(const QString& project = QStringLiteral("proj1"),
                                const QStringList& stores = {QStringLiteral("app_store")}) {
        return runTask(RevenueCatMRRBackfill(RevenueHTTP::get)
                           .load(RevenueKey(QStringLiteral("sk_rc")), server.url("/"), project, stores,
                                 QStringLiteral("USD"), RevenueWindow(kNow)));
    }
    void serve(const FakeHttpServer::Reply& reply) { server.on("GET", "/v2/projects/proj1/charts/mrr", reply); }
    QString failing() {
        return failure([this] { load(); });
    }
    FakeHttpServer server;
};

// Projects with a slash, a space or a dot-dot path, an empty project, an empty store list, or a
// store outside the supported ones all fail with the same sentence. So does a plain-http remote
// URL. In every case no request reaches the server.
TEST_F(RevenueCatMRRBackfillTest, ProjectsAndStoresAreCheckedBeforeAnyRequest) {
    const QString unsupported = QStringLiteral("RevenueCat MRR needs a supported project and explicit store filters.");
    const QList<QPair<QString, QStringList>> cases = {
        {QStringLiteral("proj/1"), {QStringLiteral("app_store")}},
        {QStringLiteral("proj 1"), {QStringLiteral("app_store")}},
        {QStringLiteral("../x"), {QStringLiteral("app_store")}},
        {QString(), {QStringLiteral("app_store")}},
        {QStringLiteral("proj1"), {}},
        {QStringLiteral("proj1"), {QStringLiteral("app_store"), QStringLiteral("steam")}},
    };
    for (const auto& [project, stores] : cases) {
        SCOPED_TRACE(project.toStdString() + " " + stores.join(',').toStdString());
        EXPECT_EQ(failure([&] { load(project, stores); }), unsupported);
    }
    // A key goes only to https, or http on this computer.
    EXPECT_EQ(failure([] {
                  runTask(RevenueCatMRRBackfill(RevenueHTTP::get)
                              .load(RevenueKey(QStringLiteral("sk_rc")), QUrl(QStringLiteral("http://example.com/")),
                                    QStringLiteral("proj1"), {QStringLiteral("app_store")}, QStringLiteral("USD"),
                                    RevenueWindow(kNow)));
              }),
              unsupported);
    EXPECT_TRUE(server.requests().isEmpty());
}

// The project is percent-encoded in the path, query parameters stand in name order, stores are
// deduplicated and sorted inside the filters, and the key is sent as a bearer token.
TEST_F(RevenueCatMRRBackfillTest, TheQueryStandsInNameOrderWithTheStoresOnceAndSorted) {
    server.on("GET", QStringLiteral("/v2/projects/proj-\u00e9_1/charts/mrr"),
              FakeHttpServer::Reply::json(200, chart({value("2026-12-14T00:00:00Z", "12.5")})));
    const auto days = load(QStringLiteral("proj-\u00e9_1"),
                           {QStringLiteral("play_store"), QStringLiteral("app_store"), QStringLiteral("app_store")});
    EXPECT_EQ(days, (QMap<QString, Decimal>{{"2026-12-14", dec("12.5")}}));
    ASSERT_EQ(server.requests().size(), 1);
    const auto& request = server.requests().first();
    EXPECT_EQ(request.target,
              "/v2/projects/proj-%C3%A9_1/charts/mrr?currency=USD&end_date=2026-12-16"
              "&filters=%5B%7B%22name%22%3A%22store%22%2C%22values%22%3A%5B%22app_store%22%2C%22play_store%22%5D%7D%5D"
              "&realtime=true&resolution=0&selectors=%7B%22revenue_type%22%3A%22revenue%22%7D&start_date=2026-06-16");
    EXPECT_EQ(request.header("authorization"), "Bearer sk_rc");
}

// 403 and 401 get distinct sentences: one names the chart read permission, the other the rejected
// key.
TEST_F(RevenueCatMRRBackfillTest, RefusalsKeepTheirOwnSentences) {
    serve(FakeHttpServer::Reply::json(403, {{"message", "no"}}));
    EXPECT_EQ(failing(), "RevenueCat MRR needs Charts & metrics: Charts read permission on this key.");
    serve(FakeHttpServer::Reply::json(401, {{"message", "no"}}));
    EXPECT_EQ(failing(), "The provider did not accept this connection's key.");
}

// parse() fails the whole reply on any bad part. Unreadable covers bad JSON and missing values.
// Unexpected covers another currency, an extra measure and a negative value. Filters reported as
// unsupported, and two complete points on one UTC day, each have their own sentence. A negative
// cohort fails even on an incomplete point, so cohorts are checked before incompleteness.
TEST_F(RevenueCatMRRBackfillTest, RepliesMapCompleteDaysOrFailWhole) {
    const QString unreadable = QStringLiteral("RevenueCat returned an unreadable MRR chart. Past MRR was not saved.");
    const QString unexpected = QStringLiteral("RevenueCat returned an unexpected MRR chart. Past MRR was not saved.");
    json secondMeasure = chart(json::array());
    secondMeasure["measures"].push_back({{"display_name", "Other"}, {"unit", "$"}});
    json negativeIncomplete = value("2026-12-14T00:00:00Z", "1", true);
    // A negative cohort on a point that would otherwise be skipped as incomplete.
    negativeIncomplete["cohort"] = -1;
    struct Case {
        const char* what;
        QByteArray body;
        QString sentence;
    };
    const QList<Case> cases = {
        {"not JSON", "{", unreadable},
        {"values missing", QByteArray::fromStdString(chart(json::array(), {{"values", nullptr}}).dump()), unreadable},
        {"another currency", QByteArray::fromStdString(chart(json::array(), {{"yaxis_currency", "EUR"}}).dump()), unexpected},
        {"a second measure", QByteArray::fromStdString(secondMeasure.dump()), unexpected},
        {"a value below zero", QByteArray::fromStdString(chart({value("2026-12-14T00:00:00Z", "-1")}).dump()),
         unexpected},
        {"filters not applied", QByteArray::fromStdString(chart(json::array(), {{"unsupported_params", {"filters"}}}).dump()),
         QStringLiteral("RevenueCat could not apply the MRR filters. Recurring totals were not updated.")},
        {"two values on one day",
         QByteArray::fromStdString(chart({value("2026-12-14T00:00:00Z", "1"), value("2026-12-14T18:00:00Z", "2")}).dump()),
         QStringLiteral("RevenueCat repeated a day in its MRR chart. Past MRR was not saved.")},
        {"a negative cohort, even incomplete", QByteArray::fromStdString(chart({negativeIncomplete}).dump()),
         QStringLiteral("RevenueCat returned an invalid MRR day. Past MRR was not saved.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure([&] { RevenueCatMRRBackfill::parse(c.body, QStringLiteral("USD")); }), c.sentence);
    }

    // An incomplete value is skipped and never counts as a repeat; no values is no days.
    const json mixed = chart({value("2026-12-13T00:00:00Z", "10.10"), value("2026-12-14T00:00:00Z", "11"),
                              value("2026-12-14T06:00:00Z", "3", true)});
    // The incomplete 3 on the 14th neither replaces 11 nor counts as a repeat of that day.
    EXPECT_EQ(RevenueCatMRRBackfill::parse(QByteArray::fromStdString(mixed.dump()), QStringLiteral("USD")),
              (QMap<QString, Decimal>{{"2026-12-13", dec("10.10")}, {"2026-12-14", dec("11")}}));
    EXPECT_TRUE(RevenueCatMRRBackfill::parse(QByteArray::fromStdString(chart(json::array()).dump()), QStringLiteral("USD")).isEmpty());
}

// A Stripe connection whose id is the only part that varies.
RevenueConnection stripe(const char* id) {
    return {QString::fromLatin1(id), QStringLiteral("Shop"), QStringLiteral("acct"),
            RevenueConnection::Stripe{RevenueKey(QStringLiteral("rk_live_x")), QUrl(QStringLiteral("https://s/"))}};
}
// A RevenueCat connection for proj1 with play_store and app_store. When recurringStores is given,
// it replaces those stores in the configuration, as the plan tests show.
RevenueConnection revenueCat(const QString& currency = QStringLiteral("USD"),
                             std::optional<QStringList> recurringStores = std::nullopt) {
    return {QStringLiteral("revenuecat"),
            QStringLiteral("App"),
            QStringLiteral("proj1"),
            RevenueConnection::RevenueCat{RevenueKey(QStringLiteral("sk")), QUrl(QStringLiteral("https://r/")),
                                          QStringLiteral("proj1"), {QStringLiteral("play_store"), QStringLiteral("app_store")}},
            currency,
            std::move(recurringStores)};
}

// Unsupported and excluded connections get no job, and due ones keep input order. The RevenueCat
// job's history key is revenuecat|proj1 and its configuration is the currency followed by the
// sorted stores. The Stripe job uses its id as the key and the fixed invoice configuration.
TEST(MoneyBackfillPlanTest, PlansDueReadsInConnectionOrder) {
    const QList<RevenueConnection> connections = {
        revenueCat(),
        {QStringLiteral("paddle"), QStringLiteral("Paddle"), QString(), RevenueConnection::Unsupported{QStringLiteral("no")}},
        stripe("stripe:a"),
        {QStringLiteral("stripe:t"), QStringLiteral("Test"), QString(), RevenueConnection::Excluded{QStringLiteral("test")}},
    };
    const QList<Job> jobs = MoneyBackfillPlan::pending(connections, MoneyHistory(), kNow);
    EXPECT_EQ(jobs, (QList<Job>{{"revenuecat", "revenuecat|proj1", "USD,app_store,play_store", Job::Reader::revenueCat},
                                {"stripe:a", "stripe:a", "stripe-invoices,1", Job::Reader::stripe}}));
}

// A backfill stored under the same configuration stops planning. A new currency or new stores
// change the configuration, so the read is planned again without waiting a day.
TEST(MoneyBackfillPlanTest, AStoredReadIsNotRepeatedUntilItsConfigurationChanges) {
    MoneyHistory history;
    history.backfill("revenuecat|proj1", MoneyHistory::Kind::mrr, {}, "USD,app_store,play_store", std::nullopt, true);
    EXPECT_TRUE(MoneyBackfillPlan::pending({revenueCat()}, history, kNow).isEmpty());

    // Another currency, or the recurring stores (repeats counted once), plan it again at once.
    EXPECT_EQ(MoneyBackfillPlan::pending({revenueCat(QStringLiteral("EUR"))}, history, kNow).value(0).configuration,
              "EUR,app_store,play_store");
    const QStringList stores = {QStringLiteral("roku"), QStringLiteral("amazon"), QStringLiteral("roku")};
    EXPECT_EQ(MoneyBackfillPlan::pending({revenueCat(QStringLiteral("USD"), stores)}, history, kNow).value(0).configuration,
              "USD,amazon,roku");
}

// A failed attempt under Stripe's configuration holds the read back for 86400 seconds: at 86399
// nothing is planned, and at 86400 one job is.
TEST(MoneyBackfillPlanTest, AFailedReadIsTriedAgainAfterADay) {
    MoneyHistory history;
    history.recordBackfillAttempt("stripe:a", StripeMRRBackfill::configuration, kNow, QStringLiteral("failed"));
    EXPECT_TRUE(MoneyBackfillPlan::pending({stripe("stripe:a")}, history, kNow + 86399).isEmpty());
    EXPECT_EQ(MoneyBackfillPlan::pending({stripe("stripe:a")}, history, kNow + 86400).size(), 1);
    EXPECT_EQ(MoneyBackfillPlan::pending({stripe("stripe:a")}, history, kNow - 1).size(), 1)
        << "an attempt dated after now holds nothing back";
}

} // namespace
