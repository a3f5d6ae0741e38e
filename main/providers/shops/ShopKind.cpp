/*
 * Maps each ShopKind to its identity and connection details, and stores a shop account as JSON.
 * Raw values, titles, keychain accounts, test-host flags and environment-variable names come from
 * the shared ProviderKinds table, while the permission name, dashboard address and default API
 * base are chosen here by switch; the other kinds get empty values. A ShopAccount's JSON holds
 * token and testHost, plus name only when set.
 */
#include "providers/shops/ShopKind.h"

#include <nlohmann/json.hpp>

#include "base/JsonText.h"
#include "net/BaseAddress.h"

using json = nlohmann::json;

namespace ShopKinds {

QString rawValue(ShopKind kind) { return ProviderKinds::raw(kind); }

std::optional<ShopKind> fromRawValue(const QString& raw) {
    // The predicate hands row.shop to fromRaw, restricting the lookup to rows marked as shops.
    return ProviderKinds::fromRaw(raw, [](const ProviderRow& row) { return row.shop; });
}

QString title(ShopKind kind) { return ProviderKinds::title(kind); }

QString keychainAccount(ShopKind kind) { return ProviderKinds::account(kind); }

bool showsTestHost(ShopKind kind) { return ProviderKinds::row(kind).testHost; }

// Empty for kinds with no named permission.
QString permissionName(ShopKind kind) {
    switch (kind) {
    case ShopKind::polar: return QStringLiteral("orders:read");
    case ShopKind::lemon: return QStringLiteral("orders");
    case ShopKind::dodo: return QStringLiteral("Payments: Read");
    case ShopKind::whop: return QStringLiteral("payment:basic:read");
    case ShopKind::stripe:
    case ShopKind::paddle:
    case ShopKind::revenueCat:
    case ShopKind::appStore:
    case ShopKind::relay: break;
    }
    return {};
}

const char* baseVariable(ShopKind kind) { return ProviderKinds::row(kind).baseVariable; }

QUrl dashboard(ShopKind kind) {
    switch (kind) {
    case ShopKind::polar: return QUrl(QStringLiteral("https://polar.sh/dashboard"));
    case ShopKind::lemon: return QUrl(QStringLiteral("https://app.lemonsqueezy.com/settings/api"));
    case ShopKind::dodo: return QUrl(QStringLiteral("https://app.dodopayments.com/"));
    case ShopKind::whop: return QUrl(QStringLiteral("https://whop.com/dashboard/developer"));
    case ShopKind::stripe:
    case ShopKind::paddle:
    case ShopKind::revenueCat:
    case ShopKind::appStore:
    case ShopKind::relay: break;
    }
    return {};
}

namespace {
// testHost picks another host only for polar, dodo and whop; lemon has one address either way.
QUrl defaultBase(ShopKind kind, bool testHost) {
    switch (kind) {
    case ShopKind::polar:
        return QUrl(testHost ? QStringLiteral("https://sandbox-api.polar.sh/") : QStringLiteral("https://api.polar.sh/"));
    case ShopKind::lemon: return QUrl(QStringLiteral("https://api.lemonsqueezy.com/"));
    case ShopKind::dodo:
        return QUrl(testHost ? QStringLiteral("https://test.dodopayments.com/")
                             : QStringLiteral("https://live.dodopayments.com/"));
    case ShopKind::whop:
        return QUrl(testHost ? QStringLiteral("https://") + whopSandboxHost + QStringLiteral("/api/v1/")
                             : QStringLiteral("https://api.whop.com/api/v1/"));
    case ShopKind::stripe:
    case ShopKind::paddle:
    case ShopKind::revenueCat:
    case ShopKind::appStore:
    case ShopKind::relay: break;
    }
    return {};
}
} // namespace

std::optional<QUrl> base(ShopKind kind, bool testHost) {
    // The row's environment variable may replace the default; for kinds with no default, the empty
    // QUrl is what gets passed on.
    return BaseAddress::fromEnvironment(baseVariable(kind), defaultBase(kind, testHost), false);
}

} // namespace ShopKinds

QByteArray ShopAccount::toJson() const {
    json o{{"token", token.toStdString()}, {"testHost", testHost}};
    // The name is written only when present, so fromJson reads it back as none.
    if (name) o["name"] = name->toStdString();
    return QByteArray::fromStdString(o.dump());
}

std::optional<ShopAccount> ShopAccount::fromJson(const QByteArray& data) {
    const auto parsed = JsonText::parse(data);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& o = *parsed;
    const auto token = o.find("token");
    const auto testHost = o.find("testHost");
    // token and testHost must both be present with the right types, otherwise the whole account is
    // rejected.
    if (token == o.end() || !token->is_string() || testHost == o.end() || !testHost->is_boolean()) return std::nullopt;
    ShopAccount a{QString::fromStdString(token->get<std::string>()), testHost->get<bool>(), std::nullopt};
    // A null name reads like a missing one, but a name of any other non-string type rejects the
    // account.
    if (const auto name = o.find("name"); name != o.end() && !name->is_null()) {
        if (!name->is_string()) return std::nullopt;
        a.name = QString::fromStdString(name->get<std::string>());
    }
    return a;
}
