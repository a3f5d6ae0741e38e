#include "ledger/BaselineMaker.h"

#include <algorithm>
#include <iterator>

#include <QSet>

#include "base/Sha256.h"
#include "businesses/BusinessProfilesDocument.h"
#include "ledger/SaleBook.h"
#include "ledger/SaleLedger.h"
#include "ledger/ScopedMilestones.h"
#include "platform/Defaults.h"
#include "revenue/RevenueMoney.h"
#include "revenue/RevenueSnapshot.h"

namespace {

using Day = RevenueSalesHistory::Day;
// Currency -> Julian day -> minor units.
using SalesDays = QMap<QString, QMap<qint64, qint64>>;

const RevenueSourceSnapshot* entryFor(const RevenueSnapshot& history, const QString& id) {
    for (const RevenueSourceSnapshot& s : history.sources)
        if (s.id == id) return &s;
    return nullptr;
}

QString withMessage(QString reason, const RevenueSourceSnapshot& entry) {
    if (entry.message && !entry.message->isEmpty()) reason += QStringLiteral(" (") + *entry.message + u')';
    return reason;
}

// Why a source's entry cannot vouch for its whole history, if it cannot.
std::optional<QString> unusable(const RevenueSourceSnapshot& entry) {
    switch (entry.coverage) {
    case RevenueCoverage::unsupported:
    case RevenueCoverage::excluded:
        return withMessage(entry.name + QStringLiteral(" cannot supply its sales history"), entry);
    case RevenueCoverage::unavailable:
        return withMessage(entry.name + QStringLiteral("'s history has not been read"), entry);
    case RevenueCoverage::stale:
        return withMessage(entry.name + QStringLiteral("'s history could not be read afresh"), entry);
    case RevenueCoverage::complete:
        break;
    }
    if (!entry.salesHistory || !entry.fetchedAt)
        return entry.name + QStringLiteral(" reports totals only, not each sale's day");
    return std::nullopt;
}

double major(qint64 minor, const QString& currency) {
    return RevenueMoney::major(minor, currency).toDouble();
}

// The ledger fields that the sales of a whole history give, as the ledger
// would hold them had it booked every sale on its day: totals, the running
// total of the last day with a sale, the best day (the earliest of equals).
// False when a total does not fit.
bool fill(LedgerState& state, const SalesDays& days) {
    for (auto currency = days.cbegin(); currency != days.cend(); ++currency) {
        if (currency->isEmpty()) continue;
        qint64 total = 0;
        auto best = currency->cbegin();
        for (auto day = currency->cbegin(); day != currency->cend(); ++day) {
            if (__builtin_add_overflow(total, *day, &total)) return false;
            if (*day > *best) best = day;
        }
        const QString& code = currency.key();
        const auto last = std::prev(currency->cend());
        state.totals.insert(code, major(total, code));
        state.dayTotals.insert(code, DayAmount{RevenueSalesHistory::dayKey(last.key()), major(*last, code)});
        state.bestDays.insert(code, DayAmount{RevenueSalesHistory::dayKey(best.key()), major(*best, code)});
        state.hadLiveSale = true;
    }
    return true;
}

// The input that booked a recorded sale (one part per stored sale).
LedgerInput inputOf(const LedgerSale& sale) {
    LedgerInput input;
    input.kind = QStringLiteral("sale");
    input.at = sale.at;
    input.id = sale.id;
    input.who = sale.who;
    input.source = sale.source;
    input.aggregate = sale.aggregate;
    input.count = sale.count;
    input.sourceProjectID = sale.sourceProjectID;
    if (sale.amount > 0 && !sale.currency.isEmpty())
        input.parts = {LedgerPart{sale.id, sale.amount, sale.currency, sale.count, sale.who}};
    return input;
}

// The newest `count` distinct ids of the sources' sales (each list newest
// first), oldest first as the ledger keeps its ids; of sales made in the same
// second, the earlier source's first.
QStringList newestSeen(const QList<QList<std::pair<qint64, QString>>>& lists, qsizetype count) {
    QStringList ids;
    QSet<QString> taken;
    QList<qsizetype> next(lists.size(), 0);
    while (ids.size() < count) {
        qsizetype from = -1;
        for (qsizetype i = 0; i < lists.size(); ++i)
            if (next[i] < lists[i].size() &&
                (from < 0 || lists[i][next[i]].first >= lists[from][next[from]].first))
                from = i;
        if (from < 0) break;
        const QString& id = lists[from][next[from]++].second;
        if (taken.contains(id)) continue;
        taken.insert(id);
        ids.append(id);
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

// What a baseline rests on: each source's read (its id, when it was read and
// what it held), in the order of the ids.
QString proofOf(QList<const RevenueSourceSnapshot*> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const RevenueSourceSnapshot* a, const RevenueSourceSnapshot* b) { return a->id < b->id; });
    QByteArray text("revenue-history-v1");
    for (const RevenueSourceSnapshot* e : entries) {
        text += '\n' + e->id.toUtf8() + '\n' + QByteArray::number(e->fetchedAt->since2001(), 'g', 17);
        for (auto currency = e->salesHistory->days.cbegin(); currency != e->salesHistory->days.cend();
             ++currency) {
            text += '\n' + currency.key().toUtf8();
            for (const Day& day : *currency)
                text += ' ' + QByteArray::number(day.julianDay) + ':' + QByteArray::number(day.minorUnits);
        }
        text += '\n';
        for (const RevenueSalesHistory::Sale& sale : e->salesHistory->sales)
            text += sale.id.toUtf8() + ' ' + QByteArray::number(sale.created) + ',';
    }
    return QStringLiteral("revenue-history:") + sha256Hex(text);
}

// The source ids a fingerprint names ("sources-v1|" and each id as its UTF-8
// length, ":" and the id, joined by "|"); none when it is not of that form.
std::optional<QStringList> fingerprintSources(const QString& fingerprint) {
    const QByteArray text = fingerprint.toUtf8();
    const QByteArray head("sources-v1|");
    if (!text.startsWith(head)) return std::nullopt;
    QStringList ids;
    qsizetype at = head.size();
    while (at < text.size()) {
        const qsizetype colon = text.indexOf(':', at);
        bool ok = false;
        const qsizetype length = colon < 0 ? -1 : text.mid(at, colon - at).toLongLong(&ok);
        if (!ok || length <= 0 || length > text.size() - colon - 1) return std::nullopt;
        ids.append(QString::fromUtf8(text.mid(colon + 1, length)));
        at = colon + 1 + length;
        if (at < text.size() && text[at++] != '|') return std::nullopt;
    }
    return ids;
}

// The totals the business counted before, when they were counted over some
// of the sources it has now: a disconnected source's history cannot be read
// again, and what it added stays.
CurrencyTotals countedBefore(const BaselineMaker::Business& b, const LedgerState& ledger) {
    if (b.disconnectedSourceIDs.isEmpty() || !ledger.businessMilestones) return {};
    const auto before = ledger.businessMilestones->constFind(SaleLedger::businessKey(b.id));
    if (before == ledger.businessMilestones->cend()) return {};
    const auto scope = fingerprintSources(before->sourceFingerprint);
    if (!scope || scope->isEmpty()) return {};
    for (const QString& id : *scope)
        if (!b.sourceIDs.contains(id)) return {};
    return before->totals;
}

// The business's scope and the reads it would rest on, as a key of what was
// last tried.
QString attemptKey(const BaselineMaker::Business& b, const RevenueSnapshot& history) {
    QString key = b.sourceIDs.join(u'\n') + u'\n' + QString::number(b.assignmentRevision);
    for (const QString& id : b.sourceIDs) {
        const RevenueSourceSnapshot* e = entryFor(history, id);
        key += u'\n';
        if (b.disconnectedSourceIDs.contains(id)) key += QStringLiteral("off ");
        if (!e) continue;
        key += e->coverage.rawValue() + u' ' + (e->salesHistory ? u'+' : u'-');
        if (e->fetchedAt) key += u' ' + QString::number(e->fetchedAt->since2001(), 'g', 17);
    }
    return key;
}

} // namespace

