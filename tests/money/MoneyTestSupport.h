#pragma once

#include <QString>

#include "base/Decimal.h"
#include "revenue/RevenueCacheStorage.h"
#include "revenue/RevenuePeriod.h"

namespace money_test {

inline Decimal dec(const char* text) { return *Decimal::parse(std::string_view(text)); }

// {"USD": amount}
inline CurrencyAmounts usd(const char* amount) { return CurrencyAmounts{{QStringLiteral("USD"), dec(amount)}}; }

// Storage in memory, for the encode and decode rules; the stored-digit tests use the real defaults.
class MemoryStorage final : public RevenueCacheStorage {
public:
    std::optional<QByteArray> data(const QString& key) const override {
        if (!values.contains(key)) return std::nullopt;
        return values.value(key);
    }
    void set(const std::optional<QByteArray>& value, const QString& key) override {
        if (value)
            values.insert(key, *value);
        else
            values.remove(key);
    }
    QMap<QString, QByteArray> values;
};

} // namespace money_test
