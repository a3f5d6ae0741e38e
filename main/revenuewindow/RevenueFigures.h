#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "base/Instant.h"
#include "businesses/BusinessProfilesDocument.h"
#include "revenue/RevenueSnapshot.h"

// The texts and rules of the Revenue window's figures, apart from any widget:
// which snapshots a scope shows, its caption, the words and labels of a
// connection row and the lines of an amounts block. Pure functions.
namespace RevenueFigures {

// The history and recurring snapshots of one scope.
struct Scope {
    RevenueSnapshot history;
    RecurringSnapshot recurring;
};

// The selected business's cut of the store's snapshots, else (with
// `unassignedOnly`) what no single business owns, else everything.
Scope scope(const RevenueSnapshot& history, const RecurringSnapshot& recurring, const BusinessProfile* selected,
            bool unassignedOnly, const QList<BusinessProfile>& businesses,
            const QList<ExistingBusinessSource>& inventory);

QString scopeCaption(const BusinessProfile* selected, bool unassignedOnly);

// "Up to date", "Saved totals", "History unavailable" or "Excluded".
QString statusWord(RevenueCoverage coverage);
// Whether a connection row lists its four period totals.
bool showsPeriodLines(RevenueCoverage coverage, bool historyComplete);
// The recurring entry a connection row shows: the first with the source's
// id, none when there is none or it is excluded.
std::optional<RecurringSourceSnapshot> subscriptionEntry(const RecurringSnapshot& recurring, const QString& id);
QString mrrLabel(const RecurringSourceSnapshot& entry);
// The note under the subscription notes when MRR and ARR may be partial.
bool showsIncompleteNote(const RecurringSnapshot& recurring);
// The line shown where there are no sources at all.
QString emptyState(bool unassignedOnly);
// Why tiles read "—", for the top of the figures where they show: while a
// period tile does, each connection of the scope whose history is not complete
// and says why, as its name, ": " and its message; while MRR and ARR do, the
// same of the subscription snapshots. Each line once; none while every tile
// shows a figure.
QStringList missingReasons(const Scope& scope);

// An amounts block: "—" when unknown, "0.00" when known but empty, else one
// money text per currency in ascending order of the code.
QStringList amountLines(const std::optional<CurrencyAmounts>& amounts);
inline const QString unknownAmount = QStringLiteral("\u2014");

// An abbreviated date and a short time in the user's locale and time zone.
QString timeText(Instant at, const QString& locale);

inline const QString title = QStringLiteral("Your revenue");
inline const QString subtitle = QStringLiteral("Sales less refunds \u00b7 before processing and store fees");
inline const QString datesNote =
    QStringLiteral("UTC dates \u00b7 This Week starts Monday \u00b7 This Month starts on the 1st \u00b7 Includes past sales");
inline const QString snapshotNote = QStringLiteral("Current subscription snapshot \u00b7 ARR = MRR \u00d7 12");
inline const QString methodNote = QStringLiteral(
    "Stripe: monthly/yearly plans after recurring discounts, excluding scheduled cancellations. RevenueCat: "
    "provider MRR, including paid subscriptions until expiry. One-time sales excluded.");
inline const QString incompleteNote = QStringLiteral(
    "MRR and ARR leave out any connection without a full subscription snapshot, so these totals may be "
    "incomplete. One-time sales don't count toward MRR. Past revenue is counted separately.");
inline const QString followNote = QStringLiteral("All time, MRR and ARR in the menu bar follow the business above.");

} // namespace RevenueFigures
