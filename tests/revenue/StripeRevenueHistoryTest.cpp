/*
 * Tests importing a Stripe account's revenue history. Charges are read page by page from
 * /v1/charges with refunds expanded, and /v1/refunds is asked only for a charge that does not
 * embed its refunds. From these come per-currency totals for today, the week, the month and all
 * time, daily series in UTC and in the user's zone, and sales by local day in minor units. Each
 * read runs against a fake HTTP server at a fixed as-of instant. A read returns everything or
 * fails with one RevenueHistoryError sentence, while a reply of the wrong shape throws
 * DecodingError.
 */
#include <limits>

#include <gtest/gtest.h>

#include "base/DecodingError.h"
#include "base/JsonText.h"
#include "revenue/RevenueHistoryError.h"
#include "revenue/StripeRevenueHistory.h"
#include "revenue/ReaderFixtures.h"
#include "support/TestSupport.h"

using namespace revenue_test;
using namespace reader_fixtures;
using testing_support::FakeHttpServer;
using testing_support::runTask;

namespace {

// A live restricted key, which the header test expects back as the bearer token.
const RevenueKey kKey(QStringLiteral("rk_live_history"));
// Wednesday 2026-04-01 12:34:56 UTC.
const RevenueWindow kWindow(utc("2026-04-01T12:34:56.789"));
// A fixed offset five hours behind UTC, with no daylight saving, so each instant's local day is
// plain to work out.
const QTimeZone kMinusFive(-5 * 3600);

// "day: {USD 1, ...}" per day.
QStringList days(const DailySeries& series) {
    QStringList out;
    for (auto it = series.cbegin(); it != series.cend(); ++it) out << it.key() + QStringLiteral(": ") + show(it.value());
    return out;
}

// "USD 2026-03-31 5000" per currency and day (minor units).
QStringList salesDays(const RevenueSalesHistory& sales) {
    QStringList out;
    // Walks currencies in key order and, within each, the days in stored order, turning each
    // Julian day into its day key.
    for (auto it = sales.days.cbegin(); it != sales.days.cend(); ++it)
        for (const RevenueSalesHistory::Day& day : *it)
            out << it.key() + u' ' + RevenueSalesHistory::dayKey(day.julianDay) + u' ' +
                       QString::number(day.minorUnits);
    return out;
}

class StripeRevenueHistoryTest : public ::testing::Test {
protected:
    // The zone passed in moves only localDaily and the sales days; the first test shows that
    // totals and the UTC series stay the same.
    StripeRevenueHistory::Import read(const QTimeZone& zone = QTimeZone::utc(), RevenueKey key = kKey) {
        return runTask(StripeRevenueHistory(RevenueHTTP::get).importHistory(key, server.url(QStringLiteral("/")), kWindow, zone));
    }
    // The sentence the read fails with, or "no failure".
    QString failure(const QTimeZone& zone = QTimeZone::utc(), RevenueKey key = kKey) {
        try {
            read(zone, key);
        } catch (const RevenueHistoryError& e) {
            return e.errorDescription();
        }
        return QStringLiteral("no failure");
    }
    void serveCharges(QList<json> pages) { servePages(server, QStringLiteral("/v1/charges"), std::move(pages)); }