std::variant<BaselineMaker::Baseline, BaselineMaker::Refusal>
BaselineMaker::make(const QStringList& sourceIDs, std::uint64_t assignmentRevision,
                    const RevenueSnapshot& history, const LedgerState& ledger, const EventID& eventID,
                    const Calendar& calendar) {
    return make(Business{{}, {}, sourceIDs, assignmentRevision, {}}, history, ledger, eventID, calendar);
}

std::variant<BaselineMaker::Baseline, BaselineMaker::Refusal>
BaselineMaker::make(const Business& business, const RevenueSnapshot& history, const LedgerState& ledger,
                    const EventID& eventID, const Calendar& calendar) {
    const QStringList& sourceIDs = business.sourceIDs;
    if (sourceIDs.isEmpty()) return Refusal{QStringLiteral("it has no connections")};
    if (!ScopedMilestones::fingerprintIfValid(sourceIDs))
        return Refusal{QStringLiteral("its connections cannot be told apart")};
    QStringList connected;
    QStringList disconnected;
    for (const QString& id : sourceIDs)
        (business.disconnectedSourceIDs.contains(id) ? disconnected : connected).append(id);
    if (connected.isEmpty()) return Refusal{QStringLiteral("none of its connections is connected")};

    SalesDays days;
    // Every sale of the histories as its note names it, and each source's
    // sales (newest first) with their creation times, to mark the newest.
    QSet<QString> held;
    QList<QList<std::pair<qint64, QString>>> newest;
    QList<Instant> readAt;
    QList<const RevenueSourceSnapshot*> entries;
    QMap<QString, qint64> cuts;
    for (const QString& id : connected) {
        const RevenueSourceSnapshot* entry = entryFor(history, id);
        if (!entry) return Refusal{id + QStringLiteral(" has no sales history to read")};
        if (const auto why = unusable(*entry)) return Refusal{*why};
        for (auto currency = entry->salesHistory->days.cbegin(); currency != entry->salesHistory->days.cend();
             ++currency) {
            QMap<qint64, qint64>& mine = days[currency.key()];
            for (const Day& day : *currency) {
                qint64& sum = mine[day.julianDay];
                if (__builtin_add_overflow(sum, day.minorUnits, &sum))
                    return Refusal{QStringLiteral("its sales add up to more than can be counted")};
            }
        }
        QList<std::pair<qint64, QString>>& mine = newest.emplace_back();
        mine.reserve(entry->salesHistory->sales.size());
        for (const RevenueSalesHistory::Sale& sale : entry->salesHistory->sales) {
            QString event = eventID ? eventID(id, sale.id) : sale.id;
            held.insert(event);
            mine.append({sale.created, std::move(event)});
            // A disconnected connection of the same account noted this sale under its own name.
            for (const QString& gone : disconnected) held.insert(eventID ? eventID(gone, sale.id) : sale.id);
            const auto cut = cuts.constFind(id);
            if (cut == cuts.cend() || *cut < sale.created) cuts.insert(id, sale.created);
        }
        readAt.append(*entry->fetchedAt);
        entries.append(entry);
    }

    // The sales recorded since the earliest read must all still be in the
    // ledger's list of recent sales, or some would be missed.
    const Instant earliest = *std::min_element(readAt.cbegin(), readAt.cend());
    if (ledger.sales.size() >= SaleLedger::maxSales && ledger.sales.first().at > earliest)
        return Refusal{QStringLiteral("more sales came in since its history was read than the ledger keeps")};

    Baseline baseline{sourceIDs, business.assignmentRevision, {}, proofOf(entries), cuts};
    LedgerState& state = baseline.state;
    state.seen = newestSeen(newest, SaleLedger::maxSeen);
    try {
        if (!fill(state, days))
            return Refusal{QStringLiteral("its sales add up to more than can be counted")};
    } catch (const std::exception&) {
        return Refusal{QStringLiteral("its history holds a currency that cannot be read")};
    }

    // The sales the ledger recorded from these sources that their histories
    // do not hold, in the order they were booked.
    SaleLedger::SeenIndex index(state.seen);
    for (const LedgerSale& sale : ledger.sales) {
        const LedgerInput input = inputOf(sale);
        const auto source = ScopedMilestones::eventSourceID(input);
        if (!source || !sourceIDs.contains(*source) || held.contains(sale.id)) continue;
        SaleLedger::considerResult(input, state, calendar, &index);
    }
    state.sales.clear();

    // What the business had counted over its sources before one of them went
    // stays counted: a total never falls below it.
    const CurrencyTotals before = countedBefore(business, ledger);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (*it > state.totals.value(it.key(), 0.0)) {
            state.totals.insert(it.key(), *it);
            state.hadLiveSale = true;
        }
    return baseline;
}

