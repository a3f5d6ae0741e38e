/*
 * Shared helpers for the RevenueCat chart readers: the fixed lists of accepted stores and
 * currencies, the input checks on the project id and the store list, and the builders of the
 * filter, selector and path texts a chart query sends. Both readers run isProjectID,
 * areSupportedStores and the currencies() lookup before they build any request. They then pass
 * storeFilter through compact into the filters parameter and judge a reply's unsupported_params
 * with isEmptyReport.
 */
#include "revenue/RevenueCatCharts.h"

#include <algorithm>

#include "base/JsonText.h"
#include "net/JsonRequest.h"

namespace RevenueCatCharts {

const QStringList& stores() {
    static const QStringList list = {
        QStringLiteral("app_store"), QStringLiteral("play_store"), QStringLiteral("mac_app_store"),
        QStringLiteral("stripe"),    QStringLiteral("amazon"),     QStringLiteral("external"),
        QStringLiteral("rc_billing"), QStringLiteral("roku"),      QStringLiteral("paddle")};
    return list;
}

const QStringList& currencies() {
    static const QStringList list = {QStringLiteral("USD"), QStringLiteral("EUR"), QStringLiteral("GBP"),
                                     QStringLiteral("AUD"), QStringLiteral("CAD"), QStringLiteral("JPY"),
                                     QStringLiteral("BRL"), QStringLiteral("KRW"), QStringLiteral("CNY"),
                                     QStringLiteral("MXN"), QStringLiteral("SEK"), QStringLiteral("PLN"),
                                     QStringLiteral("NZD"), QStringLiteral("CHF")};
    return list;
}

bool isProjectID(const QString& projectID) {
    if (projectID.isEmpty()) return false;
    // Walking code points rather than UTF-16 units keeps a letter outside the basic plane from
    // being judged as two surrogate halves. For example, "ab_1-x" passes, while "a b" fails at the
    // space.
    for (const char32_t c : projectID.toUcs4()) {
        if (c == U'_' || c == U'-') continue;
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) continue;
        return false;
    }
    return true;
}

bool areSupportedStores(const QStringList& list) {
    if (list.isEmpty()) return false;
    return std::all_of(list.cbegin(), list.cend(), [](const QString& s) { return stores().contains(s); });
}

RevenueReply::json storeFilter(const QStringList& list) {
    QStringList values = list;
    // Deduplicating and sorting make equal sets give the same filter text. For example,
    // ["stripe","app_store","stripe"] becomes ["app_store","stripe"].
    values.removeDuplicates();
    std::sort(values.begin(), values.end()); // the values are ASCII: code order
    RevenueReply::json array = RevenueReply::json::array();
    for (const QString& v : values) array.push_back(v.toStdString());
    return {{"name", "store"}, {"values", std::move(array)}};
}

QString compact(const RevenueReply::json& value) {
    // nlohmann's objects keep their keys sorted.
    return QString::fromStdString(JsonText::write(value));
}

QString selectorText() { return QStringLiteral("{\"revenue_type\":\"revenue\"}"); }

QString chartPath(const QString& projectID, const QString& chart) {
    return QStringLiteral("v2/projects/") + pathSegment(projectID) + QStringLiteral("/charts/") + chart;
}

bool isEmptyReport(const RevenueReply::json& value) {
    if (value.is_null()) return true;
    // A scalar such as false, 0 or "" counts as a non-empty report, so the reader rejects that
    // reply.
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

} // namespace RevenueCatCharts
