/*
 * Records each complete revenue source's day values into a saved MoneyHistory and answers the
 * money card's questions from it. Store signals are queued, so record() runs on a later event-loop
 * turn, and every history change goes through setHistory(). backfillIfNeeded() plans jobs from the
 * connections, history and clock, then starts the backfill coroutine. After each await, the
 * coroutine checks that the model still exists, its token is not cancelled and its generation is
 * still current, and only then writes that job's result. The query methods rebuild their answers
 * on each call from the store (scoped to the selected business), the history, the cached ledger
 * sales and now_().
 */
#include "money/MoneyCardModel.h"

#include <algorithm>

#include <QLocale>
#include <QMetaObject>
#include <QSet>

#include "base/Clock.h"
#include "base/Log.h"
#include "businessdirectory/BusinessDirectory.h"
#include "businesses/BusinessRevenue.h"
#include "ledger/SaleBook.h"
#include "money/PastMRRRequest.h"
#include "money/StripeMRRBackfill.h"
#include "net/ApiSession.h"
#include "platform/Calendar.h"
#include "revenue/RevenueHistoryError.h"
#include "revenue/RevenueStore.h"

namespace {

// Complete and stale coverage both count as known for the queries, while record() takes only
// complete sources, so a stale source is shown but never recorded.
bool isKnown(RevenueCoverage coverage) {
    return coverage == RevenueCoverage::complete || coverage == RevenueCoverage::stale;
}

// False when the series has no entry for the day or holds different amounts; either case makes the
// caller record the day.
bool holds(const DailySeries& days, const QString& day, const CurrencyAmounts& amounts) {
    const auto it = days.constFind(day);
    return it != days.cend() && *it == amounts;
}

} // namespace

// An empty request, clock or ledger function is replaced by its default, so the members are always
// callable.
MoneyCardModel::MoneyCardModel(RevenueStore& store, BusinessDirectory& businesses, Connections connections,
                               RevenueCacheStorage& storage, RevenueHTTP::Request request, Now now, Ledger ledger,
                               QObject* parent)
    : QObject(parent), store_(store), businesses_(businesses), storage_(storage),
      connections_(std::move(connections)), request_(request ? std::move(request) : RevenueHTTP::get),
      now_(now ? std::move(now) : Now([] { return Clock::system().now(); })),
      ledger_(ledger ? std::move(ledger) : Ledger([] { return SaleBook::state(); })) {
    // The saved history is loaded before any recording, so the first records below are compared
    // against what was already stored and do not rewrite unchanged days.
    history_ = MoneyHistory::load(storage_);
    // New snapshots are recorded on a later turn of the event loop, never
    // inside the store's own publishing.
    connect(&store_, &RevenueStore::recurringChanged, this, [this](const RecurringSnapshot& recurring) {
        // The snapshot is captured by value because the queued call runs after the signal has
        // returned.
        QMetaObject::invokeMethod(this, [this, recurring] { record(recurring); }, Qt::QueuedConnection);
    });
    connect(&store_, &RevenueStore::snapshotChanged, this, [this](const RevenueSnapshot& snapshot) {
        QMetaObject::invokeMethod(this, [this, snapshot] { record(snapshot); }, Qt::QueuedConnection);
    });
    // Store and directory announcements are forwarded as willChange, because both change what the
    // scoped queries return.
    connect(&store_, &RevenueStore::willChange, this, &MoneyCardModel::willChange);
    connect(&businesses_, &BusinessDirectory::changed, this, &MoneyCardModel::willChange);
    // The store's current contents are recorded at once and synchronously, so data published
    // before this model existed is not missed.
    record(store_.recurring());
    record(store_.snapshot());
}

// Raising the generation makes the running backfill's current() check fail and its backfillDone()
// call a no-op, and cancelling the token stops reads that are still in flight.
MoneyCardModel::~MoneyCardModel() {
    ++generation_;
    backfillToken_.cancel();
}

// Every history change passes through here in a fixed order: observers are warned, the new history
// is saved, then it is announced.
void MoneyCardModel::setHistory(MoneyHistory history) {
    Q_EMIT willChange();
    history_ = std::move(history);
    history_.save(storage_);
    Q_EMIT historyChanged(history_);
}

