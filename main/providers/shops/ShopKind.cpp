#include "providers/shops/ShopKind.h"

#include <nlohmann/json.hpp>

#include "base/JsonText.h"
#include "net/BaseAddress.h"

using json = nlohmann::json;

namespace ShopKinds {

QString rawValue(ShopKind kind) {
    switch (kind) {
    case ShopKind::polar: return QStringLiteral("polar");
    case ShopKind::lemon: return QStringLiteral("lemon");
    case ShopKind::dodo: return QStringLiteral("dodo");
    case ShopKind::whop: return QStringLiteral("whop");
    }
    return {};
}

std::optional<ShopKind> fromRawValue(const QString& raw) {
    for (ShopKind kind : all)
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

QString title(ShopKind kind) {
    switch (kind) {
    case ShopKind::polar: return QStringLiteral("Polar");
    case ShopKind::lemon: return QStringLiteral("Lemon Squeezy");
    case ShopKind::dodo: return QStringLiteral("Dodo Payments");
    case ShopKind::whop: return QStringLiteral("Whop");
    }
    return {};
}

QString keychainAccount(ShopKind kind) { return rawValue(kind); }

bool showsTestHost(ShopKind kind) { return kind != ShopKind::lemon; }

QString permissionName(ShopKind kind) {
    switch (kind) {
    case ShopKind::polar: return QStringLiteral("orders:read");
    case ShopKind::lemon: return QStringLiteral("orders");
    case ShopKind::dodo: return QStringLiteral("Payments: Read");
    case ShopKind::whop: return QStringLiteral("payment:basic:read");
    }
    return {};
}

const char* baseVariable(ShopKind kind) {
    switch (kind) {
    case ShopKind::polar: return "BONK_BELL_POLAR_BASE";
    case ShopKind::lemon: return "BONK_BELL_LEMON_BASE";
    case ShopKind::dodo: return "BONK_BELL_DODO_BASE";
    case ShopKind::whop: return "BONK_BELL_WHOP_BASE";
    }
    return "";
}

QUrl dashboard(ShopKind kind) {
    switch (kind) {
    case ShopKind::polar: return QUrl(QStringLiteral("https://polar.sh/dashboard"));
    case ShopKind::lemon: return QUrl(QStringLiteral("https://app.lemonsqueezy.com/settings/api"));
    case ShopKind::dodo: return QUrl(QStringLiteral("https://app.dodopayments.com/"));
    case ShopKind::whop: return QUrl(QStringLiteral("https://whop.com/dashboard/developer"));
    }
    return {};
}

namespace {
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
    }
    return {};
}
} // namespace

std::optional<QUrl> base(ShopKind kind, bool testHost) {
    return BaseAddress::fromEnvironment(baseVariable(kind), defaultBase(kind, testHost), false);
}

} // namespace ShopKinds

QByteArray ShopAccount::toJson() const {
    json o{{"token", token.toStdString()}, {"testHost", testHost}};
    if (name) o["name"] = name->toStdString();
    return QByteArray::fromStdString(o.dump());
}

std::optional<ShopAccount> ShopAccount::fromJson(const QByteArray& data) {
    const auto parsed = JsonText::parse(data);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& o = *parsed;
    const auto token = o.find("token");
    const auto testHost = o.find("testHost");
    if (token == o.end() || !token->is_string() || testHost == o.end() || !testHost->is_boolean()) return std::nullopt;
    ShopAccount a{QString::fromStdString(token->get<std::string>()), testHost->get<bool>(), std::nullopt};
    if (const auto name = o.find("name"); name != o.end() && !name->is_null()) {
        if (!name->is_string()) return std::nullopt;
        a.name = QString::fromStdString(name->get<std::string>());
    }
    return a;
}
