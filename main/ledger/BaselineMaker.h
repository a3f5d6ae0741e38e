#pragma once

#include <cstdint>
#include <functional>
#include <variant>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "ledger/LedgerRecords.h"
#include "platform/Calendar.h"

class BusinessSource;
class Defaults;
struct BusinessProfile;
struct RevenueSnapshot;

// Makes a business's own milestones count: builds the complete ledger state
// of exactly the business's sources from their whole sales history, as the
// last revenue read left it, and installs it as the business's verified
// baseline in the sale ledger. A business is left waiting (and tried again
// after the next read) unless every one of its sources has a complete,
// fresh history that goes back to its first sale.
//
// The cut between the history and the sales that arrive as notes is made on
// one clock, the provider's: a source's history holds every sale created up
// to the instant the provider was asked for it, so a sale the ledger recorded
// from that source counts on top exactly when the history does not hold it,
// whenever this computer's clock says it came in. The ids of the newest
// sales of the histories, as many as the business's progress keeps, are
// marked as seen, so a late or repeated note of a counted sale is never
// counted again; and each source's cut (the creation time of the newest sale
// its history held) goes with the baseline, so that a sale made at or before
// it never counts again once its id has left that bounded list.
//
// A source the business still names but that is no longer connected (kept in
// its business after a disconnect) has no history to read and does not hold
// the business back: the baseline counts the connected sources' histories,
// the disconnected source's recorded sales that none of them holds, and no
// total below the one the business had counted over fewer of its sources.
//
// Main thread only; the sale ledger is read and written through SaleBook.
class BaselineMaker {
public:
    // The id the sales watcher gives the note of a sale it reads from a
    // source, from the provider's id of that sale.
    using EventID = std::function<QString(const QString& sourceID, const QString& saleID)>;

    // A complete ledger state of exactly `sourceIDs`, and what it rests on.
    struct Baseline {
        QStringList sourceIDs;
        std::uint64_t assignmentRevision = 0;
        LedgerState state;
        QString proofID;
        // Source id -> Unix seconds on the provider's clock: the newest sale
        // of each history read (a history without sales has none).
        QMap<QString, qint64> historyCuts;
    };
    // Why a business cannot have one now, as the log says it.
    struct Refusal {
        QString reason;
        bool operator==(const Refusal&) const = default;
    };

    struct Business {
        QUuid id;
        QString name;
        QStringList sourceIDs; // as its milestones are scoped
        std::uint64_t assignmentRevision = 0;
        // Those of its sources that are no longer connected.
        QStringList disconnectedSourceIDs = {};
    };

    // The baseline of a business's sources (as the business's milestones
    // are scoped) from the revenue history and the combined ledger, which
    // also holds what the business counted before.
    static std::variant<Baseline, Refusal> make(const Business& business, const RevenueSnapshot& history,
                                                const LedgerState& ledger, const EventID& eventID,
                                                const Calendar& calendar = Calendar::current());
    // The same for sources that are all connected.
    static std::variant<Baseline, Refusal>
    make(const QStringList& sourceIDs, std::uint64_t assignmentRevision, const RevenueSnapshot& history,
         const LedgerState& ledger, const EventID& eventID, const Calendar& calendar = Calendar::current());

    enum class Outcome {
        installed,
        alreadyReady,
        // The business's sources or revision are no longer the baseline's.
        sourcesChanged,
        // This read was already used (for this business, or for another set
        // of its sources): a new read is needed.
        proofUsed,
        refused,
    };
    struct Installation {
        Outcome outcome = Outcome::refused;
        QString reason; // empty when installed or already ready
    };
    // Installs a baseline for the business's current sources and revision
    // into the stored ledger.
    static Installation install(const QUuid& businessID, const Baseline& baseline,
                                const QStringList& currentSourceIDs, std::uint64_t currentRevision,
                                Defaults& defaults);

    struct Options {
        EventID eventID;
        Defaults* defaults = nullptr;       // the standard store when null
        const Calendar* calendar = nullptr; // the user's when null
        std::function<void(const QString&)> log;
    };

    // The source ids of a business's connections that are not among
    // `connected` (a disconnected connection stays in its business).
    static QStringList disconnectedSources(const BusinessProfile& business, const QList<BusinessSource>& connected);

    explicit BaselineMaker(Options options);

    // Gives every business that requires a baseline one, when the history
    // can vouch for it. A business that is ready costs one look at the
    // ledger; one whose sources and read are those it last failed on costs
    // nothing more. Logs each install, and each reason for waiting once.
    void run(const QList<Business>& businesses, const RevenueSnapshot& history);

private:
    void say(const Business& business, const QString& line);

    Options options_;
    QHash<QUuid, QString> said_;  // the last line logged for each business
    QHash<QUuid, QString> tried_; // the scope and read each business last waited on
};
