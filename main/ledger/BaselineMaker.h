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

class Defaults;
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
// counted again.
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
    };
    // Why a business cannot have one now, as the log says it.
    struct Refusal {
        QString reason;
        bool operator==(const Refusal&) const = default;
    };

    // The baseline of a business's sources (as the business's milestones
    // are scoped) from the revenue history and the combined ledger.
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

    struct Business {
        QUuid id;
        QString name;
        QStringList sourceIDs; // as its milestones are scoped
        std::uint64_t assignmentRevision = 0;
    };
    struct Options {
        EventID eventID;
        Defaults* defaults = nullptr;       // the standard store when null
        const Calendar* calendar = nullptr; // the user's when null
        std::function<void(const QString&)> log;
    };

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
