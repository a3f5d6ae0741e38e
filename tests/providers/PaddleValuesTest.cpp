// The Paddle watcher's pure parts: times, the new-sale rule, the paging
// decision, the sale note and the past-due view.
#include <gtest/gtest.h>

#include "base/Instant.h"
#include "providers/paddle/PaddleWatcher.h"
#include "StripeTestSupport.h"

using stripe_test::json;
using stripe_test::providerFixture;

namespace {

constexpr double T = 1718000000;

QString ts(double at) { return Rfc3339::formatFractional(Instant::fromUnix(at)); }

// Builds a reply with `rows` rows whose ids run txn_0, txn_1 and so on. When hasMore is set, it
// adds a meta.pagination block holding has_more and a next link, or null when there is no link.
// When hasMore is unset, the reply has no meta at all, so the paging decision must fall back on
// the row count.
json page(qsizetype rows, std::optional<bool> hasMore, std::optional<std::string> next = std::nullopt) {
    json r = {{"data", json::array()}};
    for (qsizetype i = 0; i < rows; ++i) r["data"].push_back({{"id", "txn_" + std::to_string(i)}});
    if (hasMore) {
        r["meta"] = {{"request_id", "x"}, {"pagination", {{"per_page", 30}, {"has_more", *hasMore}, {"estimated_total", 99}}}};
        r["meta"]["pagination"]["next"] = next ? json(*next) : json(nullptr);
    }
    return r;
}

} // namespace

// Each case builds a Paging with cursor0 T and start T - 60. It passes one reply and that page's
// newest update time (pageMax) to step, then checks the kind, the skipped flag and the next paging
// state.
TEST(PaddleValuesTest, PagingDecisionTable) {
    using Kind = PaddleWatcher::PageStep::Kind;
    const std::string link = "https://api.paddle.com/transactions?after=txn_30&per_page=30&status=completed";
    struct Case {
        const char* what;
        int pages;
        int stalls;
        json reply;
        std::optional<double> pageMax;
        Kind kind;
        // The cases cover stalls as well. On a first stall, pageMax T - 30 lies below the cursor
        // T, so stalls goes from 0 to 1 and reading resumes at T - 30. On a second stall, with
        // stalls already 1, the next start jumps to the cursor T itself.
        std::optional<double> nextStart; // the next request's updated_at[GTE], when it is a fresh query
        int nextPages;
        int nextStalls;
        bool followsLink = false;
        bool skipped = false;
    };
    // A reply without meta ends the read at 29 rows but reads on at 30. With 39 pages already
    // read, the 40th page gives behind instead of read, and pages stays at 39. In the "no
    // progress, no link" case, pageMax equals the start and nothing can be followed. The range is
    // then marked skipped, and the next query restarts at T - 60 + 0.0015.
    const Case cases[] = {
        {"no more", 0, 0, page(30, false, link), T + 5, Kind::done, {}, 0, 0},
        {"no meta, a short page", 0, 0, page(29, {}), T + 5, Kind::done, {}, 0, 0},
        {"no meta, a full page", 0, 0, page(30, {}), T + 5, Kind::read, T + 5, 1, 0},
        {"newer than the start", 3, 0, page(30, true, link), T + 5, Kind::read, T + 5, 4, 0},
        {"before the cursor, first stall", 0, 0, page(30, true, link), T - 30, Kind::read, T - 30, 1, 1},
        {"before the cursor, second stall", 1, 1, page(30, true, link), T - 30, Kind::read, T, 2, 2},
        {"no progress, a next link", 0, 0, page(30, true, link), T - 60, Kind::read, {}, 1, 1, true},
        {"no update times, a next link", 0, 0, page(30, true, link), std::nullopt, Kind::read, {}, 1, 0, true},
        {"no progress, no link", 0, 0, page(30, true), T - 60, Kind::read, T - 60 + 0.0015, 1, 1, false, true},
        {"the 40th page, newer", 39, 0, page(30, true, link), T + 5, Kind::behind, T + 5, 39, 0},
        {"the 40th page, a link", 39, 0, page(30, true, link), T - 60, Kind::behind, {}, 39, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PaddleWatcher::Paging p;
        p.cursor0 = T;
        p.start = T - 60;
        p.pages = c.pages;
        p.stalls = c.stalls;
        // The query comes from start, so a fresh query can be compared exactly against pageQuery
        // of the expected start.
        p.query = PaddleWatcher::pageQuery(p.start);
        const auto rows = qsizetype(c.reply["data"].size());
        const auto out = PaddleWatcher::step(p, c.reply, rows, c.pageMax);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.skipped, c.skipped);
        // A done step needs no next request, so its next state goes unchecked.
        if (c.kind == Kind::done) continue;
        EXPECT_EQ(out.next.pages, c.nextPages);
        EXPECT_EQ(out.next.stalls, c.nextStalls);
        // When the next link is followed, its after cursor is taken into the query. The
        // updated_at[GTE] and start stay at T - 60, because the link only continues the same
        // query.
        if (c.followsLink) {
            EXPECT_EQ(out.next.query.at(QStringLiteral("after")), QStringLiteral("txn_30"));
            EXPECT_EQ(out.next.query.at(QStringLiteral("updated_at[GTE]")), ts(T - 60));
            EXPECT_EQ(out.next.start, T - 60);
        } else {
            EXPECT_EQ(out.next.query, PaddleWatcher::pageQuery(*c.nextStart));
            // For behind, only the query is compared; next.start is not asserted.
            if (c.kind == Kind::read) {
                EXPECT_EQ(out.next.start, *c.nextStart);
            }
        }
    }
}