    // Two pages: a refunded charge, a test charge, a charge near midnight in
    // EUR; then charges at the edges of the series and one whose refund
    // list must be paged.
    void serveAccount() {
        // Page one: ch_1 is 50.00 with a complete embedded refund of 20.00 on 1 April, ch_test is
        // test mode and must not count, and ch_3 is 10.00 EUR at 02:30 UTC. Page two ends the
        // list. ch_4 and ch_5 fall before the UTC series starts. ch_6 reports 200 refunded but
        // embeds no refunds, so its 2.00 refund on 20 March has to come from /v1/refunds.
        serveCharges({page(json::array({charge("ch_1", "2026-03-31T10:00:00", 5000, "usd",
                                               page(json::array({refund("re_1", "2026-04-01T09:00:00", 2000)}), false),
                                               2000),
                                        [] {
                                            json c = charge("ch_test", "2026-03-31T11:00:00", 999999);
                                            c["livemode"] = false;
                                            return c;
                                        }(),
                                        charge("ch_3", "2026-04-01T02:30:00", 1000, "eur")}),
                             true),
                        page(json::array({charge("ch_4", "2025-09-30T10:00:00", 700),
                                          charge("ch_5", "2025-09-28T23:59:00", 300),
                                          charge("ch_6", "2026-03-15T10:00:00", 900, "usd", json(), 200)}),
                             false)});
        servePages(server, QStringLiteral("/v1/refunds"),
                   {page(json::array({refund("re_6", "2026-03-20T10:00:00", 200)}), false)});
    }

    FakeHttpServer server;
};

} // namespace

TEST_F(StripeRevenueHistoryTest, TotalsAndDaySeriesInUTCAndInTheUsersCalendar) {
    serveAccount();
    const auto utcRead = read();
    // Today and the month hold ch_3 and ch_1's refund, both dated 1 April. The week also takes in
    // ch_1's 50.00 of 31 March, so its USD is 50 − 20 = 30.
    EXPECT_EQ(show(utcRead.totals.today), QStringLiteral("{EUR 10, USD -20}"));
    EXPECT_EQ(show(utcRead.totals.week), QStringLiteral("{EUR 10, USD 30}"));
    EXPECT_EQ(show(utcRead.totals.month), QStringLiteral("{EUR 10, USD -20}"));
    // All time in USD is 50 − 20 + 7 + 3 + 9 − 2 = 47; the test-mode charge adds nothing.
    EXPECT_EQ(show(utcRead.totals.allTime), QStringLiteral("{EUR 10, USD 47}"));
    // The UTC series starts six months before the day: 2025-10-01.
    EXPECT_EQ(days(utcRead.daily), (QStringList{"2026-03-15: {USD 9}", "2026-03-20: {USD -2}", "2026-03-31: {USD 50}",
                                                "2026-04-01: {EUR 10, USD -20}"}));
    // The local series reaches two days further back.
    EXPECT_EQ(days(utcRead.localDaily), (QStringList{"2025-09-30: {USD 7}", "2026-03-15: {USD 9}", "2026-03-20: {USD -2}",
                                                     "2026-03-31: {USD 50}", "2026-04-01: {EUR 10, USD -20}"}));

    // Five hours behind UTC the EUR charge of 02:30 UTC falls on the 31st.
    const auto local = read(kMinusFive);
    // Totals and the UTC series do not depend on the zone that was passed.
    EXPECT_EQ(local.totals, utcRead.totals);
    EXPECT_EQ(local.daily, utcRead.daily);
    EXPECT_EQ(days(local.localDaily), (QStringList{"2025-09-30: {USD 7}", "2026-03-15: {USD 9}", "2026-03-20: {USD -2}",
                                                   "2026-03-31: {EUR 10, USD 50}", "2026-04-01: {USD -20}"}));
}

TEST_F(StripeRevenueHistoryTest, RequestsCarryExactlyTheDocumentedPathsQueriesAndHeaders) {
    serveAccount();
    read();
    const auto asOf = QString::number(secs("2026-04-01T12:34:56"));
    const auto charges = server.requestsTo(QStringLiteral("/v1/charges"));
    ASSERT_EQ(charges.size(), 2);
    // created[lte] is the as-of instant cut to whole seconds. The second page starts after ch_3,
    // the last id on the first page.
    EXPECT_EQ(charges[0].target, ("/v1/charges?created%5Blte%5D=" + asOf + "&expand%5B%5D=data.refunds&limit=100").toUtf8());
    EXPECT_EQ(charges[1].target,
              ("/v1/charges?created%5Blte%5D=" + asOf + "&expand%5B%5D=data.refunds&limit=100&starting_after=ch_3").toUtf8());
    // The key travels as a bearer token, and the API version is pinned by a header.
    EXPECT_EQ(charges[0].header("authorization"), "Bearer rk_live_history");
    EXPECT_EQ(charges[0].header("stripe-version"), "2024-06-20");
    const auto refunds = server.requestsTo(QStringLiteral("/v1/refunds"));
    ASSERT_EQ(refunds.size(), 1); // only the charge without its refunds embedded
    // The refunds request names ch_6 and carries the same as-of bound as the charges.
    EXPECT_EQ(refunds[0].target, ("/v1/refunds?charge=ch_6&created%5Blte%5D=" + asOf + "&limit=100").toUtf8());
}