// Works on a copy and saves at most once per snapshot. A source is skipped unless it is complete
// and has both an MRR and a fetch time. The day key comes from the fetch time, so a second publish
// on the same day with equal amounts changes nothing.
void MoneyCardModel::record(const RecurringSnapshot& recurring) {
    MoneyHistory next = history_;
    bool changed = false;
    for (const RecurringSourceSnapshot& source : recurring.sources) {
        if (source.coverage != RevenueCoverage::complete || !source.mrr || !source.fetchedAt) continue;
        const QString key = MoneyHistory::key(source.id, source.sourceProjectID);
        const QString day = RevenueWindow::day(*source.fetchedAt);
        if (holds(next.days(key, MoneyHistory::Kind::mrr), day, *source.mrr)) continue;
        next.record(key, MoneyHistory::Kind::mrr, day, *source.mrr);
        changed = true;
    }
    if (changed) setHistory(std::move(next));
}

// Records all-time totals per fetch day, as the MRR overload does. When a source has both daily
// series, it also rebuilds the derived daily-sales and all-time series.
void MoneyCardModel::record(const RevenueSnapshot& snapshot) {
    MoneyHistory next = history_;
    bool changed = false;
    for (const RevenueSourceSnapshot& source : snapshot.sources) {
        if (source.coverage != RevenueCoverage::complete || !source.totals || !source.totals->allTime ||
            !source.fetchedAt)
            continue;
        const CurrencyAmounts& allTime = *source.totals->allTime;
        const QString key = MoneyHistory::key(source.id, source.sourceProjectID);
        const QString day = RevenueWindow::day(*source.fetchedAt);
        if (!holds(next.days(key, MoneyHistory::Kind::allTime), day, allTime)) {
            next.record(key, MoneyHistory::Kind::allTime, day, allTime);
            changed = true;
        }
        if (source.dailySeries && source.localDailySeries) {
            const StripeHistorySeries::Result derived = StripeHistorySeries::build(
                *source.dailySeries, *source.localDailySeries, allTime, *source.fetchedAt, Calendar::current());
            // Both derived series are replaced together whenever either differs from the stored
            // backfilled days, so they never come from different builds.
            if (next.backfilledDays(key, MoneyHistory::Kind::dailySales) != derived.dailySales ||
                next.backfilledDays(key, MoneyHistory::Kind::allTime) != derived.allTime) {
                next.replaceSeries(key, MoneyHistory::Kind::dailySales, derived.dailySales);
                next.replaceSeries(key, MoneyHistory::Kind::allTime, derived.allTime);
                changed = true;
            }
        }
    }
    if (changed) setHistory(std::move(next));
}

// The flag stops a second concurrent run. Jobs come from the connections, history and current
// time, and an empty plan starts nothing and emits no backfillEnded.
void MoneyCardModel::backfillIfNeeded() {
    if (backfilling_) return;
    const QList<MoneyBackfillPlan::Job> jobs = MoneyBackfillPlan::pending(connections_(), history_, now_());
    if (jobs.isEmpty()) return;
    backfilling_ = true;
    // A fresh token is used for each run.
    backfillToken_ = CancelToken();
    // The task starts at once and may end before it first waits: it clears
    // the flag through its generation, which is set before it starts.
    backfill(QPointer<MoneyCardModel>(this), jobs, backfillToken_, ++generation_);
}

// Only the run whose generation is still current may clear the flag and emit backfillEnded.
void MoneyCardModel::backfillDone(std::uint64_t generation) {
    if (generation != generation_) return;
    backfilling_ = false;
    Q_EMIT backfillEnded();
}

