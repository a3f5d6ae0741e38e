// The refund and failed-payment rules: priming, growth, failures, invoices, the
// caps, the stored memory and the App Store grouping.
#include <gtest/gtest.h>

#include "platform/Defaults.h"
#include "providers/ProviderValues.h"
#include "providers/refunds/RefundWatch.h"
#include "support/TestSupport.h"
#include "StripeTestSupport.h"

using namespace stripe_test;
using testing_support::TempDefaults;

namespace {

// Builds a charge view in minor units, always in "usd" with the same customer and product, so
// facts made from it can be checked against fixed text. The refunded figure is the running total
// Stripe reports, not a delta.
StripeChargeView chargeView(const QString& id, qint64 refunded, const char* status = "succeeded",
                            qint64 amount = 1999) {
    return StripeChargeView{id, QString::fromLatin1(status), amount, refunded, QStringLiteral("usd"),
                            QStringLiteral("Jenny Rosen"), QStringLiteral("Pixel Pack"), true};
}

// Builds an invoice view, open and unpaid by default, whose `attempts` count drives the
// missed-payment facts. `charge` is the id of the charge it tried, if any, which lets an invoice
// and its failed charge be reported once between them.
StripeInvoiceView invoiceView(const QString& id, qint64 attempts, std::optional<QString> charge = std::nullopt,
                              const char* status = "open", bool paid = false, qint64 amount = 2500) {
    return StripeInvoiceView{id,     QString::fromLatin1(status), true, paid, attempts, amount, QStringLiteral("eur"),
                             charge, QStringLiteral("Ada"),       QStringLiteral("Pro plan"), false};
}

// Keeps the facts' order, so comparing these lists checks both which facts came and in what order.
QStringList ids(const QList<RefundFact>& facts) {
    QStringList list;
    for (const auto& f : facts) list << f.id;
    return list;
}

// Every refund built here belongs to charge "ch_p" and has the same creation time; only id, amount
// and status vary between cases.
json stripeRefund(const char* id, qint64 amount, const char* status = "succeeded") {
    return refund(id, "ch_p", amount, 1718000100, status);
}

// Charge "ch_p" as the refund step reads it: `amount` authorised, `captured`
// of it taken (0: not captured), its refunds embedded.
StripeChargeView listed(qint64 captured, json refunds = json::array(), qint64 amount = 5000) {
    // The reader's result is dereferenced directly, so the built object must be one the reader
    // accepts as a charge. The scenarios then go through the same refund rules as real Stripe
    // data.
    return *RefundWatch::stripeCharge(authorised("ch_p", 1718000000, amount, captured, std::move(refunds)));
}

// A first call on a memory that is not ready only primes it and returns nothing. Tests start from
// this so that their next poll is judged as change.
RefundMemory primed() {
    RefundMemory m;
    RefundWatch::stripe({}, {}, m);
    return m;
}

} // namespace

// Priming on real data: nothing is reported, but the refunded total, failed charge ids and invoice
// attempt counts are all remembered. A repeat of the same poll then finds nothing new.
TEST(RefundWatchTest, PrimingRemembersEverythingAndMakesNoFact) {
    RefundMemory m;
    const QList<StripeChargeView> charges{chargeView("ch_a", 500), chargeView("ch_f", 0, "failed")};
    const QList<StripeInvoiceView> invoices{invoiceView("in_1", 1, QStringLiteral("ch_x"))};
    EXPECT_TRUE(RefundWatch::stripe(charges, invoices, m).isEmpty());
    EXPECT_TRUE(m.stripeReady);
    EXPECT_EQ(m.stripeRefunded.at("ch_a"), 500);
    // Both the failed charge and the charge an invoice names land in the failed list, charge
    // first, so neither is reported later.
    EXPECT_EQ(m.stripeFailed, (QStringList{"ch_f", "ch_x"}));
    EXPECT_EQ(m.stripeAttempts.at("in_1"), 1);
    EXPECT_TRUE(RefundWatch::stripe(charges, invoices, m).isEmpty());
}