TEST_F(StripeRevenueHistoryTest, KeysOtherThanLiveRestrictedOnesAreRefusedBeforeAnyRequest) {
    serveAccount();
    EXPECT_EQ(failure(QTimeZone::utc(), RevenueKey(QStringLiteral("rk_test_1"))),
              StripeRevenueHistory::testModeMessage());
    // A live secret key is a live account: it gets its own sentence, never the test-mode one.
    EXPECT_EQ(failure(QTimeZone::utc(), RevenueKey(QStringLiteral("sk_live_1"))),
              StripeRevenueHistory::secretKeyMessage());
    // The account is served, yet both refusals happen before anything is sent.
    EXPECT_TRUE(server.requests().isEmpty());
}

// The charge with `member` set to `value`, or taken away when that is null.
json with(json c, const char* member, json value) {
    if (value.is_null())
        c.erase(member);
    else
        c[member] = std::move(value);
    return c;
}

// A charge as Stripe leaves it once authorised for `amount` and then
// captured for `captured` (0: never), with its refunds embedded and its
// refunded amount as Stripe keeps it: every refund but a failed or
// cancelled one, the release of what was not captured included.
json authorised(const char* id, const char* created, std::int64_t amount, std::int64_t captured, json refunds,
                const char* currency = "usd") {
    // Sums every refund except failed or canceled ones to get amount_refunded. The charge is
    // marked refunded only when that sum equals the authorised amount.
    std::int64_t refunded = 0;
    for (const json& r : refunds)
        if (r["status"] != "failed" && r["status"] != "canceled") refunded += r["amount"].get<std::int64_t>();
    json c = charge(id, created, amount, currency, page(std::move(refunds), false), refunded);
    c["captured"] = captured > 0;
    c["amount_captured"] = captured;
    c["refunded"] = refunded == amount;
    return c;
}

// Stripe's own refund of an authorisation's uncaptured amount: the whole of a
// released or expired one, the rest of a partial capture.
json release(const char* id, const char* created, std::int64_t amount, const char* reason = nullptr,
             const char* currency = "usd") {
    // A succeeded refund whose reason is the given text, or null when none is given.
    json r = refund(id, created, amount, "succeeded", currency);
    r["reason"] = reason ? json(reason) : json();
    return r;
}