// The function is static and holds only a QPointer to the model, so it can outlive the model
// safely. Jobs run in order, and a failed read records an attempt and moves on. A missing
// connection, a cancellation or a lost generation ends the whole run.
QCoro::Task<> MoneyCardModel::backfill(QPointer<MoneyCardModel> self, QList<MoneyBackfillPlan::Job> jobs,
                                       CancelToken token, std::uint64_t generation) {
    // After every wait: the model still there, this backfill still its own.
    const auto current = [&self, &token, generation] {
        return self && !token.isCancelled() && self->generation_ == generation;
    };
    for (const MoneyBackfillPlan::Job& job : jobs) {
        if (!current()) break;
        // Connections are read again for each job because they may have changed during the
        // previous await.
        const QList<RevenueConnection> connections = self->connections_();
        const auto found = std::find_if(connections.cbegin(), connections.cend(),
                                        [&job](const RevenueConnection& c) { return c.id == job.connectionID; });
        if (found == connections.cend()) break; // planned afresh next time
        const RevenueConnection connection = *found;
        // The window, request and readers are fixed before the await, so the read itself does not
        // touch the model.
        const RevenueWindow window(self->now_());
        const RevenueHTTP::Request request = self->request_;
        const auto* stripe = std::get_if<RevenueConnection::Stripe>(&connection.kind);
        const auto* revenueCat = std::get_if<RevenueConnection::RevenueCat>(&connection.kind);
        const bool readsStripe = job.reader == MoneyBackfillPlan::Job::Reader::stripe && stripe;
        const bool readsRevenueCat = job.reader == MoneyBackfillPlan::Job::Reader::revenueCat && revenueCat;
        // A job whose reader does not match the connection's kind is skipped without recording
        // anything.
        if (!readsStripe && !readsRevenueCat) continue;

        StripeMRRBackfill::Result stripeResult;
        QMap<QString, Decimal> revenueCatDays;
        std::optional<QString> reason;
        bool cancelled = false;
        try {
            if (readsStripe) {
                const StripeMRRBackfill reader(request, token);
                stripeResult = co_await reader.load(stripe->key, stripe->baseURL, window);
            } else {
                const RevenueCatMRRBackfill reader(request, token);
                const QStringList stores = connection.recurringStores().value_or(revenueCat->allowedStores);
                revenueCatDays = co_await reader.load(revenueCat->key, revenueCat->baseURL, revenueCat->projectID,
                                                      stores, connection.revenueCatCurrency, window);
            }
        } catch (const MoneyBackfillCancelled&) {
            cancelled = true;
        } catch (const RevenueHistoryError& e) {
            reason = e.errorDescription();
        } catch (const NetworkError& e) {
            // A cancelled network error ends the run like MoneyBackfillCancelled. Any other
            // network error becomes a recorded reason.
            cancelled = e.kind() == NetworkError::Kind::cancelled;
            reason = e.description();
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
        }
        // This is checked again after the await, since the model may have been destroyed or its
        // backfill replaced while waiting.
        if (cancelled || !current()) break;

        // The copy is taken after the await, so history recorded by snapshots during the wait is
        // kept.
        MoneyHistory next = self->history_;
        if (reason) {
            log(QStringLiteral("money card: ") + connection.name +
                QStringLiteral(" past MRR not read; next try in a day: ") + *reason);
            // A failure stores the reason and time for the job's configuration;
            // permissionProblems() later looks for an Invoices Read reason here.
            next.recordBackfillAttempt(job.historyKey, job.configuration, self->now_(), reason);
        } else if (readsStripe) {
            next.backfill(job.historyKey, MoneyHistory::Kind::mrr, stripeResult.days, job.configuration,
                          stripeResult.from, false);
            QString line = QStringLiteral("money card: ") + connection.name + QStringLiteral(" past MRR read in ") +
                           QString::number(stripeResult.requests) + QStringLiteral(" request(s), ") +
                           QString::number(stripeResult.days.size()) + QStringLiteral(" day(s)");
            if (stripeResult.from) line += QStringLiteral("; partial, from ") + *stripeResult.from;
            log(line);
        } else {
            // RevenueCat returns one decimal per day, and each one becomes a single-currency
            // amount in the connection's RevenueCat currency.
            DailySeries days;
            for (auto it = revenueCatDays.cbegin(); it != revenueCatDays.cend(); ++it)
                days.insert(it.key(), CurrencyAmounts{{connection.revenueCatCurrency, it.value()}});
            next.backfill(job.historyKey, MoneyHistory::Kind::mrr, days, job.configuration, std::nullopt, true);
        }
        self->setHistory(std::move(next));
    }
    // Called only while the model exists; the generation check inside decides whether it still
    // counts.
    if (self) self->backfillDone(generation);
}

// The daily-sales points read ledgerSales_, so observers are told only after the new sales are in
// place.
void MoneyCardModel::reloadLedger() {
    ledgerSales_ = ledger_().sales;
    Q_EMIT willChange();
}

