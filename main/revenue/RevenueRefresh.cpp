// The refresh run of the revenue store and its two steps: history, then
// recurring revenue, one connection after another.
#include <QPointer>

#include "base/DecodingError.h"
#include "base/Log.h"
#include "revenue/RevenueCatRecurringRevenue.h"
#include "revenue/RevenueCatRevenueHistory.h"
#include "revenue/RevenueHistoryError.h"
#include "revenue/RevenueStore.h"
#include "revenue/StripeRecurringRevenue.h"
#include "revenue/StripeRevenueHistory.h"

using namespace LegacyRevenueCacheAdoption;

namespace {

// Checks the run before sending and again after the reply. A destroyed store or a stale run throws
// RevenueCancelled, which attempt() turns into a cancelled outcome rather than a failure.
QCoro::Task<QByteArray> guarded(QPointer<RevenueStore> store, RevenueStore::RunToken token,
                                RevenueHTTP::Request request, QNetworkRequest networkRequest) {
    if (!store || !store->continueSync(token)) throw RevenueCancelled();
    QByteArray body = co_await request(std::move(networkRequest));
    // A reply that arrives after the run went stale is dropped unread.
    if (!store || !store->continueSync(token)) throw RevenueCancelled();
    co_return body;
}

// What a failed read leaves on the entry that stands in for it. The four
// kinds of failure are told apart by type: the provider's own refusal or an
// unusable reply (RevenueHistoryError), a reply that does not decode
// (DecodingError), and everything else, which is the transport.
template <typename Source>
void applyFailure(Source& entry, std::exception_ptr failure, bool hasFigures, const QString& undecodable,
                  const QString& unreachable) {
    // A failed read leaves the entry stale when it still has saved figures, and unavailable when
    // it has none.
    const RevenueCoverage missing = hasFigures ? RevenueCoverage::stale : RevenueCoverage::unavailable;
    try {
        std::rethrow_exception(failure);
    } catch (const RevenueHistoryError& e) {
        // Excluded and unsupported connections keep their own state and the provider's text; they
        // are not treated as missing data.
        if (e.kind() == RevenueHistoryError::Case::excluded) {
            entry.coverage = RevenueCoverage::excluded;
            entry.message = e.text();
        } else if (e.kind() == RevenueHistoryError::Case::unsupported) {
            entry.coverage = RevenueCoverage::unsupported;
            entry.message = e.text();
        } else {
            entry.coverage = missing;
            entry.message = e.errorDescription();
        }
    } catch (const DecodingError&) {
        entry.coverage = missing;
        entry.message = undecodable;
    } catch (...) {
        entry.coverage = missing;
        entry.message = unreachable;
    }
}

// Why a read failed, for the log: the sentence of the provider's refusal or of
// an unusable reply, else what the decoder or the transport said.
QString reasonOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RevenueHistoryError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

// Only stale and unavailable count as read failures. Excluded and unsupported outcomes are never
// logged as failures.
bool failed(RevenueCoverage coverage) {
    return coverage == RevenueCoverage::stale || coverage == RevenueCoverage::unavailable;
}

// How one read ended: its entry, its failure, or neither when the run was
// cancelled under it.
template <typename Source> struct Outcome {
    std::optional<Source> entry;
    std::exception_ptr failure;
    bool cancelled = false;
};

// Turns the read into a value so the caller's loop never throws. Cancellation is kept apart from
// the failures that applyFailure handles.
template <typename Source> QCoro::Task<Outcome<Source>> attempt(QCoro::Task<Source> read) {
    Outcome<Source> outcome;
    try {
        outcome.entry = co_await std::move(read);
    } catch (const RevenueCancelled&) {
        outcome.cancelled = true;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

// Replaces only the first entry with the same id. It returns false when the connection is not in
// the list, and the caller then publishes nothing.
template <typename Source> bool replaceFirst(QList<Source>& sources, const Source& entry) {
    for (Source& s : sources) {
        if (s.id != entry.id) continue;
        s = entry;
        return true;
    }
    return false;
}

// Every entry starts as complete and dated at the window's asOf. Excluded and unsupported
// connections throw, so applyFailure sets their coverage and text from the error.
QCoro::Task<RevenueSourceSnapshot> readHistory(RevenueConnection c, RevenueWindow window, RevenueHTTP::Request request,
                                               CancelToken cancel, QTimeZone calendar) {
    RevenueSourceSnapshot entry;
    entry.id = c.id;
    entry.name = c.name;
    entry.coverage = RevenueCoverage::complete;
    // Each read uses the same window, so all connections in one run are summed against the same
    // boundaries.
    entry.fetchedAt = window.asOf;
    if (const auto* k = std::get_if<RevenueConnection::Stripe>(&c.kind)) {
        const auto read = co_await StripeRevenueHistory(request, cancel).importHistory(k->key, k->baseURL, window, calendar);
        entry.totals = read.totals;
        entry.dailySeries = read.daily;
        entry.localDailySeries = read.localDaily;
        entry.salesHistory = read.sales;
    } else if (const auto* k = std::get_if<RevenueConnection::RevenueCat>(&c.kind)) {
        entry.totals = co_await RevenueCatRevenueHistory(request, cancel)
                           .load(k->key, k->baseURL, k->projectID, k->allowedStores, window, c.revenueCatCurrency);
        entry.currencyNote = QStringLiteral("RevenueCat reports its store revenue in ") + c.revenueCatCurrency +
                             QLatin1Char('.');
        entry.sourceProjectID = k->projectID;
    } else if (const auto* k = std::get_if<RevenueConnection::Unsupported>(&c.kind)) {
        throw RevenueHistoryError::unsupported(k->reason);
    } else if (const auto* k = std::get_if<RevenueConnection::Excluded>(&c.kind)) {
        throw RevenueHistoryError::excluded(k->reason);
    }
    co_return entry;
}

// Follows the same pattern as readHistory. An unsupported connection here reports the store's
// shared recurringUnsupported text, not the connection's own reason.
QCoro::Task<RecurringSourceSnapshot> readRecurring(RevenueConnection c, RevenueWindow window,
                                                   RevenueHTTP::Request request, CancelToken cancel) {
    RecurringSourceSnapshot entry;
    entry.id = c.id;
    entry.name = c.name;
    entry.coverage = RevenueCoverage::complete;
    entry.fetchedAt = window.asOf;
    if (const auto* k = std::get_if<RevenueConnection::Stripe>(&c.kind)) {
        entry.mrr = co_await StripeRecurringRevenue(request, cancel).load(k->key, k->baseURL, window);
    } else if (const auto* k = std::get_if<RevenueConnection::RevenueCat>(&c.kind)) {
        entry.mrr = co_await RevenueCatRecurringRevenue(request, cancel)
                        .load(k->key, k->baseURL, k->projectID, *c.recurringStores(), window, c.revenueCatCurrency);
        entry.sourceProjectID = k->projectID;
    } else if (std::holds_alternative<RevenueConnection::Unsupported>(c.kind)) {
        throw RevenueHistoryError::unsupported(RevenueStore::recurringUnsupported());
    } else if (const auto* k = std::get_if<RevenueConnection::Excluded>(&c.kind)) {
        throw RevenueHistoryError::excluded(k->reason);
    }
    co_return entry;
}

} // namespace

QString RevenueStore::incompleteMessage() {
    return QStringLiteral("Some connected sources are incomplete. See source details.");
}

// Keys on the step and the connection id. A new reason is logged once; the same reason again is
// not. A success (no reason) clears the key, so the next failure is logged again.
void RevenueStore::logFailureOnce(const QString& what, const RevenueConnection& connection,
                                  const std::optional<QString>& reason) {
    const QString key = what + u'\n' + connection.id;
    if (!reason) {
        loggedFailures_.remove(key);
        return;
    }
    if (loggedFailures_.value(key) == *reason) return;
    loggedFailures_.insert(key, *reason);
    log(QStringLiteral("WARN revenue: the %1 of \"%2\" could not be read: %3").arg(what, connection.name, *reason));
}

// A run continues only while its own cancel token is live and no newer generation has replaced it.
bool RevenueStore::continueSync(const RunToken& token) const {
    return !token.cancel.isCancelled() && generation_ == token.generation;
}

// Every request of the run goes through guarded with this run's token. The store is held by a
// QPointer so that a request outliving the store sees null and cancels.
RevenueHTTP::Request RevenueStore::checkedRequest(const RunToken& token) {
    QPointer<RevenueStore> self(this);
    RevenueHTTP::Request request = request_;
    return [self, token, request](QNetworkRequest networkRequest) {
        return guarded(self, token, request, std::move(networkRequest));
    };
}

// Compares the scope text too, so a connection whose scope changed during the read counts as gone.
bool RevenueStore::stillConnected(const QString& id, const QString& scopeText) const {
    for (const RevenueConnection& c : uniqueConnections())
        if (c.id == id) return scope(c) == scopeText;
    return false;
}

// cancel() ends any earlier run before the token is taken, so only this run passes continueSync.
// With no connections, the refreshing flag is never set. Cancelling the caller's token cancels
// this run's token.
QCoro::Task<> RevenueStore::refresh(CancelToken caller) {
    cancel();
    synchronizeConnections();
    const RunToken token{generation_, refreshToken_};
    const QList<RevenueConnection> connections = uniqueConnections();
    const RevenueWindow window(clock_.now());
    if (connections.isEmpty()) {
        setMessage(noConnectionsMessage());
        co_return;
    }
    setRefreshing(true);
    setMessage(std::nullopt);
    caller.onCancel(this, [run = token.cancel] { run.cancel(); });

    QPointer<RevenueStore> self(this);
    // History runs before recurring revenue. After each await, the store may have been destroyed,
    // so self is checked before touching members.
    co_await importSources(connections, window, token);
    if (!self) co_return;
    co_await importRecurring(connections, window, token);
    if (!self) co_return;
    // A newer run, a rebuild or a cancel() owns the state now.
    if (generation_ != token.generation) co_return;
    setRefreshing(false);
    if (legacyAdoptionHeld_) setMessage(heldMessage());
}

QCoro::Task<> RevenueStore::importSources(QList<RevenueConnection> connections, RevenueWindow window, RunToken token) {
    QPointer<RevenueStore> self(this);
    for (const RevenueConnection& c : connections) {
        // The run is checked again for each connection, so a cancel between reads stops the loop
        // before the next request.
        if (!continueSync(token)) co_return;
        // The scope is taken before the read so that stillConnected can detect a change made while
        // the read was in flight.
        const QString scopeText = scope(c);
        auto [entry, failure, cancelled] =
            co_await attempt(readHistory(c, window, checkedRequest(token), token.cancel, calendar_()));
        if (cancelled || !self || !continueSync(token)) co_return;
        if (failure) {
            // A failed read falls back to the saved entry, or to an unavailable one. Whether saved
            // totals exist decides between stale and unavailable.
            entry = cachedOrUnavailable(c, window);
            applyFailure(*entry, failure, entry->totals.has_value(),
                         QStringLiteral("The provider returned incomplete or unexpected history. Saved totals were kept."),
                         QStringLiteral("Could not reach the provider. Saved totals were kept; try refreshing later."));
        }
        logFailureOnce(QStringLiteral("history"), c,
                       failure && failed(entry->coverage) ? std::optional(reasonOf(failure)) : std::nullopt);
        // A connection removed or changed while it was read gets nothing, and
        // the history step stops here.
        if (!stillConnected(c.id, scopeText)) co_return;
        // Only complete reads are stored and persisted. A failed entry is published for display
        // only, so the saved totals stay as they were.
        if (entry->coverage == RevenueCoverage::complete) {
            storeHistory(c.id, HistoryEntry{scopeText, window, *entry});
            persist();
        }
        // Publishes after each connection so that the display updates as each source finishes,
        // keeping the window of the snapshot already shown.
        QList<RevenueSourceSnapshot> sources = snapshot_.sources;
        if (replaceFirst(sources, *entry)) publish(RevenueSnapshot(sources, snapshot_.window));
    }
    if (!continueSync(token)) co_return;
    const RevenueWindow current(clock_.now());
    // If no day, week or month boundary was crossed during the reads, the new window is published
    // with the sources. Otherwise the connections are synchronized again.
    if (current.dayStart == window.dayStart && current.weekStart == window.weekStart &&
        current.monthStart == window.monthStart)
        publish(RevenueSnapshot(snapshot_.sources, window));
    else
        synchronizeConnections();
    // The message reflects the whole snapshot. It is cleared only when every source is complete.
    setMessage(snapshot_.isComplete() ? std::nullopt : std::optional<QString>(incompleteMessage()));
}

QCoro::Task<> RevenueStore::importRecurring(QList<RevenueConnection> connections, RevenueWindow window,
                                            RunToken token) {
    QPointer<RevenueStore> self(this);
    for (const RevenueConnection& c : connections) {
        if (!continueSync(token)) co_return;
        const QString scopeText = scope(c);
        // The saved recurring snapshot is taken before the read, and a failure falls back to it.
        const RecurringSourceSnapshot fallback = cachedRecurring(c);
        auto [entry, failure, cancelled] = co_await attempt(readRecurring(c, window, checkedRequest(token), token.cancel));
        if (cancelled || !self || !continueSync(token)) co_return;
        if (failure) {
            entry = fallback;
            applyFailure(*entry, failure, entry->mrr.has_value(),
                         QStringLiteral("Incomplete recurring data. Saved snapshot kept; refresh later."),
                         QStringLiteral("Could not load recurring revenue. Saved snapshot kept; refresh later."));
        }
        logFailureOnce(QStringLiteral("recurring revenue"), c,
                       failure && failed(entry->coverage) ? std::optional(reasonOf(failure)) : std::nullopt);
        if (!stillConnected(c.id, scopeText)) co_return;
        // As with history, only a complete read is stored and persisted.
        if (entry->coverage == RevenueCoverage::complete) {
            storeRecurring(c.id, RecurringEntry{scopeText, *entry});
            persist();
        }
        QList<RecurringSourceSnapshot> sources = recurring_.sources;
        if (replaceFirst(sources, *entry)) publish(RecurringSnapshot{sources});
    }
    if (!continueSync(token)) co_return;
    // Only a change of day triggers a resynchronization after the recurring step.
    if (RevenueWindow(clock_.now()).dayStart != window.dayStart) synchronizeConnections();
}
