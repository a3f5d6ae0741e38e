/*
 * Looks up a project's reporting currency in the stored defaults dictionary, keyed by project id,
 * and falls back to "USD" when the table, the entry or its text is missing.
 */
#include "revenue/RevenueHistoryPreferences.h"

#include "platform/Defaults.h"

namespace RevenueHistoryPreferences {

QString currency(const QString& projectID, const Defaults& defaults) {
    const auto table = defaults.dictionaryValue(currencyKey);
    if (table) {
        const auto it = table->find(projectID.toStdString());
        if (it != table->end() && it->is_string()) return QString::fromStdString(it->get<std::string>());
    }
    return QStringLiteral("USD");
}

QString currency(const QString& projectID) { return currency(projectID, Defaults::standard()); }

} // namespace RevenueHistoryPreferences