// With no selected business, the whole unscoped store snapshot is used.
RecurringSnapshot MoneyCardModel::scopedRecurring() const {
    const BusinessProfile* business = businesses_.selectedBusiness();
    if (!business) return store_.recurring();
    return BusinessRevenue::recurring(store_.recurring(), *business, businesses_.inventory());
}

RevenueSnapshot MoneyCardModel::scopedHistory() const {
    const BusinessProfile* business = businesses_.selectedBusiness();
    if (!business) return store_.snapshot();
    return BusinessRevenue::history(store_.snapshot(), *business, businesses_.inventory());
}

QString MoneyCardModel::scopeName() const {
    const BusinessProfile* business = businesses_.selectedBusiness();
    return business ? business->name : allBusinesses;
}

// Keys are built the same way as in record(). MRR keys come from scoped recurring sources that
// have an MRR, and all other kinds come from scoped sales sources that have an all-time total.
QStringList MoneyCardModel::historyKeys(MoneyHistory::Kind kind) const {
    QStringList keys;
    if (kind == MoneyHistory::Kind::mrr) {
        for (const RecurringSourceSnapshot& s : scopedRecurring().sources)
            if (isKnown(s.coverage) && s.mrr) keys.append(MoneyHistory::key(s.id, s.sourceProjectID));
    } else {
        for (const RevenueSourceSnapshot& s : scopedHistory().sources)
            if (isKnown(s.coverage) && s.totals && s.totals->allTime)
                keys.append(MoneyHistory::key(s.id, s.sourceProjectID));
    }
    return keys;
}

// Daily sales have no single current figure, so that case falls through to nullopt.
std::optional<CurrencyAmounts> MoneyCardModel::current(MoneyCardSeries series) const {
    switch (series) {
    case MoneyCardSeries::mrr:
        return scopedRecurring().knownRecurringTotals(RecurringMetric::mrr);
    case MoneyCardSeries::arr:
        return scopedRecurring().knownRecurringTotals(RecurringMetric::arr);
    case MoneyCardSeries::allTime:
        return scopedHistory().lastKnownAllTime();
    case MoneyCardSeries::dailySales:
        break;
    }
    return std::nullopt;
}

QList<MoneyPoint> MoneyCardModel::points(MoneyCardSeries series) const {
    const Instant now = now_();
    switch (series) {
    case MoneyCardSeries::mrr:
        return MoneyCardMath::series(history_, historyKeys(MoneyHistory::Kind::mrr), MoneyHistory::Kind::mrr, now);
    case MoneyCardSeries::arr:
        // ARR points are derived from the MRR points by a recursive call.
        return MoneyCardMath::arr(points(MoneyCardSeries::mrr));
    case MoneyCardSeries::allTime:
        return MoneyCardMath::series(history_, historyKeys(MoneyHistory::Kind::allTime), MoneyHistory::Kind::allTime,
                                     now);
    case MoneyCardSeries::dailySales:
        break;
    }
    // For all businesses, sourceIDs stays nullopt. A selected business with no sources gets an
    // empty list instead.
    std::optional<QStringList> sourceIDs;
    if (const BusinessProfile* business = businesses_.selectedBusiness()) {
        sourceIDs = QStringList();
        for (const BusinessSource& source : business->sources) sourceIDs->append(source.revenueSourceID());
    }
    // The map is keyed by the plain source id, although the history is looked up by the full
    // history key.
    QMap<QString, DailySeries> backfilled;
    for (const RevenueSourceSnapshot& s : scopedHistory().sources) {
        if (!isKnown(s.coverage)) continue;
        const DailySeries days =
            history_.backfilledDays(MoneyHistory::key(s.id, s.sourceProjectID), MoneyHistory::Kind::dailySales);
        if (!days.isEmpty()) backfilled.insert(s.id, days);
    }
    return MoneyCardMath::dailySales(ledgerSales_, sourceIDs, backfilled, now, Calendar::current());
}

