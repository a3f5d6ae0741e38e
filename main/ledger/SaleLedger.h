#pragma once

#include <array>
#include <optional>

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "base/Clock.h"
#include "ledger/LedgerRecords.h"
#include "platform/Calendar.h"

// The rules of the sale ledger: which events count as money, how an event
// becomes a ledger input, and what offering an input to a document does
// (de-duplication, totals, day totals and best days, first sale and the 100,
// 1,000 and 10,000 clubs per currency, the recent-sales list and its limits).
// Pure functions: they change only the document they are handed.
namespace SaleLedger {

inline constexpr int maxSales = 2000;
inline constexpr int maxSeen = 4000;

// The kinds that carry money: "sale", "mobile_sale", "renewal", "mobile_renewal".
const QStringList& moneyKinds();
bool isMoneyKind(const QString& kind);

// One club mark: its threshold, the milestone it awards and the mark text of its club key.
struct Step {
    double threshold;
    MilestoneKind kind;
    const char* mark;
};
// Highest first: 10,000, 1,000, 100.
const std::array<Step, 3>& steps();

// The weight used to choose one milestone among several (higher wins).
int priority(MilestoneKind kind);

// None for a test event or one whose kind carries no money. `clock` gives the
// time of an event that has neither a ledger day nor a readable time.
std::optional<LedgerInput> input(const NoteFields& fields, const Calendar& calendar = Calendar::current(),
                                 const Clock& clock = Clock::system());

// The identifiers of a document's `seen` list as a hash, so that finding a
// known one does not scan the list (up to maxSeen texts). It counts each
// identifier as often as the list holds it (a stored list may repeat one), and
// is kept in step by the rules it is handed to, with the list it was made from.
class SeenIndex {
public:
    explicit SeenIndex(const QStringList& seen);
    bool contains(const QString& id) const { return counts_.contains(id); }
    void add(const QString& id);
    void remove(const QString& id);
    // Whether it holds exactly the identifiers of `seen`, each as often.
    bool describes(const QStringList& seen) const;

private:
    QHash<QString, int> counts_;
};

// Offers an input to a document. A refused input (test, demo, not money, a
// known identifier, nothing to record) leaves the document exactly as it was.
// With an index of the document's `seen`, known identifiers are looked up
// there, and the index follows the list's changes.
LedgerRecordingResult considerResult(const LedgerInput& input, LedgerState& state,
                                     const Calendar& calendar = Calendar::current(),
                                     SeenIndex* index = nullptr);
std::optional<MilestoneHit> consider(const LedgerInput& input, LedgerState& state,
                                     const Calendar& calendar = Calendar::current());

// The earliest hit of the highest priority.
std::optional<MilestoneHit> highestHit(const QList<MilestoneHit>& hits);

// The document of a first preparation: an install that already had a
// provider connected never gets a first sale or a club.
LedgerState freshState(bool alreadyConnected);

// Moves the progress of each merged-away business (key) onto the business it
// was merged into (value). True when anything changed.
bool repointBusinessMilestones(LedgerState& state, const QMap<QUuid, QUuid>& mergedInto);

// "yyyy-MM-dd" of the instant's day in the calendar.
QString dayKey(Instant at, const Calendar& calendar = Calendar::current());
// Noon of the day a "year-month-day" text names; the current time when the
// text does not name one.
Instant date(const QString& on, const Calendar& calendar = Calendar::current(),
             const Clock& clock = Clock::system());

// Club texts for a threshold and currency: "$1k club", "$1,000 in all-time
// sales", "$1k in all-time sales", "$1,000", "$1k".
QString clubTitle(double threshold, const QString& currency);
QString clubDetail(double threshold, const QString& currency);
QString clubCompact(double threshold, const QString& currency);
QString clubAmount(double threshold, const QString& currency);
QString clubMark(double threshold, const QString& currency);

// The standard key of a business's progress: its UUID in upper-case hyphenated form.
QString businessKey(const QUuid& id);

// Helpers the rules share with the per-business rules and the sales wall.
// Appends the identifiers `seen` lacks, then keeps the newest maxSeen (and
// the index, if any, in step).
void remember(const QStringList& ids, LedgerState& state, SeenIndex* index = nullptr);
std::optional<QString> singleCurrency(const QList<LedgerPart>& parts);
std::optional<double> singleAmount(const QList<LedgerPart>& parts);
// An integer with "," between groups of three digits ("-" in front when negative).
QString grouped(qint64 n);
// A run of decimal digits with "," between groups of three from the right.
QString groupedDigits(const QString& digits);
// A value in thousandths, rounded half away from zero.
double thousandths(double value);

} // namespace SaleLedger
