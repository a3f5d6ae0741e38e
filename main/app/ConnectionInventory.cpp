/*
 * Turns whatever providers are connected into the lists the rest of the application reads: the
 * sources a business can claim, the revenue connections whose history can be fetched, the business
 * label and brand for a note, and the mappings that adopt a legacy revenue cache. The inventory
 * holds Parts, which are optional views of the Stripe accounts, RevenueCat, the relay, the
 * single-kind connections, business ownership and an import hook. Each list checks which parts are
 * present before reading them. Small adapter classes put the concrete watchers behind those views.
 */
#include "app/ConnectionInventory.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "businesses/BusinessRevenue.h"
#include "net/BaseAddress.h"
#include "platform/Keychain.h"
#include "events/MonkeyEvent.h"
#include "base/Sha256.h"
#include "app/WinCardBrandStore.h"
#include "platform/Defaults.h"
#include "providers/relay/RelayWatcher.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "providers/stripe/StripeAccounts.h"
#include "revenue/RevenueCatStoreFilter.h"
#include "revenue/RevenueHistoryPreferences.h"

namespace {

using WP = BusinessSource::WebhookProvider;
// The relay's sources, in the relay's own order.
constexpr WP kRelaySources[] = {WP::revenueCat, WP::shopify};

// Any provider other than Shopify is named as RevenueCat webhooks, since the relay lists only
// these two.
QString webhookName(WP source) {
    return source == WP::shopify ? QStringLiteral("Shopify webhooks") : QStringLiteral("RevenueCat webhooks");
}

// A refused override is never replaced by the public address: the connection
// is shown as unreadable and its key goes nowhere.
QString refusedBaseReason(const char* variable) {
    // %1 takes the environment variable's name, so the message shows which setting was refused.
    return QStringLiteral("The address in %1 is refused: only https, or http to this computer, may carry a key.")
        .arg(QLatin1String(variable));
}

} // namespace

QList<StripeConnections::Account> StripeAccountsConnections::accounts() const {
    QList<Account> list;
    // Gives one entry per watcher, with its account id and display name, in the order the accounts
    // return them.
    for (const StripeWatcher* w : accounts_.watchers()) list.append({w->account().id, w->account().displayName});
    return list;
}

QList<RevenueConnection> StripeAccountsConnections::revenueConnections(const QUrl& baseURL) const {
    return accounts_.revenueConnections(baseURL);
}

bool StripeAccountsConnections::hasLiveAccount() const { return accounts_.hasLiveAccount(); }

// Shopify maps to the relay's shopify source, and every other provider maps to revenuecat.
std::optional<QString> RelayWatcherConnections::sourceID(BusinessSource::WebhookProvider source) const {
    return relay_.sourceID(source == WP::shopify ? RelaySource::shopify : RelaySource::revenuecat);
}

const QUrl& ConnectionInventory::stripeAPI() { return StripeWatcher::publicBase(); }

QString RevenueCatWatcherConnection::project() const { return watcher_.project(); }

bool RevenueCatWatcherConnection::isConnected() const { return watcher_.isConnected(); }

const QUrl& ConnectionInventory::revenueCatAPI() { return RevenueCatWatcher::publicBase(); }

const QString& ConnectionInventory::revenueCatKeychainAccount() { return RevenueCatWatcher::keychainAccount; }

// Built once on first use and returned by reference, so every unsupported connection shares the
// same text.
const QString& ConnectionInventory::noHistoryReason() {
    static const QString r = QStringLiteral("Full sales and refund history is not available for this connection yet.");
    return r;
}

const QString& ConnectionInventory::webhookReason() {
    static const QString r = QStringLiteral(
        "Webhooks only contain new events; they cannot supply complete past sales, refunds or recurring "
        "revenue. No API-project ownership is inferred.");
    return r;
}

// Uses the standard Defaults; the other constructor keeps only a pointer to the Defaults it is
// given, so they must outlive the inventory.
ConnectionInventory::ConnectionInventory(Parts parts) : ConnectionInventory(parts, Defaults::standard()) {}

