#pragma once

#include <QString>
#include <QStringList>

#include "revenue/RevenueReply.h"

// What the RevenueCat chart readers share: the stores and reporting
// currencies they accept, the project check and the JSON texts of the query.
namespace RevenueCatCharts {

// "app_store", "play_store", "mac_app_store", "stripe", "amazon", "external",
// "rc_billing", "roku", "paddle".
const QStringList& stores();
// The 14 currencies RevenueCat reports in, upper case.
const QStringList& currencies();

// Not empty; letters, marks and digits of any script, "_" and "-" only.
bool isProjectID(const QString& projectID);
// Not empty, and every value one of stores().
bool areSupportedStores(const QStringList& stores);

// {"name":"store","values":[...]} with the stores deduplicated and sorted.
RevenueReply::json storeFilter(const QStringList& stores);
// Compact JSON text with sorted keys.
QString compact(const RevenueReply::json& value);

// {"revenue_type":"revenue"}
QString selectorText();

// "v2/projects/<project>/charts/<chart>", the project as one path segment.
QString chartPath(const QString& projectID, const QString& chart);

// Whether a chart reply's "unsupported_params" is an empty report: null, an
// empty array or an empty object.
bool isEmptyReport(const RevenueReply::json& value);

} // namespace RevenueCatCharts
