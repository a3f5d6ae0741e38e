/*
 * Runs the RevenueCat history and MRR readers against a FakeHttpServer and checks both their
 * results and the exact requests they send. The fixture's history and mrr helpers build a reader
 * over RevenueHTTP::get, point it at the server and run the task to the end. failure turns a
 * RevenueHistoryError into its message, so cases compare user-facing sentences. serveRevenue
 * answers by start_date, which lets a test tell the today, week, month and all-time requests
 * apart. Tests cover query text, merging of repeated start days, argument checks made before any
 * request, and replies refused for currency, filters, permission, key or a value that does not
 * match the day.
 */
#include <gtest/gtest.h>

#include "base/DecodingError.h"
#include "revenue/RevenueCatRecurringRevenue.h"
#include "revenue/RevenueCatRevenueHistory.h"
#include "revenue/RevenueHistoryError.h"
#include "revenue/ReaderFixtures.h"
#include "support/TestSupport.h"

using namespace revenue_test;
using namespace reader_fixtures;
using testing_support::FakeHttpServer;
using testing_support::runTask;

namespace {

// Sent as the bearer token, as the first test checks.
const RevenueKey kKey(QStringLiteral("sk_rc_1"));
// Unsorted and with a duplicate. The filter that is sent holds each store once, in sorted order,
// as the decoded check in the first test shows.
const QStringList kStores = {QStringLiteral("play_store"), QStringLiteral("app_store"), QStringLiteral("app_store")};

// Expected percent-encoded filters in the history query; its decoded form is checked directly in
// the first test.
const QByteArray kHistoryFilter =
    "%5B%7B%22name%22%3A%22store%22%2C%22values%22%3A%5B%22app_store%22%2C%22play_store%22%5D%7D%2C%7B%22name%22%3A%"
    "22channel%22%2C%22values%22%3A%5B%22Subscriptions%22%2C%22One-Time%20Purchases%22%5D%7D%5D";
const QByteArray kSelectors = "%7B%22revenue_type%22%3A%22revenue%22%7D";

class RevenueCatReadersTest : public ::testing::Test {
protected:
    // The defaults make a valid request, so each test changes one argument to reach one refusal.
    RevenuePeriodTotals history(const RevenueWindow& window, const QString& currency = QStringLiteral("USD"),
                                const QString& project = QStringLiteral("proj_1"), const QStringList& stores = kStores) {
        return runTask(RevenueCatRevenueHistory(RevenueHTTP::get)
                           .load(kKey, server.url(QStringLiteral("/")), project, stores, window, currency));
    }
    CurrencyAmounts mrr(const RevenueWindow& window, const QString& currency = QStringLiteral("USD")) {
        return runTask(RevenueCatRecurringRevenue(RevenueHTTP::get)
                           .load(kKey, server.url(QStringLiteral("/")), QStringLiteral("proj_1"), kStores, window, currency));
    }
    // Gives "no failure" when read returns normally, so a missing refusal shows up as a mismatched
    // string. Errors of other types still propagate.
    template <typename Read> QString failure(Read read) {
        try {
            read();
        } catch (const RevenueHistoryError& e) {
            return e.errorDescription();
        }
        return QStringLiteral("no failure");
    }
    // Answers the revenue chart with one amount per start day.
    void serveRevenue(std::map<QString, const char*> byStart) {
        // An unknown start date gets a total of 0, so a wrong start shows up as a wrong amount
        // rather than a failed request.
        server.on("GET", QStringLiteral("/v2/projects/proj_1/charts/revenue"), [byStart](const FakeHttpServer::Request& r) {
            const auto it = byStart.find(r.query.queryItemValue(QStringLiteral("start_date")));
            return FakeHttpServer::Reply::json(200, revenueChart(it == byStart.end() ? "0" : it->second));
        });
    }
    FakeHttpServer server;
};

} // namespace