ConnectionInventory::ConnectionInventory(Parts parts, const Defaults& defaults)
    : parts_(std::move(parts)), defaults_(&defaults) {}

// Keeps only the table rows marked single, in table order. A row's watcher may be null when that
// kind has no connection, which is why every caller checks it before use.
QList<ConnectionInventory::Single> ConnectionInventory::singles() const {
    QList<Single> list;
    for (const ProviderRow& row : ProviderKinds::table)
        if (row.single)
            list.append({parts_.single(row.kind), BusinessSource::single(row.kind), ProviderKinds::raw(row.kind),
                         ProviderKinds::title(row.kind)});
    return list;
}

// The import hook, when set, gets exactly the list that is returned, so both see the same
// contents.
QList<ExistingBusinessSource> ConnectionInventory::refreshBusinessInventory() const {
    const QList<ExistingBusinessSource> inventory = businessInventory();
    if (parts_.businessImport) parts_.businessImport->refreshInventory(inventory);
    return inventory;
}

// Order is Stripe accounts, then the RevenueCat project, then relay webhook sources, then
// connected singles. A RevenueCat connection with an empty project adds nothing.
QList<ExistingBusinessSource> ConnectionInventory::businessInventory() const {
    QList<ExistingBusinessSource> inventory;
    if (parts_.stripe)
        for (const auto& account : parts_.stripe->accounts())
            inventory.append({BusinessSource::stripe(account.id), account.displayName});
    if (parts_.revenueCat) {
        const QString project = parts_.revenueCat->project();
        if (!project.isEmpty()) inventory.append({BusinessSource::revenueCat(project), QStringLiteral("RevenueCat")});
    }
    if (parts_.relay) {
        for (WP relaySource : kRelaySources) {
            const auto id = parts_.relay->sourceID(relaySource);
            if (!id) continue;
            // A relay id that yields no event source is left out without notice.
            if (const auto source = BusinessSource::eventSource(id, std::nullopt))
                inventory.append({*source, webhookName(relaySource)});
        }
    }
    for (const Single& single : singles())
        if (single.watcher && single.watcher->isConnected()) inventory.append({single.source, single.name});
    return inventory;
}

BusinessNotePresentation ConnectionInventory::businessNotePresentation(const MonkeyEvent& event) const {
    // Summary, wall and win-title notes belong to no single business, so they get the global brand
    // and the "All businesses" label.
    if (event.kind == QLatin1String("summary") || event.kind == QLatin1String("wall") || event.winTitle)
        return {WinCardBrandStore::current(), QStringLiteral("All businesses")};
    const BusinessNotePresentation unassigned{std::nullopt, QStringLiteral("Unassigned")};
    if (!parts_.businesses) return unassigned;
    // Each failure falls back to "Unassigned": no ownership view, no owner for the event, or an
    // owner id that no longer matches a listed business.
    const auto owner = parts_.businesses->presentationOwner(event.source, event.sourceProjectID);
    if (!owner) return unassigned;
    for (const auto& business : parts_.businesses->businesses())
        if (business.id == *owner) return {parts_.businesses->brand(business.id), business.name};
    return unassigned;
}