TEST_F(StripeRevenueHistoryTest, AHistoryReadsWholeOrFailsWithOneSentence) {
    const char* const whole = "no failure";
    // Each case serves its pages and expects a sentence. A case that succeeds may also name the
    // all-time total it should read.
    struct Case {
        const char* name;
        // Among the failures, refunds of 600 + 500 exceed a charge of 1000. A reported refund of
        // 100 beside a complete but empty refund list leaves that money unaccounted for.
        QList<json> pages;
        // Among the successes, the released 40.00 and the expired 5000 yen count nothing, and a
        // capture of 12000 out of 14000 counts 120. A capture of 3000 refunded 3000 counts 0.
        // Dinars have three minor digits, so 10.000 captured less the succeeded 1.500 gives 8.5,
        // and the pending refund is not taken off. In the same way, USD 50 less a succeeded 20,
        // with another 20 pending, is 30.
        const char* sentence;
        const char* allTime = nullptr; // when the read succeeds
    } cases[] = {
        {"repeated charge across pages",
         {page(json::array({charge("ch_1", "2026-03-01T00:00:00", 100)}), true),
          page(json::array({charge("ch_1", "2026-03-01T00:00:00", 100), charge("ch_2", "2026-03-01T00:00:00", 100)}), false)},
         "Stripe repeated a charge while loading history. Refresh again."},
        {"charge after as-of", {page(json::array({charge("ch_1", "2026-04-01T12:34:57", 100)}), false)},
         "Stripe returned invalid charge amounts or dates."},
        {"empty page with more", {page(json::array(), true)}, "Stripe's history pagination did not advance."},
        {"refunds larger than the charge",
         {page(json::array({charge("ch_1", "2026-03-01T00:00:00", 1000, "usd",
                                   page(json::array({refund("re_1", "2026-03-02T00:00:00", 600),
                                                     refund("re_2", "2026-03-03T00:00:00", 500)}),
                                        false),
                                   1000)}),
               false)},
         "Stripe returned refunds larger than the captured charge."},
        {"refund in another currency",
         {page(json::array({charge("ch_1", "2026-03-01T00:00:00", 1000, "usd",
                                   page(json::array({refund("re_1", "2026-03-02T00:00:00", 100, "succeeded", "eur")}), false),
                                   100)}),
               false)},
         "Stripe returned inconsistent refund history. Refresh again."},
        {"refunded charge with an empty complete list",
         {page(json::array({charge("ch_1", "2026-03-01T00:00:00", 1000, "usd", page(json::array(), false), 100)}), false)},
         "Stripe omitted refunds from a refunded charge."},
        // Money taken, counted once: an authorisation released by the seller
        // or expired after seven days is neither a sale nor a refund.
        {"a sale and an authorisation released",
         {page(json::array({charge("ch_sale", "2026-03-05T00:00:00", 5000),
                            authorised("ch_held", "2026-03-02T00:00:00", 4000, 0,
                                       json::array({release("re_held", "2026-03-03T00:00:00", 4000)}))}),
               false)},
         whole, "{USD 50}"},
        {"a sale and an authorisation expired, in yen",
         {page(json::array({charge("ch_sale", "2026-03-20T00:00:00", 700, "jpy"),
                            authorised("ch_old", "2026-03-01T00:00:00", 5000, 0,
                                       json::array({release("re_old", "2026-03-08T00:00:00", 5000,
                                                            "expired_uncaptured_charge", "jpy")}),
                                       "jpy")}),
               false)},
         whole, "{JPY 700}"},
        {"a partial capture of 120 out of 140",
         {page(json::array({authorised("ch_part", "2026-03-02T00:00:00", 14000, 12000,
                                       json::array({release("re_rest", "2026-03-03T00:00:00", 2000)}))}),
               false)},
         whole, "{USD 120}"},
        {"a partial capture refunded in full",
         {page(json::array({authorised("ch_part", "2026-03-02T00:00:00", 5000, 3000,
                                       json::array({refund("re_back", "2026-03-10T00:00:00", 3000),
                                                    release("re_rest", "2026-03-03T00:00:00", 2000)}))}),
               false)},
         whole, "{USD 0}"},
        {"a partial capture in dinars, part refunded, a refund pending",
         {page(json::array({authorised("ch_part", "2026-03-02T00:00:00", 12345, 10000,
                                       json::array({refund("re_wait", "2026-03-12T00:00:00", 3000, "pending", "kwd"),
                                                    refund("re_back", "2026-03-10T00:00:00", 1500, "succeeded", "kwd"),
                                                    release("re_rest", "2026-03-03T00:00:00", 2345, nullptr, "kwd")}),
                                       "kwd")}),
               false)},
         whole, "{KWD 8.5}"},
        {"a pending refund",
         {page(json::array({authorised("ch_1", "2026-03-02T00:00:00", 5000, 5000,
                                       json::array({refund("re_wait", "2026-03-12T00:00:00", 2000, "pending"),
                                                    refund("re_back", "2026-03-10T00:00:00", 2000)}))}),
               false)},
         whole, "{USD 30}"},
        {"more refunded than the charge's amount",
         {page(json::array({with(charge("ch_1", "2026-03-01T00:00:00", 1000), "amount_refunded", 1001)}), false)},
         "Stripe returned invalid charge amounts or dates."},
        {"more refunded than the amount, not captured",
         {page(json::array({with(authorised("ch_1", "2026-03-01T00:00:00", 1000, 0,
                                            json::array({release("re_1", "2026-03-02T00:00:00", 1000)})),
                                 "amount_refunded", 1001)}),
               false)},
         "Stripe returned invalid charge amounts or dates."},
        {"a partial capture refunded past what was captured",
         {page(json::array({with(authorised("ch_part", "2026-03-02T00:00:00", 5000, 3000,
                                            json::array({refund("re_back", "2026-03-10T00:00:00", 3500),
                                                         release("re_rest", "2026-03-03T00:00:00", 2000)})),
                                 "amount_refunded", 5000)}),
               false)},
         "Stripe returned refunds larger than the captured charge."},
    };
    // One server is reused across cases, and each case serves its own pages before reading.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveCharges(c.pages);
        const QString sentence = failure();
        EXPECT_EQ(sentence, QString::fromUtf8(c.sentence));
        // A second read is made only for a case that succeeded, to check its all-time total.
        if (c.allTime && sentence == QLatin1String(whole)) {
            EXPECT_EQ(show(read().totals.allTime), QString::fromUtf8(c.allTime));
        }
    }
    // The edge that counts: created exactly at the as-of second.
    serveCharges({page(json::array({charge("ch_1", "2026-04-01T12:34:56", 100)}), false)});
    EXPECT_EQ(show(read().totals.today), QStringLiteral("{USD 1}"));
}

