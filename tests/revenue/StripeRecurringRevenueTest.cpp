/*
 * Checks how Stripe subscriptions become monthly recurring revenue per currency, and when such a
 * read must fail with a single sentence. Fixture builders shape subscription, item, price, coupon
 * and discount JSON. The test class serves that JSON as one page from a fake HTTP server and runs
 * the loader against it. The discount rules are also called directly on parsed discounts, with no
 * server. Every case is judged at one fixed instant, which decides whether a trial, a cancellation
 * or a discount is in force.
 */
#include <gtest/gtest.h>

#include "base/DecodingError.h"
#include "revenue/RevenueHistoryError.h"
#include "revenue/StripeRecurringRevenue.h"
#include "revenue/ReaderFixtures.h"
#include "support/TestSupport.h"

using namespace revenue_test;
using namespace reader_fixtures;
using testing_support::FakeHttpServer;
using testing_support::runTask;
using Discount = StripeRecurringRevenue::Discount;

namespace {

// The window every load runs in. Trials, cancel dates and discount starts and ends below are
// placed before or after this noon.
const RevenueWindow kWindow(utc("2026-04-01T12:00:00"));
// The same instant as whole seconds. The subscriptions request sends it as its created[lte] bound,
// and the discount rules take it as now.
const std::int64_t kNow = secs("2026-04-01T12:00:00");

// Sets percent_off, amount_off and currency only when they are given, so a case can leave out both
// amounts or give both. applies_to is null by default, which the last test shows is read as no
// product restriction.
json coupon(json percent, json amount = json(), const char* currency = nullptr, const char* duration = "forever") {
    json c = {{"duration", duration}, {"applies_to", nullptr}};
    if (!percent.is_null()) c["percent_off"] = std::move(percent);
    if (!amount.is_null()) c["amount_off"] = std::move(amount);
    if (currency) c["currency"] = currency;
    return c;
}

// The default start lies before kNow, so the discount is in force unless a later start or a past
// end is given. The end member is left out entirely when end is null.
json discount(const char* id, json couponValue, const char* start = "2026-01-01T00:00:00", const char* end = nullptr) {
    json d = {{"id", id}, {"start", secs(start)}, {"coupon", std::move(couponValue)}};
    if (end) d["end"] = secs(end);
    return d;
}

// Turns one discount object into the loader's Discount value, so the rule tests can call
// discounted without any request.
Discount parsed(const json& d) { return StripeRecurringRevenue::discountFrom(d); }

// Returns the sentence of a thrown RevenueHistoryError, or "no failure" when nothing is thrown.
// Any other exception is not caught here and so fails the test itself.
QString sentenceOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const RevenueHistoryError& e) {
        return e.errorDescription();
    }
    return QStringLiteral("no failure");
}

class StripeRecurringRevenueTest : public ::testing::Test {
protected:
    // Serves the subscriptions as one page with no more after it, then loads with a live
    // restricted key unless another key is given.
    CurrencyAmounts load(const QList<json>& subscriptions, RevenueKey key = RevenueKey(QStringLiteral("rk_live_mrr"))) {
        json data = json::array();
        for (const auto& s : subscriptions) data.push_back(s);
        servePages(server, QStringLiteral("/v1/subscriptions"), {page(data, false)});
        // The base URL is the fake server's root, so the paths and queries the loader builds are
        // exactly what the server records.
        return runTask(StripeRecurringRevenue(RevenueHTTP::get).load(key, server.url(QStringLiteral("/")), kWindow));
    }
    QString failure(const QList<json>& subscriptions, RevenueKey key = RevenueKey(QStringLiteral("rk_live_mrr"))) {
        return sentenceOf([&] { load(subscriptions, key); });
    }
    FakeHttpServer server;
};

} // namespace