TEST_F(RevenueCatReadersTest, HistoryAsksOncePerDistinctStartWithTheExactQueryTexts) {
    // 2026-04-01 is a Wednesday. Today and month start on the same day, and the week starts on
    // Monday 2026-03-30, which makes three distinct starts rather than four.
    serveRevenue({{"2026-04-01", "12.345"}, {"2026-03-30", "20.10"}, {"1970-01-01", "1000.5"}});
    const auto totals = history(RevenueWindow(utc("2026-04-01T12:34:56")));
    EXPECT_EQ(show(totals.today), QStringLiteral("{USD 12.345}"));
    EXPECT_EQ(show(totals.week), QStringLiteral("{USD 20.1}"));
    // Month shares today's start, so it shows the same 12.345. Note that 20.10 shows as 20.1.
    EXPECT_EQ(show(totals.month), QStringLiteral("{USD 12.345}"));
    EXPECT_EQ(show(totals.allTime), QStringLiteral("{USD 1000.5}"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    const char* starts[] = {"2026-04-01", "2026-03-30", "1970-01-01"};
    // The requests come in the order today-and-month, week, all-time. Each ends on the refresh day
    // and lists its query items alphabetically.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(requests[i].target, "/v2/projects/proj_1/charts/revenue?aggregate=total&currency=USD&end_date=2026-04-01"
                                      "&filters=" + kHistoryFilter + "&realtime=true&resolution=0&selectors=" +
                                          kSelectors + "&start_date=" + starts[i]);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk_rc_1");
    EXPECT_EQ(requests[0].query.queryItemValue(QStringLiteral("filters"), QUrl::FullyDecoded),
              QStringLiteral(R"([{"name":"store","values":["app_store","play_store"]},{"name":"channel","values":["Subscriptions","One-Time Purchases"]}])"));

    // On Monday 2026-06-01 the three starts coincide: two requests.
    server.on("GET", QStringLiteral("/v2/projects/proj_1/charts/revenue"), FakeHttpServer::Reply::json(200, revenueChart("1")));
    history(RevenueWindow(utc("2026-06-01T08:00:00")));
    // Today, week and month all start on 2026-06-01, and all-time starts on 1970-01-01, so two
    // more requests bring the total to five.
    EXPECT_EQ(server.requests().size(), 5);
}

// These first refusals come from checking arguments: a lowercase currency, a project id containing
// a space, and a store outside the supported set. The empty request list confirms that none of
// them reached the server.
TEST_F(RevenueCatReadersTest, HistoryRefusesWhatItCannotVouchFor) {
    const RevenueWindow window(utc("2026-04-01T12:34:56"));
    EXPECT_EQ(failure([&] { history(window, QStringLiteral("usd")); }),
              QStringLiteral("Choose a supported RevenueCat reporting currency."));
    EXPECT_EQ(failure([&] { history(window, QStringLiteral("USD"), QStringLiteral("proj 1")); }),
              QStringLiteral("RevenueCat needs a valid project and explicit supported store filters."));
    EXPECT_EQ(failure([&] { history(window, QStringLiteral("USD"), QStringLiteral("proj_1"), {QStringLiteral("web")}); }),
              QStringLiteral("RevenueCat needs a valid project and explicit supported store filters."));
    EXPECT_TRUE(server.requests().isEmpty());

    // A reply in a currency other than the one asked for is refused rather than totaled.
    json wrongCurrency = revenueChart("5", "EUR");
    server.on("GET", QStringLiteral("/v2/projects/proj_1/charts/revenue"), FakeHttpServer::Reply::json(200, wrongCurrency));
    EXPECT_EQ(failure([&] { history(window); }), QStringLiteral("RevenueCat returned incomplete or unexpected revenue totals."));
    json filtered = revenueChart("5");
    filtered["unsupported_params"] = {{"filters", "store"}};
    server.on("GET", QStringLiteral("/v2/projects/proj_1/charts/revenue"), FakeHttpServer::Reply::json(200, filtered));
    EXPECT_EQ(failure([&] { history(window); }),
              QStringLiteral("RevenueCat could not apply the history filters. Totals were not updated."));
    // 403 and 401 get different sentences: missing chart permission versus a key that is not
    // accepted.
    server.on("GET", QStringLiteral("/v2/projects/proj_1/charts/revenue"), FakeHttpServer::Reply::json(403, {}));
    EXPECT_EQ(failure([&] { history(window); }),
              QStringLiteral("RevenueCat history needs Charts & metrics: Charts read permission on this key."));
    server.on("GET", QStringLiteral("/v2/projects/proj_1/charts/revenue"), FakeHttpServer::Reply::json(401, {}));
    EXPECT_EQ(failure([&] { history(window); }), QStringLiteral("The provider did not accept this connection's key."));
}

TEST_F(RevenueCatReadersTest, MRRIsTheOneValueOfTheRefreshDay) {
    const RevenueWindow window(utc("2026-03-05T17:20:00"));
    // The refresh day's midnight is the one cohort the reader accepts; the request uses that day
    // as both start and end.
    const auto cohort = secs("2026-03-05T00:00:00");
    server.on("GET", QStringLiteral("/v2/projects/proj_1/charts/mrr"), FakeHttpServer::Reply::json(200, mrrChart(cohort, "100.50")));
    EXPECT_EQ(show(mrr(window)), QStringLiteral("{USD 100.5}"));
    ASSERT_EQ(server.requests().size(), 1);
    // MRR filters by store only, without the channel filter that history sends.
    EXPECT_EQ(server.requests()[0].target,
              "/v2/projects/proj_1/charts/mrr?currency=USD&end_date=2026-03-05&filters="
              "%5B%7B%22name%22%3A%22store%22%2C%22values%22%3A%5B%22app_store%22%2C%22play_store%22%5D%7D%5D"
              "&realtime=true&resolution=0&selectors=" + kSelectors + "&start_date=2026-03-05");

    struct Case {
        const char* name;
        json reply;
        const char* sentence;
    } cases[] = {
        {"yesterday's value", mrrChart(cohort - 86400, "1"),
         "RevenueCat returned incomplete or unexpected current MRR. Recurring totals were not updated."},
        {"summary disagrees", [&] { json c = mrrChart(cohort, "100.50"); c["summary"]["average"]["MRR"] = 100.49; return c; }(),
         "RevenueCat returned incomplete or unexpected current MRR. Recurring totals were not updated."},
        {"negative value", mrrChart(cohort, "-1"),
         "RevenueCat returned incomplete or unexpected current MRR. Recurring totals were not updated."},
        {"no filter report", [&] { json c = mrrChart(cohort, "1"); c.erase("unsupported_params"); return c; }(),
         "RevenueCat omitted MRR filter validation."},
        {"filters not applied", [&] { json c = mrrChart(cohort, "1"); c["unsupported_params"] = {"filters"}; return c; }(),
         "RevenueCat could not apply the MRR filters. Recurring totals were not updated."},
    };
    // Taken together, the cases require the cohort to be the refresh day, the summary to equal the
    // value, the value to be non-negative, and the filter report to be present without naming
    // filters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", QStringLiteral("/v2/projects/proj_1/charts/mrr"), FakeHttpServer::Reply::json(200, c.reply));
        EXPECT_EQ(failure([&] { mrr(window); }), QString::fromUtf8(c.sentence));
    }
    server.on("GET", QStringLiteral("/v2/projects/proj_1/charts/mrr"), FakeHttpServer::Reply::json(200, mrrChart(cohort, "0")));
    // Zero is a valid MRR, unlike -1.
    EXPECT_EQ(show(mrr(window)), QStringLiteral("{USD 0}"));
    // The project and stores are the valid defaults here, so the unsupported ARS currency is what
    // causes the refusal.
    EXPECT_EQ(failure([&] { mrr(window, QStringLiteral("ARS")); }),
              QStringLiteral("RevenueCat MRR needs a supported project, currency and explicit store filters."));
}
