/*
 * Keeps one history and one recurring-revenue entry per connection in line with the current
 * connections, backed by two cached maps that are loaded from storage at construction and written
 * back by persist(). synchronizeConnections() does the work: it takes the connections with unique
 * ids, computes each one's scope digest, refreshes the adopted older-cache fallback, then rebuilds
 * both snapshots. An entry from the previous snapshot is kept where its scope and adopted entry
 * are unchanged; otherwise the entry comes from the saved caches. A saved entry counts only while
 * its stored scope equals the connection's current scope, and figures whose UTC day, week or month
 * has moved on are cleared. The publish and set helpers emit willChange() before storing a value
 * and the field's own signal after it.
 */
#include "revenue/RevenueStore.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/AppVersion.h"
#include "base/DecodingError.h"
#include "base/Log.h"
#include "base/Sha256.h"
#include "revenue/RevenueJson.h"

using namespace LegacyRevenueCacheAdoption;

namespace {

// Takes the list by value, so the caller's list is untouched. The scope uses it so that store
// filters hash the same in any order: ["b","a"] and ["a","b"] both become ["a","b"].
QStringList sorted(QStringList list) {
    std::sort(list.begin(), list.end());
    return list;
}

// The project of a RevenueCat connection; none for every other kind.
std::optional<QString> projectOf(const RevenueConnection& connection) {
    if (const auto* rc = std::get_if<RevenueConnection::RevenueCat>(&connection.kind)) return rc->projectID;
    return std::nullopt;
}

// The whole URL in percent-encoded form; this is the address text put into the scope.
QString addressText(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// Which ids differ between two maps: present in one only, or different.
template <typename Entry> QSet<QString> changedIDs(const QMap<QString, Entry>& before, const QMap<QString, Entry>& after) {
    // Collects ids removed, added, or holding a different value. For example, before {a:1, b:2}
    // and after {b:3, c:4} gives {a, b, c}. The second loop only adds ids that are new in `after`,
    // because ids present in both were already compared in the first loop.
    QSet<QString> ids;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!after.contains(it.key()) || after.value(it.key()) != it.value()) ids.insert(it.key());
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key())) ids.insert(it.key());
    return ids;
}

