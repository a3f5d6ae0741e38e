/*
 * Builds the revenue pipeline once, at construction: a defaults-backed cache storage, a store over
 * it that may adopt older caches, a feed over the store and the window controller over the feed.
 * The store's snapshot and recurring changes are forwarded as figuresChanged. The shell's ticks,
 * money events, connection changes and show requests go to the controller.
 */
#include "app/RevenueWiring.h"

#include "app/WinCardBrandStore.h"
#include "legacy/LegacyRevenueCacheAdoption.h"
#include "revenue/RevenueStore.h"
#include "revenuewindow/RevenueFeed.h"
#include "revenuewindow/RevenueWindowController.h"
#include "tray/MenuRevenue.h"

RevenueWiring::RevenueWiring(Connections connections, Mappings legacyCacheMappings, Defaults& defaults,
                             const Clock& clock, BusinessDirectory* businesses,
                             std::function<void(QWidget*)> prepareWindow, QObject* parent)
    : QObject(parent), clock_(clock), storage_(std::make_unique<DefaultsCacheStorage>(defaults)) {
    // Captures the caller's clock by reference; this holds while the clock outlives this object,
    // which clock_ already requires.
    auto adoption = [&clock](RevenueCacheStorage& storage,
                             const QList<LegacyRevenueCacheAdoption::Evidence>& evidence) {
        return LegacyRevenueCacheAdoption::adopt(storage, evidence, clock);
    };
    // The store writes through *storage_, which this object owns. The unique_ptr is freed only
    // after the destructor body has deleted the store.
    store_ = new RevenueStore(std::move(connections), *storage_, RevenueHTTP::get, clock,
                              std::move(legacyCacheMappings), std::move(adoption), this);
    feed_ = new StoreRevenueFeed(*store_, this);
    RevenueWindowController::Options options;
    options.readIsDue = MenuRevenue::readIsDue;
    options.prepareWindow = std::move(prepareWindow);
    options.defaults = &defaults;
    options.clock = &clock;
    options.share.appBrand = [] { return WinCardBrandStore::current(); };
    options.share.previewImage = [](const WinCardSpec& card, const std::optional<WinCardBrand>& brand) {
        return WinCardBrandStore::previewImage(card, brand);
    };
    controller_ = new RevenueWindowController(*feed_, businesses, std::move(options), this);
    connect(store_, &RevenueStore::snapshotChanged, this, &RevenueWiring::figuresChanged);
    connect(store_, &RevenueStore::recurringChanged, this, &RevenueWiring::figuresChanged);
}

RevenueWiring::~RevenueWiring() {
    // The window reads the store and the store writes through the storage:
    // the controller goes first, then the store.
    delete controller_;
    // The feed reads the store, so it also goes before the store.
    delete feed_;
    // Deleting a child removes it from this object's children, so QObject's own cleanup does not
    // delete these again.
    delete store_;
}

QList<MenuFigure> RevenueWiring::menuFigures() const {
    // The tray uses the controller's current scope, so it shows the same business, or all
    // connections, as the window.
    const RevenueFigures::Scope scope = controller_->menuScope();
    return MenuRevenue::figures(scope.history, scope.recurring);
}

// The controller gets the current time and decides itself whether a background read is due.
void RevenueWiring::tick() { controller_->refreshInBackgroundIfDue(clock_.now()); }
void RevenueWiring::moneyMoved() { controller_->moneyMoved(); }
void RevenueWiring::connectionsChanged() { controller_->connectionChanged(); }
void RevenueWiring::show() { controller_->show(); }
