// The four shops' order rules over their documented order and payment objects,
// one table per shop; each row is a run of polls against one memory.
#include <functional>

#include <gtest/gtest.h>

#include "providers/shops/ShopSales.h"
#include "StripeTestSupport.h"

using stripe_test::json;
using stripe_test::providerFixture;

namespace {

// The baseline of every row: 2026-03-01T10:00:00Z.
const Instant kSince = Instant::fromUnix(1772359200);

// What a slap must say; amount NaN stands for no amount.
struct Expect {
    // The expected slap id. A sale, a renewal or a lemon failure uses the record's own id.
    // Follow-up notes carry a suffix such as id + "#refund#1000" or id + "#missed", so each of
    // them has an id of its own.
    QString id;
    // One of the kind constants below: kSale, kRenewal, kRefund or kMissed.
    QString kind;
    QString headline;
    // The expected amount in major units: a polar total_amount of 2500 is expected as 25.0. NaN
    // (kNone) requires that the slap carry neither an amount nor a currency.
    double amount;
};

using Rule = std::function<QList<ShopSlap>(const ShopSales::Records&, bool refundNotes, ShopMemory&)>;

// One independent scenario. polls and expected are parallel lists, so poll i must yield exactly
// expected[i], in that order.
struct Case {
    const char* what;
    // Passed unchanged to every poll of the case. The whop wrapper ignores it.
    bool refundNotes;
    // Each element is the whole record list of one poll. The memory carried between polls is what
    // makes a repeated record yield nothing the second time.
    QList<ShopSales::Records> polls;
    QList<QList<Expect>> expected;
};

// Runs each case through rule and compares every slap field by field with its Expect. A failing
// ASSERT returns from runTable itself, so the remaining cases of that table are skipped.
void runTable(const Rule& rule, const QList<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh memory. An id left as seen by an earlier case would otherwise
        // silence this case's expected sale.
        ShopMemory memory;
        // A table row with mismatched list lengths would make the loop below index past expected.
        // Stopping here reports the row instead.
        ASSERT_EQ(c.polls.size(), c.expected.size());
        for (qsizetype i = 0; i < c.polls.size(); ++i) {
            // Nested under the case's trace, so a failure names both the case and the zero-based
            // poll.
            SCOPED_TRACE(testing::Message() << "poll " << i);
            const auto slaps = rule(c.polls[i], c.refundNotes, memory);
            // The count is checked first. This keeps expected[i][j] in range and reports a missing
            // or extra slap once, rather than as a run of shifted field mismatches.
            ASSERT_EQ(slaps.size(), c.expected[i].size());
            for (qsizetype j = 0; j < slaps.size(); ++j) {
                const Expect& e = c.expected[i][j];
                EXPECT_EQ(slaps[j].id, e.id);
                EXPECT_EQ(slaps[j].kind, e.kind);
                EXPECT_EQ(slaps[j].headline, e.headline);
                // NaN equals nothing, not even itself, so the no-amount marker is detected with
                // isnan rather than compared.
                if (std::isnan(e.amount)) {
                    // amount and currency are optional here, and both must be empty.
                    EXPECT_FALSE(slaps[j].amount);
                    EXPECT_FALSE(slaps[j].currency);
                } else {
                    // Exact floating equality. When an amount is expected, a currency must be
                    // present, but its value is checked only by the whole-slap comparisons in the
                    // tests.
                    EXPECT_EQ(slaps[j].amount, e.amount);
                    EXPECT_TRUE(slaps[j].currency);
                }
            }
        }
        // The memory survives its stored form unchanged.
        EXPECT_EQ(ShopMemory::fromJson(memory.toJson()), memory);
    }
}

// merge_patch follows JSON Merge Patch: nested objects merge key by key, a null value deletes the
// key, and anything else replaces it. So {"id", nullptr} removes the id outright, while the record
// taken by value leaves the caller's fixture untouched for the next row.
json with(json record, const json& changes) {
    record.merge_patch(changes);
    return record;
}

