/*
 * Builds the Settings window's controller and the filter that passes connection changes on. The
 * constructor fills empty source hooks, creates the controller, then a ConnectionChanges whose
 * signature is connectionSignature() and whose change refreshes the inventory and tells the
 * revenue wiring. Each present watcher's changed signal feeds note(), and the window's closing
 * forces check(true). ConnectionChanges merges notes into one queued check per event loop turn and
 * compares the fresh signature with the last one passed on.
 */
#include "app/SettingsWiring.h"

#include <algorithm>
#include <iterator>

#include "app/ConnectionInventory.h"
#include "app/RevenueWiring.h"
#include "app/WinCardSectionWiring.h"
#include "appstore/AppStoreSalesWatcher.h"
#include "base/Paths.h"
#include "events/Inbox.h"
#include "platform/Defaults.h"
#include "providers/paddle/PaddleWatcher.h"
#include "providers/relay/RelayWatcher.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "providers/shops/ShopWatcher.h"
#include "providers/stripe/StripeAccounts.h"
#include "settingswindow/SettingsWindowController.h"
#include "tray/StatusMenu.h"
#include "usage/FunnelPing.h"

ConnectionChanges::ConnectionChanges(std::function<QStringList()> signature, std::function<void()> changed,
                                     QObject* parent)
    : QObject(parent), signature_(std::move(signature)), changed_(std::move(changed)) {
    // Seeded at construction, so a later check passes nothing on unless the connections differ
    // from those at construction.
    if (signature_) last_ = signature_();
}

void ConnectionChanges::note() {
    // A check is already queued; later notes in the same turn join it.
    if (pending_) return;
    pending_ = true;
    // Queued with this object as context, so Qt drops the call if the object is destroyed before
    // the loop reaches it.
    QMetaObject::invokeMethod(this, [this] { check(); }, Qt::QueuedConnection);
}

void ConnectionChanges::check(bool always) {
    // Cleared before changed_ runs, so a note arriving during changed_ queues a new check.
    pending_ = false;
    const QStringList now = signature_ ? signature_() : QStringList();
    // Example: last_ is {"a|Shop"} and a poll yields {"a|Shop"} again, so nothing is passed on;
    // with always set, changed_ runs anyway.
    if (!always && now == last_) return;
    last_ = now;
    if (changed_) changed_();
}

SettingsWiring::SettingsWiring(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), revenue_(parts_.revenue) {
    // Filled before the controller is made, because the sources are handed to it a few lines
    // below.
    if (!parts_.sources.onTest) parts_.sources.onTest = &SettingsWiring::testSale;
    if (!parts_.sources.winCardSection) parts_.sources.winCardSection = &WinCardSectionWiring::makeSection;
    SettingsWindowController::Options options;
    options.prepareWindow = parts_.prepareWindow;
    controller_ = new SettingsWindowController(parts_.sources, options, this);

    // Passed on only when connectionSignature() moved: the inventory is refreshed, then the
    // revenue wiring is told if it still exists, since revenue_ becomes null once it is destroyed.
    changes_ = new ConnectionChanges([this] { return connectionSignature(); },
                                     [this] {
                                         if (ConnectionInventory* inventory = connections())
                                             inventory->refreshBusinessInventory();
                                         if (revenue_) revenue_->connectionsChanged();
                                     },
                                     this);
    const SettingsSources& s = parts_.sources;
    // watch() skips null senders, so a missing provider needs no check here.
    changes_->watch(s.stripe, &StripeAccounts::changed);
    for (Watcher* w : std::initializer_list<Watcher*>{s.paddle, s.revenueCat, s.relay, s.appStore})
        changes_->watch(w, &Watcher::changed);
    // Each shop gets its own connection; all of them feed the same single queued check.
    for (ShopWatcher* shop : s.shops) changes_->watch(shop, &Watcher::changed);
    // Closing the window refreshes both whatever changed.
    connect(controller_, &SettingsWindowController::settingsWindowWillClose, changes_,
            [changes = changes_] { changes->check(true); });
}

SettingsWiring::~SettingsWiring() {
    // The window reads the watchers and the directory: it goes while they are there.
    delete controller_;
    controller_ = nullptr;
}

// Falls back to the standard store when Parts gave none.
Defaults& SettingsWiring::defaults() const { return parts_.defaults ? *parts_.defaults : Defaults::standard(); }

void SettingsWiring::show() { controller_->show(); }

bool SettingsWiring::anySourceConnected() const {
    const SettingsSources& s = parts_.sources;
    const bool connected[] = {s.stripe && s.stripe->isConnected(),       s.paddle && s.paddle->isConnected(),
                              s.revenueCat && s.revenueCat->isConnected(), s.relay && s.relay->isConnected(),
                              s.appStore && s.appStore->isConnected()};
    // True when any single provider or shop reports connected; null entries count as not
    // connected.
    return std::any_of(std::begin(connected), std::end(connected), [](bool on) { return on; }) ||
           std::any_of(s.shops.begin(), s.shops.end(), [](const ShopWatcher* shop) { return shop && shop->isConnected(); });
}

bool SettingsWiring::showAtFirstLaunch() {
    // Either condition keeps the window closed: it was already opened once, or a source is already
    // connected.
    if (defaults().boolValue(shownSetupKey) || anySourceConnected()) return false;
    // Stored first: whatever happens to the window, it opens by itself once.
    defaults().setBool(shownSetupKey, true);
    show();
    return true;
}

QStringList SettingsWiring::connectionSignature() const {
    QStringList signature;
    // Each inventory entry becomes "sourceID|display name", so renaming a business also changes
    // the signature.
    if (const ConnectionInventory* inventory = connections())
        for (const ExistingBusinessSource& c : inventory->businessInventory())
            signature << c.source.revenueSourceID() + QLatin1Char('|') + c.displayName;
    // A replaced key keeps the inventory but changes what the revenue store reads.
    if (const StripeAccounts* stripe = parts_.sources.stripe)
        for (const StripeWatcher* w : stripe->watchers())
            signature << QStringLiteral("stripe-key|") + w->account().id + QLatin1Char('|') +
                             w->account().accountID.value_or(QString()) + QLatin1Char('|') +
                             w->account().keyFingerprint + (w->isTestMode() ? QStringLiteral("|test") : QString());
    return signature;
}

std::function<void()> SettingsWiring::providerConnected(Defaults& defaults) {
    // The defaults are captured by reference: the returned function must not outlive the store
    // passed in.
    return [&defaults] { FunnelPing::note(FunnelPing::Event::providerConnected, defaults); };
}

// Static and free of any wiring state, so it can be the default onTest hook set in the
// constructor.
void SettingsWiring::testSale() { Inbox::drop(StatusMenu::testEvent(StatusMenu::TestNote::sale), Paths::inbox()); }
