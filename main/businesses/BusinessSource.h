#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <QHashFunctions>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include "base/ProviderKinds.h"

// The identity of one sales connection a business can own: a Stripe account,
// a RevenueCat project, a webhook source collected through the relay, or one
// of the single connections (Paddle, App Store Connect, Polar, Lemon Squeezy,
// Dodo Payments, Whop).
//
// It has three forms that the rest of the system keys on: its text key
// revenueSourceID() (milestones, cache mappings, sale events), the reverse
// mapping eventSource() from a sale event's source fields, and its JSON form in
// the business profiles document. Texts compare exactly: no case folding, no
// trimming.
class BusinessSource {
public:
    // One case per provider kind; the relay's kind stands for a webhook source.
    using Kind = ProviderKind;
    // Raw values "shopify" and "revenuecat".
    enum class WebhookProvider { shopify, revenueCat };

    // "legacy" names the single Stripe key of older set-ups; otherwise the
    // account's UUID text.
    static BusinessSource stripe(const QString& connectionID);
    static BusinessSource revenueCat(const QString& projectID);
    static BusinessSource webhook(WebhookProvider provider, const QString& connectionID);
    // The connection of a kind whose row says `single`.
    static BusinessSource single(Kind kind) { return BusinessSource(kind); }
    static BusinessSource paddle() { return single(Kind::paddle); }
    static BusinessSource appStore() { return single(Kind::appStore); }
    static BusinessSource polar() { return single(Kind::polar); }
    static BusinessSource lemon() { return single(Kind::lemon); }
    static BusinessSource dodo() { return single(Kind::dodo); }
    static BusinessSource whop() { return single(Kind::whop); }

    Kind kind() const { return kind_; }
    // The connection id of a Stripe account or a webhook; empty otherwise.
    QString connectionID() const;
    // The project id of a RevenueCat project; empty otherwise.
    QString projectID() const;
    // The provider of a webhook (meaningless for other kinds).
    WebhookProvider webhookProvider() const { return webhookProvider_; }
    // The "provider" member of the JSON form: "stripe", "revenueCat",
    // "shopifyWebhook", "revenueCatWebhook", or a single's profile name
    // ("paddle", "appStore", "polar", ...).
    QString providerName() const;
    // Paddle, App Store Connect, Polar, Lemon Squeezy, Dodo Payments, Whop.
    bool isSingle() const { return ProviderKinds::row(kind_).single; }

    // Checks the id form; throws BusinessProfileError::invalidSource.
    void validate() const;
    bool isValid() const;

    // "stripe" for the legacy Stripe key, "stripe:<id>", "revenuecat:<project>",
    // "relay:shopify:<id>", "relay:revenuecat:<id>", "paddle", "appstore",
    // "polar", "lemon", "dodo", "whop".
    QString revenueSourceID() const;

    // The source a sale event's fields name: its source text and, for
    // RevenueCat (whose events carry "revenuecat"), its project id. None for
    // anything else or an invalid id; "revenuecat:<project>" is a key, not an
    // event form, and gives none.
    static std::optional<BusinessSource> eventSource(const std::optional<QString>& source,
                                                     const std::optional<QString>& projectID);

    // {"provider": <raw value>, "id": <id, or "single">}. Throws
    // BusinessProfileError::invalidSource for an invalid source.
    nlohmann::json toJSON() const;
    // Throws DecodingError for a missing or mistyped member or an unknown
    // provider, BusinessProfileError::invalidSource for an invalid id.
    static BusinessSource fromJSON(const nlohmann::json& value);

    static QString rawValue(WebhookProvider provider);

    friend bool operator==(const BusinessSource& a, const BusinessSource& b);

private:
    explicit BusinessSource(Kind kind, QString id = QString(), WebhookProvider provider = WebhookProvider::shopify)
        : kind_(kind), id_(std::move(id)), webhookProvider_(provider) {}

    Kind kind_;
    QString id_;
    WebhookProvider webhookProvider_;
};

size_t qHash(const BusinessSource& source, size_t seed = 0);

template <> struct std::hash<BusinessSource> {
    std::size_t operator()(const BusinessSource& source) const { return qHash(source); }
};

// One configured connection and the name it is shown under.
struct ExistingBusinessSource {
    BusinessSource source;
    QString displayName;
    friend bool operator==(const ExistingBusinessSource&, const ExistingBusinessSource&) = default;
};
