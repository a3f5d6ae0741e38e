#pragma once

#include <array>
#include <functional>
#include <optional>
#include <set>

#include <QUuid>

#include "appstore/AppStoreConnect.h"
#include "base/ProviderKinds.h"
#include "events/MonkeyEvent.h"
#include "usage/FunnelPing.h"

class AppStoreSalesWatcher;
class Defaults;
class PaddleWatcher;
class QObject;
class RelayWatcher;
class RevenueCatWatcher;
class ShopWatcher;
class StripeAccounts;

// Every provider's watcher, built in one place for the tray application and
// the command line. The watchers are children of the parent they were made
// with; whoever owns the parent decides when they go.
struct ProviderWatchers {
    StripeAccounts* stripe = nullptr;
    PaddleWatcher* paddle = nullptr;
    // The webhook relay (RevenueCat and Shopify webhooks).
    RelayWatcher* relay = nullptr;
    // App Store Connect's daily report.
    AppStoreSalesWatcher* appStore = nullptr;
    // RevenueCat's daily revenue; quiet while the relay carries RevenueCat's webhooks.
    RevenueCatWatcher* revenueCat = nullptr;
    // By ProviderKinds::shopIndex.
    std::array<ShopWatcher*, ProviderKinds::shops.size()> shops{};

    // What the application adds; the command line leaves the deliveries empty,
    // so what its watchers would deliver goes nowhere.
    struct Wiring {
        // Whether the watchers poll by themselves when connected.
        bool autostart = true;
        Defaults* defaults = nullptr; // the standard store when null
        std::function<void(const MonkeyEvent&)> deliver;
        std::function<void(const AppStoreConnect::Summary&)> deliverAppStore;
        // The businesses an App Store report may be routed to; none known when empty.
        std::function<std::optional<std::set<QUuid>>()> businessIDs;
        // After a connect that added a connection (for the usage counts).
        std::function<void()> onConnected;
    };

    // Built in this order: Stripe, Paddle, the relay, App Store Connect, RevenueCat, the shops.
    static ProviderWatchers make(const Wiring& wiring, QObject* parent);

    ShopWatcher* shop(ProviderKind kind) const { return shops[ProviderKinds::shopIndex(kind)]; }
    // Each watcher reads its keys again (another process changed them).
    void reload() const;
    // A connect starts its watcher's loop; the command line stops them at once.
    void stopLoops() const;
    // The kinds connected now, for the usage counts; none for a watcher that is gone.
    FunnelPing::ProviderFlags connected() const;
    // The usage counts' snapshot of this program: its version and the kinds connected.
    FunnelPing::Snapshot usageSnapshot() const;
};
