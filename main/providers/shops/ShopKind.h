#pragma once

#include <array>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "base/ProviderKinds.h"

// The shops watched alike: the provider kinds whose row says `shop`. What the
// rest of the program knows of them is in that table; what differs in their
// APIs is data here and in the watcher. A switch over a shop kind names the
// other kinds too, with no `default:`, so a shop added to the table without
// its cases fails to compile rather than dropping its sales.
using ShopKind = ProviderKind;

namespace ShopKinds {

// Polar, Lemon Squeezy, Dodo Payments, Whop: the table's shops, in its order.
inline constexpr const auto& all = ProviderKinds::shops;

// "polar", "lemon", "dodo", "whop": the settings prefix, the note source and
// the keychain account.
QString rawValue(ShopKind kind);
// Exactly the shops' raw values.
std::optional<ShopKind> fromRawValue(const QString& raw);

QString title(ShopKind kind);
QString keychainAccount(ShopKind kind);
// Whether the shop has a separate sandbox or test-mode host. Lemon Squeezy has
// none: its test mode is a flag on each order.
bool showsTestHost(ShopKind kind);
// The permission the key needs, as the shop names it.
QString permissionName(ShopKind kind);
// The environment variable that moves the API elsewhere (tests, local tools).
const char* baseVariable(ShopKind kind);
// The page where the user creates a key.
QUrl dashboard(ShopKind kind);

// The API base address: the kind's environment variable when set (and not
// empty), else the live or test host. An address in the variable that may not
// carry a key (neither https nor http to this computer) gives none: the shop is
// then unsupported rather than quietly sent to its public host.
std::optional<QUrl> base(ShopKind kind, bool testHost);

// The host of Whop's sandbox: its API and the Settings window's tick box.
inline const QString whopSandboxHost = QStringLiteral("sandbox-api.whop.com");

// Sent to Whop as "Api-Version-Date".
inline constexpr char whopAPIVersion[] = "2026-11-02-1";

} // namespace ShopKinds

// The connection to one shop, kept in the keychain.
struct ShopAccount {
    // The key as pasted, trimmed.
    QString token;
    // The key belongs to the sandbox or test-mode host; always false for Lemon Squeezy.
    bool testHost = false;
    // The account's display name; only Whop fills it.
    std::optional<QString> name;

    // UTF-8 JSON with "token", "testHost" and "name" (left out when absent).
    QByteArray toJson() const;
    // "token" (string) and "testHost" (boolean) are required, "name" is a
    // string when present; anything else is no account.
    static std::optional<ShopAccount> fromJson(const QByteArray& data);

    friend bool operator==(const ShopAccount&, const ShopAccount&) = default;
};
