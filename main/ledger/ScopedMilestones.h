#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "ledger/LedgerRecords.h"
#include "platform/Calendar.h"

// Whom a milestone belongs to: the whole account, or one business.
struct MilestoneScope {
    enum class Kind { combined, business };
    Kind kind = Kind::combined;
    QUuid businessID; // null for combined

    static MilestoneScope combined() { return {}; }
    static MilestoneScope business(const QUuid& id) { return {Kind::business, id}; }
    bool isCombined() const { return kind == Kind::combined; }
    bool operator==(const MilestoneScope&) const = default;
};

struct ScopedMilestone {
    MilestoneScope scope;
    MilestoneHit hit;
    bool operator==(const ScopedMilestone&) const = default;
};

enum class BusinessMilestoneStatus { ready, requiresBaseline };

class ScopedMilestoneError : public std::runtime_error {
public:
    enum Case {
        invalidSourceIDs,
        invalidProofID,
        invalidBaseline,
        baselineAlreadyInstalled,
        proofSourceMismatch
    };
    explicit ScopedMilestoneError(Case c);
    Case which() const { return case_; }

private:
    Case case_;
};

// Milestones per business. A business's progress counts only while it rests on
// a verified baseline of exactly its current sources and assignment revision;
// anything else (sources changed, revision moved on, malformed progress, a sale
// that cannot be recorded cleanly) makes it require a new baseline, and it
// awards nothing until one is installed. The rules are the combined ledger's,
// applied to a scratch document made from the business's progress.
namespace ScopedMilestones {

// "sources-v1|" and the ids in ascending order, each as its UTF-8 length, ":"
// and the id, joined by "|". Throws invalidSourceIDs for an empty list, a
// repeated id, or an id that is empty, padded with white space or holds a
// control character: ids are refused, never cleaned.
QString sourceFingerprint(const QStringList& sourceIDs);
// The same, or none where sourceFingerprint throws, without an exception: every
// launch checks each business, the one without sources among them.
std::optional<QString> fingerprintIfValid(const QStringList& sourceIDs);

BusinessMilestoneStatus status(const QUuid& businessID, const QStringList& sourceIDs,
                               std::uint64_t assignmentRevision, const LedgerState& state);

// Makes a business's progress ready from a complete ledger state of its
// sources; `historyCuts` (source id -> the creation time of the newest sale
// its history held, on the provider's clock) keeps every older sale of a
// source from counting again.
void installVerifiedBaseline(const QUuid& businessID, const QStringList& sourceIDs,
                             const LedgerState& completeState, const QString& proofID,
                             std::uint64_t assignmentRevision, LedgerState& state,
                             const QMap<QString, qint64>& historyCuts = {});

// The awards of a sale the combined ledger has considered: the combined hit
// first, then the business's own, if any.
QList<ScopedMilestone> evaluateAccepted(const LedgerInput& input,
                                        const LedgerRecordingResult& canonicalResult,
                                        const std::optional<QUuid>& businessID, const QStringList& sourceIDs,
                                        std::uint64_t assignmentRevision, LedgerState& state,
                                        const Calendar& calendar = Calendar::current());

std::optional<ScopedMilestone> evaluateBusiness(const LedgerInput& input, const QUuid& businessID,
                                                const QStringList& sourceIDs,
                                                std::uint64_t assignmentRevision, LedgerState& state,
                                                const Calendar& calendar = Calendar::current());

// The checks behind the gates, open for tests.
bool validProofID(const QString& text);
bool validCivilDay(const QString& text);
bool validProgress(const BusinessMilestoneProgress& progress);
std::optional<QString> eventSourceID(const LedgerInput& input);
bool canRecord(const LedgerInput& input, const BusinessMilestoneProgress& progress, const Calendar& calendar);

} // namespace ScopedMilestones