BaselineMaker::Installation BaselineMaker::install(const QUuid& businessID, const Baseline& baseline,
                                                   const QStringList& currentSourceIDs,
                                                   std::uint64_t currentRevision, Defaults& defaults) {
    const auto current = ScopedMilestones::fingerprintIfValid(currentSourceIDs);
    if (!current || ScopedMilestones::fingerprintIfValid(baseline.sourceIDs) != current ||
        baseline.assignmentRevision != currentRevision)
        return {Outcome::sourcesChanged,
                QStringLiteral("its connections changed after their history was read")};
    try {
        if (!SaleBook::installVerifiedBaseline(businessID, currentSourceIDs, baseline.state, baseline.proofID,
                                               currentRevision, defaults, baseline.historyCuts))
            return {Outcome::refused, QStringLiteral("the sale ledger could not be written")};
    } catch (const ScopedMilestoneError& e) {
        switch (e.which()) {
        case ScopedMilestoneError::baselineAlreadyInstalled:
            return {Outcome::alreadyReady, {}};
        case ScopedMilestoneError::proofSourceMismatch:
            return {
                Outcome::proofUsed,
                QStringLiteral(
                    "this read of its history was made for other connections; waiting for the next read")};
        default:
            return {Outcome::refused, QStringLiteral("its history does not make a valid ledger (") +
                                          QString::fromUtf8(e.what()) + u')'};
        }
    }
    if (SaleBook::businessStatus(businessID, currentSourceIDs, currentRevision, defaults) ==
        BusinessMilestoneStatus::ready)
        return {Outcome::installed, {}};
    // The ledger already held this proof and had given it up since.
    return {Outcome::proofUsed,
            QStringLiteral("this read of its history was used before; waiting for the next read")};
}