// The text carries microseconds, and instant keeps them to within 1e-6. timestamp writes only
// milliseconds and truncates .738971 to .738 instead of rounding up to .739.
TEST(PaddleValuesTest, TimesKeepTheirFractionAndNeverRunAhead) {
    const json text = "2024-04-12T10:18:49.738971Z";
    const auto at = PaddleWatcher::instant(&text);
    ASSERT_TRUE(at);
    EXPECT_NEAR(*at, 1712917129.738971, 1e-6);
    EXPECT_EQ(PaddleWatcher::timestamp(*at), QStringLiteral("2024-04-12T10:18:49.738Z"));
    // Each time is formatted and parsed back, and the result must never be later than the input.
    // This holds for fractions such as 0.0999 and 0.7389999, which would round upward.
    for (double x : {T, T + 0.001, T + 0.0999, T + 0.7389999, 1712917129.738971}) {
        const json back = PaddleWatcher::timestamp(x).toStdString();
        EXPECT_LE(*PaddleWatcher::instant(&back), x) << back;
    }
    // A number, free text, null and month 13 all fail to parse.
    for (const json& bad : {json(12), json("yesterday"), json(nullptr), json("2024-13-01T00:00:00Z")})
        EXPECT_FALSE(PaddleWatcher::instant(&bad)) << bad.dump();
    // nextMillisecond adds 1.5 ms, so the next start lands past every time that formats to the
    // same millisecond.
    EXPECT_EQ(PaddleWatcher::nextMillisecond(T), T + 0.0015);
}

