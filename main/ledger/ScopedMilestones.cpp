#include "ledger/ScopedMilestones.h"

#include <algorithm>
#include <cmath>

#include <QSet>

#include "ledger/SaleLedger.h"

namespace {

const char* caseText(ScopedMilestoneError::Case c) {
    switch (c) {
    case ScopedMilestoneError::invalidSourceIDs:
        return "invalid source ids";
    case ScopedMilestoneError::invalidProofID:
        return "invalid proof id";
    case ScopedMilestoneError::invalidBaseline:
        return "invalid baseline";
    case ScopedMilestoneError::baselineAlreadyInstalled:
        return "baseline already installed";
    case ScopedMilestoneError::proofSourceMismatch:
        return "proof does not match the sources";
    }
    return "";
}

// Control characters as the platform's character set has them: categories Cc and Cf.
bool hasControlCharacter(const QString& text) {
    for (const char32_t c : text.toUcs4()) {
        const auto cat = QChar::category(c);
        if (cat == QChar::Other_Control || cat == QChar::Other_Format) return true;
    }
    return false;
}

bool isCleanID(const QString& text) {
    return !text.isEmpty() && text == text.trimmed() && !hasControlCharacter(text);
}

// Below 2^63 in thousandths, so that the amount stays countable as a whole number.
bool countable(double amount) {
    return SaleLedger::thousandths(amount) < 9223372036854775808.0;
}

bool validAmount(double amount) {
    return std::isfinite(amount) && !(amount < 0) && countable(amount);
}

bool validCurrency(const QString& code) {
    return !code.isEmpty() && code == code.toUpper();
}

bool hasRepeats(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end()).size() != list.size();
}

const BusinessMilestoneProgress* entryFor(const LedgerState& state, const QUuid& businessID) {
    if (!state.businessMilestones) return nullptr;
    const auto it = state.businessMilestones->constFind(SaleLedger::businessKey(businessID));
    return it == state.businessMilestones->cend() ? nullptr : &*it;
}

QString clubStep(MilestoneKind kind) {
    for (const auto& step : SaleLedger::steps())
        if (step.kind == kind) return QLatin1String(step.mark);
    return {};
}

void putEntry(LedgerState& state, const QUuid& businessID, const BusinessMilestoneProgress& entry) {
    if (!state.businessMilestones) state.businessMilestones.emplace();
    state.businessMilestones->insert(SaleLedger::businessKey(businessID), entry);
}

} // namespace

ScopedMilestoneError::ScopedMilestoneError(Case c) : std::runtime_error(caseText(c)), case_(c) {}

namespace ScopedMilestones {

QString sourceFingerprint(const QStringList& sourceIDs) {
    if (auto fingerprint = fingerprintIfValid(sourceIDs)) return *std::move(fingerprint);
    throw ScopedMilestoneError(ScopedMilestoneError::invalidSourceIDs);
}

std::optional<QString> fingerprintIfValid(const QStringList& sourceIDs) {
    if (sourceIDs.isEmpty() || hasRepeats(sourceIDs) ||
        !std::all_of(sourceIDs.cbegin(), sourceIDs.cend(), isCleanID))
        return std::nullopt;
    QStringList sorted = sourceIDs;
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        // By Unicode scalars of the composed forms: UTF-16 order would put
        // characters beyond the basic plane before U+E000..U+FFFF.
        return a.normalized(QString::NormalizationForm_C).toUcs4() <
               b.normalized(QString::NormalizationForm_C).toUcs4();
    });
    QStringList pieces;
    for (const QString& id : sorted)
        pieces.append(QString::number(id.toUtf8().size()) + u':' + id);
    return QStringLiteral("sources-v1|") + pieces.join(u'|');
}

bool validProofID(const QString& text) {
    return isCleanID(text);
}

