#pragma once

#include <functional>
#include <map>
#include <optional>

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include "base/ProviderKinds.h"
#include "businesses/BusinessSource.h"
#include "legacy/LegacyRevenueCacheAdoption.h"
#include "revenue/RevenueConnection.h"
#include "wincards/WinCardSpec.h"

class Defaults;
struct MonkeyEvent;

// What the inventory reads of each watcher and of the businesses. Each watcher
// implements its own interface and is handed to the inventory by the
// application, which owns every one of them for the whole run. A watcher that
// is not there (nullptr) has nothing connected.

// The Stripe account manager.
class StripeConnections {
public:
    struct Account {
        QString id; // "legacy" or the account's UUID text
        QString displayName;
    };
    virtual ~StripeConnections() = default;
    // One per account watcher, in account order.
    virtual QList<Account> accounts() const = 0;
    // One revenue connection per account watcher, in the same order, read from `baseURL`.
    virtual QList<RevenueConnection> revenueConnections(const QUrl& baseURL) const = 0;
    // At least one connected account is not in test mode.
    virtual bool hasLiveAccount() const = 0;
};

class StripeAccounts;

// The seam over the Stripe account manager.
class StripeAccountsConnections final : public StripeConnections {
public:
    explicit StripeAccountsConnections(const StripeAccounts& accounts) : accounts_(accounts) {}
    QList<Account> accounts() const override;
    QList<RevenueConnection> revenueConnections(const QUrl& baseURL) const override;
    bool hasLiveAccount() const override;

private:
    const StripeAccounts& accounts_;
};

// The RevenueCat watcher.
class RevenueCatConnection {
public:
    virtual ~RevenueCatConnection() = default;
    // The stored project id ("rc.project"); empty when none.
    virtual QString project() const = 0;
    virtual bool isConnected() const = 0;
};

class RevenueCatWatcher;

// The seam over the RevenueCat watcher.
class RevenueCatWatcherConnection final : public RevenueCatConnection {
public:
    explicit RevenueCatWatcherConnection(const RevenueCatWatcher& watcher) : watcher_(watcher) {}
    QString project() const override;
    bool isConnected() const override;

private:
    const RevenueCatWatcher& watcher_;
};

// The webhook relay watcher.
class RelayConnections {
public:
    virtual ~RelayConnections() = default;
    // "relay:<source>:<connection id>" for a connected relay source that belongs
    // to the current relay inbox; none otherwise.
    virtual std::optional<QString> sourceID(BusinessSource::WebhookProvider source) const = 0;
};

class RelayWatcher;

// The seam over the relay watcher.
class RelayWatcherConnections final : public RelayConnections {
public:
    explicit RelayWatcherConnections(const RelayWatcher& relay) : relay_(relay) {}
    std::optional<QString> sourceID(BusinessSource::WebhookProvider source) const override;

private:
    const RelayWatcher& relay_;
};

// Paddle, App Store Connect and the four shops.
class SingleConnection {
public:
    virtual ~SingleConnection() = default;
    virtual bool isConnected() const = 0;
};

// A single watcher seen through a function that asks it whether it is connected.
class ConnectedFlag final : public SingleConnection {
public:
    explicit ConnectedFlag(std::function<bool()> connected) : connected_(std::move(connected)) {}
    bool isConnected() const override { return connected_ && connected_(); }

private:
    std::function<bool()> connected_;
};

// The business directory and its current document.
class BusinessOwnership {
public:
    struct Business {
        QUuid id;
        QString name;
        QList<BusinessSource> sources;
    };
    virtual ~BusinessOwnership() = default;
    virtual QList<Business> businesses() const = 0;
    // The business a note belongs to (see the directory for events without a source).
    virtual std::optional<QUuid> presentationOwner(const std::optional<QString>& eventSource,
                                                   const std::optional<QString>& projectID) const = 0;
    virtual std::optional<QUuid> owner(const BusinessSource& source) const = 0;
    // The document passes its validation.
    virtual bool isValid() const = 0;
    virtual std::optional<WinCardBrand> brand(const QUuid& business) const = 0;
};

// Where the inventory goes: the legacy import coordinator, which hands it to
// the business directory.
class InventoryReceiver {
public:
    virtual ~InventoryReceiver() = default;
    virtual void refreshInventory(const QList<ExistingBusinessSource>& inventory) = 0;
};

// The brand and label of a note shown without a frozen presentation.
struct BusinessNotePresentation {
    std::optional<WinCardBrand> brand;
    std::optional<QString> label;
};

// The application's views of its configured connections: the inventory for the
// businesses, the branding of notes, the revenue connections and the mappings
// for adopting an older build's revenue caches. Nothing is kept: every call
// reads the watchers, the keyring, the environment and the business document
// afresh. Main thread only.
class ConnectionInventory {
public:
    struct Parts {
        StripeConnections* stripe = nullptr;
        RevenueCatConnection* revenueCat = nullptr;
        RelayConnections* relay = nullptr;
        // Paddle, App Store Connect and the shops: the kinds whose row says
        // `single`, each under its kind.
        std::map<ProviderKind, SingleConnection*> singles;
        BusinessOwnership* businesses = nullptr;
        InventoryReceiver* businessImport = nullptr;

        SingleConnection* single(ProviderKind kind) const {
            const auto it = singles.find(kind);
            return it == singles.end() ? nullptr : it->second;
        }
    };

    // Stripe's and RevenueCat's public API bases, used without an override.
    static const QUrl& stripeAPI();
    static const QUrl& revenueCatAPI();
    // The keyring account of the RevenueCat secret key.
    static const QString& revenueCatKeychainAccount();
    // Shown for connections whose history cannot be read, and for relay sources.
    static const QString& noHistoryReason();
    static const QString& webhookReason();

    explicit ConnectionInventory(Parts parts);
    ConnectionInventory(Parts parts, const Defaults& defaults);

    Parts& parts() { return parts_; }

    // Builds the inventory, hands it to the import coordinator and answers it.
    QList<ExistingBusinessSource> refreshBusinessInventory() const;
    // The inventory alone, handed to nobody; reads no keyring.
    QList<ExistingBusinessSource> businessInventory() const;
    BusinessNotePresentation businessNotePresentation(const MonkeyEvent& event) const;
    QList<RevenueConnection> revenueConnections() const;
    QList<LegacyRevenueCacheAdoption::SourceMapping> legacyRevenueCacheMappings() const;

    // SHA-256 hex of the compact JSON ["<business UUID, upper case>","<revenueSourceID>"].
    static QString ownershipFingerprint(const QUuid& business, const BusinessSource& source);

private:
    struct Single {
        SingleConnection* watcher;
        BusinessSource source;
        QString id;
        QString name;
    };
    QList<Single> singles() const;

    Parts parts_;
    const Defaults* defaults_;
};
