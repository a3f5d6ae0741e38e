// The business editor's decisions that need no window, as tables: the
// connection labels, the choices offered, the confirmation sentences, the
// unsaved-edits report with the name and ticks following changes made
// elsewhere, and the business section's selection guard.
#include <gtest/gtest.h>

#include "businesses/BusinessTestSupport.h"
#include "settingswindow/BusinessEditorRules.h"
#include "settingswindow/ConnectionLabel.h"

using business_test::business;
using business_test::stripe;
using business_test::uuid;

namespace {

// Each test fills a constant array of rows, loops over it and compares one ConnectionLabel or
// BusinessEditorRules result with the row's expected value, while SCOPED_TRACE tags any failure
// with the row's name or text. Stripe sources, businesses and UUIDs come from the business_test
// helpers, keyed by small integers, so stripe(1) and stripe(2) are two distinct accounts. The
// three constants here are shared: the two webhook sources feed the label tables, and kClosing is
// the sentence every expected confirmation in the assignment table ends with.
const BusinessSource kShopify = BusinessSource::webhook(BusinessSource::WebhookProvider::shopify, "shop-1");
// A RevenueCat webhook source, kept apart from a RevenueCat project source: the two get different
// provider names and different generic account names.
const BusinessSource kRcHooks = BusinessSource::webhook(BusinessSource::WebhookProvider::revenueCat, "rc-1");
const QString kClosing = QStringLiteral("The providers stay connected and all sales history is kept.");

} // namespace

// The provider name depends only on the source's kind and provider, so stripe(1) and a Stripe
// source built from the string "legacy" both read "Stripe".
TEST(ConnectionLabel, ProviderNames) {
    const std::pair<BusinessSource, const char*> rows[] = {
        {stripe(1), "Stripe"},
        {BusinessSource::stripe("legacy"), "Stripe"},
        {BusinessSource::revenueCat("proj_1"), "RevenueCat"},
        {kShopify, "Shopify"},
        {kRcHooks, "RevenueCat webhooks"},
        {BusinessSource::paddle(), "Paddle"},
        {BusinessSource::appStore(), "App Store"},
        {BusinessSource::polar(), "Polar"},
        {BusinessSource::lemon(), "Lemon Squeezy"},
        {BusinessSource::dodo(), "Dodo Payments"},
        {BusinessSource::whop(), "Whop"},
    };
    // Expected names are UTF-8 literals, converted to QString before the comparison.
    for (const auto& [source, name] : rows) EXPECT_EQ(ConnectionLabel::providerName(source), QString::fromUtf8(name));
}

// accountName drops a display name that is just the generic name of the source's own kind,
// ignoring case and surrounding whitespace, so "  STRIPE Business \n" on a Stripe source gives an
// empty account.
TEST(ConnectionLabel, AccountNamesLeaveOutTheGenericNamesOfTheirKind) {
    struct Row {
        BusinessSource source;
        const char* display;
        const char* account;
    };
    // Any other display name comes back exactly as given, spaces included, as the " My shop " row
    // shows; trimming happens later, in text.
    const Row rows[] = {
        {stripe(1), "Acme Ltd", "Acme Ltd"},
        {stripe(1), "Stripe account", ""},
        {stripe(1), "  STRIPE Business \n", ""},
        {stripe(1), "stripe", ""},
        {stripe(1), "RevenueCat", "RevenueCat"}, // another kind's generic name says something
        {BusinessSource::revenueCat("p"), "RevenueCat project", ""},
        {kRcHooks, "RevenueCat webhook business", ""},
        {kShopify, "Shopify webhooks", ""},
        {kShopify, " My shop ", " My shop "}, // returned unchanged
        {BusinessSource::appStore(), "App Store Connect", ""},
        {BusinessSource::lemon(), "Lemon Squeezy business", ""},
        {BusinessSource::whop(), "Whop", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.display);
        // The argument is an ExistingBusinessSource brace-built from the row's source and display
        // name.
        EXPECT_EQ(ConnectionLabel::accountName({r.source, QString::fromUtf8(r.display)}), QString::fromUtf8(r.account));
    }
}