// Keeps the entries whose id is a current connection's, under its scope.
template <typename Entry> bool prune(QMap<QString, Entry>& cache, const QHash<QString, QString>& scopes) {
    // An entry survives only if its id belongs to a current connection and its stored scope equals
    // that connection's scope. An entry saved under a different key, address or filter set is
    // therefore dropped. The return value tells the caller whether anything was erased, so it
    // knows whether to persist.
    bool removed = false;
    for (auto it = cache.begin(); it != cache.end();) {
        const auto scope = scopes.constFind(it.key());
        if (scope == scopes.cend() || *scope != it.value().scope) {
            // erase returns the iterator after the removed element, so the loop goes on without
            // skipping or advancing twice.
            it = cache.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

template <typename Entry>
QMap<QString, Entry> load(const RevenueCacheStorage& defaults, const QString& key,
                          QMap<QString, Entry> (*decode)(const QByteArray&)) {
    // A key that was never stored gives an empty map with no log line; only a decode failure is
    // logged.
    const auto bytes = defaults.data(key);
    if (!bytes) return {};
    try {
        return decode(*bytes);
    } catch (const std::exception& e) {
        // Dropped as a whole: a half-read cache could show one connection's
        // old figures beside another's new ones. The next write replaces it.
        log(QStringLiteral("WARN revenue cache \"%1\" could not be read (%2); it starts empty")
                .arg(key, QString::fromUtf8(e.what())));
        return {};
    }
}

// The entry of a connection whose revenue cannot be read, or none for a
// readable one. `unsupportedMessage` stands in for the kind's own reason.
template <typename Source>
std::optional<Source> unreadable(const RevenueConnection& connection, const std::optional<QString>& unsupportedMessage) {
    // Only Unsupported and Excluded kinds produce a placeholder. For Unsupported, a passed message
    // overrides the kind's own reason: cachedRecurring passes one and cachedOrUnavailable passes
    // none. Unlike notLoaded, sourceProjectID is left unset here.
    Source source;
    source.id = connection.id;
    source.name = connection.name;
    if (const auto* k = std::get_if<RevenueConnection::Unsupported>(&connection.kind)) {
        source.coverage = RevenueCoverage::unsupported;
        source.message = unsupportedMessage.value_or(k->reason);
        return source;
    }
    if (const auto* k = std::get_if<RevenueConnection::Excluded>(&connection.kind)) {
        source.coverage = RevenueCoverage::excluded;
        source.message = k->reason;
        return source;
    }
    return std::nullopt;
}

// Placeholder for a readable connection that has no usable saved entry: coverage is unavailable
// and the connection's project id is carried along.
template <typename Source> Source notLoaded(const RevenueConnection& connection, const QString& message) {
    Source source;
    source.id = connection.id;
    source.name = connection.name;
    source.coverage = RevenueCoverage::unavailable;
    source.message = message;
    source.sourceProjectID = projectOf(connection);
    return source;
}

// A saved entry as it stands in for a fresh one.
template <typename Source> Source asSaved(Source source, const RevenueConnection& connection, const QString& message) {
    // The project id comes from the current connection, not from the saved copy, and the coverage
    // is marked stale.
    source.sourceProjectID = projectOf(connection);
    source.coverage = RevenueCoverage::stale;
    source.message = message;
    return source;
}

// Returns a pointer into `sources`, so it is valid only while that list lives unchanged. Only the
// first entry with the id is returned. The callers copy the entry right away.
template <typename Source> const Source* firstWithID(const QList<Source>& sources, const QString& id) {
    for (const auto& s : sources)
        if (s.id == id) return &s;
    return nullptr;
}

} // namespace

// A null request falls back to RevenueHTTP::get. snapshot_ starts empty with a window at the
// clock's current time, so the first synchronization's period checks compare against construction
// time. Both caches are loaded before synchronizeConnections() because that call prunes them and
// builds the snapshots from them.
RevenueStore::RevenueStore(Connections connections, RevenueCacheStorage& defaults, RevenueHTTP::Request request,
                           const Clock& clock, Mappings legacyCacheMappings, Adoption adoption, QObject* parent)
    : QObject(parent), snapshot_({}, RevenueWindow(clock.now())), connections_(std::move(connections)),
      defaults_(defaults), request_(request ? std::move(request) : RevenueHTTP::Request(RevenueHTTP::get)),
      clock_(clock), legacyCacheMappings_(std::move(legacyCacheMappings)), adoption_(std::move(adoption)) {
    cache_ = loadHistory();
    recurringCache_ = loadRecurring();
    synchronizeConnections();
}

QMap<QString, HistoryEntry> RevenueStore::loadHistory() const { return load(defaults_, historyKey, &decodeHistoryCache); }

QMap<QString, RecurringEntry> RevenueStore::loadRecurring() const {
    return load(defaults_, recurringKey, &decodeRecurringCache);
}

// MARK: - Sentences

QString RevenueStore::noConnectionsMessage() { return QStringLiteral("Connect a sales provider to load revenue history."); }
QString RevenueStore::heldMessage() {
    return QStringLiteral("Saved private history needs local review. Existing caches were kept; reopen %1 before "
                          "saving further history updates.")
        .arg(appName());
}
QString RevenueStore::historyNotLoaded() { return QStringLiteral("History has not been loaded."); }
QString RevenueStore::recurringNotLoaded() { return QStringLiteral("Recurring revenue has not been loaded."); }
QString RevenueStore::savedHistoryMessage() { return QStringLiteral("Saved history; refresh to update."); }
QString RevenueStore::savedRecurringMessage() { return QStringLiteral("Saved recurring snapshot; refresh to update."); }
QString RevenueStore::newPeriodMessage() { return QStringLiteral("A new UTC period has started. Refresh to update."); }
QString RevenueStore::recurringUnsupported() {
    return QStringLiteral("Recurring revenue is not supported for this provider yet.");
}

// MARK: - Scope

QString RevenueStore::scope(const RevenueConnection& connection, const std::optional<QString>& cacheID) {
    // A given cacheID replaces the connection id as the first part. evidenceFor passes the older
    // id this way, so that entries saved under that id can be matched.
    QStringList parts = {cacheID.value_or(connection.id), connection.identity};
    // std::visit needs a call for every alternative of the kind variant, so adding a kind without
    // a branch here does not compile.
    struct Kind {
        const RevenueConnection& c;
        QStringList& parts;
        void operator()(const RevenueConnection::Stripe& k) const {
            parts << QStringLiteral("stripe") << k.key.reveal() << addressText(k.baseURL);
        }
        void operator()(const RevenueConnection::RevenueCat& k) const {
            const QStringList allowed = sorted(k.allowedStores);
            parts << QStringLiteral("revenuecat") << k.key.reveal() << addressText(k.baseURL) << k.projectID << allowed;
            // Added only when the currency is not "USD", so a USD connection hashes the same as
            // one with no display-currency part at all.
            if (c.revenueCatCurrency != QStringLiteral("USD"))
                parts << QStringLiteral("display-currency") << c.revenueCatCurrency;
            if (c.revenueCatRecurringStores) {
                const QStringList recurring = sorted(*c.revenueCatRecurringStores);
                // Recurring stores that equal the allowed stores after sorting add nothing. With
                // allowed [ios, android] and recurring [android, ios], the scope is the same as
                // with no recurring stores.
                if (recurring != allowed) parts << QStringLiteral("recurring-stores") << recurring;
            }
        }
        void operator()(const RevenueConnection::Unsupported& k) const {
            parts << QStringLiteral("unsupported") << k.reason;
        }
        void operator()(const RevenueConnection::Excluded& k) const { parts << QStringLiteral("excluded") << k.reason; }
    };
    std::visit(Kind{connection, parts}, connection.kind);

    nlohmann::json list = nlohmann::json::array();
    for (const QString& part : parts) list.push_back(part.toStdString());
    // value_or yields an empty array when the write gives nothing, and that text is what gets
    // hashed.
    QByteArray text = RevenueJson::write(list).value_or(QByteArray());
    const QString digest = sha256Hex(text);
    // The text holds the key: leave no copy of it behind in freed memory.
    text.fill('\0');
    for (QString& part : parts) part.fill(QChar(u'\0'));
    list.clear();
    return digest;
}

// MARK: - Saved entries

std::optional<HistoryEntry> RevenueStore::savedHistory(const RevenueConnection& connection) const {
    // The store's own cache is checked first. The adopted older entry is used only when the own
    // entry is missing or was saved under another scope; both must match the current scope.
    const QString current = scope(connection);
    if (const auto it = cache_.constFind(connection.id); it != cache_.cend() && it->scope == current) return *it;
    if (const auto it = legacyHistory_.constFind(connection.id); it != legacyHistory_.cend() && it->scope == current)
        return *it;
    return std::nullopt;
}

std::optional<RecurringEntry> RevenueStore::savedRecurring(const RevenueConnection& connection) const {
    const QString current = scope(connection);
    if (const auto it = recurringCache_.constFind(connection.id); it != recurringCache_.cend() && it->scope == current)
        return *it;
    if (const auto it = legacyRecurring_.constFind(connection.id);
        it != legacyRecurring_.cend() && it->scope == current)
        return *it;
    return std::nullopt;
}

RevenueSourceSnapshot RevenueStore::cachedOrUnavailable(const RevenueConnection& connection,
                                                        const RevenueWindow& window) const {
    // Unreadable kinds are checked first, so an Unsupported or Excluded connection never shows
    // saved figures, even if a matching cache entry exists.
    if (auto placeholder = unreadable<RevenueSourceSnapshot>(connection, std::nullopt)) return *placeholder;
    const auto saved = savedHistory(connection);
    if (!saved) return notLoaded<RevenueSourceSnapshot>(connection, historyNotLoaded());
    RevenueSourceSnapshot source = asSaved(saved->source, connection, savedHistoryMessage());
    if (source.totals) {
        // A figure whose period has moved on since it was read no longer
        // says anything; all time always does.
        if (saved->window.dayStart != window.dayStart) source.totals->today.reset();
        // For example, an entry read on the last day of a month and shown on the first of the next
        // loses today and month. It loses week as well only if weekStart also differs.
        if (saved->window.weekStart != window.weekStart) source.totals->week.reset();
        if (saved->window.monthStart != window.monthStart) source.totals->month.reset();
    }
    return source;
}

RecurringSourceSnapshot RevenueStore::cachedRecurring(const RevenueConnection& connection) const {
    // The shared recurring sentence replaces the Unsupported kind's own reason; an Excluded
    // connection keeps its reason.
    if (auto placeholder = unreadable<RecurringSourceSnapshot>(connection, recurringUnsupported())) return *placeholder;
    const auto saved = savedRecurring(connection);
    if (!saved) return notLoaded<RecurringSourceSnapshot>(connection, recurringNotLoaded());
    return asSaved(saved->source, connection, savedRecurringMessage());
}

// MARK: - Older caches

std::optional<Evidence> RevenueStore::evidenceFor(const SourceMapping& mapping,
                                                  const QList<RevenueConnection>& connections) const {
    // A mapping is accepted only when exactly one connection has its target id. A Stripe target
    // must have no project id and a legacy id equal to its own id. A RevenueCat target with
    // project "p1" needs mapping project "p1", legacy id "revenuecat:p1" and connection id
    // "revenuecat". Every other kind is refused.
    const RevenueConnection* target = nullptr;
    for (const auto& c : connections) {
        if (c.id != mapping.targetID) continue;
        if (target) return std::nullopt; // more than one: no proof which
        target = &c;
    }
    if (!target) return std::nullopt;
    if (std::holds_alternative<RevenueConnection::Stripe>(target->kind)) {
        if (mapping.projectID || mapping.legacyID != target->id) return std::nullopt;
    } else if (const auto* rc = std::get_if<RevenueConnection::RevenueCat>(&target->kind)) {
        if (!mapping.projectID || *mapping.projectID != rc->projectID ||
            mapping.legacyID != QStringLiteral("revenuecat:") + rc->projectID ||
            target->id != QStringLiteral("revenuecat"))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The first scope is computed under the legacy id, so it matches what the older cache saved.
    // The second is the connection's current scope.
    return Evidence{mapping, scope(*target, mapping.legacyID), scope(*target)};
}

RevenueStore::LegacyChange RevenueStore::refreshLegacyFallback(const QList<RevenueConnection>& connections) {
    // Copies taken so the ids that changed can be worked out at the end.
    const auto historyBefore = legacyHistory_;
    const auto recurringBefore = legacyRecurring_;
    const QList<SourceMapping> mappings = legacyCacheMappings_ ? legacyCacheMappings_() : QList<SourceMapping>();
    // Without mappings the adopted maps are cleared, whether or not adoption is held.
    if (mappings.isEmpty()) {
        legacyHistory_.clear();
        legacyRecurring_.clear();
    } else if (!legacyAdoptionHeld_) {
        QList<Evidence> evidence;
        for (const auto& mapping : mappings)
            if (auto e = evidenceFor(mapping, connections)) evidence.append(std::move(*e));
        if (evidence.isEmpty() || !adoption_) {
            legacyHistory_.clear();
            legacyRecurring_.clear();
        } else {
            Result result = adoption_(defaults_, evidence);
            // A blocked result keeps the previously adopted maps and sets the hold, which also
            // makes persist() write nothing.
            if (result.status == Status::blocked) {
                legacyAdoptionHeld_ = true;
            } else {
                legacyHistory_ = std::move(result.history);
                legacyRecurring_ = std::move(result.recurring);
            }
        }
    }
    LegacyChange change;
    change.history = changedIDs(historyBefore, legacyHistory_);
    change.recurring = changedIDs(recurringBefore, legacyRecurring_);
    // `changed` feeds the early return in synchronizeConnections(). The id sets decide which
    // connections are rebuilt from the caches instead of kept from the previous snapshot.
    change.changed = !change.history.isEmpty() || !change.recurring.isEmpty();
    return change;
}

// MARK: - Synchronization

QList<RevenueConnection> RevenueStore::uniqueConnections() const {
    QList<RevenueConnection> connections;
    QSet<QString> seen;
    // A null provider gives no connections. Elements are moved out of the temporary list the
    // provider returned; the first occurrence of an id wins.
    for (RevenueConnection& c : connections_ ? connections_() : QList<RevenueConnection>()) {
        if (seen.contains(c.id)) {
            log(QStringLiteral("WARN revenue: two connections share the id \"%1\"; the later one is left out").arg(c.id));
            continue;
        }
        seen.insert(c.id);
        connections.append(std::move(c));
    }
    return connections;
}

bool RevenueStore::synchronizeConnections() {
    const QList<RevenueConnection> connections = uniqueConnections();
    QHash<QString, QString> scopes;
    // Maps each id to its digest. It serves as the change test against activeScopes_ and as the
    // filter the caches are pruned against.
    for (const auto& c : connections) scopes.insert(c.id, scope(c));

    const LegacyChange legacy = refreshLegacyFallback(connections);

    const RevenueWindow window(clock_.now());
    // The period flags compare against the window of the last published history snapshot.
    const bool dayChanged = window.dayStart != snapshot_.window.dayStart;
    const bool weekChanged = window.weekStart != snapshot_.window.weekStart;
    const bool monthChanged = window.monthStart != snapshot_.window.monthStart;

    // The early return only happens after the first call. When it does, nothing is published and a
    // running refresh goes on.
    if (hasSynchronized_ && activeScopes_ == scopes && !dayChanged && !weekChanged && !monthChanged && !legacy.changed)
        return false;

    // Ends any running refresh before the snapshots are replaced, so a run started under the old
    // generation is no longer current.
    cancel();
    // Copies taken before activeScopes_ and the snapshots are overwritten; unchangedScope and the
    // lookups of kept entries below read them.
    const QHash<QString, QString> previousScopes = activeScopes_;
    const QList<RevenueSourceSnapshot> previousHistory = snapshot_.sources;
    const QList<RecurringSourceSnapshot> previousRecurring = recurring_.sources;
    activeScopes_ = scopes;
    hasSynchronized_ = true;

    // Both caches are pruned, whatever the first one gave.
    const bool prunedHistory = prune(cache_, scopes);
    const bool prunedRecurring = prune(recurringCache_, scopes);

    // True only for an id that was present before with the same digest; a new connection is always
    // rebuilt.
    auto unchangedScope = [&](const QString& id) {
        const auto it = previousScopes.constFind(id);
        return it != previousScopes.cend() && *it == scopes.value(id);
    };

    QList<RecurringSourceSnapshot> recurring;
    for (const auto& c : connections) {
        const RecurringSourceSnapshot* kept =
            !legacy.recurring.contains(c.id) && unchangedScope(c.id) ? firstWithID(previousRecurring, c.id) : nullptr;
        if (!kept) {
            recurring.append(cachedRecurring(c));
            continue;
        }
        RecurringSourceSnapshot source = *kept;
        source.sourceProjectID = projectOf(c);
        // Only a new UTC day marks a kept MRR entry stale; week and month changes leave recurring
        // entries alone. Entries without an MRR keep their coverage.
        if (dayChanged && source.mrr) {
            source.coverage = RevenueCoverage::stale;
            source.message = savedRecurringMessage();
        }
        recurring.append(std::move(source));
    }
    // Recurring is published before history, so listeners get recurringChanged first.
    publish(RecurringSnapshot{recurring});

    QList<RevenueSourceSnapshot> history;
    for (const auto& c : connections) {
        const RevenueSourceSnapshot* kept =
            !legacy.history.contains(c.id) && unchangedScope(c.id) ? firstWithID(previousHistory, c.id) : nullptr;
        if (!kept) {
            history.append(cachedOrUnavailable(c, window));
            continue;
        }
        RevenueSourceSnapshot source = *kept;
        source.sourceProjectID = projectOf(c);
        // Only the figure of each period that rolled over is cleared, and the all-time figure is
        // kept. The entry is marked stale with the new-period sentence.
        if ((dayChanged || weekChanged || monthChanged) && source.totals) {
            if (dayChanged) source.totals->today.reset();
            if (weekChanged) source.totals->week.reset();
            if (monthChanged) source.totals->month.reset();
            source.coverage = RevenueCoverage::stale;
            source.message = newPeriodMessage();
        }
        history.append(std::move(source));
    }
    publish(RevenueSnapshot(history, window));

    std::optional<QString> message;
    if (connections.isEmpty()) message = noConnectionsMessage();
    // Assigned after the no-connections sentence, so the held sentence wins when both apply. A
    // null message clears any earlier one.
    if (legacyAdoptionHeld_) message = heldMessage();
    setMessage(message);

    // The caches are written only when pruning removed entries.
    if (prunedHistory || prunedRecurring) persist();
    return true;
}

// MARK: - Writing and publishing

void RevenueStore::persist() {
    // While held, nothing is written, so the stored caches stay as they were.
    if (legacyAdoptionHeld_) return;
    try {
        defaults_.set(encodeHistoryCache(cache_), historyKey);
    } catch (const std::exception& e) {
        log(QStringLiteral("WARN revenue cache \"%1\" was not saved (%2)").arg(historyKey, QString::fromUtf8(e.what())));
    }
    // Separate try blocks: a failure encoding or saving the history still lets the recurring cache
    // be written.
    try {
        defaults_.set(encodeRecurringCache(recurringCache_), recurringKey);
    } catch (const std::exception& e) {
        log(QStringLiteral("WARN revenue cache \"%1\" was not saved (%2)").arg(recurringKey, QString::fromUtf8(e.what())));
    }
}

void RevenueStore::cancel() {
    // The new generation makes every RunToken that carries the old one stale. The old token is
    // cancelled before it is replaced, so its holders see the cancel and the next run starts with
    // a fresh token.
    generation_ = QUuid::createUuid();
    refreshToken_.cancel();
    refreshToken_ = CancelToken();
    setRefreshing(false);
}

void RevenueStore::publish(RevenueSnapshot snapshot) {
    // willChange() is emitted before the assignment, so listeners can still read the old value.
    Q_EMIT willChange();
    snapshot_ = std::move(snapshot);
    Q_EMIT snapshotChanged(snapshot_);
}

void RevenueStore::publish(RecurringSnapshot recurring) {
    Q_EMIT willChange();
    recurring_ = std::move(recurring);
    Q_EMIT recurringChanged(recurring_);
}

void RevenueStore::setRefreshing(bool refreshing) {
    // Emits nothing when the flag is already at this value.
    if (refreshing == isRefreshing_) return;
    Q_EMIT willChange();
    isRefreshing_ = refreshing;
    Q_EMIT refreshingChanged(isRefreshing_);
}

void RevenueStore::setMessage(std::optional<QString> message) {
    // Unchanged when both are empty or both hold the same text; then no signal is emitted.
    if (message == message_) return;
    Q_EMIT willChange();
    message_ = std::move(message);
    Q_EMIT messageChanged(message_);
}