// Marks an Expect that has no amount; see runTable.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
const QString kSale = QStringLiteral("sale");
const QString kRenewal = QStringLiteral("renewal");
const QString kRefund = QStringLiteral("refund");
const QString kMissed = QStringLiteral("missed");
// Headlines shared by several tables; rarer ones are written inline.
const QString kNewSale = QStringLiteral("New sale!");
const QString kCameBack = QStringLiteral("Came back");
const QString kNoGo = QStringLiteral("Didn't go through");

} // namespace

// Polar orders carry amounts in minor units, so a total_amount of 2500 becomes 25.0 and a
// refunded_amount of 1000 becomes 10.0.
TEST(ShopRulesTest, PolarTable) {
    const json order = providerFixture("polar", "order.json");
    // The fixture's own id, which every row that keeps it expects back.
    const QString id = QString::fromStdString(order["id"].get<std::string>());
    // Rows are variants of the fixture built through o. A total given as text still counts. A
    // boolean, negative, zero or out-of-range total, a pending status, or a missing id each yields
    // no slap.
    auto o = [&](const json& changes) { return with(order, changes); };
    // Against the fixture total of 2500, partial has 1000 refunded and full has all 2500.
    const json partial = o({{"status", "partially_refunded"}, {"refunded_amount", 1000}});
    const json full = o({{"status", "refunded"}, {"refunded_amount", 2500}});
    // The refund rows trace the remembered refunded amount. order gives the sale at 25.0. partial
    // then announces id#refund#1000 worth 10.0. full announces id#refund#2500 worth 15.0, which is
    // the 2500 − 1000 not yet announced, and a second full finds no growth. An order first seen as
    // full yields only a refund for the whole 25.0 and never a sale. A refunded amount that
    // shrinks announces nothing.
    const Case cases[] = {
        {"a paid order once", true, {{order}, {order}}, {{{id, kSale, kNewSale, 25.0}}, {}}},
        {"a renewal", true, {{o({{"billing_reason", "subscription_cycle"}})}}, {{{id, kRenewal, "Renewal!", 25.0}}}},
        {"a meter cycle", true, {{o({{"billing_reason", "subscription_meter_cycle"}})}}, {{{id, kRenewal, "Renewal!", 25.0}}}},
        {"a new subscriber", true, {{o({{"billing_reason", "subscription_create"}})}}, {{{id, kSale, "New subscriber!", 25.0}}}},
        {"an upgrade", true, {{o({{"billing_reason", "subscription_update"}})}}, {{{id, kSale, "Upgrade!", 25.0}}}},
        {"no billing reason", true, {{o({{"billing_reason", nullptr}})}}, {{{id, kSale, kNewSale, 25.0}}}},
        {"a free order", true, {{o({{"total_amount", 0}})}}, {{}}},
        {"a pending order", true, {{o({{"status", "pending"}})}}, {{}}},
        {"a total as text", true, {{o({{"total_amount", "2500"}})}}, {{{id, kSale, kNewSale, 25.0}}}},
        {"a total as a boolean", true, {{o({{"total_amount", true}})}}, {{}}},
        {"a total beyond any payment", true, {{o({{"total_amount", 1e17}})}}, {{}}},
        {"a negative total", true, {{o({{"total_amount", -2500}})}}, {{}}},
        {"no id", true, {{o({{"id", nullptr}})}}, {{}}},
        {"one second before the baseline, even a refund", true,
         {{with(full, {{"created_at", "2026-03-01T09:59:59.999Z"}})}}, {{}}},
        {"exactly at the baseline", true, {{o({{"created_at", "2026-03-01T10:00:00.999Z"}})}}, {{{id, kSale, kNewSale, 25.0}}}},
        {"refunds grow, notes on", true, {{order}, {partial}, {full}, {full}},
         {{{id, kSale, kNewSale, 25.0}}, {{id + "#refund#1000", kRefund, kCameBack, 10.0}},
          {{id + "#refund#2500", kRefund, kCameBack, 15.0}}, {}}},
        {"refunds grow, notes off", false, {{order}, {partial}, {full}},
         {{{id, kSale, kNewSale, 25.0}}, {}, {}}},
        {"first seen refunded with nothing refunded", true, {{o({{"status", "refunded"}})}, {order}},
         {{}, {{id, kSale, kNewSale, 25.0}}}},
        {"first seen partially refunded: the sale, then the refund", true, {{partial}},
         {{{id, kSale, kNewSale, 25.0}, {id + "#refund#1000", kRefund, kCameBack, 10.0}}}},
        {"first seen refunded: the refund alone, and never a sale", true, {{full}, {order}},
         {{{id + "#refund#2500", kRefund, kCameBack, 25.0}}, {}}},
        {"a refunded amount that shrinks", true, {{full}, {partial}}, {{{id + "#refund#2500", kRefund, kCameBack, 25.0}}, {}}},
        {"newest first comes out oldest first, ties in order", true,
         {{o({{"id", "c"}, {"created_at", "2026-03-01T10:05:00Z"}}), o({{"id", "a"}, {"created_at", "2026-03-01T10:01:00Z"}}),
           o({{"id", "b"}, {"created_at", "2026-03-01T10:01:00Z"}})}},
         {{{"a", kSale, kNewSale, 25.0}, {"b", kSale, kNewSale, 25.0}, {"c", kSale, kNewSale, 25.0}}}},
    };
    // Creation times are compared in whole seconds: a fraction past the baseline's second still
    // counts, but a time just before it is refused, even for a refund. Within a poll, slaps come
    // out oldest first, and records from the same second keep their list order (a before b). The
    // third argument false keeps every slap out of test mode.
    runTable([](const ShopSales::Records& r, bool notes, ShopMemory& m) { return ShopSales::polar(r, kSince, false, notes, m); },
             QList<Case>(std::begin(cases), std::end(cases)));

    // With the notes off the refunded amount is still taken in; switching them
    // on later announces nothing for it.
    ShopMemory m;
    ShopSales::polar({order}, kSince, false, false, m);
    ShopSales::polar({full}, kSince, false, false, m);
    // at throws if the id was never recorded, and gtest reports that as a failure.
    EXPECT_EQ(m.refunded.at(id), 2500);
    // With notes now on, 2500 refunded against 2500 remembered is no growth, so nothing comes out.
    EXPECT_TRUE(ShopSales::polar({full}, kSince, false, true, m).isEmpty());

    // A fresh memory is needed here, because m already holds the order as seen and would give
    // nothing.
    ShopMemory fresh;
    // The third argument true sets the test flag, which is the sixth field of the expected
    // ShopSlap.
    const auto slaps = ShopSales::polar({order}, kSince, true, true, fresh);
    ASSERT_EQ(slaps.size(), 1);
    // The whole-slap comparison covers what runTable leaves out: who, what, the test flag and the
    // currency, all read from the fixture.
    EXPECT_EQ(slaps[0], (ShopSlap{id, kSale, kNewSale, QStringLiteral("Ada Lovelace"), QStringLiteral("Banana Pro"), true,
                                  25.0, QStringLiteral("USD")}));
}

