// Relay events to notes and source health to warnings: pure tables.
#include <gtest/gtest.h>

#include "base/FormatMoney.h"
#include "providers/relay/RelayNotes.h"
#include "RelayTestSupport.h"

using namespace relay_test;

namespace {
// Separator between the parts of a note's detail, matching what the notes build.
const QString dot = QStringLiteral(" \u00B7 ");
}

// Expected details use the same formatMoney as the notes, so only the joining and the choice of
// parts is tested here.
TEST(RelayNotesTest, NoteForEvent) {
    const QString money = formatMoney(4.99, QStringLiteral("USD"));
    struct Case {
        const char* what;
        json event;
        QString kind, headline, who, detail;
        std::optional<double> amount;
        std::optional<QString> currency;
    };
    // Notable cases: a trial's amount appears in the detail, but its amount field stays empty.
    // With no source, the RevenueCat rules apply. A Shopify order without a customer uses its
    // order text as who, but a numeric order is ignored. Zero, negative or text amounts give no
    // amount while the currency is kept. "USDT" keeps the amount but drops the currency.
    const Case cases[] = {
        {"a mobile renewal", purchase("r1"), "mobile_renewal", "Renewal!", "A customer",
         money + dot + "Pro" + dot + "App Store", 4.99, QStringLiteral("USD")},
        {"a trial shows the amount but carries none",
         {{"source", "revenuecat"}, {"kind", "trial"}, {"amount", 4.99}, {"currency", "USD"}, {"customer", "Bo"}},
         "onboarding", "Free trial started!", "Bo", money, std::nullopt, QStringLiteral("USD")},
        {"a web purchase through Stripe",
         {{"source", "revenuecat"}, {"store", "STRIPE"}, {"type", "NON_RENEWING_PURCHASE"}},
         "sale", "New purchase!", "A customer", "Stripe", std::nullopt, std::nullopt},
        {"no type: a new subscriber", {{"source", "revenuecat"}, {"store", "PLAY_STORE"}}, "mobile_sale",
         "New subscriber!", "A customer", "Google Play", std::nullopt, std::nullopt},
        {"a test", {{"source", "revenuecat"}, {"type", "TEST"}}, "sale", "RevenueCat test!", "A customer", "",
         std::nullopt, std::nullopt},
        {"an unknown type and store", {{"source", "revenuecat"}, {"type", "EXPIRATION"}, {"store", "XYZ"}}, "sale",
         "New subscriber!", "A customer", "", std::nullopt, std::nullopt},
        {"no source: the RevenueCat rules", {{"type", "RENEWAL"}}, "renewal", "Renewal!", "A customer", "",
         std::nullopt, std::nullopt},
        {"a Shopify order with a customer", order("s1", 25, "usd"), "sale", "New order!", "Ada",
         formatMoney(25, QStringLiteral("USD")) + dot + "Mug" + dot + "Order #1001", 25.0, QStringLiteral("usd")},
        {"a Shopify order without a customer", {{"source", "shopify"}, {"order", "#7"}}, "sale", "New order!",
         "Order #7", "", std::nullopt, std::nullopt},
        {"an order number as a number is no text", {{"source", "shopify"}, {"order", 7}}, "sale", "New order!",
         "A customer", "", std::nullopt, std::nullopt},
        {"amount 0", {{"source", "shopify"}, {"amount", 0}, {"currency", "EUR"}}, "sale", "New order!",
         "A customer", "", std::nullopt, QStringLiteral("EUR")},
        {"a negative amount", {{"source", "shopify"}, {"amount", -3}, {"currency", "EUR"}}, "sale", "New order!",
         "A customer", "", std::nullopt, QStringLiteral("EUR")},
        {"an amount as text", {{"source", "shopify"}, {"amount", "9.99"}, {"currency", "EUR"}}, "sale",
         "New order!", "A customer", "", std::nullopt, QStringLiteral("EUR")},
        {"a currency that is no code", {{"source", "shopify"}, {"amount", 5}, {"currency", "USDT"}}, "sale",
         "New order!", "A customer", "", 5.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MonkeyEvent e = RelayNotes::note(c.event);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.headline, c.headline);
        EXPECT_EQ(e.who, c.who);
        EXPECT_EQ(e.detail, c.detail);
        EXPECT_EQ(e.amount, c.amount);
        EXPECT_EQ(e.currency, c.currency);
    }
    // The order helper's id, source and time pass straight through, and test is false.
    const MonkeyEvent o = RelayNotes::note(order("s9"));
    EXPECT_EQ(o.externalID, QStringLiteral("s9"));
    EXPECT_EQ(o.source, QStringLiteral("shopify"));
    EXPECT_EQ(o.at, QStringLiteral("2024-06-10T10:00:00Z"));
    EXPECT_EQ(o.test, false);
}