TEST_F(StripeRevenueHistoryTest, AReplyOfTheWrongShapeIsADecodingFailure) {
    json c = charge("ch_1", "2026-03-01T00:00:00", 100);
    // A fractional amount_captured is not a whole number of minor units, so the reply fails to
    // decode.
    c["amount_captured"] = 1.5;
    serveCharges({page(json::array({c}), false)});
    EXPECT_THROW(read(), DecodingError);
    // A 200 reply whose body is not JSON fails the same way.
    server.on("GET", QStringLiteral("/v1/charges"), FakeHttpServer::Reply::text(200, "not json"));
    EXPECT_THROW(read(), DecodingError);
}

// One page holding one charge of 1.00 USD whose "description" member is
// written as `raw`, as it stands in the reply's text.
QByteArray pageWithDescription(const std::string& raw) {
    // Writes a placeholder and dumps the page. The five characters of the quoted placeholder are
    // then replaced with the raw text, which need not be valid JSON.
    json c = charge("ch_1", "2026-03-01T00:00:00", 100);
    c["description"] = "RAW";
    std::string text = page(json::array({c}), false).dump();
    text.replace(text.find("\"RAW\""), 5, raw);
    return QByteArray::fromStdString(text);
}

// depth opening brackets followed by as many closing ones, so nested(2) is [[]].
std::string nested(int depth) { return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']'); }