// Lemon totals are in minor units too (1199 reads as 11.99), and the rule reads its fields under
// attributes.
TEST(ShopRulesTest, LemonTable) {
    // A record without attributes is read at its top level, and an id that is a number rather than
    // text gives no slap.
    const json order = providerFixture("lemon", "order.json");
    // The fixture order dates from 2021: move it past the baseline.
    const json base = with(order, {{"attributes", {{"created_at", "2026-03-01T10:00:01.000000Z"}}}});
    // o patches only inside attributes. merge_patch keeps every other attribute of base, including
    // the moved creation time.
    auto o = [&](const json& attributes) { return with(base, {{"attributes", attributes}}); };
    const json failed = o({{"status", "failed"}});
    // Against a total of 1199, partial has 199 refunded and refunded has all of it.
    const json partial = o({{"status", "partial_refund"}, {"refunded_amount", 199}});
    const json refunded = o({{"status", "refunded"}, {"refunded_amount", 1199}});
    // Refunds grow as in polar: 1#refund#199 is worth 1.99, then 1#refund#1199 is worth 10.0, the
    // 1199 − 199 still unannounced. Only the status makes a refund, so a paid order with a
    // refunded amount stays a plain sale. A billing reason changes nothing here. A failed order
    // becomes a missed note under the plain id, announced once, and carries no amount when its
    // total is zero.
    const Case cases[] = {
        {"a paid order once", true, {{base}, {base}}, {{{"1", kSale, kNewSale, 11.99}}, {}}},
        {"no renewals from Lemon Squeezy", true, {{o({{"billing_reason", "subscription_cycle"}})}}, {{{"1", kSale, kNewSale, 11.99}}}},
        {"a free order", true, {{o({{"total", 0}})}}, {{}}},
        {"the original creation date before the baseline", true, {{order}}, {{}}},
        {"a failed order, notes on", true, {{failed}, {failed}}, {{{"1", kMissed, kNoGo, 11.99}}, {}}},
        {"a failed order without a total", true, {{o({{"status", "failed"}, {"total", 0}})}}, {{{"1", kMissed, kNoGo, kNone}}}},
        // Kept as designed: the failure is remembered under the plain id, so the
        // same order paid later is not announced.
        {"a failed order, notes off, then paid", false, {{failed}, {base}}, {{}, {}}},
        {"refunds grow", true, {{base}, {partial}, {refunded}},
         {{{"1", kSale, kNewSale, 11.99}}, {{"1#refund#199", kRefund, kCameBack, 1.99}},
          {{"1#refund#1199", kRefund, kCameBack, 10.0}}}},
        {"a paid order with a refunded amount is not a refund", true, {{base}, {o({{"refunded_amount", 500}})}},
         {{{"1", kSale, kNewSale, 11.99}}, {}}},
        {"first seen refunded with nothing refunded", true, {{o({{"status", "refunded"}})}}, {{}}},
        {"attributes missing: the record itself is read", true,
         {{json{{"id", "7"}, {"status", "paid"}, {"total", 500}, {"currency", "eur"}, {"created_at", "2026-03-01T11:00:00Z"}}}},
         {{{"7", kSale, kNewSale, 5.0}}}},
        {"a numeric id is no id", true, {{with(base, {{"id", 1}})}}, {{}}},
    };
    // The lemon rule takes no test-host flag, so whether a slap is a test comes from the record.
    runTable([](const ShopSales::Records& r, bool notes, ShopMemory& m) { return ShopSales::lemon(r, kSince, notes, m); },
             QList<Case>(std::begin(cases), std::end(cases)));

    ShopMemory m;
    // test_mode on the record is what sets the slap's test flag.
    const auto slaps = ShopSales::lemon({o({{"test_mode", true}})}, kSince, true, m);
    ASSERT_EQ(slaps.size(), 1);
    EXPECT_EQ(slaps[0], (ShopSlap{"1", kSale, kNewSale, QStringLiteral("Darlene Daugherty"),
                                  QStringLiteral("Test Limited License for 2 years"), true, 11.99, QStringLiteral("USD")}));
}