QStringList BaselineMaker::disconnectedSources(const BusinessProfile& business,
                                              const QList<BusinessSource>& connected) {
    QStringList ids;
    for (const BusinessSource& source : business.sources)
        if (!connected.contains(source)) ids.append(source.revenueSourceID());
    return ids;
}

BaselineMaker::BaselineMaker(Options options) : options_(std::move(options)) {}

void BaselineMaker::say(const Business& business, const QString& line) {
    if (said_.value(business.id) == line) return;
    said_.insert(business.id, line);
    if (options_.log) options_.log(QStringLiteral("business ") + business.name + QStringLiteral(": ") + line);
}

void BaselineMaker::run(const QList<Business>& businesses, const RevenueSnapshot& history) {
    Defaults& defaults = options_.defaults ? *options_.defaults : Defaults::standard();
    const Calendar& calendar = options_.calendar ? *options_.calendar : Calendar::current();
    for (const Business& b : businesses) {
        if (SaleBook::businessStatus(b.id, b.sourceIDs, b.assignmentRevision, defaults) ==
            BusinessMilestoneStatus::ready)
            continue;
        const QString attempt = attemptKey(b, history);
        if (tried_.value(b.id) == attempt) continue;
        tried_.insert(b.id, attempt);
        const auto made = make(b, history, SaleBook::state(defaults), options_.eventID, calendar);
        if (const auto* refusal = std::get_if<Refusal>(&made)) {
            say(b, QStringLiteral("no milestones of its own yet: ") + refusal->reason);
            continue;
        }
        const Baseline& baseline = std::get<Baseline>(made);
        const Installation result = install(b.id, baseline, b.sourceIDs, b.assignmentRevision, defaults);
        if (result.outcome == Outcome::installed) {
            tried_.remove(b.id);
            say(b, QStringLiteral("milestones counted from ") + baseline.proofID);
        } else if (result.outcome == Outcome::alreadyReady) {
            tried_.remove(b.id);
        } else {
            say(b, QStringLiteral("no milestones of its own yet: ") + result.reason);
        }
    }
}
