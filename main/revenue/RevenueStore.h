#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "base/Clock.h"
#include "revenue/RevenueCacheEntries.h"
#include "revenue/RevenueCacheStorage.h"
#include "revenue/RevenueConnection.h"
#include "revenue/RevenueHTTP.h"
#include "revenue/RevenueSnapshot.h"

// The one way to revenue data: the history and recurring snapshots (one
// source entry per connection, in the connections' order), a refreshing flag
// and one status sentence. Behind them it keeps two JSON caches, so the last
// good figures of every connection survive a restart and show, marked as
// saved, until the next refresh. Every cache entry carries the scope it was
// read under (a digest of the connection's identity, key, address and
// filters); an entry counts only while its connection's scope is the same.
//
// Main thread only. willChange() comes before every published change, the
// field's own signal after it.
class RevenueStore : public QObject {
    Q_OBJECT
public:
    using Connections = std::function<QList<RevenueConnection>()>;
    using Mappings = std::function<QList<LegacyRevenueCacheAdoption::SourceMapping>()>;
    // The adoption of an older build's caches: reads (and records through)
    // the storage and answers what may stand behind the current caches.
    using Adoption = std::function<LegacyRevenueCacheAdoption::Result(
        RevenueCacheStorage& storage, const QList<LegacyRevenueCacheAdoption::Evidence>& evidence)>;

    static inline const QString historyKey = QStringLiteral("revenueHistory.v1");
    static inline const QString recurringKey = QStringLiteral("recurringRevenue.v1");

    // Loads both caches (a document that does not decode in full is dropped
    // whole, and logged) and synchronizes once. Without an adoption the older
    // caches are never taken in.
    explicit RevenueStore(Connections connections, RevenueCacheStorage& defaults = DefaultsCacheStorage::standard(),
                          RevenueHTTP::Request request = RevenueHTTP::get, const Clock& clock = Clock::system(),
                          Mappings legacyCacheMappings = {}, Adoption adoption = {}, QObject* parent = nullptr);

    const RevenueSnapshot& snapshot() const { return snapshot_; }
    const RecurringSnapshot& recurring() const { return recurring_; }
    bool isRefreshing() const { return isRefreshing_; }
    const std::optional<QString>& message() const { return message_; }

    // Brings the store in line with the current connections, the UTC calendar
    // and the adopted older caches. True when it rebuilt the snapshots (and
    // ended any running refresh); false when nothing had changed, in which
    // case nothing is published and a running refresh goes on.
    bool synchronizeConnections();

    // Ends the current refresh run: a new generation, the run's token
    // cancelled, not refreshing. The snapshots and message stay.
    void cancel();

    // MARK: Refresh run

    // What a run is known by: the generation it started under and its cancel
    // token. A run is current while the store's generation is still this one
    // and the token has not been cancelled.
    struct RunToken {
        QUuid generation;
        CancelToken cancel;
    };

    // Reads every connection's history, then every connection's MRR, one
    // connection after another, publishing each as it arrives and caching
    // complete results. Ends any earlier run first. Returns when the run has
    // ended; cancelling `caller` stops the run at its next check. Never fails.
    QCoro::Task<> refresh(CancelToken caller = {});
    // Whether the run with this token may go on.
    bool continueSync(const RunToken& token) const;
    // The store's request function behind the run's guards: nothing is sent,
    // and no reply is handed back, unless the run is current at that moment;
    // otherwise it throws RevenueCancelled.
    RevenueHTTP::Request checkedRequest(const RunToken& token);

    // The time zone whose days key the local day series (the user's own by default).
    using Calendar = std::function<QTimeZone()>;
    void setCalendar(Calendar calendar) { calendar_ = std::move(calendar); }

    static QString incompleteMessage();

    // MARK: For the refresh run and its steps

    // The cache scope: lower-case hex SHA-256 of the compact JSON list of the
    // connection's id (or `cacheID`), identity and kind's settings.
    static QString scope(const RevenueConnection& connection, const std::optional<QString>& cacheID = std::nullopt);

    // The saved entry that may stand for the connection: its own cache's
    // first, else the adopted older one, each only under the current scope.
    std::optional<LegacyRevenueCacheAdoption::HistoryEntry> savedHistory(const RevenueConnection& connection) const;
    std::optional<LegacyRevenueCacheAdoption::RecurringEntry> savedRecurring(const RevenueConnection& connection) const;
    // What to show when no fresh figures are at hand.
    RevenueSourceSnapshot cachedOrUnavailable(const RevenueConnection& connection, const RevenueWindow& window) const;
    RecurringSourceSnapshot cachedRecurring(const RevenueConnection& connection) const;