// Dodo payments are identified by payment_id and carry amounts in minor units, so the fixture
// reads as 19.0.
TEST(ShopRulesTest, DodoTable) {
    const json payment = providerFixture("dodo", "payment.json");
    const QString id = QString::fromStdString(payment["payment_id"].get<std::string>());
    auto p = [&](const json& changes) { return with(payment, changes); };
    // A later payment of the same subscription. It is a renewal once that subscription's first
    // payment has been seen.
    const json second = p({{"payment_id", "pay_second"}, {"created_at", "2026-03-02T10:00:00Z"}});
    // Merging null deletes subscription_id, leaving a payment tied to no subscription.
    const json oneOff = p({{"subscription_id", nullptr}});
    const QString sub = QStringLiteral("New subscriber!");
    // The memory learns a subscription from its first payment, which is "New subscriber!", and
    // later payments of it are renewals. A multi-subscription payment is a plain new sale and
    // teaches nothing, so second is still a new subscriber after it. subscription_ids counts only
    // when every element is text. A failure becomes id#missed, leaving the plain id free, so the
    // same payment paid later is still a sale. A partial refund carries no amount, a full one
    // carries the whole total, and an unknown status is ignored.
    const Case cases[] = {
        {"a subscription's first payment, then its renewal", true, {{payment}, {second}, {payment, second}},
         {{{id, kSale, sub, 19.0}}, {{"pay_second", kRenewal, "Renewal!", 19.0}}, {}}},
        {"a one-off payment", true, {{oneOff}}, {{{id, kSale, kNewSale, 19.0}}}},
        {"a multi-subscription payment", true, {{p({{"is_multi_subscription", true}})}, {second}},
         {{{id, kSale, kNewSale, 19.0}}, {{"pay_second", kSale, sub, 19.0}}}},
        {"the subscription from the id list", true,
         {{p({{"subscription_id", nullptr}, {"subscription_ids", {"sub_x"}}}), p({{"payment_id", "pay_2"}, {"subscription_id", "sub_x"}})}},
         {{{id, kSale, sub, 19.0}, {"pay_2", kRenewal, "Renewal!", 19.0}}}},
        {"an id list with a number is no subscription", true, {{p({{"subscription_id", nullptr}, {"subscription_ids", {"sub_x", 5}}})}},
         {{{id, kSale, kNewSale, 19.0}}}},
        {"a failed payment, notes on", true, {{p({{"status", "failed"}})}, {p({{"status", "failed"}})}},
         {{{id + "#missed", kMissed, kNoGo, 19.0}}, {}}},
        {"a failed payment, notes off, then paid", false, {{p({{"status", "failed"}})}, {payment}},
         {{}, {{id, kSale, sub, 19.0}}}},
        {"refund status absent, partial, full, full", true,
         {{payment}, {p({{"refund_status", "partial"}})}, {p({{"refund_status", "full"}})}, {p({{"refund_status", "full"}})}},
         {{{id, kSale, sub, 19.0}}, {{id + "#refund#partial", kRefund, kCameBack, kNone}},
          {{id + "#refund#full", kRefund, kCameBack, 19.0}}, {}}},
        {"first seen fully refunded", true, {{p({{"refund_status", "full"}})}, {payment}},
         {{{id + "#refund#full", kRefund, kCameBack, 19.0}}, {}}},
        {"refund statuses with the notes off", false, {{p({{"refund_status", "partial"}})}, {p({{"refund_status", "full"}})}},
         {{{id, kSale, sub, 19.0}}, {}}},
        {"an unknown refund status", true, {{p({{"refund_status", "pending"}})}}, {{{id, kSale, sub, 19.0}}}},
        {"a total of zero", true, {{p({{"total_amount", 0}})}}, {{}}},
        {"an unreadable creation time", true, {{p({{"created_at", "01/03/2026"}})}}, {{}}},
    };
    // The third argument is the test-host flag, false for the whole table.
    runTable([](const ShopSales::Records& r, bool notes, ShopMemory& m) { return ShopSales::dodo(r, kSince, false, notes, m); },
             QList<Case>(std::begin(cases), std::end(cases)));

    ShopMemory m;
    // A payment never seen before, with a partial refund, yields the sale and then the refund in
    // one poll, in that order.
    const auto partial = ShopSales::dodo({p({{"refund_status", "partial"}})}, kSince, true, true, m);
    ASSERT_EQ(partial.size(), 2);
    // The partial refund carries no amount or currency but keeps the test flag from the third
    // argument. Its what is a fixed phrase rather than the product.
    EXPECT_EQ(partial[1], (ShopSlap{id + "#refund#partial", kRefund, kCameBack, QStringLiteral("Grace Hopper"),
                                    QStringLiteral("Part of it came back"), true, std::nullopt, std::nullopt}));
}