TEST_F(StripeRevenueHistoryTest, MembersTheReaderPassesOverMustStillBeJSON) {
    const struct {
        const char* name;
        std::string raw;
    } broken[] = {
        {"unfinished word", R"({"risk": tru})"},
        {"number with a leading zero", "[01]"},
        {"unknown escape", R"("a\x")"},
        {"lone surrogate", R"("\ud800")"},
        {"bytes that are not UTF-8", "\"\xc0\x80\""},
        {"control character in text", "\"a\tb\""},
        {"trailing comma", "[1,]"},
        {"nesting one level past the bound", nested(JsonText::kMaxDepth - 2)},
    };
    // Each body is broken only inside the description, which no total uses, and must still fail to
    // decode. The last case nests kMaxDepth − 2 levels inside the page, data and charge, which is
    // one level past the bound.
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        server.on("GET", QStringLiteral("/v1/charges"),
                  FakeHttpServer::Reply::text(200, pageWithDescription(c.raw), "application/json"));
        EXPECT_THROW(read(), DecodingError);
    }
    // What JSON allows passes, however unusual: nesting up to the bound (the
    // page, its data and the charge are three levels), integers past 64 bits, a
    // byte order mark.
    const QByteArray ok[] = {pageWithDescription(nested(JsonText::kMaxDepth - 3)),
                             pageWithDescription("123456789012345678901234567890"),
                             "\xef\xbb\xbf" + pageWithDescription("null")};
    for (const QByteArray& body : ok) {
        server.on("GET", QStringLiteral("/v1/charges"), FakeHttpServer::Reply::text(200, body, "application/json"));
        // Each unusual body still reads as the single 1.00 USD charge.
        EXPECT_EQ(show(read().totals.allTime), QStringLiteral("{USD 1}"));
    }
}

TEST_F(StripeRevenueHistoryTest, KeysAreReadAfterTheirEscapesAndTheLastOfARepeatCounts) {
    // Serves the raw text as the whole charges reply and returns the all-time totals it gives.
    const auto allTime = [this](const std::string& text) {
        server.on("GET", QStringLiteral("/v1/charges"),
                  FakeHttpServer::Reply::text(200, QByteArray::fromStdString(text), "application/json"));
        return show(read().totals.allTime);
    };
    json c = charge("ch_1", "2026-03-01T00:00:00", 100);
    // With amount_captured removed, the members inserted below are the only ones of that name the
    // reader can find.
    c.erase("amount_captured");
    const std::string body = page(json::array({c}), false).dump();
    const auto withMembers = [&body](const std::string& members) {
        std::string text = body;
        // Puts the members just before the first "id" key in the text.
        text.insert(text.find("\"id\""), members + ",");
        return text;
    };
    EXPECT_EQ(allTime(withMembers(R"("amount_c\u0061ptured":250)")), QStringLiteral("{USD 2.5}"));
    EXPECT_EQ(allTime(withMembers(R"("amount_captured":250,"amount_captured":300)")), QStringLiteral("{USD 3}"));
    // A later null takes the member away again.
    EXPECT_THROW(allTime(withMembers(R"("amount_captured":250,"amount_captured":null)")), DecodingError);
    // A key that only looks like a used one is passed over.
    EXPECT_THROW(allTime(withMembers(R"("amount_captured\u0000":250)")), DecodingError);
    // A string, a value one past the largest signed 64-bit integer, and exponent form are all
    // refused as minor-unit amounts.
    EXPECT_THROW(allTime(withMembers(R"("amount_captured":"250")")), DecodingError);
    EXPECT_THROW(allTime(withMembers(R"("amount_captured":9223372036854775808)")), DecodingError);
    EXPECT_THROW(allTime(withMembers(R"("amount_captured":2.5e2)")), DecodingError);
}