// text joins the provider, the trimmed account and a "belongs to" part with " · ", leaving out any
// part that is absent.
TEST(ConnectionLabel, Texts) {
    struct Row {
        const char* provider;
        const char* account;
        std::optional<QString> owner;
        const char* label;
    };
    // An account that is blank after trimming, or that equals the provider name ignoring case ("
    // PADDLE " under "Paddle"), is left out. A nullopt owner leaves out the "belongs to" part, but
    // an empty QString keeps it. The last row shows that markup is passed through unescaped.
    const Row rows[] = {
        {"Stripe", "Acme", std::nullopt, "Stripe · Acme"},
        {"Stripe", "  Acme  ", std::nullopt, "Stripe · Acme"},
        {"Stripe", "Acme", QStringLiteral("Beta"), "Stripe · Acme · belongs to Beta"},
        {"Stripe", "", std::nullopt, "Stripe"},
        {"Stripe", "   ", QStringLiteral("Beta"), "Stripe · belongs to Beta"},
        {"Stripe", "sTrIpE", std::nullopt, "Stripe"},
        {"Paddle", " PADDLE ", QStringLiteral("Beta"), "Paddle · belongs to Beta"},
        {"Stripe", "Acme", QString(), "Stripe · Acme · belongs to "}, // an empty owner still counts
        // "{account}" is replaced last, also inside the owner's name.
        {"Stripe", "Acme", QStringLiteral("x{account}y"), "Stripe · Acme · belongs to xAcmey"},
        {"Stripe", "", QStringLiteral("x{account}y"), "Stripe · belongs to xy"},
        {"Shopify", "<b>Shop</b> & Co", std::nullopt, "Shopify · <b>Shop</b> & Co"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(ConnectionLabel::text(QString::fromUtf8(r.provider), QString::fromUtf8(r.account), r.owner),
                  QString::fromUtf8(r.label));
    }
}

// sourceChoices lists the inventory first, in its own order and with its own names, then appends
// once each saved or ticked source missing from the inventory, sorted by revenueSourceID and shown
// as "Saved <id> (unavailable)".
TEST(BusinessEditorRules, SourceChoicesKeepTheInventoryOrderAndAppendUnavailableOnesByID) {
    const QList<ExistingBusinessSource> inventory = {{BusinessSource::polar(), "Polar"},
                                                     {stripe(2), "Acme"},
                                                     {BusinessSource::paddle(), "Paddle"}};
    struct Row {
        const char* name;
        QList<BusinessSource> saved;
        QSet<BusinessSource> ticked;
        QStringList ids; // revenueSourceID of each choice, in order
        QStringList names;
    };
    // The Stripe IDs are taken from the helper rather than written out, so the table does not
    // depend on their format.
    const QString s1 = stripe(1).revenueSourceID();
    const QString s2 = stripe(2).revenueSourceID();
    // In the third row the ID order puts "revenuecat:proj" ahead of s1. The last row shows a
    // source that is both saved and ticked is appended only once, not twice.
    const Row rows[] = {
        {"nothing saved or ticked", {}, {}, {"polar", s2, "paddle"}, {"Polar", "Acme", "Paddle"}},
        {"configured ones add nothing", {BusinessSource::paddle()}, {stripe(2)}, {"polar", s2, "paddle"},
         {"Polar", "Acme", "Paddle"}},
        {"a saved one no longer configured, then a RevenueCat project before a Stripe account",
         {stripe(1), BusinessSource::revenueCat("proj")},
         {},
         {"polar", s2, "paddle", "revenuecat:proj", s1},
         {"Polar", "Acme", "Paddle", "Saved revenuecat:proj (unavailable)", "Saved " + s1 + " (unavailable)"}},
        {"a ticked one never saved stays listed", {}, {BusinessSource::whop()}, {"polar", s2, "paddle", "whop"},
         {"Polar", "Acme", "Paddle", "Saved whop (unavailable)"}},
        {"saved and ticked at once: listed once", {BusinessSource::dodo()}, {BusinessSource::dodo()},
         {"polar", s2, "paddle", "dodo"}, {"Polar", "Acme", "Paddle", "Saved dodo (unavailable)"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QStringList ids, names;
        for (const auto& c : BusinessEditorRules::sourceChoices(inventory, r.saved, r.ticked)) {
            ids << c.source.revenueSourceID();
            names << c.displayName;
        }
        EXPECT_EQ(ids, r.ids);
        EXPECT_EQ(names, r.names);
    }
    // With no inventory and nothing saved or ticked, there is nothing to offer.
    EXPECT_TRUE(BusinessEditorRules::sourceChoices({}, {}, {}).isEmpty());
}

// assignmentConfirmation builds up to two sentences and then kClosing, joined by single spaces.
// The move sentence appears when at least one listed owner is given, and the return sentence
// appears when returns is true.
TEST(BusinessEditorRules, AssignmentConfirmationSentences) {
    const QList<BusinessProfile> businesses = {business(1, "Alpha"), business(2, "Beta"), business(3, "Gamma")};
    const QString move = QStringLiteral("Selected connections move from Beta to Alpha, along with their attributable "
                                        "history.");
    const QString back =
        QStringLiteral("Connections you unchecked return to the default business with their attributable history.");
    struct Row {
        const char* name;
        QList<QUuid> owners;
        bool returns;
        std::optional<QString> business;
        QString text;
    };
    // Owners are named in the order of the businesses list, not the order of the owners argument:
    // {3, 2} reads "Beta, Gamma". An unknown UUID such as uuid(9) is skipped, and a nullopt
    // business reads "this business".
    const Row rows[] = {
        {"nothing moves", {}, false, QStringLiteral("Alpha"), kClosing},
        {"a move", {uuid(2)}, false, QStringLiteral("Alpha"), move + " " + kClosing},
        {"a return", {}, true, QStringLiteral("Alpha"), back + " " + kClosing},
        {"both", {uuid(2)}, true, QStringLiteral("Alpha"), move + " " + back + " " + kClosing},
        {"owners named in the directory's order", {uuid(3), uuid(2)}, false, QStringLiteral("Alpha"),
         "Selected connections move from Beta, Gamma to Alpha, along with their attributable history. " + kClosing},
        {"an owner no longer listed is left out", {uuid(9), uuid(3)}, false, QStringLiteral("Alpha"),
         "Selected connections move from Gamma to Alpha, along with their attributable history. " + kClosing},
        {"no business", {uuid(2)}, false, std::nullopt,
         "Selected connections move from Beta to this business, along with their attributable history. " + kClosing},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BusinessEditorRules::assignmentConfirmation(businesses, r.owners, r.returns, r.business), r.text);
    }
}

// hasUnsavedEdits compares the typed name with the saved name exactly, with no trimming and with
// case counted, so "Alpha " and "alpha" are both edits. Ticks are compared as a set against the
// business's sources, so order does not matter.
TEST(BusinessEditorRules, UnsavedEditsAndTheNameFollowingRule) {
    const BusinessProfile alpha = business(1, "Alpha", {stripe(1), BusinessSource::paddle()});
    struct Row {
        const char* name;
        QString typed;
        QSet<BusinessSource> ticks;
        const BusinessProfile* business;
        bool unsaved;
    };
    // With no business, only typed text counts as an edit in these rows; their tick sets are
    // always empty.
    const Row rows[] = {
        {"as saved", "Alpha", {BusinessSource::paddle(), stripe(1)}, &alpha, false},
        {"a trailing space", "Alpha ", {BusinessSource::paddle(), stripe(1)}, &alpha, true},
        {"another case", "alpha", {BusinessSource::paddle(), stripe(1)}, &alpha, true},
        {"one more tick", "Alpha", {BusinessSource::paddle(), stripe(1), BusinessSource::whop()}, &alpha, true},
        {"one tick less", "Alpha", {stripe(1)}, &alpha, true},
        {"no business, nothing typed", "", {}, nullptr, false},
        {"no business, something typed", "x", {}, nullptr, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BusinessEditorRules::hasUnsavedEdits(r.typed, r.ticks, r.business), r.unsaved);
    }

    struct Follow {
        const char* typed;
        const char* oldSaved;
        const char* newSaved;
        const char* field;
    };
    // followedName swaps in the new saved name only when the field still holds the old one.
    // Otherwise the typed text stays, which covers "Beta" already matching the new name. A
    // business that went away leaves an empty new name, so an untouched field is cleared.
    const Follow follows[] = {
        {"Alpha", "Alpha", "Alpha Co", "Alpha Co"},  // untouched: follows
        {"Alpha ", "Alpha", "Alpha Co", "Alpha "},   // unsaved typing stays
        {"Beta", "Alpha", "Beta", "Beta"},           // typed what was saved elsewhere
        {"", "", "Named", "Named"},                  // no saved name before
        {"Alpha", "Alpha", "", ""},                  // the business went away
    };
    for (const Follow& f : follows) {
        SCOPED_TRACE(f.typed);
        EXPECT_EQ(BusinessEditorRules::followedName(f.typed, f.oldSaved, f.newSaved), QString::fromUtf8(f.field));
    }
}

// followedSelection replaces ticks that still equal the old saved list, as a set, with the new
// list.
TEST(BusinessEditorRules, TicksFollowChangesOfTheSavedConnections) {
    const BusinessSource a = stripe(1), b = BusinessSource::paddle(), c = BusinessSource::polar(),
                         d = BusinessSource::whop();
    struct Row {
        const char* name;
        QSet<BusinessSource> ticks;
        QList<BusinessSource> oldList, newList;
        bool isDefault;
        QSet<BusinessSource> after;
    };
    // When the ticks were edited, a non-default business keeps them as they are. The default
    // business removes what left the saved list and adds the whole new list. Row 4: {a,b,d} minus
    // a, plus {b,c}, gives {b,c,d}. Row 5: {b} plus {a,b,c} gives {a,b,c}, so the unticked a
    // returns.
    const Row rows[] = {
        {"untouched ticks follow", {a, b}, {a, b}, {b, c}, false, {b, c}},
        {"untouched ticks follow in the default business", {a, b}, {a, b}, {c}, true, {c}},
        {"unsaved ticks stay", {a, b, d}, {a, b}, {b, c}, false, {a, b, d}},
        {"the default business drops what it lost and takes what it got", {a, b, d}, {a, b}, {b, c}, true,
         {b, c, d}},
        {"an unticked saved connection of the default business comes back when it stays", {b}, {a, b}, {a, b, c},
         true, {a, b, c}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BusinessEditorRules::followedSelection(r.ticks, r.oldList, r.newList, r.isDefault), r.after);
    }
}

// selectionGuard gives refuse, in these rows, only when there are unsaved edits and the wanted
// selection differs from the current one.
TEST(BusinessEditorRules, TheSelectionGuard) {
    using BusinessEditorRules::Switch;
    struct Row {
        const char* name;
        std::optional<QUuid> wanted, current;
        bool unsaved;
        Switch result;
    };
    // nullopt stands for the All businesses view and is compared like any UUID: going from uuid(1)
    // to nullopt with edits is refused, while nullopt to nullopt is allowed. Re-selecting the same
    // business with edits is also allowed.
    const Row rows[] = {
        {"another business, nothing unsaved", uuid(2), uuid(1), false, Switch::select},
        {"another business with unsaved edits", uuid(2), uuid(1), true, Switch::refuse},
        {"All businesses with unsaved edits", std::nullopt, uuid(1), true, Switch::refuse},
        {"the same business with unsaved edits", uuid(1), uuid(1), true, Switch::select},
        {"All businesses again", std::nullopt, std::nullopt, true, Switch::select},
        {"from All businesses", uuid(1), std::nullopt, false, Switch::select},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BusinessEditorRules::selectionGuard(r.wanted, r.current, r.unsaved), r.result);
    }
}