// MRR and ARR only. A backfill start that falls after the window's first day and before its last
// is a partial start. The note names the latest such start, the day from which every scoped source
// has history. A start on or after the last day, or an attempt with no backfilled data, gives the
// "builds from today" note instead.
std::optional<QString> MoneyCardModel::historyNote(MoneyCardSeries series) const {
    if (series != MoneyCardSeries::mrr && series != MoneyCardSeries::arr) return std::nullopt;
    const QStringList days = MoneyCardMath::windowDays(now_());
    const QString first = days.isEmpty() ? QString() : days.first();
    const QString last = days.isEmpty() ? QString() : days.last();
    QStringList starts;
    bool fresh = false;
    for (const QString& key : historyKeys(MoneyHistory::Kind::mrr)) {
        const auto it = history_.sources.constFind(key);
        if (it == history_.sources.cend()) continue;
        // Day keys are compared as strings.
        if (const auto& from = it->backfilledMRRFrom; from && *from != first && first < *from) {
            if (*from >= last)
                fresh = true;
            else
                starts.append(*from);
        }
        if (!it->backfilled && it->backfillAttempt) fresh = true;
    }
    if (!starts.isEmpty()) {
        if (const auto date = MoneyCardMath::date(*std::max_element(starts.cbegin(), starts.cend())))
            return series.title() + QStringLiteral(" history from ") +
                   MoneyCardMath::monthDayText(*date, QLocale::system().name(), Calendar::current()) +
                   QStringLiteral(".");
    }
    if (fresh) return series.title() + QStringLiteral(" history builds from today.");
    return std::nullopt;
}

// Recomputes each series, including its points, until one has a non-empty current figure or a
// point with any amount.
bool MoneyCardModel::hasContent() const {
    for (const MoneyCardSeries series : MoneyCardSeries::allCases()) {
        const auto figure = current(series);
        if (figure && !figure->isEmpty()) return true;
        const QList<MoneyPoint> list = points(series);
        if (std::any_of(list.cbegin(), list.cend(), [](const MoneyPoint& p) { return !p.amounts.isEmpty(); }))
            return true;
    }
    return false;
}

// The order matters: content hides all lines, then having no connections gives only the connect
// prompt, and otherwise the no-numbers line comes before any permission lines.
QStringList MoneyCardModel::emptyStateLines() const {
    if (hasContent()) return {};
    if (connections_().isEmpty()) return {connectSourceLine};
    return QStringList{noNumbersLine} + permissionProblems();
}

// Only messages containing "permission" (in any case) count. A "Charts" or "Subscriptions" match
// (case-sensitive) maps to a fixed line, and any other message is shown with its source name.
// add() drops duplicates, so two sources with the same problem give one line.
QStringList MoneyCardModel::permissionProblems() const {
    QList<QPair<QString, std::optional<QString>>> pairs;
    for (const RecurringSourceSnapshot& s : scopedRecurring().sources) pairs.append({s.name, s.message});
    for (const RevenueSourceSnapshot& s : scopedHistory().sources) pairs.append({s.name, s.message});
    QStringList lines;
    const auto add = [&lines](const QString& line) {
        if (!lines.contains(line)) lines.append(line);
    };
    for (const auto& [name, message] : pairs) {
        if (!message || !message->contains(QStringLiteral("permission"), Qt::CaseInsensitive)) continue;
        if (message->contains(QStringLiteral("Charts")))
            add(chartsPermissionLine);
        else if (message->contains(QStringLiteral("Subscriptions")))
            add(subscriptionsPermissionLine);
        else
            add(name + QStringLiteral(": ") + *message);
    }
    // Backfill failures whose reason mentions Invoices Read add the invoices line once.
    for (const QString& key : historyKeys(MoneyHistory::Kind::mrr)) {
        const auto it = history_.sources.constFind(key);
        if (it != history_.sources.cend() && it->backfillAttempt && it->backfillAttempt->reason &&
            it->backfillAttempt->reason->contains(QStringLiteral("Invoices Read")))
            add(invoicesPermissionLine);
    }
    return lines;
}

// Currency codes from every series' current figure and points are merged in a set, then sorted so
// the order is stable.
QStringList MoneyCardModel::currencies() const {
    QSet<QString> codes;
    for (const MoneyCardSeries series : MoneyCardSeries::allCases()) {
        if (const auto figure = current(series))
            for (auto it = figure->cbegin(); it != figure->cend(); ++it) codes.insert(it.key());
        for (const QString& code : MoneyCardMath::currencies(points(series))) codes.insert(code);
    }
    QStringList sorted(codes.cbegin(), codes.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}