TEST_F(StripeRevenueHistoryTest, LocalDaysHoldAcrossAClockSetBackOverMidnight) {
    // Santiago leaves summer time at midnight on 2026-04-05: the clock goes
    // back to 23:00 on the 4th, so an hour of instants after the 5th began
    // belongs to the 4th again.
    const QTimeZone santiago("America/Santiago");
    // Without time zone data the case cannot be built, so it is skipped rather than failed.
    if (!santiago.isValid()) GTEST_SKIP() << "no time zone data";
    const RevenueWindow window(utc("2026-04-07T00:00:00"));
    json charges = json::array();
    QMap<QString, int> expected; // local day -> cents
    const Instant first = utc("2026-04-03T12:00:00");
    // 288 charges of one cent each, 900 seconds apart, running three days from noon on the 3rd.
    for (int i = 0; i < 4 * 72; ++i) {
        const Instant created = first + 900.0 * i; // every quarter hour for three days
        const std::string id = "ch_" + std::to_string(i);
        json c = charge(id.c_str(), "2026-04-03T12:00:00", 1);
        c["created"] = std::int64_t(created.unix());
        // Each charge goes to the front, so the page lists them newest first.
        charges.insert(charges.begin(), c); // newest first
        // The expected days come from localDay itself. The check is therefore that the import
        // groups charges by the same day across the clock change, and the later assertion confirms
        // that both days at the switch occur.
        expected[StripeRevenueHistory::localDay(created, santiago)] += 1;
    }
    serveCharges({page(charges, false)});
    const auto result =
        runTask(StripeRevenueHistory(RevenueHTTP::get).importHistory(kKey, server.url(QStringLiteral("/")), window, santiago));
    QStringList want;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        want << it.key() + QStringLiteral(": {USD ") + (Decimal(it.value()) * dec("0.01")).toString() + QLatin1Char('}');
    EXPECT_EQ(days(result.localDaily), want);
    EXPECT_TRUE(expected.contains(QStringLiteral("2026-04-04")) && expected.contains(QStringLiteral("2026-04-05")));
    // The sales by day fall on the same local days.
    ASSERT_TRUE(result.sales);
    // Sales by day hold whole cents per currency and local day, so each day's count appears
    // unchanged.
    EXPECT_EQ(salesDays(*result.sales), [&] {
        QStringList cents;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            cents << QStringLiteral("USD ") + it.key() + QStringLiteral(" ") + QString::number(it.value());
        return cents;
    }());
}

TEST_F(StripeRevenueHistoryTest, SalesByLocalDayReachBackToTheFirstSaleBeforeRefunds) {
    serveAccount();
    const auto utcRead = read();
    ASSERT_TRUE(utcRead.sales);
    // Captured amounts, refunds not taken off, every day from the first sale
    // on (2025-09-28 lies before both series); the test-mode charge is not a sale.
    EXPECT_EQ(salesDays(*utcRead.sales),
              (QStringList{"EUR 2026-04-01 1000", "USD 2025-09-28 300", "USD 2025-09-30 700",
                           "USD 2026-03-15 900", "USD 2026-03-31 5000"}));
    // Every sale of every page, newest first, dated as Stripe dates it.
    QStringList sales;
    // Sales follow page order, each dated from its created second in RFC 3339 form.
    for (const RevenueSalesHistory::Sale& sale : utcRead.sales->sales)
        sales << sale.id + u' ' + Rfc3339::format(Instant::fromUnix(double(sale.created)));
    EXPECT_EQ(sales, (QStringList{"ch_1 2026-03-31T10:00:00Z", "ch_3 2026-04-01T02:30:00Z",
                                  "ch_4 2025-09-30T10:00:00Z", "ch_5 2025-09-28T23:59:00Z",
                                  "ch_6 2026-03-15T10:00:00Z"}));
    // Five hours behind UTC, the EUR sale moves to 31 March. No USD sale falls within five hours
    // after midnight UTC, so their days stay.
    const auto local = read(kMinusFive);
    ASSERT_TRUE(local.sales);
    EXPECT_EQ(salesDays(*local.sales),
              (QStringList{"EUR 2026-03-31 1000", "USD 2025-09-28 300", "USD 2025-09-30 700",
                           "USD 2026-03-15 900", "USD 2026-03-31 5000"}));
}

