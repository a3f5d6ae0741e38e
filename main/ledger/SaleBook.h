#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "businesses/BusinessProfilesDocument.h"
#include "events/MonkeyEvent.h"
#include "ledger/LedgerRecords.h"
#include "ledger/ScopedMilestones.h"
#include "platform/Calendar.h"
#include "platform/Defaults.h"

// The stored sale ledger: reads the document under "saleLedger" from the user
// defaults, hands it to the ledger and per-business rules, and writes it back.
// The decoded document is kept in memory for as long as the stored bytes are
// the ones it came from, so a record does not decode the whole ledger again,
// and the text of each sale read or written is kept, so a write after one sale
// does not encode the whole ledger again either.
// Outside a Batch each operation writes at most once; inside one, writes wait
// for the batch's commit. Callers serialise all calls (the application makes
// them on the main thread).
namespace SaleBook {

inline QString key() {
    return QStringLiteral("saleLedger");
}
// Where an unreadable document is kept aside: this key, then ".2", ".3"…
inline QString unreadableKey() {
    return QStringLiteral("saleLedger.unreadable");
}

struct ScopedRecording {
    bool accepted = false;
    QList<ScopedMilestone> awards;
    std::optional<BusinessMilestoneStatus> businessStatus;
    bool operator==(const ScopedRecording&) const = default;
};

// The part of one App Store report that belongs to one business.
struct AppStoreReportGroup {
    MonkeyEvent event;
    // The book reads its id, sources and sourceRevision.
    BusinessProfile business;
};

// Records many sales with one write: while a batch is open on a store, what
// the book records there is kept in memory (and read back by state()), and
// written once by commit() or when the last open batch ends. A record that
// could not be written is refused at once, so a commit never drops one that
// was answered as accepted. What the caller must have on disk before it
// delivers anything is on disk when commit() returns.
class Batch {
public:
    explicit Batch(Defaults& defaults = Defaults::standard());
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    void commit();

private:
    Defaults& defaults_;
    bool active_ = false;
};

// At every launch: decides the refund-notes switch for a fresh install, and on
// the first launch writes a fresh document (clubs and first sale suppressed
// when a provider was already connected). An existing readable document is
// left alone; an unreadable one is kept aside and replaced (see state()).
void prepare(Defaults& defaults = Defaults::standard());

// The stored document. Missing data reads as the empty document. Data that
// does not decode is never silently lost: it is kept aside under a key of its
// own, a warning is logged, and a fresh document is written in its place, as
// prepare() would make it for this install (an install already in use gets
// no first sale or club again).
LedgerState state(Defaults& defaults = Defaults::standard());

NoteFields fields(const MonkeyEvent& event);

// The account-wide form of recordScoped: the combined milestone, if any.
std::optional<MilestoneHit> record(const MonkeyEvent& event, Defaults& defaults = Defaults::standard(),
                                   const Calendar& calendar = Calendar::current());

ScopedRecording recordScoped(const MonkeyEvent& event, const std::optional<QUuid>& businessID,
                             const QStringList& sourceIDs, std::uint64_t assignmentRevision,
                             Defaults& defaults = Defaults::standard(),
                             const Calendar& calendar = Calendar::current());

QList<ScopedMilestone> recordAppStoreReport(const MonkeyEvent& report,
                                            const QList<AppStoreReportGroup>& groups,
                                            const std::optional<QUuid>& revision,
                                            Defaults& defaults = Defaults::standard(),
                                            const Calendar& calendar = Calendar::current());

// The sources that scope a business's App Store milestones: its own, then
// "appstore" (once), then "appstore-report:" and the revision.
QStringList appStoreScopeSources(const BusinessProfile& business, const QUuid& revision);

// A business's milestone status on the stored document (nothing is copied).
BusinessMilestoneStatus businessStatus(const QUuid& businessID, const QStringList& sourceIDs,
                                       std::uint64_t assignmentRevision,
                                       Defaults& defaults = Defaults::standard());

// Installs a verified baseline of a business's sources into the stored
// document (ScopedMilestones::installVerifiedBaseline) and writes it when it
// changed. Throws ScopedMilestoneError; false when it could not be written.
bool installVerifiedBaseline(const QUuid& businessID, const QStringList& sourceIDs,
                             const LedgerState& completeState, const QString& proofID,
                             std::uint64_t assignmentRevision, Defaults& defaults = Defaults::standard(),
                             const QMap<QString, qint64>& historyCuts = {});

// After businesses were merged: moves their progress onto the survivors.
void repointBusinesses(const QMap<QUuid, QUuid>& mergedInto, Defaults& defaults = Defaults::standard());

} // namespace SaleBook
