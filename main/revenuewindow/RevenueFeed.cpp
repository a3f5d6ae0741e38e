/*
 * Adapts the application's revenue store to the RevenueFeed interface: every accessor and action
 * forwards straight to the store, and four of the store's change signals are folded into the one
 * changed signal.
 */
#include "revenuewindow/RevenueFeed.h"

#include "revenue/RevenueStore.h"

// The store is held by reference, so it must outlive this feed; Qt drops the connections when
// either object goes.
StoreRevenueFeed::StoreRevenueFeed(RevenueStore& store, QObject* parent) : RevenueFeed(parent), store_(store) {
    connect(&store_, &RevenueStore::snapshotChanged, this, &RevenueFeed::changed);
    connect(&store_, &RevenueStore::recurringChanged, this, &RevenueFeed::changed);
    connect(&store_, &RevenueStore::refreshingChanged, this, &RevenueFeed::changed);
    connect(&store_, &RevenueStore::messageChanged, this, &RevenueFeed::changed);
}

const RevenueSnapshot& StoreRevenueFeed::snapshot() const { return store_.snapshot(); }
const RecurringSnapshot& StoreRevenueFeed::recurring() const { return store_.recurring(); }
bool StoreRevenueFeed::isRefreshing() const { return store_.isRefreshing(); }
std::optional<QString> StoreRevenueFeed::message() const { return store_.message(); }
bool StoreRevenueFeed::synchronizeConnections() { return store_.synchronizeConnections(); }
void StoreRevenueFeed::cancel() { store_.cancel(); }
// The caller's token moves into the store's run, and the store's own task is returned.
QCoro::Task<> StoreRevenueFeed::refresh(CancelToken caller) { return store_.refresh(std::move(caller)); }