// The sales a business's milestones count are the charges the sales watcher
// announces, at the amount it announces: money captured, before refunds. An
// authorisation not captured yet is no sale (its capture will be announced),
// one released or expired never is; a partial capture is a sale of what was
// captured.
TEST_F(StripeRevenueHistoryTest, TheSalesAreTheMoneyCapturedAsTheWatcherAnnouncesIt) {
    // An authorisation with captured false and nothing captured.
    const auto uncaptured = [&](const char* id, const char* created, std::int64_t amount) {
        return with(with(charge(id, created, amount), "captured", false), "amount_captured", 0);
    };
    const struct Row {
        const char* name;
        json charge;
        bool sale;
    } rows[] = {
        {"captured", charge("ch_captured", "2026-03-31T10:00:00", 1000), true},
        {"an authorisation not captured", uncaptured("ch_authorised", "2026-03-31T09:00:00", 500), false},
        {"an authorisation released", authorised("ch_released", "2026-03-31T08:30:00", 800, 0,
                                                 json::array({release("re_released", "2026-03-31T08:40:00", 800)})),
         false},
        {"a partial capture of 30 out of 50",
         authorised("ch_partial", "2026-03-31T08:15:00", 5000, 3000,
                    json::array({release("re_rest", "2026-03-31T08:20:00", 2000)})),
         true},
        {"captured, without an amount", with(charge("ch_noamount", "2026-03-31T08:00:00", 70), "amount", nullptr),
         true},
        {"not captured, failed", with(uncaptured("ch_failed", "2026-03-31T07:00:00", 40), "status", "failed"), false},
        {"not captured, unpaid", with(uncaptured("ch_unpaid", "2026-03-31T06:00:00", 30), "paid", false), false},
        {"not captured, test mode", with(uncaptured("ch_test", "2026-03-31T05:00:00", 20), "livemode", false),
         false},
    };
    json charges = json::array();
    QStringList sales;
    // Collects the expected sale ids in row order, which the sales list must match exactly.
    for (const Row& row : rows) {
        charges.push_back(row.charge);
        if (row.sale) sales << QString::fromStdString(row.charge["id"].get<std::string>());
    }
    serveCharges({page(charges, false)});
    const auto result = read();
    ASSERT_TRUE(result.sales);
    QStringList ids;
    for (const RevenueSalesHistory::Sale& sale : result.sales->sales) ids << sale.id;
    EXPECT_EQ(ids, sales);
    // 1000 + 3000 + 70 = 4070 cents on one day, which matches the all-time 40.70. ch_noamount
    // still adds its 70 without an amount member, so a sale's value does not rest on that member.
    EXPECT_EQ(salesDays(*result.sales), QStringList{"USD 2026-03-31 4070"});
    EXPECT_EQ(show(result.totals.allTime), QStringLiteral("{USD 40.7}"));
    // None of these rows leads to a request to the refunds endpoint.
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/v1/refunds")).isEmpty());
}

TEST_F(StripeRevenueHistoryTest, ADaysSalesBeyondSixtyFourBitsLeaveNoSalesByDayButTheTotalsStand) {
    // The largest signed 64-bit count of yen plus one more on the same day cannot be summed in 64
    // bits.
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    serveCharges({page(json::array({charge("ch_2", "2026-03-01T11:00:00", most, "jpy"),
                                    charge("ch_1", "2026-03-01T10:00:00", 1, "jpy")}),
                       false)});
    const auto result = read();
    // The sales history is dropped as a whole, while the Decimal total keeps the exact sum.
    EXPECT_FALSE(result.sales);
    ASSERT_TRUE(result.totals.allTime);
    EXPECT_EQ(result.totals.allTime->value(QStringLiteral("JPY")), Decimal(most) + Decimal(1));
}

TEST(StripeRevenueHistory, LocalDayUsesTheCalendarsZone) {
    // 02:30 UTC is 21:30 of the day before at five hours behind.
    EXPECT_EQ(StripeRevenueHistory::localDay(utc("2026-04-01T02:30:00"), kMinusFive), QStringLiteral("2026-03-31"));
    EXPECT_EQ(StripeRevenueHistory::localDay(utc("2026-04-01T02:30:00"), QTimeZone::utc()), QStringLiteral("2026-04-01"));
}
