/*
 * Maps each MenuBarMetric to a stored raw string and to display texts, and carries an older switch
 * over to the current key. rawValue and fromRaw are inverse over allCases, so a stored string
 * matching none reads as nullopt.
 */
#include "settings/MenuBarMetric.h"

#include "platform/Defaults.h"

namespace MenuBarMetrics {

QList<MenuBarMetric> allCases() {
    return {MenuBarMetric::off, MenuBarMetric::today, MenuBarMetric::allTime, MenuBarMetric::mrr,
            MenuBarMetric::arr};
}

QString rawValue(MenuBarMetric m) {
    switch (m) {
    case MenuBarMetric::off: return QStringLiteral("off");
    case MenuBarMetric::today: return QStringLiteral("today");
    case MenuBarMetric::allTime: return QStringLiteral("allTime");
    case MenuBarMetric::mrr: return QStringLiteral("mrr");
    case MenuBarMetric::arr: return QStringLiteral("arr");
    }
    // Reached only for a value outside the listed enumerators, which then stores as "off".
    return QStringLiteral("off");
}

std::optional<MenuBarMetric> fromRaw(const QString& raw) {
    // A linear search over the five cases.
    for (MenuBarMetric m : allCases())
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

QString title(MenuBarMetric m) {
    switch (m) {
    case MenuBarMetric::off: return QStringLiteral("Nothing");
    case MenuBarMetric::today: return QStringLiteral("Today's sales");
    case MenuBarMetric::allTime: return QStringLiteral("All-time sales");
    case MenuBarMetric::mrr: return QStringLiteral("MRR");
    case MenuBarMetric::arr: return QStringLiteral("ARR");
    }
    return {};
}

QString label(MenuBarMetric m) {
    // Only allTime differs from its title: "All time" rather than "All-time sales".
    return m == MenuBarMetric::allTime ? QStringLiteral("All time") : title(m);
}

QString barSuffix(MenuBarMetric m) {
    return m == MenuBarMetric::allTime ? QStringLiteral("all time") : title(m);
}

bool isRevenue(MenuBarMetric m) {
    // off and today are not revenue metrics here.
    return m == MenuBarMetric::allTime || m == MenuBarMetric::mrr || m == MenuBarMetric::arr;
}

void migrate(Defaults& defaults) {
    // Any stored value under the key, even "off", stops migration. Example: showMenuTotal true and
    // no menuBarMetric gives "today"; false writes nothing.
    if (defaults.object(key)) return;
    if (defaults.boolValue(QStringLiteral("showMenuTotal"))) defaults.setString(key, QStringLiteral("today"));
}

} // namespace MenuBarMetrics