// The cases run with baseline T and a page time of T + 60. Billed 100 s before the baseline counts
// as new, but 130 s before does not. A capture after the baseline counts even when billing was 135
// s before it. A capture 130 s before the baseline does not count even when billing came later, so
// the capture time decides.
TEST(PaddleValuesTest, NewSaleRule) {
    const double since = T;
    // Its payment captured when it was billed, unless `captured` says otherwise.
    auto row = [](double billed, const char* status = "completed", json total = "3240",
                  std::optional<double> captured = std::nullopt) {
        json r = providerFixture("paddle", "transaction.json");
        r["billed_at"] = ts(billed).toStdString();
        r["status"] = status;
        r["details"]["totals"]["grand_total"] = total;
        r["payments"][0]["captured_at"] = ts(captured.value_or(billed)).toStdString();
        return r;
    };
    json noPayment = row(T - 100);
    // Without payments, the billing time alone decides, and T - 100 is new.
    noPayment.erase("payments");
    json failedThenPaid = row(T - 300, "completed", "3240", T + 5);
    // A second payment is appended with status error and a capture at T + 50; the row still counts
    // as new.
    failedThenPaid["payments"].push_back(failedThenPaid["payments"][0]);
    failedThenPaid["payments"][1]["status"] = "error";
    failedThenPaid["payments"][1]["captured_at"] = ts(T + 50).toStdString();
    // Without billed_at, the created_at of T - 10 is used and the sale is new.
    json noBilled = row(T);
    noBilled.erase("billed_at");
    noBilled["created_at"] = ts(T - 10).toStdString();
    json noTotals = row(T);
    noTotals["details"].erase("totals");
    const struct {
        const char* what;
        json row;
        bool isNew;
    } cases[] = {
        {"billed 100 s before the baseline", row(T - 100), true},
        {"billed 130 s before", row(T - 130), false},
        {"billed 135 s before, paid after", row(T - 135, "completed", "3240", T + 5), true},
        {"billed after, paid 130 s before", row(T + 5, "completed", "3240", T - 130), false},
        {"an error, then a payment after", failedThenPaid, true},
        {"no payments: billed 100 s before", noPayment, true},
        {"billed 91 days ago", row(T - 91 * 86400.0), false},
        {"past due", row(T, "past_due"), false},
        {"a total of 0", row(T, "completed", "0"), false},
        {"a numeric total", row(T, "completed", 3240), true},
        {"no billing time: created", noBilled, true},
        {"no totals", noTotals, false},
    };
    // A past-due status, a zero total or missing totals each rule a sale out. A numeric total
    // counts the same as a string one.
    for (const auto& c : cases) EXPECT_EQ(PaddleWatcher::isNewSale(c.row, since, T + 60), c.isNew) << c.what;
    // A sale billed more than 90 days before the page arrived is old even when the baseline is older.
    EXPECT_FALSE(PaddleWatcher::isNewSale(row(T - 91 * 86400.0), T - 100 * 86400.0, T));
}

// The events are built with the customer record and the flag true, and every one is expected to be
// a test event. A recurring origin turns the note into a renewal, and a blank subscription_id
// gives "New sale!" instead of "New subscriber!".
TEST(PaddleValuesTest, SaleNotes) {
    const json full = providerFixture("paddle", "transaction.json");
    const json customer = providerFixture("paddle", "customer.json")["data"];
    // Copies the full fixture and applies one change, so each case differs from it in one way
    // only.
    auto with = [&](auto change) {
        json r = full;
        change(r);
        return r;
    };
    const struct {
        const char* what;
        json row;
        QString kind, headline, who, detail;
        std::optional<double> amount;
        std::optional<QString> currency;
    } cases[] = {
        {"a web subscription", full, "sale", "New subscriber!", "Sam Miller", "$27.88 to you \u00B7 AeroEdit Pro", 27.88,
         QStringLiteral("USD")},
        {"a renewal", with([](json& r) { r["origin"] = "subscription_recurring"; }), "renewal", "Renewal!", "Sam Miller",
         "$27.88 to you \u00B7 AeroEdit Pro", 27.88, QStringLiteral("USD")},
        {"a blank subscription", with([](json& r) { r["subscription_id"] = " "; }), "sale", "New sale!", "Sam Miller",
         "$27.88 to you \u00B7 AeroEdit Pro", 27.88, QStringLiteral("USD")},
        {"payout in another currency",
         with([](json& r) {
             // Payout earnings of 2500 in EUR become 25.00 with the euro sign. The payout figure
             // wins over the totals.
             r["details"]["payout_totals"]["earnings"] = "2500";
             r["details"]["payout_totals"]["currency_code"] = "EUR";
         }),
         "sale", "New subscriber!", "Sam Miller", "\u20AC25.00 to you \u00B7 AeroEdit Pro", 25.0, QStringLiteral("EUR")},
        {"only a grand total",
         with([](json& r) {
             // With earnings absent from both places, the grand total 3240 is shown as $32.40, and
             // the "to you" wording is dropped.
             r["details"].erase("payout_totals");
             r["details"]["totals"].erase("earnings");
         }),
         "sale", "New subscriber!", "Sam Miller", "$32.40 \u00B7 AeroEdit Pro", 32.4, QStringLiteral("USD")},
        {"three items, one without a name",
         with([](json& r) {
             // The item with a null product is dropped, so only the named second item is counted,
             // as "+ 1 more".
             json items = r["details"]["line_items"];
             json second = items[0];
             second["product"]["name"] = "Extra Seat";
             json third = items[0];
             third["product"] = nullptr;
             r["details"]["line_items"] = json::array({items[0], second, third});
         }),
         "sale", "New subscriber!", "Sam Miller", "$27.88 to you \u00B7 AeroEdit Pro + 1 more", 27.88,
         QStringLiteral("USD")},
        {"no totals and no items", with([](json& r) { r["details"] = nullptr; }), "sale", "New subscriber!",
         "Sam Miller", "", std::nullopt, std::nullopt},
        {"a huge earnings figure",
         with([](json& r) {
             // An earnings figure of 1e300 and a negative grand total both give no amount or
             // currency. The detail then holds only the product name.
             r["details"].erase("payout_totals");
             r["details"]["totals"]["earnings"] = "1e300";
             r["details"]["totals"]["grand_total"] = "-5";
         }),
         "sale", "New subscriber!", "Sam Miller", "AeroEdit Pro", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MonkeyEvent e = PaddleWatcher::event(c.row, &customer, true);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.headline, c.headline);
        EXPECT_EQ(e.who, c.who);
        EXPECT_EQ(e.detail, c.detail);
        EXPECT_EQ(e.amount, c.amount);
        EXPECT_EQ(e.currency, c.currency);
        EXPECT_EQ(e.source, QStringLiteral("paddle"));
        EXPECT_EQ(e.externalID, QStringLiteral("txn_01hv8wptq8987qeep44cyrewp9"));
        EXPECT_TRUE(e.isTest());
    }
    // With no customer record, who falls back to "A customer".
    EXPECT_EQ(PaddleWatcher::event(full, nullptr, false).who, QStringLiteral("A customer"));
}

