/*
 * Builds every sales watcher from one Wiring and then fans lifecycle calls out to them. make()
 * wraps each optional callback so an empty one does nothing, gives all watchers the same
 * autostart, defaults and onConnected, and parents them to `parent`. reload() and stopLoops() skip
 * any watcher that is null, and connected() turns the watchers' live connection states into
 * FunnelPing flags, whose count usageSnapshot reports.
 */
#include "watchers/ProviderWatchers.h"

#include <QPointer>

#include "appstore/AppStoreSalesWatcher.h"
#include "base/AppVersion.h"
#include "base/Log.h"
#include "providers/paddle/PaddleWatcher.h"
#include "providers/relay/RelayWatcher.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "providers/shops/ShopWatcher.h"
#include "providers/stripe/StripeAccounts.h"
#include "providers/stripe/StripeWatcher.h"

namespace {
template <class Options>
Options optionsFor(const ProviderWatchers::Wiring& wiring) {
    Options o;
    o.autostart = wiring.autostart;
    o.defaults = wiring.defaults;
    o.onConnected = wiring.onConnected;
    return o;
}
} // namespace

ProviderWatchers ProviderWatchers::make(const Wiring& wiring, QObject* parent) {
    ProviderWatchers w;
    // Captures a copy of the wiring's callback, so later changes to `wiring` do not reach the
    // watchers.
    const auto deliver = [deliver = wiring.deliver](const MonkeyEvent& e) {
        if (deliver) deliver(e);
    };
    w.stripe = new StripeAccounts(deliver, optionsFor<StripeAccounts::Options>(wiring), parent);
    w.paddle = new PaddleWatcher(deliver, optionsFor<PaddleWatcher::Options>(wiring), parent);
    w.relay = new RelayWatcher(deliver, optionsFor<RelayWatcher::Options>(wiring), parent);
    w.appStore = new AppStoreSalesWatcher(
        [deliverAppStore = wiring.deliverAppStore](const AppStoreConnect::Summary& summary) {
            if (deliverAppStore) deliverAppStore(summary);
        },
        [businessIDs = wiring.businessIDs]() -> std::optional<std::set<QUuid>> {
            // An empty businessIDs callback gives no set.
            return businessIDs ? businessIDs() : std::nullopt;
        },
        optionsFor<AppStoreSalesWatcher::Options>(wiring), parent);
    // A QPointer, so a deleted relay reads as null and the note is delivered.
    w.revenueCat = new RevenueCatWatcher([relay = QPointer<RelayWatcher>(w.relay), deliver](const MonkeyEvent& e) {
        // Each RevenueCat purchase already arrives through the relay's webhooks;
        // asked at each note, so removing that source brings these back.
        if (relay && relay->carriesRevenueCat()) {
            log(QStringLiteral("revenuecat: key note skipped (") + e.headline +
                QStringLiteral("); the webhooks slap each purchase"));
            return;
        }
        deliver(e);
    }, optionsFor<RevenueCatWatcher::Options>(wiring), parent);
    // Each shop kind gets its own watcher at its shopIndex slot.
    for (const ProviderKind kind : ProviderKinds::shops)
        w.shops[ProviderKinds::shopIndex(kind)] =
            new ShopWatcher(kind, deliver, optionsFor<ShopWatcher::Options>(wiring), parent);
    return w;
}

void ProviderWatchers::reload() const {
    if (stripe) stripe->reload();
    if (relay) relay->reload();
    if (paddle) paddle->reload();
    if (appStore) appStore->reload();
    if (revenueCat) revenueCat->reload();
    for (ShopWatcher* s : shops)
        if (s) s->reload();
}

void ProviderWatchers::stopLoops() const {
    // This entry's loops run in the per-account watchers it holds, so each is stopped in turn.
    if (stripe)
        for (StripeWatcher* w : stripe->watchers()) w->stopLoop();
    if (paddle) paddle->stopLoop();
    if (revenueCat) revenueCat->stopLoop();
    if (relay) relay->stopLoop();
    if (appStore) appStore->stopLoop();
    for (ShopWatcher* s : shops)
        if (s) s->stopLoop();
}

FunnelPing::ProviderFlags ProviderWatchers::connected() const {
    // Reads live connection state, unlike FunnelPing::flags, which reads stored preferences.
    FunnelPing::ProviderFlags f;
    f.stripe = stripe && stripe->isConnected();
    f.paddle = paddle && paddle->isConnected();
    f.revenueCat = revenueCat && revenueCat->isConnected();
    f.shopify = relay && relay->isConnected(RelaySource::shopify);
    f.revenueCatWebhooks = relay && relay->isConnected(RelaySource::revenuecat);
    f.appStore = appStore && appStore->isConnected();
    for (const ProviderKind kind : ProviderKinds::shops) {
        const ShopWatcher* s = shop(kind);
        // A missing shop watcher clears its flag.
        f.set(kind, s && s->isConnected());
    }
    return f;
}

FunnelPing::Snapshot ProviderWatchers::usageSnapshot() const {
    // The connection count is the number of true flags; each shop and each of the two relay
    // sources counts once.
    return FunnelPing::Snapshot{appVersion(), FunnelPing::currentMajor(), connected().count()};
}
