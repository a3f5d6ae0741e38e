#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

class Defaults;

// The key-value storage behind the revenue caches (and the older caches'
// adoption, and the money history). The revenue code stores only byte blobs:
// UTF-8 JSON documents. Called on the main thread only.
class RevenueCacheStorage {
public:
    virtual ~RevenueCacheStorage() = default;
    // The bytes under `key`; none when the key is absent or holds no bytes.
    virtual std::optional<QByteArray> data(const QString& key) const = 0;
    // Replaces what `key` held; none removes the key.
    virtual void set(const std::optional<QByteArray>& value, const QString& key) = 0;
};

// The user defaults as revenue cache storage.
class DefaultsCacheStorage final : public RevenueCacheStorage {
public:
    explicit DefaultsCacheStorage(Defaults& defaults) : defaults_(defaults) {}
    std::optional<QByteArray> data(const QString& key) const override;
    void set(const std::optional<QByteArray>& value, const QString& key) override;

    // The standard user defaults.
    static DefaultsCacheStorage& standard();

private:
    Defaults& defaults_;
};