bool validCivilDay(const QString& text) {
    const QByteArray b = text.toUtf8();
    if (b.size() != 10 || b[4] != '-' || b[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (b[i] < '0' || b[i] > '9') return false;
    const int year = b.mid(0, 4).toInt();
    const int month = b.mid(5, 2).toInt();
    const int day = b.mid(8, 2).toInt();
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool validProgress(const BusinessMilestoneProgress& p) {
    if (hasRepeats(p.seen) || hasRepeats(p.achieved)) return false;
    for (auto it = p.totals.cbegin(); it != p.totals.cend(); ++it)
        if (!validCurrency(it.key()) || !validAmount(it.value())) return false;
    for (const CurrencyDays* days : {&p.dayTotals, &p.bestDays})
        for (auto it = days->cbegin(); it != days->cend(); ++it)
            if (!validCurrency(it.key()) || !validAmount(it->amount) || !validCivilDay(it->day)) return false;
    if (p.hadLiveSale) return true;
    if (!p.seen.isEmpty() || !p.dayTotals.isEmpty() || !p.achieved.isEmpty() || !p.bestDays.isEmpty())
        return false;
    return std::all_of(p.totals.cbegin(), p.totals.cend(), [](double v) { return v == 0; });
}

std::optional<QString> eventSourceID(const LedgerInput& input) {
    if (input.source == u"revenuecat") {
        if (input.sourceProjectID && !input.sourceProjectID->isEmpty())
            return QStringLiteral("revenuecat:") + *input.sourceProjectID;
        return std::nullopt;
    }
    if (input.source.isEmpty()) return std::nullopt;
    return input.source;
}

BusinessMilestoneStatus status(const QUuid& businessID, const QStringList& sourceIDs,
                               std::uint64_t assignmentRevision, const LedgerState& state) {
    const auto fingerprint = fingerprintIfValid(sourceIDs);
    const BusinessMilestoneProgress* entry = entryFor(state, businessID);
    const bool ready = fingerprint && entry && entry->sourceFingerprint == *fingerprint &&
                       entry->assignmentRevision == assignmentRevision && !entry->requiresBaseline &&
                       validProofID(entry->baselineProofID) && validProgress(*entry);
    return ready ? BusinessMilestoneStatus::ready : BusinessMilestoneStatus::requiresBaseline;
}

bool canRecord(const LedgerInput& input, const BusinessMilestoneProgress& progress,
               const Calendar& calendar) {
    if (progress.seen.contains(input.id)) return true;
    for (const LedgerPart& p : input.parts)
        if (progress.seen.contains(p.id)) return true;

    if (!std::isfinite(input.at.unix())) return false;
    const QString day = SaleLedger::dayKey(input.at, calendar);
    if (!validCivilDay(day)) return false;
    const auto c = calendar.components(input.at);
    if (!c) return false;
    const auto noon = calendar.date(Calendar::DateFields{c->era, c->year, c->month, c->day, 12, 0, 0});
    const auto back = noon ? calendar.components(*noon) : std::nullopt;
    if (!back || back->era != c->era || back->year != c->year || back->month != c->month ||
        back->day != c->day)
        return false;

    CurrencyTotals totals = progress.totals;
    CurrencyDays dayTotals = progress.dayTotals;
    for (const LedgerPart& p : input.parts) {
        if (!(p.amount > 0) || p.currency.isEmpty()) continue;
        const QString code = p.currency.toUpper();
        const double total = totals.value(code, 0.0) + p.amount;
        const auto running = dayTotals.constFind(code);
        const double dayAmount =
            p.amount + (running != dayTotals.cend() && running->day == day ? running->amount : 0.0);
        if (!validAmount(total) || !validAmount(dayAmount)) return false;
        totals.insert(code, total);
        dayTotals.insert(code, DayAmount{day, dayAmount});
    }
    return true;
}

std::optional<ScopedMilestone> evaluateBusiness(const LedgerInput& input, const QUuid& businessID,
                                                const QStringList& sourceIDs,
                                                std::uint64_t assignmentRevision, LedgerState& state,
                                                const Calendar& calendar) {
    if (status(businessID, sourceIDs, assignmentRevision, state) != BusinessMilestoneStatus::ready)
        return std::nullopt;
    const auto source = eventSourceID(input);
    if (!source || !sourceIDs.contains(*source)) return std::nullopt;

    BusinessMilestoneProgress entry = *entryFor(state, businessID);
    // A sale its source made at or before the newest sale of the history the
    // baseline counted is in the progress already, however long ago its id
    // left `seen`: a replay counts nothing.
    if (input.madeAt) {
        const auto cut = entry.historyCuts.constFind(*source);
        if (cut != entry.historyCuts.cend() && *input.madeAt <= *cut) return std::nullopt;
    }
    if (!canRecord(input, entry, calendar)) {
        entry.requiresBaseline = true;
        putEntry(state, businessID, entry);
        return std::nullopt;
    }

    LedgerState scratch;
    scratch.seen = entry.seen;
    scratch.hadLiveSale = entry.hadLiveSale;
    scratch.suppressClubs = entry.suppressClubs;
    scratch.totals = entry.totals;
    scratch.achieved = entry.achieved;
    scratch.dayTotals = entry.dayTotals;
    scratch.bestDays = entry.bestDays;
    const LedgerRecordingResult result = SaleLedger::considerResult(input, scratch, calendar);
    if (!result.accepted) return std::nullopt;

    const QStringList achievedBefore = entry.achieved;
    entry.seen = scratch.seen;
    entry.hadLiveSale = scratch.hadLiveSale;
    entry.suppressClubs = scratch.suppressClubs;
    entry.totals = scratch.totals;
    entry.achieved = scratch.achieved;
    entry.dayTotals = scratch.dayTotals;
    entry.bestDays = scratch.bestDays;
    putEntry(state, businessID, entry);

    // A club is the business's once: a total that falls back under a mark and
    // crosses it again does not award it twice.
    QList<MilestoneHit> kept;
    for (const MilestoneHit& hit : result.candidates) {
        const QString step = clubStep(hit.kind);
        if (!step.isEmpty() && hit.currency && achievedBefore.contains(*hit.currency + u':' + step)) continue;
        kept.append(hit);
    }
    const auto hit = SaleLedger::highestHit(kept);
    if (!hit) return std::nullopt;
    return ScopedMilestone{MilestoneScope::business(businessID), *hit};
}

QList<ScopedMilestone> evaluateAccepted(const LedgerInput& input,
                                        const LedgerRecordingResult& canonicalResult,
                                        const std::optional<QUuid>& businessID, const QStringList& sourceIDs,
                                        std::uint64_t assignmentRevision, LedgerState& state,
                                        const Calendar& calendar) {
    QList<ScopedMilestone> awards;
    if (!canonicalResult.accepted) return awards;
    if (canonicalResult.hit) awards.append(ScopedMilestone{MilestoneScope::combined(), *canonicalResult.hit});
    if (businessID)
        if (auto own = evaluateBusiness(input, *businessID, sourceIDs, assignmentRevision, state, calendar))
            awards.append(*own);
    return awards;
}

void installVerifiedBaseline(const QUuid& businessID, const QStringList& sourceIDs,
                             const LedgerState& completeState, const QString& proofID,
                             std::uint64_t assignmentRevision, LedgerState& state,
                             const QMap<QString, qint64>& historyCuts) {
    const QString fingerprint = sourceFingerprint(sourceIDs);
    if (!validProofID(proofID)) throw ScopedMilestoneError(ScopedMilestoneError::invalidProofID);

    const BusinessMilestoneProgress* existing = entryFor(state, businessID);
    if (existing) {
        const bool sameScope =
            existing->sourceFingerprint == fingerprint && existing->assignmentRevision == assignmentRevision;
        if (existing->baselineProofID == proofID) {
            if (sameScope) return;
            throw ScopedMilestoneError(ScopedMilestoneError::proofSourceMismatch);
        }
        if (sameScope && !existing->requiresBaseline)
            throw ScopedMilestoneError(ScopedMilestoneError::baselineAlreadyInstalled);
    }

    BusinessMilestoneProgress p;
    p.sourceFingerprint = fingerprint;
    p.baselineProofID = proofID;
    p.assignmentRevision = assignmentRevision;
    p.requiresBaseline = false;
    p.seen = completeState.seen;
    p.hadLiveSale = completeState.hadLiveSale;
    p.suppressClubs = completeState.suppressClubs;
    p.totals = completeState.totals;
    p.achieved = completeState.achieved;
    p.dayTotals = completeState.dayTotals;
    p.bestDays = completeState.bestDays;
    p.historyCuts = historyCuts;
    if (!validProgress(p)) throw ScopedMilestoneError(ScopedMilestoneError::invalidBaseline);

    // Clubs the baseline has already reached (QMap walks currencies in ascending order).
    for (auto it = p.totals.cbegin(); it != p.totals.cend(); ++it)
        for (auto step = SaleLedger::steps().crbegin(); step != SaleLedger::steps().crend(); ++step) {
            const QString key = it.key() + u':' + QLatin1String(step->mark);
            if (SaleLedger::thousandths(it.value()) >= SaleLedger::thousandths(step->threshold) &&
                !p.achieved.contains(key))
                p.achieved.append(key);
        }

    if (existing) {
        p.hadLiveSale = p.hadLiveSale || existing->hadLiveSale;
        QStringList achieved = existing->achieved;
        for (const QString& key : p.achieved)
            if (!achieved.contains(key)) achieved.append(key);
        p.achieved = achieved;
        for (auto it = existing->bestDays.cbegin(); it != existing->bestDays.cend(); ++it) {
            const auto mine = p.bestDays.constFind(it.key());
            if (mine == p.bestDays.cend() || it->amount >= mine->amount) p.bestDays.insert(it.key(), *it);
        }
        // A source of the business whose history this baseline did not read
        // (no longer connected) keeps the cut of the history that counted it.
        for (auto it = existing->historyCuts.cbegin(); it != existing->historyCuts.cend(); ++it)
            if (sourceIDs.contains(it.key()) && !p.historyCuts.contains(it.key())) p.historyCuts.insert(it.key(), *it);
    }
    if (!validProgress(p)) throw ScopedMilestoneError(ScopedMilestoneError::invalidBaseline);
    putEntry(state, businessID, p);
}

} // namespace ScopedMilestones