QList<RevenueConnection> ConnectionInventory::revenueConnections() const {
    QList<RevenueConnection> connections;

    if (parts_.stripe) {
        // When the environment override is refused, base is empty and the public address stands in
        // only so the accounts can build their connections. Each Stripe-kind connection is then
        // made Unsupported with the refusal reason, while connections of other kinds keep their
        // kind.
        const char* variable = ProviderKinds::row(ProviderKind::stripe).baseVariable;
        const auto base = BaseAddress::fromEnvironment(variable, stripeAPI());
        for (RevenueConnection c : parts_.stripe->revenueConnections(base.value_or(stripeAPI()))) {
            if (!base && std::holds_alternative<RevenueConnection::Stripe>(c.kind))
                c.kind = RevenueConnection::Unsupported{refusedBaseReason(variable)};
            connections.append(std::move(c));
        }
    }

    // RevenueCat needs a connected watcher and a key in the keychain; with no key it gets no row
    // at all. The store filter is told whether Stripe has a live account and whether Paddle is
    // connected.
    if (parts_.revenueCat && parts_.revenueCat->isConnected()) {
        if (const auto key = Keychain::read(revenueCatKeychainAccount())) {
            const SingleConnection* paddle = parts_.single(ProviderKind::paddle);
            const QStringList allowed =
                RevenueCatStoreFilter::stores(parts_.stripe && parts_.stripe->hasLiveAccount(),
                                              paddle && paddle->isConnected());
            const QString project = parts_.revenueCat->project();
            const auto base = RevenueCatWatcher::baseFromEnvironment();
            // The kind starts as Unsupported and becomes a real RevenueCat connection only when
            // the environment's base address is accepted.
            RevenueConnection::Kind kind = RevenueConnection::Unsupported{
                refusedBaseReason(ProviderKinds::row(ProviderKind::revenueCat).baseVariable)};
            if (base) kind = RevenueConnection::RevenueCat{*key, *base, project, allowed};
            connections.append(RevenueConnection(QStringLiteral("revenuecat"), QStringLiteral("RevenueCat"), project,
                                                 std::move(kind),
                                                 RevenueHistoryPreferences::currency(project, *defaults_)));
        }
    }

    // Each connected single gets one row, with its id serving as both id and project, marked as
    // having no history.
    for (const Single& single : singles())
        if (single.watcher && single.watcher->isConnected())
            connections.append(RevenueConnection(single.id, single.name, single.id,
                                                 RevenueConnection::Unsupported{noHistoryReason()}));

    // Each relay source with an id gets an Unsupported row, with the id serving as both id and
    // project.
    if (parts_.relay) {
        for (WP relaySource : kRelaySources)
            if (const auto id = parts_.relay->sourceID(relaySource))
                connections.append(RevenueConnection(*id, webhookName(relaySource), *id,
                                                     RevenueConnection::Unsupported{webhookReason()}));
    }
    return connections;
}

QList<LegacyRevenueCacheAdoption::SourceMapping> ConnectionInventory::legacyRevenueCacheMappings() const {
    QList<LegacyRevenueCacheAdoption::SourceMapping> mappings;
    // Returns an empty list when there is no ownership view or when the document fails validation.
    if (!parts_.businesses || !parts_.businesses->isValid()) return mappings;
    for (const auto& business : parts_.businesses->businesses()) {
        for (const BusinessSource& source : business.sources) {
            // Only Stripe and RevenueCat sources are mapped, and a source is mapped only under the
            // business that the ownership view names as its owner. A source listed under two
            // businesses therefore maps once. Only RevenueCat mappings carry a project ID.
            const bool revenueCat = source.kind() == BusinessSource::Kind::revenueCat;
            if (!revenueCat && source.kind() != BusinessSource::Kind::stripe) continue;
            if (parts_.businesses->owner(source) != business.id) continue;
            mappings.append({source.revenueSourceID(), BusinessRevenue::canonicalID(source),
                             revenueCat ? std::optional(source.projectID()) : std::nullopt,
                             ownershipFingerprint(business.id, source)});
        }
    }
    return mappings;
}

// The hashed text is a JSON array of the business UUID, uppercase and without braces, and the
// revenue source id, with each "/" escaped. For example, a source id "a/b" is hashed as
// ["<UUID>","a\/b"], and the SHA-256 hex of those bytes is returned.
QString ConnectionInventory::ownershipFingerprint(const QUuid& business, const BusinessSource& source) {
    const std::string id = business.toString(QUuid::WithoutBraces).toUpper().toStdString();
    std::string text = nlohmann::json::array({id, source.revenueSourceID().toStdString()}).dump();
    // The fingerprint's JSON form writes "/" as "\/", as the platform's encoder
    // does; it can only stand inside the two strings here.
    std::string escaped;
    for (char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return sha256Hex(QByteArray::fromStdString(escaped));
}
