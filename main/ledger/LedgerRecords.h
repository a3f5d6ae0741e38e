#pragma once

#include <optional>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "base/Instant.h"
#include "events/LedgerPart.h"

// The value records of the sale ledger and their stored JSON forms. Times are
// stored as seconds since 2001-01-01 UTC; amounts are major units. Encoding a
// real that is not finite throws LedgerEncodingError.

// The flat record of one event from which a note and a ledger input are drawn.
struct NoteFields {
    bool test = false;
    QString kind;
    QString headline;
    std::optional<QString> who;
    std::optional<QString> detail;
    std::optional<Instant> at;
    std::optional<QString> atString;
    std::optional<QString> ledgerDay;
    std::optional<QString> externalID;
    std::optional<QString> source;
    std::optional<double> amount;
    std::optional<QString> currency;
    std::optional<qint64> units;
    bool aggregate = false;
    std::optional<QList<LedgerPart>> moneyParts;
    std::optional<QString> sourceProjectID;
    bool demo = false;
    // When the provider made the sale, Unix seconds on its own clock.
    std::optional<qint64> madeAt;

    bool operator==(const NoteFields&) const = default;
};

// A sale as offered to the ledger.
struct LedgerInput {
    bool test = false;
    QString kind;
    Instant at;
    QString id;
    std::optional<QString> who;
    QString source;
    bool aggregate = false;
    QList<LedgerPart> parts;
    qint64 count = 0;
    std::optional<QString> sourceProjectID;
    bool demo = false;
    // When the provider made the sale, Unix seconds on its own clock; never
    // stored with the sale.
    std::optional<qint64> madeAt;

    bool operator==(const LedgerInput&) const = default;
};

enum class MilestoneKind { firstSale, hundred, thousand, tenThousand, bestDay };

namespace MilestoneKinds {
QString rawValue(MilestoneKind k);
std::optional<MilestoneKind> fromRaw(const QString& raw);
QList<MilestoneKind> allCases();
} // namespace MilestoneKinds

struct MilestoneHit {
    MilestoneKind kind = MilestoneKind::firstSale;
    QString title;
    std::optional<double> amount;
    std::optional<QString> currency;
    Instant at;
    std::optional<QString> subtitle;
    std::optional<QString> compact;

    bool operator==(const MilestoneHit&) const = default;
};

struct LedgerRecordingResult {
    bool accepted = false;
    std::optional<MilestoneHit> hit;
    QList<MilestoneHit> candidates;

    bool operator==(const LedgerRecordingResult&) const = default;
};

// One recorded sale kept in the document.
struct LedgerSale {
    QString id;
    Instant at;
    double amount = 0;
    QString currency;
    std::optional<QString> who;
    QString source;
    qint64 count = 1;
    bool aggregate = false;
    std::optional<QString> sourceProjectID;

    bool operator==(const LedgerSale&) const = default;
    nlohmann::json toJson() const;
    static std::optional<LedgerSale> fromJson(const nlohmann::json& v, QString* error = nullptr);
};

struct DayAmount {
    QString day;
    double amount = 0;

    bool operator==(const DayAmount&) const = default;
    nlohmann::json toJson() const;
    static std::optional<DayAmount> fromJson(const nlohmann::json& v, QString* error = nullptr);
};

using CurrencyTotals = QMap<QString, double>;
using CurrencyDays = QMap<QString, DayAmount>;

// The milestone progress of one business inside the ledger document.
struct BusinessMilestoneProgress {
    QString sourceFingerprint;
    QString baselineProofID;
    std::uint64_t assignmentRevision = 0;
    bool requiresBaseline = false;
    QStringList seen;
    bool hadLiveSale = false;
    bool suppressClubs = false;
    CurrencyTotals totals;
    QStringList achieved;
    CurrencyDays dayTotals;
    CurrencyDays bestDays;
    // Source id -> Unix seconds on the provider's clock: the creation time of
    // the newest sale of the history the baseline counted. Every sale of that
    // source made at or before it is in the progress already, whether or not
    // its id is still among `seen`. Stored only when not empty; a progress
    // stored without it counts as before.
    QMap<QString, qint64> historyCuts;

    bool operator==(const BusinessMilestoneProgress&) const = default;
    nlohmann::json toJson() const;
    static std::optional<BusinessMilestoneProgress> fromJson(const nlohmann::json& v,
                                                             QString* error = nullptr);
};

// The ledger document stored under "saleLedger".
struct LedgerState {
    QStringList seen;
    bool hadLiveSale = false;
    bool suppressClubs = false;
    CurrencyTotals totals;
    QStringList achieved;
    CurrencyDays dayTotals;
    CurrencyDays bestDays;
    QList<LedgerSale> sales;
    std::optional<QMap<QString, BusinessMilestoneProgress>> businessMilestones;

    bool operator==(const LedgerState&) const = default;
    nlohmann::json toJson() const;
    static std::optional<LedgerState> fromJson(const nlohmann::json& v, QString* error = nullptr);
};
