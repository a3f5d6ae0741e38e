#pragma once

#include <QString>

class Defaults;

// The reporting currency chosen per RevenueCat project. Only read here: the
// key holds a dictionary from project id to currency code.
namespace RevenueHistoryPreferences {
inline const QString currencyKey = QStringLiteral("revenuecat.historyCurrencies.v1");
// The project's entry when it is text (unchanged), else "USD".
QString currency(const QString& projectID, const Defaults& defaults);
QString currency(const QString& projectID);
} // namespace RevenueHistoryPreferences
