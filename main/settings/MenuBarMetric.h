#pragma once

#include <optional>

#include <QList>
#include <QString>

class Defaults;

// The figure shown beside the tray icon.
enum class MenuBarMetric { off, today, allTime, mrr, arr };

namespace MenuBarMetrics {
inline const QString key = QStringLiteral("menuBarMetric");
QList<MenuBarMetric> allCases();
QString rawValue(MenuBarMetric m);
std::optional<MenuBarMetric> fromRaw(const QString& raw);
// Pickers' title and the empty-figure tooltip.
QString title(MenuBarMetric m);
// Label used in the menu rows and tooltips.
QString label(MenuBarMetric m);
// The suffix after the amount in the bar title.
QString barSuffix(MenuBarMetric m);
bool isRevenue(MenuBarMetric m);
// Carries the older "showMenuTotal" switch over to "today" once.
void migrate(Defaults& defaults);
} // namespace MenuBarMetrics