// Amounts are in minor units and scaled to one month. 1500 × quantity 2 is 30.00. A yearly 12000
// is 120.00 / 12 = 10, and 3000 every 3 months or 24000 every 2 years also give 10. The decimal
// text 1234.5 keeps every digit as 12.345, and yen, having no minor unit, stays 1200.
TEST_F(StripeRecurringRevenueTest, PricesBecomeExactMonthlyAmounts) {
    struct Case {
        const char* name;
        json item;
        const char* currency;
        const char* want;
    } cases[] = {
        {"monthly, quantity 2", item("si_1", price(1500), 2), "usd", "{USD 30}"},
        {"yearly", item("si_1", price(12000, "year")), "usd", "{USD 10}"},
        {"every 3 months", item("si_1", price(3000, "month", 3)), "usd", "{USD 10}"},
        {"every 2 years", item("si_1", price(24000, "year", 2)), "usd", "{USD 10}"},
        {"unit_amount_decimal keeps its digits", item("si_1", price("1234.5")), "usd", "{USD 12.345}"},
        {"a decimal price that no double holds", item("si_1", price("0.1000000000000000000000001")), "usd",
         "{USD 0.001000000000000000000000001}"},
        {"a currency without minor unit", item("si_1", price(1200, "month", 1, "jpy")), "jpy", "{JPY 1200}"},
        {"quantity 0 still names the currency", item("si_1", price(1500), 0), "usd", "{USD 0}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is one subscription holding one item. Because the expected text lists the
        // map's entries, a zero total still has to show its currency.
        EXPECT_EQ(show(load({subscription("sub_1", json::array({c.item}), c.currency)})), QString::fromUtf8(c.want));
    }
}

// Only the past-due subscription's licensed item of 700 counts, giving USD 7. The trial, both
// scheduled cancellations and the metered item add nothing.
TEST_F(StripeRecurringRevenueTest, SubscriptionsThatBringInNoMoneyNowCountNothing) {
    json trialing = subscription("sub_t", json::array({item("si_t", price(100))}));
    trialing["status"] = "trialing";
    json ending = subscription("sub_e", json::array({item("si_e", price(100))}));
    ending["cancel_at_period_end"] = true;
    json cancelling = subscription("sub_c", json::array({item("si_c", price(100))}));
    cancelling["cancel_at"] = secs("2026-05-01T00:00:00"); // set to end on a date, not at the period's end
    json inTrial = subscription("sub_r", json::array({item("si_r", price(100))}));
    // The trial ends the day after kNow, so this subscription is still in its trial at the read.
    inTrial["trial_end"] = secs("2026-04-02T00:00:00");
    // A metered item sits beside the licensed one, and only the licensed 7.00 is counted.
    json pastDue = subscription("sub_p", json::array({item("si_p", price(700)), [] {
                                                          json metered = item("si_m", price(999));
                                                          metered["price"]["recurring"]["usage_type"] = "metered";
                                                          return metered;
                                                      }()}));
    pastDue["status"] = "past_due";
    EXPECT_EQ(show(load({trialing, ending, cancelling, inTrial, pastDue})), QStringLiteral("{USD 7}"));
    // The first request must read every status, bound creation at kNow, and expand applies_to on
    // both subscription discount forms as well as the items' discounts. %5B and %5D are the
    // encoded brackets.
    const auto target = server.requests().at(0).target;
    EXPECT_EQ(target, ("/v1/subscriptions?limit=100&status=all&created%5Blte%5D=" + QString::number(kNow) +
                       "&expand%5B%5D=data.discounts.coupon.applies_to&expand%5B%5D=data.discount.coupon.applies_to"
                       "&expand%5B%5D=data.items.data.discounts")
                          .toUtf8());
}

// Each case changes one member of an otherwise countable subscription, so the expected sentence
// comes from that change alone.
TEST_F(StripeRecurringRevenueTest, WhatCannotBeTurnedIntoAMonthlyAmountFailsTheRead) {
    auto with = [](const std::function<void(json&)>& change) {
        json s = subscription("sub_1", json::array({item("si_1", price(1000))}));
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        json subscription;
        const char* sentence;
    } cases[] = {
        {"weekly", with([](json& s) { s["items"]["data"][0]["price"]["recurring"]["interval"] = "week"; }),
         "Stripe MRR: Only monthly and yearly Stripe prices are supported. Daily or weekly plans need review in Stripe."},
        {"tiered", with([](json& s) { s["items"]["data"][0]["price"]["billing_scheme"] = "tiered"; }),
         "Stripe MRR: Tiered or transformed pricing is not supported yet."},
        {"tax inclusive", with([](json& s) { s["items"]["data"][0]["price"]["tax_behavior"] = "inclusive"; }),
         "Stripe MRR: Tax-inclusive prices need a tax-exclusive value; recurring totals are unavailable."},
        {"unspecified tax without confirmed settings",
         with([](json& s) { s["items"]["data"][0]["price"]["tax_behavior"] = "unspecified"; }),
         "Stripe MRR: Unspecified price tax behavior needs confirmed tax-exclusive subscription settings."},
        {"price in another currency", with([](json& s) { s["items"]["data"][0]["price"]["currency"] = "eur"; }),
         "Stripe MRR: Multi-currency prices need a matching subscription-currency amount; recurring totals are "
         "unavailable."},
        {"paused", with([](json& s) { s["pause_collection"] = {{"behavior", "void"}}; }),
         "Stripe MRR: Paused collection needs review in Stripe; recurring totals are unavailable."},
        {"decimal price in exponent form", with([](json& s) {
             // Exponent form here and a trailing point in the next case both name numbers, yet
             // both are refused as decimal prices.
             s["items"]["data"][0]["price"].erase("unit_amount");
             s["items"]["data"][0]["price"]["unit_amount_decimal"] = "1e3";
         }),
         "Stripe MRR: Invalid decimal price."},
        {"decimal price with a trailing point", with([](json& s) {
             s["items"]["data"][0]["price"].erase("unit_amount");
             s["items"]["data"][0]["price"]["unit_amount_decimal"] = "12.";
         }),
         "Stripe MRR: Invalid decimal price."},
        {"test data", with([](json& s) { s["livemode"] = false; s["status"] = "canceled"; }),
         "Stripe MRR: The live subscription response included test data."},
        {"a subscription discount over mixed intervals", [] {
             // A monthly and a yearly item share one subscription-level discount. The read fails
             // rather than spread the discount over the two intervals.
             json s = subscription("sub_1", json::array({item("si_1", price(1000)), item("si_2", price(12000, "year"))}));
             s["discounts"] = json::array({discount("di_1", coupon(50))});
             return s;
         }(),
         "Stripe MRR: Discounted mixed billing intervals are not supported yet."},
        {"product-restricted discount", [] {
             json s = subscription("sub_1", json::array({item("si_1", price(1000))}));
             json c = coupon(50);
             // An empty product list is still a restriction, unlike an applies_to of null.
             c["applies_to"] = {{"products", json::array()}};
             s["discounts"] = json::array({discount("di_1", c)});
             return s;
         }(),
         "Stripe MRR: Product-restricted discounts are not supported yet."},
        {"unexpanded discount", [] {
             json s = subscription("sub_1", json::array({item("si_1", price(1000))}));
             // The discount appears as a bare id string rather than as an expanded object.
             s["discounts"] = json::array({"di_1"});
             return s;
         }(),
         "Stripe MRR: Incomplete subscription data or unexpanded discounts. Recurring totals were not updated."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure({c.subscription}), QString::fromUtf8(c.sentence));
    }
}

TEST_F(StripeRecurringRevenueTest, OnlyLiveRestrictedKeysAreRead) {
    const json s = subscription("sub_1", json::array({item("si_1", price(1000))}));
    try {
        load({s}, RevenueKey(QStringLiteral("rk_test_1")));
        FAIL() << "a test key was read";
    } catch (const RevenueHistoryError& e) {
        // A test restricted key is refused as an excluded account.
        EXPECT_EQ(e.kind(), RevenueHistoryError::Case::excluded);
    }
    // A live secret key must not pass as an excluded test account: MRR
    // would then look complete without a live account.
    try {
        load({s}, RevenueKey(QStringLiteral("sk_live_1")));
        FAIL() << "a secret key was read";
    } catch (const RevenueHistoryError& e) {
        EXPECT_EQ(e.kind(), RevenueHistoryError::Case::unsupported);
        EXPECT_EQ(e.text(), StripeRecurringRevenue::secretKeyMessage());
    }
    // Neither key reaches the server: both are refused before any request.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(StripeRecurringRevenueTest, ItemDiscountsAreReadFromTheItemsEndpointAndApplied) {
    // An embedded item that carries discounts is read again from the items
    // endpoint, whose expansion vouches for the coupons' restrictions.
    json s = subscription("sub_1", json::array({item("si_1", price(4000))}));
    // The embedded item claims 50 % off, while the items endpoint reports 12.5 %. Since 40.00 less
    // 12.5 % is 35, a result of 35 shows that the fetched discount is the one applied.
    s["items"]["data"][0]["discounts"] = json::array({discount("di_item", coupon(50))});
    json fetched = item("si_1", price(4000));
    fetched["discounts"] = json::array({discount("di_item", coupon(json::parse("12.5")))});
    servePages(server, QStringLiteral("/v1/subscription_items"), {page(json::array({fetched}), false)});
    EXPECT_EQ(show(load({s})), QStringLiteral("{USD 35}"));
    const auto items = server.requestsTo(QStringLiteral("/v1/subscription_items"));
    ASSERT_EQ(items.size(), 1);
    // One request lists the items of sub_1 and expands each coupon's applies_to.
    EXPECT_EQ(items[0].target, "/v1/subscription_items?limit=100&subscription=sub_1&expand%5B%5D=data.discounts.coupon.applies_to");
}

// Discounts apply in turn to what remains, and amount_off is in minor units. 25 % then 5.00 off
// takes 100 to 75 and then 70. 5.00 off then 25 % takes 100 to 95 and then 71.25. A once coupon,
// one not yet started and a repeating one already ended all leave 100 unchanged.
TEST(StripeDiscountRules, DiscountsCompoundInListOrder) {
    struct Case {
        const char* name;
        QList<json> discounts;
        const char* amount;
        const char* want;
    } cases[] = {
        {"100 %", {discount("d1", coupon(100))}, "100.00", "0"},
        {"0 %", {discount("d1", coupon(0))}, "100.00", "100"},
        {"12.5 % of 40", {discount("d1", coupon(json::parse("12.5")))}, "40", "35"},
        {"25 % then 5.00 off", {discount("d1", coupon(25)), discount("d2", coupon(json(), 500, "usd"))}, "100.00", "70"},
        {"5.00 off then 25 %", {discount("d2", coupon(json(), 500, "usd")), discount("d1", coupon(25))}, "100.00", "71.25"},
        {"15.00 off 10.00 stops at zero", {discount("d1", coupon(json(), 1500, "usd"))}, "10.00", "0"},
        {"a once coupon in force", {discount("d1", coupon(50, json(), nullptr, "once"))}, "100.00", "100"},
        {"not started yet", {discount("d1", coupon(50), "2026-05-01T00:00:00")}, "100.00", "100"},
        {"repeating, ended", {discount("d1", coupon(50, json(), nullptr, "repeating"), "2026-01-01T00:00:00", "2026-03-01T00:00:00")},
         "100.00", "100"},
        {"no discounts", {}, "100.00", "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Discount> list;
        for (const auto& d : c.discounts) list.append(parsed(d));
        // Every case is computed in USD at kNow.
        EXPECT_EQ(StripeRecurringRevenue::discounted(dec(c.amount), list, QStringLiteral("USD"), kNow), dec(c.want));
    }
}

TEST(StripeDiscountRules, DiscountsThatCannotBeComputedFail) {
    json noMetadata = coupon(10);
    // Removing applies_to altogether, unlike setting it to null, leaves the restriction unknown.
    noMetadata.erase("applies_to");
    struct Case {
        const char* name;
        QList<json> discounts;
        const char* sentence;
    } cases[] = {
        {"applies_to missing", {discount("d1", noMetadata)},
         "Stripe MRR: Stripe omitted discount restriction metadata. Recurring totals were not updated."},
        {"applies_to with an empty product list",
         {discount("d1", [] { json c = coupon(10); c["applies_to"] = {{"products", json::array()}}; return c; }())},
         "Stripe MRR: Product-restricted discounts are not supported yet."},
        {"amount in another currency", {discount("d1", coupon(json(), 1500, "eur"))},
         "Stripe MRR: Discount currency does not match the subscription."},
        {"percent beside an amount", {discount("d1", coupon(10, 100, "usd"))}, "Stripe MRR: Invalid percentage discount."},
        {"percent above 100", {discount("d1", coupon(101))}, "Stripe MRR: Invalid percentage discount."},
        {"neither percent nor amount", {discount("d1", coupon(json()))}, "Stripe MRR: Missing discount amount."},
        {"same id twice, one not in force",
         {discount("d1", coupon(10)), discount("d1", coupon(10), "2027-01-01T00:00:00")},
         "Stripe MRR: Invalid or repeated discount."},
        {"repeating without end, not started",
         {discount("d1", coupon(10, json(), nullptr, "repeating"), "2027-01-01T00:00:00")},
         "Stripe MRR: Repeating discount has no end date."},
        {"unknown duration", {discount("d1", coupon(10, json(), nullptr, "weekly"))}, "Stripe MRR: Unknown discount duration."},
    };
    // The repeated id fails even though its second copy starts in 2027 and would not apply yet.
    // Likewise, a repeating coupon with no end fails before it has started.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Discount> list;
        for (const auto& d : c.discounts) list.append(parsed(d));
        EXPECT_EQ(sentenceOf([&] { StripeRecurringRevenue::discounted(dec("100"), list, QStringLiteral("USD"), kNow); }),
                  QString::fromUtf8(c.sentence));
    }
    // "applies_to": null is the metadata saying "no restriction".
    EXPECT_EQ(StripeRecurringRevenue::discounted(dec("100"), {parsed(discount("d1", coupon(10)))}, QStringLiteral("USD"), kNow),
              dec("90"));
}
