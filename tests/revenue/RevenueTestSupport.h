#pragma once

#include <optional>
#include <string_view>

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include "base/Decimal.h"
#include "base/Instant.h"
#include "revenue/RevenueJson.h"
#include "revenue/RevenuePeriod.h"

namespace revenue_test {

inline Decimal dec(const char* text) { return *Decimal::parse(std::string_view(text)); }

// An instant from UTC text ("2026-04-01T12:34:56.789"), read by Qt rather than by the code under test.
inline Instant utc(const char* text) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    t.setTimeZone(QTimeZone::utc());
    return Instant::fromUnix(double(t.toMSecsSinceEpoch()) / 1000.0);
}

inline QString utcText(Instant at) {
    return QDateTime::fromMSecsSinceEpoch(qint64(at.unix() * 1000.0), QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// "{EUR 1, USD 10.3}", "{}" or "absent".
inline QString show(const std::optional<CurrencyAmounts>& map) {
    if (!map) return QStringLiteral("absent");
    QStringList parts;
    for (auto it = map->cbegin(); it != map->cend(); ++it) parts << it.key() + QLatin1Char(' ') + it.value().toString();
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

inline CurrencyAmounts amounts(std::initializer_list<std::pair<const char*, const char*>> list) {
    CurrencyAmounts map;
    for (const auto& [code, amount] : list) map.insert(QString::fromLatin1(code), dec(amount));
    return map;
}

// The compact text the caches are written in.
inline QByteArray written(const nlohmann::json& value) { return RevenueJson::write(value).value(); }

} // namespace revenue_test
