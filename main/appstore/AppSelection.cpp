// Apps named in reports: which rows count, the apps seen so far, the picker's
// list and the routing of an app to its business.
#include <algorithm>

#include "appstore/AppStoreConnect.h"
#include "businesses/BusinessProfilesDocument.h"

namespace AppStoreConnect {

// In-app purchases key by their parent app's SKU, so they route with their app. An app keys by its
// SKU, else by its Apple id, and with neither it has no key. Example: parent "game1" gives
// "sku:game1".
std::optional<QString> ReportApp::brandingKey() const {
    if (isInAppPurchase()) return QStringLiteral("sku:") + parent;
    if (!sku.isEmpty()) return QStringLiteral("sku:") + sku;
    if (!id.isEmpty()) return QStringLiteral("id:") + id;
    return std::nullopt;
}

nlohmann::json ReportApp::toJson() const {
    return {{"id", id.toStdString()},
            {"title", title.toStdString()},
            {"sku", sku.toStdString()},
            {"parent", parent.toStdString()},
            {"seen", seen.toStdString()}};
}

std::optional<ReportApp> ReportApp::fromJson(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    ReportApp app;
    // All five fields must be present strings; one missing or of another type rejects the whole
    // record.
    for (auto [key, field] : {std::pair{"id", &app.id}, std::pair{"title", &app.title}, std::pair{"sku", &app.sku},
                              std::pair{"parent", &app.parent}, std::pair{"seen", &app.seen}}) {
        const auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return std::nullopt;
        *field = QString::fromStdString(it->get<std::string>());
    }
    return app;
}

nlohmann::json ReportApp::listJson(const QList<ReportApp>& apps) {
    nlohmann::json list = nlohmann::json::array();
    for (const ReportApp& app : apps) list.push_back(app.toJson());
    return list;
}

std::optional<QList<ReportApp>> ReportApp::listFromJson(const nlohmann::json& v) {
    if (!v.is_array()) return std::nullopt;
    QList<ReportApp> apps;
    for (const auto& element : v) {
        const auto app = fromJson(element);
        // One bad element rejects the whole list rather than being skipped.
        if (!app) return std::nullopt;
        apps.append(*app);
    }
    return apps;
}

bool AppSelection::includes(const QString& id, const QString& parent) const {
    // An empty id set means every app. Otherwise a row counts when its id was chosen or its parent
    // is the SKU of a chosen app, which brings in that app's in-app purchases.
    return ids.empty() || ids.count(id) || (!parent.isEmpty() && skus.count(parent));
}

AppSelection selection(const std::set<QString>& chosen, const QList<ReportApp>& seen) {
    if (chosen.empty()) return AppSelection::everyApp();
    AppSelection s{chosen, {}};
    for (const ReportApp& app : seen)
        if (chosen.count(app.id) && !app.sku.isEmpty() && app.parent.isEmpty()) s.skus.insert(app.sku);
    return s;
}

QList<ReportApp> mergeApps(const QList<ReportApp>& seen, const QList<ReportApp>& report, const QString& day) {
    QList<ReportApp> merged = seen;
    for (const ReportApp& app : report) {
        ReportApp copy = app;
        copy.seen = day;
        // Apps are matched by id alone; an unknown id is appended with this report's day as seen.
        const auto old = std::find_if(merged.begin(), merged.end(), [&](const ReportApp& a) { return a.id == app.id; });
        if (old == merged.end()) {
            merged.append(copy);
            continue;
        }
        // A report of an earlier day (one asked for by hand) fills gaps only:
        // "seen" stays the latest day that named the app, with that day's names.
        if (day < old->seen) {
            if (old->title.isEmpty()) old->title = app.title;
            if (old->sku.isEmpty()) old->sku = app.sku;
            if (old->parent.isEmpty()) old->parent = app.parent;
            continue;
        }
        // The same or a later day wins, keeping older names only where the new ones are empty.
        // Days compare as strings, which follows date order for zero-padded yyyy-MM-dd text.
        if (copy.title.isEmpty()) copy.title = old->title;
        if (copy.sku.isEmpty()) copy.sku = old->sku;
        if (copy.parent.isEmpty()) copy.parent = old->parent;
        *old = copy;
    }
    return merged;
}

QList<ReportApp> pickable(const QList<ReportApp>& seen) {
    std::set<QString> appSkus;
    for (const ReportApp& app : seen)
        if (app.parent.isEmpty()) appSkus.insert(app.sku);
    QList<ReportApp> offered;
    for (const ReportApp& app : seen)
        if (app.parent.isEmpty() || !appSkus.count(app.parent)) offered.append(app);
    return offered;
}

std::optional<QUuid> business(const ReportApp& app, const Routes& routes) {
    // The branding key is tried first, then the plain Apple id key.
    if (const auto key = app.brandingKey())
        if (const auto it = routes.find(*key); it != routes.end()) return it->second;
    if (const auto it = routes.find(QStringLiteral("id:") + app.id); it != routes.end()) return it->second;
    return std::nullopt;
}

Routes routingTable(const Routes& routes, const QList<ReportApp>& apps) {
    Routes table = routes;
    for (const ReportApp& app : apps) {
        // Only top-level apps get derived entries; their in-app purchases reach the business
        // through the sku: key.
        if (!app.parent.isEmpty()) continue;
        QString key;
        if (!app.sku.isEmpty()) {
            key = QStringLiteral("sku:") + app.sku;
        } else if (!app.id.isEmpty()) {
            key = QStringLiteral("id:") + app.id;
        } else {
            continue;
        }
        // A route already set for the key wins over a derived one.
        if (table.count(key)) continue;
        // An app assigned by its Apple id before its SKU was known also routes its in-app purchases.
        if (const auto byID = table.find(QStringLiteral("id:") + app.id); byID != table.end())
            table[key] = byID->second;
    }
    return table;
}

bool revenueCatBeside(const BusinessProfilesDocument& document, const std::set<QString>& chosen,
                      const QList<ReportApp>& seen, const std::optional<Routes>& businessForApp) {
    // The businesses that receive App Store sales under the current routing.
    std::set<QUuid> receiving;
    // With per-app routing, each chosen app's business receives. Without it, the owner of the App
    // Store source receives, or the only business when there is exactly one.
    if (businessForApp) {
        const Routes routes = routingTable(*businessForApp, seen);
        const AppSelection chosenApps = selection(chosen, seen);
        for (const ReportApp& app : seen)
            if (chosenApps.includes(app.id, app.parent))
                if (const auto owner = business(app, routes)) receiving.insert(*owner);
    } else if (const auto owner = document.owner(BusinessSource::appStore())) {
        receiving.insert(*owner);
    } else if (document.businesses.size() == 1) {
        receiving.insert(document.businesses.first().id);
    }
    // True as soon as a receiving business also has a RevenueCat source, either directly or
    // through a relay whose webhook provider is RevenueCat.
    for (const BusinessProfile& b : document.businesses) {
        if (!receiving.count(b.id)) continue;
        for (const BusinessSource& source : b.sources)
            if (source.kind() == BusinessSource::Kind::revenueCat ||
                (source.kind() == BusinessSource::Kind::relay &&
                 source.webhookProvider() == BusinessSource::WebhookProvider::revenueCat))
                return true;
    }
    return false;
}

} // namespace AppStoreConnect
