/*
 * Drives StripeMRRBackfill against a fake HTTP server that serves Stripe-shaped invoice pages, and
 * checks the per-day, per-currency MRR it rebuilds over a six-month window ending at kNow. Each
 * test registers replies on the server, calls load() through runTask, then inspects the Result. In
 * that Result, days maps a day key to CurrencyAmounts, requests counts the HTTP calls made, and
 * from is set only when the read was cut short. The tests cover rates, day boundaries, request
 * shape, pagination guards, refetched lines, input checks and the exact error sentences.
 */
#include <gtest/gtest.h>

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

namespace {

// The window ends on 2026-12-16 (UTC) and begins on 2026-06-16.
const Instant kNow = Instant::fromUnix(double(at("2026-12-16T15:00:00Z")));
// Before the window's first day, as kFarAhead is after its last, so a line running from one to the
// other covers every day of the window.
const std::int64_t kLongAgo = at("2026-01-01T00:00:00Z");
const std::int64_t kFarAhead = at("2027-06-01T00:00:00Z");

class StripeMRRBackfillTest : public ::testing::Test {
protected:
    // Each call builds a fresh StripeMRRBackfill and waits on its task, passing the fake server's
    // root as the Stripe base address; the default key is the form that
    // KeysAndAddressesAreRefusedBeforeAnyRequest shows is accepted.
    StripeMRRBackfill::Result load(const char* key = "rk_live_abc") {
        return runTask(StripeMRRBackfill(RevenueHTTP::get).load(RevenueKey(QString::fromLatin1(key)), server.url("/"),
                                                                RevenueWindow(kNow)));
    }
    // One page holding one invoice with these lines.
    void serve(json lines) {
        // Fixture amounts are minor units, so a USD line of 2000 is 20.00 a period; the invoice is
        // created at kLongAgo, which lies inside the created range the loader asks for.
        server.on("GET", "/v1/invoices", FakeHttpServer::Reply::json(200, page({invoice("in_1", kLongAgo, lines)})));
    }
    // Returns the message of the error that load() raises, as caught by the failure helper.
    QString failing() {
        return failure([this] { load(); });
    }
    FakeHttpServer server;
};

// Each case's line spans the whole window, so a day mid-window shows the rate alone: 3000 every 3
// months is 10 a month, 12000 a year is 120 / 12 = 10, 1200 a week is 12 * 52 / 12 = 52, and 100 a
// day is the exact Decimal quotient 365 / 12.
TEST_F(StripeMRRBackfillTest, IntervalsBecomeMonthlyRates) {
    struct Case {
        const char* interval;
        std::int64_t count;
        std::int64_t amount;
        Decimal monthly;
    };
    const QList<Case> cases = {
        {"month", 1, 2000, dec("20")},
        {"month", 3, 3000, dec("10")},
        {"year", 1, 12000, dec("10")},
        {"week", 1, 1200, dec("52")},
        {"day", 1, 100, Decimal(365) / Decimal(12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        serve({line("il_1", c.amount, kLongAgo, kFarAhead, c.interval, c.count)});
        const auto result = load();
        EXPECT_EQ(result.days.value("2026-09-01"), (CurrencyAmounts{{"USD", c.monthly}}));
        // One page whose invoice carries its lines complete needs one request, and a read that
        // reached the end leaves from unset.
        EXPECT_EQ(result.requests, 1);
        EXPECT_EQ(result.from, std::nullopt);
    }
}

TEST_F(StripeMRRBackfillTest, ADayCountsALineWhoseEndOfDayLiesInItsPeriod) {
    // 00:00 of August 1 to 00:00 of September 1: July 31 ends at the start (out),
    // August 31 ends at the end (in).
    serve({line("il_1", 2000, at("2026-08-01T00:00:00Z"), at("2026-09-01T00:00:00Z"))});
    const auto days = load().days;
    EXPECT_EQ(days.value("2026-07-31"), money_test::usd("0"));
    EXPECT_EQ(days.value("2026-08-01"), money_test::usd("20"));
    EXPECT_EQ(days.value("2026-08-31"), money_test::usd("20"));
    EXPECT_EQ(days.value("2026-09-01"), money_test::usd("0"));
    // Days are keyed from the window's first day, even where no line applies, and stop before the
    // as-of day.
    EXPECT_EQ(days.firstKey(), "2026-06-16");
    EXPECT_FALSE(days.contains("2026-12-16")) << "the as-of day is never complete";
    EXPECT_EQ(days.lastKey(), "2026-12-15");
}

TEST_F(StripeMRRBackfillTest, LinesOfOneRateAddUpWhereTheirPeriodsOverlap) {
    serve({line("il_1", 2000, at("2026-08-01T00:00:00Z"), at("2026-09-01T00:00:00Z")),
           line("il_2", 2000, at("2026-08-15T00:00:00Z"), at("2026-10-01T00:00:00Z")),
           line("il_3", 1200, at("2026-08-15T00:00:00Z"), at("2027-08-15T00:00:00Z"), "year")});
    const auto days = load().days;
    EXPECT_EQ(days.value("2026-08-10"), money_test::usd("20"));
    // Worked: where both monthly lines and the yearly one overlap, 20 + 20 + 1200 / 12 / 100 = 41;
    // after the first line ends, 20 + 1 = 21; after the second ends, the yearly 1 alone; before
    // any line starts, 0.
    EXPECT_EQ(days.value("2026-08-20"), money_test::usd("41"));
    EXPECT_EQ(days.value("2026-09-10"), money_test::usd("21"));
    EXPECT_EQ(days.value("2026-10-02"), money_test::usd("1"));
    EXPECT_EQ(days.value("2026-07-02"), money_test::usd("0"));
}

// il_jpy's rate comes from amount_excluding_tax less the sum of discount_amounts, not from amount,
// and JPY has no minor unit: 1000 - 200 - 100 = 700 yen. A proration line is valued at its price's
// full rate times quantity rather than its prorated amount, and keeps the credit's negative sign.
TEST_F(StripeMRRBackfillTest, NetAmountLessDiscountsAndAProrationCreditAtTheFullRate) {
    serve({
        line("il_jpy", 1200, kLongAgo, kFarAhead, "month", 1,
             {{"currency", "jpy"},
              {"amount_excluding_tax", 1000},
              {"discount_amounts", json::array({{{"amount", 200}}, {{"amount", 100}}})}}),
        // Two units of a 20.00 monthly price, credited for time not used: -40.00.
        line("il_credit", -500, kLongAgo, kFarAhead, "month", 1,
             {{"proration", true}, {"quantity", 2}, {"price", line("x", 2000, 0, 1)["price"]}}),
        // A proration whose price has no unit amount is left out.
        line("il_unpriced", -300, kLongAgo, kFarAhead, "month", 1,
             {{"proration", true},
              {"price", {{"recurring", {{"interval", "month"}, {"interval_count", 1}, {"usage_type", "licensed"}}}}}}),
    });
    EXPECT_EQ(load().days.value("2026-09-01"),
              (CurrencyAmounts{{"JPY", dec("700")}, {"USD", dec("-40")}}));
}

// Lines with a metered price, with type invoiceitem, or with no price add nothing; only il_ok's
// 500 remains, 5.00 a month.
TEST_F(StripeMRRBackfillTest, MeteredInvoiceItemAndUnpricedLinesAreSkipped) {
    json metered = line("il_m", 999, kLongAgo, kFarAhead);
    metered["price"]["recurring"]["usage_type"] = "metered";
    json unpriced = line("il_p", 999, kLongAgo, kFarAhead);
    unpriced.erase("price");
    serve({metered, line("il_i", 999, kLongAgo, kFarAhead, "month", 1, {{"type", "invoiceitem"}}), unpriced,
           line("il_ok", 500, kLongAgo, kFarAhead)});
    EXPECT_EQ(load().days.value("2026-09-01"), money_test::usd("5"));

    // Only skipped lines: no currencies, no days, the request still counted.
    serve({metered});
    const auto result = load();
    EXPECT_TRUE(result.days.isEmpty());
    EXPECT_EQ(result.requests, 1);
}

// Invoices that are not paid, or not tied to a subscription, add nothing, yet each is still
// checked for livemode and for a created time after the as-of instant, and either failure ends the
// whole read.
TEST_F(StripeMRRBackfillTest, OpenInvoicesAreLeftOutButStillChecked) {
    const json lines = {line("il_1", 500, kLongAgo, kFarAhead)};
    server.on("GET", "/v1/invoices",
              FakeHttpServer::Reply::json(200, page({invoice("in_1", kLongAgo, lines, false, {{"status", "open"}}),
                                                     invoice("in_2", kLongAgo, lines, false, {{"subscription", nullptr}})})));
    EXPECT_TRUE(load().days.isEmpty());
    server.on("GET", "/v1/invoices",
              FakeHttpServer::Reply::json(
                  200, page({invoice("in_1", kLongAgo, lines, false, {{"status", "open"}, {"livemode", false}})})));
    EXPECT_EQ(failing(), "Stripe past MRR: The live invoice list included test data.");
    server.on("GET", "/v1/invoices",
              FakeHttpServer::Reply::json(200, page({invoice("in_1", at("2026-12-17T00:00:00Z"), lines)})));
    EXPECT_EQ(failing(), "Stripe past MRR: Invalid invoice date.");
}

// A first page with has_more set makes the loader ask again with starting_after set to the last
// invoice id it received; the two pages' rates add, 5 + 7 = 12.
TEST_F(StripeMRRBackfillTest, PagesAskInOrderAndFollowTheCursor) {
    server.on("GET", "/v1/invoices",
              QList{FakeHttpServer::Reply::json(200, page({invoice("in_1", kLongAgo, {line("il_1", 500, kLongAgo, kFarAhead)})}, true)),
                    FakeHttpServer::Reply::json(200, page({invoice("in_2", kLongAgo, {line("il_2", 700, kLongAgo, kFarAhead)})}))});
    const auto result = load();
    EXPECT_EQ(result.days.value("2026-09-01"), money_test::usd("12"));
    EXPECT_EQ(result.requests, 2);
    const auto requests = server.requestsTo("/v1/invoices");
    ASSERT_EQ(requests.size(), 2);
    // 00:00 UTC of June 16, less 366 days, to the as-of second.
    const QString bounds = QStringLiteral("created%5Bgte%5D=%1&created%5Blte%5D=%2")
                               .arg(at("2026-06-16T00:00:00Z") - 366 * 86400)
                               .arg(at("2026-12-16T15:00:00Z"));
    // Every invoice request asks for up to 100 paid invoices within the range; %5B and %5D are the
    // URL-encoded brackets of created[gte] and created[lte].
    EXPECT_EQ(requests[0].target, "/v1/invoices?limit=100&status=paid&" + bounds.toLatin1());
    EXPECT_EQ(requests[1].target, "/v1/invoices?limit=100&status=paid&" + bounds.toLatin1() + "&starting_after=in_1");
    // The key is sent as a bearer token, alongside a fixed Stripe-Version header.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer rk_live_abc");
    EXPECT_EQ(requests[0].header("stripe-version"), "2024-06-20");
}

// Two guards stop endless paging: a page whose invoice ids were already seen, and a page with
// has_more set but no item to continue after. The same two guards apply to the line pages read for
// one invoice.
TEST_F(StripeMRRBackfillTest, RepeatedOrStuckPagesAndLinesFail) {
    const json one = invoice("in_1", kLongAgo, {line("il_1", 500, kLongAgo, kFarAhead)});
    server.on("GET", "/v1/invoices", QList{FakeHttpServer::Reply::json(200, page({one}, true)),
                                           FakeHttpServer::Reply::json(200, page({one}))});
    EXPECT_EQ(failing(), "Stripe past MRR: Repeated invoice page. Refresh again.");

    server.on("GET", "/v1/invoices", FakeHttpServer::Reply::json(200, page(json::array(), true)));
    EXPECT_EQ(failing(), "Stripe past MRR: Invoice pagination did not advance.");

    // Lines read page by page: a line repeated across them.
    server.on("GET", "/v1/invoices",
              FakeHttpServer::Reply::json(200, page({invoice("in_9", kLongAgo, {line("il_1", 500, kLongAgo, kFarAhead)}, true)})));
    // The trailing true on invoice() marks its embedded lines as having more, so the loader reads
    // this invoice's own lines endpoint, where both pages repeat il_1.
    server.on("GET", "/v1/invoices/in_9/lines",
              QList{FakeHttpServer::Reply::json(200, page({line("il_1", 500, kLongAgo, kFarAhead)}, true)),
                    FakeHttpServer::Reply::json(200, page({line("il_1", 500, kLongAgo, kFarAhead)}))});
    EXPECT_EQ(failing(), "Stripe past MRR: Repeated invoice line page.");

    server.on("GET", "/v1/invoices/in_9/lines", FakeHttpServer::Reply::json(200, page(json::array(), true)));
    EXPECT_EQ(failing(), "Stripe past MRR: Line pagination did not advance.");
}

// When an invoice's embedded lines are incomplete, the loader drops them and reads the lines
// endpoint from its first page, so the embedded il_1 counts once: 5 + 3 = 8, over three requests
// (one invoice page and two line pages).
TEST_F(StripeMRRBackfillTest, IncompleteEmbeddedLinesAreReadAgainFromTheFirstPage) {
    server.on("GET", "/v1/invoices",
              FakeHttpServer::Reply::json(200, page({invoice("in_9", kLongAgo, {line("il_1", 500, kLongAgo, kFarAhead)}, true)})));
    server.on("GET", "/v1/invoices/in_9/lines",
              QList{FakeHttpServer::Reply::json(200, page({line("il_1", 500, kLongAgo, kFarAhead)}, true)),
                    FakeHttpServer::Reply::json(200, page({line("il_2", 300, kLongAgo, kFarAhead)}))});
    const auto result = load();
    EXPECT_EQ(result.days.value("2026-09-01"), money_test::usd("8"));
    EXPECT_EQ(result.requests, 3);
    const auto lineRequests = server.requestsTo("/v1/invoices/in_9/lines");
    ASSERT_EQ(lineRequests.size(), 2);
    // The second line page continues after the last line id of the first.
    EXPECT_EQ(lineRequests.at(1).target, "/v1/invoices/in_9/lines?limit=100&starting_after=il_1");
}

// An id with a slash, the wrong prefix or a query character is refused as incomplete data before
// any lines URL is built from it.
TEST_F(StripeMRRBackfillTest, OnlyAnInvoiceIdOfStripesFormGoesIntoThePath) {
    for (const char* id : {"in_a/../../v1/charges", "ch_123", "in_1?x=1"}) {
        SCOPED_TRACE(id);
        server.on("GET", "/v1/invoices",
                  FakeHttpServer::Reply::json(200, page({invoice(id, kLongAgo, {line("il_1", 500, kLongAgo, kFarAhead)}, true)})));
        EXPECT_EQ(failing(), "Stripe past MRR: Incomplete invoice data. Past MRR was not saved.");
    }
    // server.requests() gathers every request of the three loop passes, which is one invoice page
    // each.
    EXPECT_EQ(server.requests().size(), 3) << "no line request was made";
}

// After maxPages invoice pages the loader stops even though has_more is still set, sets from to
// the first day it can vouch for, and drops the days before it.
TEST_F(StripeMRRBackfillTest, ThirtyPagesCutTheReadShort) {
    // Every page one invoice, always more to come; the last read is the oldest.
    int served = 0;
    server.on("GET", "/v1/invoices", [&](const FakeHttpServer::Request&) {
        ++served;
        const std::string id = "in_" + std::to_string(served);
        const std::int64_t created = at("2026-08-01T00:00:00Z") - served * 86400;
        return FakeHttpServer::Reply::json(
            200, page({invoice(id.c_str(), created, {line("il_1", 3000, created, created + 30 * 86400)})}, true));
    });
    const auto result = load();
    EXPECT_EQ(result.requests, StripeMRRBackfill::maxPages);
    // Earliest invoice July 2, longest period 30 days, one day more: August 2.
    EXPECT_EQ(result.from, "2026-08-02");
    EXPECT_EQ(result.days.firstKey(), "2026-08-02");
    EXPECT_FALSE(result.days.contains("2026-08-01"));

    // Nothing complete: `from` is the as-of day and there are no days.
    served = 0;
    // Every invoice here is created on the as-of day, so the start it works out lands past the
    // as-of day and comes back as the as-of day itself; because that day is never complete, no day
    // is left.
    server.on("GET", "/v1/invoices", [&](const FakeHttpServer::Request&) {
        ++served;
        const std::string id = "in_" + std::to_string(served);
        const std::int64_t created = at("2026-12-16T00:00:00Z");
        return FakeHttpServer::Reply::json(
            200, page({invoice(id.c_str(), created, {line("il_1", 3000, created - 86400, created + 86400)})}, true));
    });
    const auto none = load();
    EXPECT_EQ(none.from, "2026-12-16");
    EXPECT_TRUE(none.days.isEmpty());
}

// Only the rk_live_ key form passes. Test, secret and publishable keys and an empty key all get
// one sentence, and an http base address is refused as well, all before the fake server sees a
// single request.
TEST_F(StripeMRRBackfillTest, KeysAndAddressesAreRefusedBeforeAnyRequest) {
    serve({line("il_1", 500, kLongAgo, kFarAhead)});
    for (const char* key : {"rk_test_abc", "sk_live_abc", "sk_test_abc", "pk_live_abc", ""}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(failure([&] { load(key); }), "Test-mode Stripe is excluded from recurring revenue.");
    }
    const QString refused = failure([] {
        runTask(StripeMRRBackfill(RevenueHTTP::get)
                    .load(RevenueKey(QStringLiteral("rk_live_abc")), QUrl(QStringLiteral("http://example.com/")),
                          RevenueWindow(kNow)));
    });
    EXPECT_EQ(refused, "Stripe past MRR: The Stripe address must use https. Past MRR was not read.");
    EXPECT_TRUE(server.requests().isEmpty());
}

// HTTP refusals map to fixed sentences: 403 asks for Invoices Read, 401 gives a provider-wide key
// sentence without the Stripe prefix, and a 200 body holding only data counts as incomplete.
TEST_F(StripeMRRBackfillTest, RefusalsAndBadLinesGiveTheirSentences) {
    server.on("GET", "/v1/invoices", FakeHttpServer::Reply::json(403, {{"error", {{"message", "no"}}}}));
    EXPECT_EQ(failing(), "Stripe past MRR: This key needs Invoices Read permission for past MRR.");
    server.on("GET", "/v1/invoices", FakeHttpServer::Reply::json(401, {{"error", {{"message", "no"}}}}));
    EXPECT_EQ(failing(), "The provider did not accept this connection's key.");
    server.on("GET", "/v1/invoices", FakeHttpServer::Reply::json(200, {{"data", json::array()}}));
    EXPECT_EQ(failing(), "Stripe past MRR: Incomplete invoice data. Past MRR was not saved.");

    struct Case {
        json line;
        const char* sentence;
    };
    // A proration priced through unit_amount_decimal must give that field in plain decimal form;
    // the exponent form 1e3 is rejected.
    json decimal = line("il_d", -100, kLongAgo, kFarAhead, "month", 1, {{"proration", true}});
    decimal["price"]["unit_amount_decimal"] = "1e3";
    // A line whose end comes before its start, or whose interval count is zero, is invalid; an
    // unknown interval and a two-letter currency each raise their own sentence.
    const QList<Case> cases = {
        {line("il_1", 500, kFarAhead, kLongAgo), "Stripe past MRR: Invalid invoice line."},
        {line("il_1", 500, kLongAgo, kFarAhead, "month", 0), "Stripe past MRR: Invalid invoice line."},
        {line("il_1", 500, kLongAgo, kFarAhead, "fortnight"), "Stripe past MRR: Unknown billing interval."},
        {line("il_1", 500, kLongAgo, kFarAhead, "month", 1, {{"currency", "us"}}),
         "The provider returned an invalid currency."},
        {decimal, "Stripe past MRR: Invalid decimal price."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.dump());
        serve({c.line});
        EXPECT_EQ(failing(), c.sentence);
    }
}

} // namespace
