/*
 * Adapts the user defaults to revenue cache storage: a read returns the bytes under the key, and a
 * write either stores the given bytes or, given none, removes the key.
 */
#include "revenue/RevenueCacheStorage.h"

#include "platform/Defaults.h"

std::optional<QByteArray> DefaultsCacheStorage::data(const QString& key) const { return defaults_.dataValue(key); }

void DefaultsCacheStorage::set(const std::optional<QByteArray>& value, const QString& key) {
    if (value) defaults_.setData(key, *value);
    else defaults_.remove(key);
}

DefaultsCacheStorage& DefaultsCacheStorage::standard() {
    static DefaultsCacheStorage storage(Defaults::standard());
    return storage;
}