    struct LegacyChange {
        QSet<QString> history;   // ids whose adopted history entry changed
        QSet<QString> recurring; // ids whose adopted recurring entry changed
        bool changed = false;
    };
    // The adoption step: asks for the mappings, builds the evidence, adopts.
    LegacyChange refreshLegacyFallback(const QList<RevenueConnection>& connections);

    // Writes both caches (each on its own; a cache that cannot be encoded
    // leaves the stored one). Nothing while the adoption is held.
    void persist();

    const QMap<QString, LegacyRevenueCacheAdoption::HistoryEntry>& historyCache() const { return cache_; }
    const QMap<QString, LegacyRevenueCacheAdoption::RecurringEntry>& recurringCache() const { return recurringCache_; }
    void storeHistory(const QString& id, LegacyRevenueCacheAdoption::HistoryEntry entry) { cache_.insert(id, std::move(entry)); }
    void storeRecurring(const QString& id, LegacyRevenueCacheAdoption::RecurringEntry entry) {
        recurringCache_.insert(id, std::move(entry));
    }
    const QMap<QString, LegacyRevenueCacheAdoption::HistoryEntry>& legacyHistory() const { return legacyHistory_; }
    const QMap<QString, LegacyRevenueCacheAdoption::RecurringEntry>& legacyRecurring() const { return legacyRecurring_; }
    bool legacyAdoptionHeld() const { return legacyAdoptionHeld_; }

    const RevenueHTTP::Request& request() const { return request_; }
    const Clock& clock() const { return clock_; }
    QList<RevenueConnection> currentConnections() const { return connections_(); }
    // The token of the current run; a rebuild or cancel() replaces it.
    QUuid generation() const { return generation_; }
    // Cancelled by cancel(); a run hands it to what it awaits.
    CancelToken refreshToken() const { return refreshToken_; }

    void publish(RevenueSnapshot snapshot);
    void publish(RecurringSnapshot recurring);
    void setRefreshing(bool refreshing);
    void setMessage(std::optional<QString> message);

    // The sentences the store shows.
    static QString noConnectionsMessage();
    static QString heldMessage();
    static QString historyNotLoaded();
    static QString recurringNotLoaded();
    static QString savedHistoryMessage();
    static QString savedRecurringMessage();
    static QString newPeriodMessage();
    static QString recurringUnsupported();

Q_SIGNALS:
    void willChange();
    void snapshotChanged(const RevenueSnapshot& snapshot);
    void recurringChanged(const RecurringSnapshot& recurring);
    void refreshingChanged(bool refreshing);
    void messageChanged(const std::optional<QString>& message);

private:
    // The connections of the provider, the first of any repeated id only.
    QList<RevenueConnection> uniqueConnections() const;
    QCoro::Task<> importSources(QList<RevenueConnection> connections, RevenueWindow window, RunToken token);
    QCoro::Task<> importRecurring(QList<RevenueConnection> connections, RevenueWindow window, RunToken token);
    // Whether a connection with this id still has this scope.
    bool stillConnected(const QString& id, const QString& scope) const;
    // Logs a failed read ("history", "recurring revenue") of a connection once
    // while its reason stays the same, however often the refresh runs; a read
    // that did not fail (no reason) lets the next failure be logged again.
    void logFailureOnce(const QString& what, const RevenueConnection& connection, const std::optional<QString>& reason);

    QMap<QString, LegacyRevenueCacheAdoption::HistoryEntry> loadHistory() const;
    QMap<QString, LegacyRevenueCacheAdoption::RecurringEntry> loadRecurring() const;
    std::optional<LegacyRevenueCacheAdoption::Evidence>
    evidenceFor(const LegacyRevenueCacheAdoption::SourceMapping& mapping,
                const QList<RevenueConnection>& connections) const;

    RevenueSnapshot snapshot_;
    RecurringSnapshot recurring_;
    bool isRefreshing_ = false;
    std::optional<QString> message_;
    Connections connections_;
    RevenueCacheStorage& defaults_;
    RevenueHTTP::Request request_;
    const Clock& clock_;
    Mappings legacyCacheMappings_;
    Adoption adoption_;
    QMap<QString, LegacyRevenueCacheAdoption::HistoryEntry> legacyHistory_;
    QMap<QString, LegacyRevenueCacheAdoption::RecurringEntry> legacyRecurring_;
    bool legacyAdoptionHeld_ = false;
    QUuid generation_ = QUuid::createUuid();
    CancelToken refreshToken_;
    QHash<QString, QString> activeScopes_;
    QHash<QString, QString> loggedFailures_; // "<what>\n<connection id>" -> the reason logged
    bool hasSynchronized_ = false;
    QMap<QString, LegacyRevenueCacheAdoption::HistoryEntry> cache_;
    QMap<QString, LegacyRevenueCacheAdoption::RecurringEntry> recurringCache_;
    Calendar calendar_ = [] { return QTimeZone::systemTimeZone(); };
};