// Each case starts from a fresh primed memory, so cases cannot leak state into one another. Fact
// ids read "<charge>#refund#<new total>", "<id>#missed" or "<invoice>#missed#<attempts>".
TEST(RefundWatchTest, StripeScenarios) {
    struct Poll {
        QList<StripeChargeView> charges;
        QList<StripeInvoiceView> invoices;
        QStringList facts;
    };
    struct Case {
        const char* what;
        QList<Poll> polls; // after priming on nothing
    };
    // Worked cases: after 800 falls to 300, the lower total is remembered, so 600 fires again. A
    // failed charge reports "missed" once, whatever its refund. With 3000 of 5000 captured, the
    // 2000 uncaptured rest is ignored and only the 3000 refund counts. The pending and failed
    // refunds are excluded, giving 2000, then 4000 once the pending one succeeds.
    const Case cases[] = {
        {"refunded 500 then 800",
         {{{chargeView("ch_1", 500)}, {}, {"ch_1#refund#500"}}, {{chargeView("ch_1", 800)}, {}, {"ch_1#refund#800"}}}},
        {"a decrease then a rise",
         {{{chargeView("ch_1", 800)}, {}, {"ch_1#refund#800"}},
          {{chargeView("ch_1", 300)}, {}, {}},
          {{chargeView("ch_1", 600)}, {}, {"ch_1#refund#600"}}}},
        {"a failed charge with a refund, twice",
         {{{chargeView("ch_f", 700, "failed")}, {}, {"ch_f#missed"}}, {{chargeView("ch_f", 900, "failed")}, {}, {}}}},
        {"a failed charge and its invoice together",
         {{{chargeView("ch_f", 0, "failed")}, {invoiceView("in_1", 1, QStringLiteral("ch_f"))}, {"ch_f#missed"}}}},
        {"an invoice then its charge",
         {{{}, {invoiceView("in_1", 1, QStringLiteral("ch_f"))}, {"in_1#missed#1"}},
          {{chargeView("ch_f", 0, "failed")}, {}, {}}}},
        {"attempts 1 then 2 then 2",
         {{{}, {invoiceView("in_1", 1)}, {"in_1#missed#1"}},
          {{}, {invoiceView("in_1", 2)}, {"in_1#missed#2"}},
          {{}, {invoiceView("in_1", 2)}, {}}}},
        // Only money that went back: not an authorisation's release, not a
        // partial capture's uncaptured rest, not a refund still pending.
        {"an authorisation, then released",
         {{{listed(0)}, {}, {}}, {{listed(0, json::array({stripeRefund("re_all", 5000)}))}, {}, {}}}},
        {"an authorisation expired",
         {{{listed(0, json::array({stripeRefund("re_all", 5000)}))}, {}, {}}}},
        {"30 of 50 captured, then refunded in full",
         {{{listed(3000, json::array({stripeRefund("re_rest", 2000)}))}, {}, {}},
          {{listed(3000, json::array({stripeRefund("re_back", 3000), stripeRefund("re_rest", 2000)}))},
           {},
           {"ch_p#refund#3000"}}}},
        {"a refund pending, then succeeded, beside one failed",
         {{{listed(5000, json::array({stripeRefund("re_wait", 2000, "pending"), stripeRefund("re_back", 2000),
                                      stripeRefund("re_bad", 1000, "failed")}))},
           {},
           {"ch_p#refund#2000"}},
          {{listed(5000, json::array({stripeRefund("re_wait", 2000), stripeRefund("re_back", 2000),
                                      stripeRefund("re_bad", 1000, "failed")}))},
           {},
           {"ch_p#refund#4000"}}}},
        {"paid, draft and unattempted invoices",
         {{{},
           {invoiceView("in_p", 1, std::nullopt, "paid", true), invoiceView("in_d", 1, std::nullopt, "draft"),
            invoiceView("in_0", 0)},
           {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RefundMemory m = primed();
        // Polls run in order against the same memory, each compared with its expected fact ids.
        for (const Poll& p : c.polls) EXPECT_EQ(ids(RefundWatch::stripe(p.charges, p.invoices, m)), p.facts);
    }
}

// A fact's amount is only the growth since the last poll, while its id keeps the new total. Here
// 800 − 500 = 300 minor, which is 3.0 USD.
TEST(RefundWatchTest, FactsCarryOnlyTheNewPartAndTheViewsFields) {
    RefundMemory m = primed();
    RefundWatch::stripe({chargeView("ch_1", 500)}, {}, m);
    const auto facts = RefundWatch::stripe({chargeView("ch_1", 800)}, {}, m);
    ASSERT_EQ(facts.size(), 1);
    // The currency comes out upper-cased ("usd" → "USD"), and who, what and the last flag are
    // copied from the view.
    EXPECT_EQ(facts[0], (RefundFact{"ch_1#refund#800", "refund", 3.0, QStringLiteral("USD"), "Jenny Rosen",
                                    QStringLiteral("Pixel Pack"), true}));
    // `lines` takes the caller's money formatter and joins the formatted amount and the product
    // with " · ".
    const auto [headline, detail] = facts[0].lines([](double a, const QString& c) { return QString::number(a) + c; });
    EXPECT_EQ(headline, QStringLiteral("Came back"));
    EXPECT_EQ(detail, QStringLiteral("3USD \u00B7 Pixel Pack"));

    // A failure of amount 0 has no amount; its detail is only what was billed.
    const auto zero = RefundWatch::stripe({chargeView("ch_z", 0, "failed", 0)}, {}, m);
    ASSERT_EQ(zero.size(), 1);
    // With amount 0 the fact's amount is empty rather than 0.0, so the formatter is not used and
    // the detail is the product alone.
    EXPECT_FALSE(zero[0].amount);
    EXPECT_EQ(zero[0].lines([](double, const QString&) { return QStringLiteral("x"); }),
              (std::pair<QString, QString>{"Didn't go through", "Pixel Pack"}));
}

// 401 failed charges through one memory: the oldest, ch_0, is dropped and ch_1 leads. The order
// list and the refunded map are trimmed to 400 as well, so failed charges also take refunded-map
// entries.
TEST(RefundWatchTest, ListsAreCappedAt400) {
    RefundMemory m = primed();
    for (int i = 0; i < 401; ++i) RefundWatch::stripe({chargeView(QStringLiteral("ch_%1").arg(i), 0, "failed")}, {}, m);
    ASSERT_EQ(m.stripeFailed.size(), 400);
    EXPECT_EQ(m.stripeFailed.first(), QStringLiteral("ch_1"));
    EXPECT_EQ(m.stripeOrder.size(), 400);
    EXPECT_EQ(m.stripeRefunded.size(), 400u);
    EXPECT_FALSE(m.stripeRefunded.count(QStringLiteral("ch_0")));
}

// Paddle primes like Stripe: the first call remembers txn_old and reports nothing. After that,
// only an unseen, non-empty id with status "past_due" makes a fact, prefixed "paddle:". 1999 minor
// usd becomes 19.99 USD.
TEST(RefundWatchTest, PaddlePastDueOncePerTransaction) {
    RefundMemory m;
    auto view = [](const char* id, const char* status = "past_due") {
        return PaddlePastDueView{id, QString::fromLatin1(status), 1999, QStringLiteral("usd"), "A customer",
                                 QStringLiteral("Pro"), false};
    };
    EXPECT_TRUE(RefundWatch::paddle({view("txn_old")}, m).isEmpty());
    EXPECT_TRUE(m.paddleReady);
    const auto facts = RefundWatch::paddle({view("txn_old"), view("txn_new"), view(""), view("txn_b", "billed")}, m);
    ASSERT_EQ(ids(facts), QStringList{"paddle:txn_new#missed"});
    EXPECT_EQ(facts[0].amount, 19.99);
    EXPECT_EQ(facts[0].currency, QStringLiteral("USD"));
    EXPECT_TRUE(RefundWatch::paddle({view("txn_new")}, m).isEmpty());
}

// Save and load round-trip to an equal memory. Loading is all or nothing: dropping any one
// top-level key, bytes that are not JSON, or the same JSON stored as a string all load as an empty
// memory.
TEST(RefundWatchTest, MemoryStoresAndLoadsAndAnyMissingKeyLoadsEmpty) {
    TempDefaults d;
    RefundMemory m = primed();
    RefundWatch::stripe({chargeView("ch_1", 500)}, {invoiceView("in_1", 1)}, m);
    RefundMemory::save(m, *d, QStringLiteral("stripe.x.refundMemory"));
    EXPECT_EQ(RefundMemory::load(*d, QStringLiteral("stripe.x.refundMemory")), m);

    const json full = m.toJson();
    for (const auto& [key, value] : full.items()) {
        SCOPED_TRACE(key);
        json partial = full;
        partial.erase(key);
        d->setData(RefundMemory::key(), QByteArray::fromStdString(partial.dump()));
        EXPECT_EQ(RefundMemory::load(*d), RefundMemory{});
    }
    d->setData(RefundMemory::key(), "not json");
    EXPECT_EQ(RefundMemory::load(*d), RefundMemory{});
    // The same valid JSON written with setString instead of setData still loads empty.
    d->setString(RefundMemory::key(), QString::fromStdString(full.dump()));
    EXPECT_EQ(RefundMemory::load(*d), RefundMemory{});
}

// Each reset clears one provider's fields in the stored memory and leaves the other's as saved.
TEST(RefundWatchTest, ResetsKeepTheOtherProvidersFields) {
    TempDefaults d;
    RefundMemory m = primed();
    RefundWatch::stripe({chargeView("ch_1", 500)}, {}, m);
    RefundWatch::paddle({PaddlePastDueView{"txn_1", QStringLiteral("past_due"), {}, {}, "A customer", {}, false}}, m);
    RefundMemory::save(m, *d);
    RefundMemory::resetStripe(*d, RefundMemory::key());
    RefundMemory after = RefundMemory::load(*d);
    EXPECT_FALSE(after.stripeReady);
    EXPECT_TRUE(after.stripeRefunded.empty());
    EXPECT_TRUE(after.paddleReady);
    EXPECT_EQ(after.paddleSeen, QStringList{"txn_1"});
    // The full memory is saved again so the Paddle reset starts from both providers' data, not
    // from the Stripe-reset copy.
    RefundMemory::save(m, *d);
    RefundMemory::resetPaddle(*d);
    after = RefundMemory::load(*d);
    EXPECT_TRUE(after.stripeReady);
    EXPECT_EQ(after.stripeRefunded.at("ch_1"), 500);
    EXPECT_FALSE(after.paddleReady);
    EXPECT_TRUE(after.paddleSeen.isEmpty());
}

// Rows are grouped by title and upper-cased currency. For Pixel USD, 1 + 2 = 3 refunds and 2.5 +
// 5.0 = 7.5. Rows with zero count or zero amount are dropped. An empty title is kept, with who set
// to "App Store". Ids read "appstore-refund-<date>-<title>|<CURRENCY>".
TEST(RefundWatchTest, AppStoreGroupsByTitleAndCurrency) {
    const QList<StoreRefundRow> rows{{"Pixel", 1, 2.5, "usd"}, {"Pixel", 2, 5.0, "USD"}, {"Pixel", 1, 3.0, "EUR"},
                                     {"Zero", 0, 1.0, "USD"},  {"Free", 1, 0.0, "USD"},  {"", 1, 1.0, "GBP"}};
    const auto facts = RefundWatch::appStore(rows, QStringLiteral("2026-03-01"));
    ASSERT_EQ(facts.size(), 3);
    EXPECT_EQ(facts[0], (RefundFact{"appstore-refund-2026-03-01-Pixel|USD", "refund", 7.5, QStringLiteral("USD"),
                                    "Pixel", QStringLiteral("3 refunds"), false}));
    EXPECT_EQ(facts[1].what, QStringLiteral("1 refund"));
    EXPECT_EQ(facts[2].who, QStringLiteral("App Store"));
}

// The reader takes a raw Stripe charge object. With an "in_" id instead, it returns nothing.
TEST(RefundWatchTest, ReadersTakeStripeObjects) {
    json c = fixture("charge.json");
    c["amount_refunded"] = 500;
    c["status"] = "succeeded";
    const auto view = RefundWatch::stripeCharge(c);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->refundedMinor, 500);
    EXPECT_EQ(view->who, QStringLiteral("Jenny Rosen"));
    c["id"] = "in_123";
    EXPECT_FALSE(RefundWatch::stripeCharge(c));

    // The money that went back when the refunds are not all listed: Stripe's
    // amount_refunded less the pending refunds shown and an uncaptured rest.
    const auto page = [](json data, bool more) { return json{{"object", "list"}, {"data", data}, {"has_more", more}}; };
    // Worked shapes: 700 less a 200 pending refund is 500. An uncaptured authorisation's 1999
    // release counts as 0. With 5000 authorised and 3000 captured, 2500 refunded less the 2000
    // uncaptured rest is 500.
    const struct {
        const char* what;
        std::vector<std::pair<const char*, json>> members;
        qint64 wentBack;
    } shapes[] = {
        {"no list", {{"amount_refunded", 700}}, 700},
        {"a list with more, one pending",
         {{"amount_refunded", 700}, {"refunds", page(json::array({stripeRefund("re_w", 200, "pending")}), true)}},
         500},
        {"an authorisation released, no list",
         {{"captured", false}, {"amount_captured", 0}, {"amount_refunded", 1999}},
         0},
        {"30 of 50 captured, 5 refunded, no list",
         {{"amount", 5000}, {"amount_captured", 3000}, {"amount_refunded", 2500}},
         500},
    };
    for (const auto& shape : shapes) {
        json charge = fixture("charge.json");
        for (const auto& [key, value] : shape.members) charge[key] = value;
        // Each shape must still be accepted as a charge, since the optional is dereferenced.
        EXPECT_EQ(RefundWatch::stripeCharge(charge)->refundedMinor, shape.wentBack) << shape.what;
    }
    json i = fixture("invoice.json");
    // A charge given as an expanded object rather than an id string leaves the invoice's chargeID
    // empty.
    i["charge"] = {{"id", "ch_expanded"}};
    const auto iv = RefundWatch::stripeInvoice(i);
    ASSERT_TRUE(iv);
    EXPECT_FALSE(iv->chargeID);
}

// JSON numbers truncate toward zero (19.99 → 19), while text rounds half away from zero ("12.5" →
// 13) and accepts signs and exponents. Null, bools, words, nan, inf and anything outside qint64
// give 0. 9.2233720368547758e18 is 2^63, one past the maximum, so it gives 0. Its negative is
// exactly the minimum and is kept.
TEST(RefundWatchTest, MinorReadsNumbersAndTextWithoutOverflow) {
    const struct {
        json value;
        qint64 minor;
    } cases[] = {
        {1999, 1999},        {-5, -5},           {19.99, 19},         {-19.99, -19},   {"+42", 42},
        {"-42", -42},        {"12.5", 13},       {"-12.5", -13},      {"1e3", 1000},   {"abc", 0},
        {nullptr, 0},        {true, 0},          {1e300, 0},          {-1e300, 0},     {"1e400", 0},
        {"nan", 0},          {"inf", 0},         {18446744073709551615ull, 0},         {"99999999999999999999", 0},
        {9.2233720368547758e18, 0},               {-9.2233720368547758e18, std::numeric_limits<qint64>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(RefundWatch::minor(&c.value), c.minor);
    }
}

// The currency code is matched case-insensitively. JPY has no minor digits (500 → 500.0), KWD and
// TND have three (12345 → 12.345), and an unknown code uses two (100 → 1.0). An empty or absent
// currency gives no amount.
TEST(RefundWatchTest, MoneyScaleTable) {
    const struct {
        qint64 minor;
        std::optional<QString> currency;
        std::optional<double> major;
    } cases[] = {
        {500, QStringLiteral("JPY"), 500.0},  {500, QStringLiteral("jpy"), 500.0}, {1999, QStringLiteral("usd"), 19.99},
        {12345, QStringLiteral("KWD"), 12.345}, {12345, QStringLiteral("tnd"), 12.345}, {100, QStringLiteral("xyz"), 1.0},
        {100, QString(), std::nullopt},       {100, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.currency.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(MoneyScale::major(c.minor, c.currency), c.major);
    }
}
