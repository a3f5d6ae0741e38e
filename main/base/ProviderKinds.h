#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include <QString>
#include <QStringList>

// Every kind of sales connection the application watches. What the rest of the
// program needs to know of a kind (stored names, keyring account, texts, the
// command line's word) is one row of the table below; a kind's own watcher and
// its Settings section hold the rest.
//
// The order is the order connections are listed and probed in: Stripe, Paddle,
// RevenueCat, App Store Connect, the webhook relay, then the shops (Polar,
// Lemon Squeezy, Dodo Payments, Whop). A new kind is an enumerator here and
// its row in `table`, at the same place.
enum class ProviderKind { stripe, paddle, revenueCat, appStore, relay, polar, lemon, dodo, whop };

struct ProviderRow {
    ProviderKind kind;
    // The note source and the text key of its connection ("paddle", "appstore");
    // a shop's raw value. Stripe's and RevenueCat's sources carry more.
    const char* raw;
    // The start of its settings keys ("<prefix>.since", "<prefix>.cursor"...).
    const char* settingsPrefix;
    // The keyring account of its key (Stripe: the older single key; each
    // account's key is "stripe." + its id).
    const char* account;
    // The "provider" member of a business source's JSON form; empty for kinds
    // with several connections (Stripe, RevenueCat, the relay's sources).
    const char* profileName;
    // Its name in status lines, the inventory and the Settings window.
    const char* title;
    // Its name in the business editor and a business's fallback name.
    const char* shortTitle;
    // A stored key whose presence tells the kind was connected at some time;
    // empty where that takes more (RevenueCat's day, the relay's sources).
    const char* usedKey;
    // The environment variable that moves its API elsewhere.
    const char* baseVariable;
    // Its flag in the usage counts; empty for the relay, counted by source.
    const char* usageFlag;
    // Its word on the command line ("--connect-<word>", "--disconnect <word>").
    const char* cliWord;
    // One connection with no id of its own (a "single" business source).
    bool single;
    // Watched by the shop watcher, alike but for its data.
    bool shop;
    // A separate sandbox or test-mode host, and what that host is called.
    bool testHost;
    const char* testHostName;
};

namespace ProviderKinds {

// One row per kind, in the enumeration's order.
inline constexpr auto table = std::to_array<ProviderRow>({
    // kind, raw, prefix, account, profile, title, short title, used key, base variable, usage flag, word, single, shop, test host
    {ProviderKind::stripe, "stripe", "stripe", "stripe", "", "Stripe", "Stripe", "stripe.since",
     "BONK_BELL_STRIPE_BASE", "stripe", "stripe", false, false, false, ""},
    {ProviderKind::paddle, "paddle", "paddle", "paddle", "paddle", "Paddle", "Paddle", "paddle.since",
     "BONK_BELL_PADDLE_BASE", "paddle", "paddle", true, false, true, "sandbox"},
    {ProviderKind::revenueCat, "revenuecat", "rc", "revenuecat", "", "RevenueCat", "RevenueCat", "",
     "BONK_BELL_RC_BASE", "revenueCat", "revenuecat", false, false, false, ""},
    {ProviderKind::appStore, "appstore", "appstore", "appstore", "appStore", "App Store Connect", "App Store",
     "appstore.last", "BONK_BELL_ASC_BASE", "appStore", "appstore", true, false, false, ""},
    {ProviderKind::relay, "relay", "relay", "relay", "", "Webhooks", "Webhooks", "", "BONK_BELL_RELAY_BASE", "",
     "", false, false, false, ""},
    {ProviderKind::polar, "polar", "polar", "polar", "polar", "Polar", "Polar", "polar.since",
     "BONK_BELL_POLAR_BASE", "polar", "polar", true, true, true, "sandbox"},
    {ProviderKind::lemon, "lemon", "lemon", "lemon", "lemon", "Lemon Squeezy", "Lemon Squeezy", "lemon.since",
     "BONK_BELL_LEMON_BASE", "lemon", "lemon", true, true, false, ""},
    {ProviderKind::dodo, "dodo", "dodo", "dodo", "dodo", "Dodo Payments", "Dodo Payments", "dodo.since",
     "BONK_BELL_DODO_BASE", "dodo", "dodo", true, true, true, "test mode"},
    {ProviderKind::whop, "whop", "whop", "whop", "whop", "Whop", "Whop", "whop.since", "BONK_BELL_WHOP_BASE",
     "whop", "whop", true, true, true, "sandbox"},
});

static_assert([] {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].kind != static_cast<ProviderKind>(i)) return false;
    return true;
}(), "the rows follow ProviderKind, one each");

// The kind's row.
constexpr const ProviderRow& row(ProviderKind kind) { return table[static_cast<std::size_t>(kind)]; }

constexpr std::size_t countShops() {
    std::size_t n = 0;
    for (const ProviderRow& r : table) n += r.shop ? 1 : 0;
    return n;
}

// The shops, in table order.
inline constexpr std::array<ProviderKind, countShops()> shops = [] {
    std::array<ProviderKind, countShops()> kinds{};
    std::size_t i = 0;
    for (const ProviderRow& r : table)
        if (r.shop) kinds[i++] = r.kind;
    return kinds;
}();

// The place of a shop in `shops`, which keys the per-shop containers.
constexpr std::size_t shopIndex(ProviderKind kind) {
    for (std::size_t i = 0; i < shops.size(); ++i)
        if (shops[i] == kind) return i;
    return shops.size();
}

QString raw(ProviderKind kind);
QString title(ProviderKind kind);
QString shortTitle(ProviderKind kind);
QString account(ProviderKind kind);
// "<prefix>.<name>": the kind's settings key of that name ("polar.since").
QString settingsKey(ProviderKind kind, const char* name);
// The kind whose `raw` is exactly this text, among those that `where` admits.
std::optional<ProviderKind> fromRaw(const QString& raw, bool (*where)(const ProviderRow&) = nullptr);
// The keyring account of every kind, in table order.
QStringList accounts();
// The `usedKey` of every kind that has one, in table order.
QStringList usedKeys();

} // namespace ProviderKinds
