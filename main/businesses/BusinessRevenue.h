#pragma once

#include <QList>
#include <QString>

#include "businesses/BusinessProfilesDocument.h"
#include "businesses/BusinessSource.h"
#include "revenue/RevenueSnapshot.h"

// Cuts the revenue store's snapshots down to what one business owns, and to
// what no single business owns. Where a business owns a connection with no
// usable entry, a placeholder stands in its place, so a business's figures
// are never shown as complete while part of them is missing. Pure functions.
namespace BusinessRevenue {

// The revenue-cache id of a source: "revenuecat" for every RevenueCat project
// (one connection reads them all), else its revenueSourceID().
inline QString canonicalID(const BusinessSource& source) {
    return source.kind() == BusinessSource::Kind::revenueCat ? QStringLiteral("revenuecat") : source.revenueSourceID();
}

RevenueSnapshot history(const RevenueSnapshot& snapshot, const BusinessProfile& business,
                        const QList<ExistingBusinessSource>& inventory);
RecurringSnapshot recurring(const RecurringSnapshot& snapshot, const BusinessProfile& business,
                            const QList<ExistingBusinessSource>& inventory);
// The entries no business owns, or more than one claims; the inventory does
// not change the answer.
RevenueSnapshot unassignedHistory(const RevenueSnapshot& snapshot, const QList<BusinessProfile>& businesses,
                                  const QList<ExistingBusinessSource>& inventory);
RecurringSnapshot unassignedRecurring(const RecurringSnapshot& snapshot, const QList<BusinessProfile>& businesses,
                                      const QList<ExistingBusinessSource>& inventory);

} // namespace BusinessRevenue