// Warnings come from one source's health JSON. Each expected text is built here in full, so any
// wording change shows as a failure.
TEST(RelayNotesTest, Warnings) {
    const QString unpaid = QStringLiteral(
        "An order came in unpaid, so it didn\u2019t slap. To get a note when it\u2019s paid, add an Order payment "
        "webhook in Shopify with the same URL.");
    auto topic = [](const char* name) {
        return QStringLiteral("Your Shopify webhook sends \u201C") + QString::fromUtf8(name) +
               QStringLiteral("\u201D events. In Shopify, add a webhook for Order payment (and delete this one).");
    };
    struct Case {
        const char* what;
        RelaySource source;
        json health;
        std::optional<QString> warning;
    };
    // A refusal text shows only when its time is after last_event_at, or when there is none;
    // fractional seconds count. A refusal without text falls through to the later rules. Refusal
    // text becomes one line: the newline turns to a space and the escape character is removed,
    // while markup stays. "orders/updated" is named "Order update", and unknown topics keep their
    // raw name. A last_purchase_at clears the topic warning. The unpaid warning is Shopify-only,
    // is silenced by paid_webhook_at, and is never given for an unparseable time.
    const Case cases[] = {
        {"nothing wrong", RelaySource::shopify, {{"last_event_at", "2024-06-10T10:00:00Z"}}, std::nullopt},
        {"a refusal after the last good webhook", RelaySource::revenuecat,
         {{"last_event_at", "2024-06-10T10:00:00Z"}, {"rejected_at", "2024-06-10T11:00:00.250Z"},
          {"rejected", "Authorization header did not match"}},
         QStringLiteral("Authorization header did not match")},
        {"a refusal and no good webhook yet", RelaySource::revenuecat,
         {{"rejected_at", "2024-06-10T11:00:00Z"}, {"rejected", "bad"}}, QStringLiteral("bad")},
        {"a later good webhook clears the refusal", RelaySource::revenuecat,
         {{"last_event_at", "2024-06-10T12:00:00Z"}, {"rejected_at", "2024-06-10T11:00:00Z"}, {"rejected", "bad"}},
         std::nullopt},
        {"a refusal without text: the other rules", RelaySource::shopify,
         {{"rejected_at", "2024-06-10T11:00:00Z"}, {"ignored_topic", "orders/updated"}}, topic("Order update")},
        {"a refusal text is one plain line", RelaySource::shopify,
         {{"rejected_at", "2024-06-10T11:00:00Z"}, {"rejected", "<b>bad</b>\n\u001b[31mred"}},
         QStringLiteral("<b>bad</b> [31mred")},
        {"an unknown topic is named as it is", RelaySource::shopify, {{"ignored_topic", "app/uninstalled"}},
         topic("app/uninstalled")},
        {"a purchase came since the topic", RelaySource::shopify,
         {{"ignored_topic", "orders/updated"}, {"last_purchase_at", "2024-06-10T11:00:00Z"}}, std::nullopt},
        {"an unpaid order, no payment webhook", RelaySource::shopify, {{"unpaid_order_at", "2024-06-10T11:00:00Z"}},
         unpaid},
        {"an unpaid order, a payment webhook", RelaySource::shopify,
         {{"unpaid_order_at", "2024-06-10T11:00:00Z"}, {"paid_webhook_at", "2024-06-10T11:00:00Z"}}, std::nullopt},
        {"unpaid on RevenueCat means nothing", RelaySource::revenuecat,
         {{"unpaid_order_at", "2024-06-10T11:00:00Z"}}, std::nullopt},
        {"a time that is no date", RelaySource::shopify, {{"unpaid_order_at", "yesterday"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `warning` returns empty when nothing needs saying, so the empty cases check that earlier
        // rules do not fire by mistake.
        EXPECT_EQ(RelayNotes::warning(c.source, c.health), c.warning);
    }
}

// Only full timestamps with a zone parse. 12:00+02:00 is the same instant as 10:00Z, 1718013600,
// and a fraction survives as .5. A date alone, a time without a zone, a number or a word gives
// nothing.
TEST(RelayNotesTest, Dates) {
    const json with = "2024-06-10T10:00:00.500Z";
    const json without = "2024-06-10T12:00:00+02:00";
    EXPECT_EQ(RelayNotes::date(&with)->unix(), 1718013600.5);
    EXPECT_EQ(RelayNotes::date(&without)->unix(), 1718013600);
    for (const json& bad : {json("2024-06-10"), json("2024-06-10T10:00:00"), json(1718013600), json("soon")})
        EXPECT_FALSE(RelayNotes::date(&bad)) << bad.dump();
}