// A grand total of "1999" becomes 1999 minor units, and the lowercase currency is kept as given.
TEST(PaddleValuesTest, PastDueViewAndCustomerIds) {
    json row = providerFixture("paddle", "transaction.json");
    row["status"] = "past_due";
    row["details"]["totals"]["grand_total"] = "1999";
    row["details"]["totals"]["currency_code"] = "usd";
    const PaddlePastDueView v = PaddleWatcher::pastDueView(row, false);
    EXPECT_EQ(v, (PaddlePastDueView{"txn_01hv8wptq8987qeep44cyrewp9", QStringLiteral("past_due"), 1999,
                                    QStringLiteral("usd"), "A customer", QStringLiteral("AeroEdit Pro"), false}));
    // A total that overflows, is negative, is NaN or is a boolean yields no amount. "12.5" rounds
    // to 13.
    for (const json& total : {json("1e300"), json(-1e300), json("nan"), json(true)}) {
        row["details"]["totals"]["grand_total"] = total;
        EXPECT_FALSE(PaddleWatcher::pastDueView(row, false).amountMinor) << total.dump();
    }
    row["details"]["totals"]["grand_total"] = "12.5";
    EXPECT_EQ(PaddleWatcher::pastDueView(row, false).amountMinor, 13);
    // An id containing a slash and dots comes back empty.
    row["id"] = "txn_1/../x";
    EXPECT_EQ(PaddleWatcher::pastDueView(row, false).id, QString());

    EXPECT_TRUE(PaddleWatcher::isCustomerID(QStringLiteral("ctm_01hv6y1jedq4p1n0yqn5ba3ky4")));
    // isCustomerID rejects an empty suffix, another prefix and any slash, dot, query, fragment or
    // percent sign.
    for (const char* bad : {"ctm_", "cus_123", "ctm_../admin", "ctm_1?x=1", "ctm_1#", "ctm_1%2F"})
        EXPECT_FALSE(PaddleWatcher::isCustomerID(QString::fromLatin1(bad))) << bad;
}