// Whop amounts sit in total.amount in major units, given as text or as a number.
TEST(ShopRulesTest, WhopTable) {
    const json payment = providerFixture("whop", "payment.json");
    const QString id = QString::fromStdString(payment["id"].get<std::string>());
    auto p = [&](const json& changes) { return with(payment, changes); };
    const QString sub = QStringLiteral("New subscriber!");
    // Only a payment with status paid and substatus succeeded slaps. total must be an object whose
    // amount reads as a finite, positive, in-range decimal. A bare number, zero, a negative,
    // non-numeric text, an overflowing amount or a too-large amount all give nothing. No refund
    // note is ever made, so the refundNotes column is unused.
    const Case cases[] = {
        {"a paid payment once", false, {{payment}, {payment}}, {{{id, kSale, sub, 49.0}}, {}}},
        {"a renewal", false, {{p({{"billing_reason", "subscription_cycle"}})}}, {{{id, kRenewal, "Renewal!", 49.0}}}},
        {"a one-time purchase", false, {{p({{"billing_reason", "one_time"}})}}, {{{id, kSale, kNewSale, 49.0}}}},
        {"no substatus", false, {{p({{"substatus", nullptr}})}}, {{}}},
        {"substatus not succeeded", false, {{p({{"substatus", "pending"}})}}, {{}}},
        {"status not paid", false, {{p({{"status", "open"}})}}, {{}}},
        {"total a bare number", false, {{p({{"total", 49}})}}, {{}}},
        {"amount as a number", false, {{p({{"total", {{"amount", 12.5}}}})}}, {{{id, kSale, sub, 12.5}}}},
        {"amount zero", false, {{p({{"total", {{"amount", "0.00"}}}})}}, {{}}},
        {"amount negative", false, {{p({{"total", {{"amount", "-5"}}}})}}, {{}}},
        {"amount not a number", false, {{p({{"total", {{"amount", "lots"}}}})}}, {{}}},
        {"amount overflowing", false, {{p({{"total", {{"amount", "1e400"}}}})}}, {{}}},
        {"amount beyond any payment", false, {{p({{"total", {{"amount", "1e16"}}}})}}, {{}}},
        {"a refunded payment is no note", false, {{p({{"status", "refunded"}, {"substatus", "refunded"}})}}, {{}}},
    };
    // The whop rule takes no notes flag, so the wrapper drops it.
    runTable([](const ShopSales::Records& r, bool, ShopMemory& m) { return ShopSales::whop(r, kSince, false, m); },
             QList<Case>(std::begin(cases), std::end(cases)));

    ShopMemory m;
    // true here sets the slap's test flag.
    auto slaps = ShopSales::whop({payment}, kSince, true, m);
    ASSERT_EQ(slaps.size(), 1);
    EXPECT_EQ(slaps[0], (ShopSlap{id, kSale, sub, QStringLiteral("Linus Example"), QStringLiteral("Banana Club"), true, 49.0,
                                  QStringLiteral("USD")}));
    // The whop rule leaves the refund and subscription parts of the memory untouched.
    EXPECT_TRUE(m.refunded.empty() && m.refundState.empty() && m.subscriptions.isEmpty());

    // Who and what fall back in order; the currency falls back to the record's.
    const json bare = p({{"id", "pay_b"}, {"user", {{"name", nullptr}}}, {"total", {{"currency", nullptr}}},
                         {"line_items", {{{"product_title", " "}, {"label", 7}, {"variant_title", "Monthly"}}}}, {"currency", "eur"}});
    // Reusing m works because pay_b is a new id.
    slaps = ShopSales::whop({bare}, kSince, false, m);
    ASSERT_EQ(slaps.size(), 1);
    // With the name gone, who falls back to another field of the fixture's user.
    EXPECT_EQ(slaps[0].who, QStringLiteral("linus@example.com"));
    EXPECT_EQ(slaps[0].what, QStringLiteral("Monthly"));
    // The record's own currency is used, upper-cased: "eur" becomes "EUR".
    EXPECT_EQ(slaps[0].currency, QStringLiteral("EUR"));
}
