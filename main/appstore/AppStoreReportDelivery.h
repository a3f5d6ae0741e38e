#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QUuid>

#include "appstore/AppStoreConnect.h"
#include "businesses/BusinessProfilesDocument.h"
#include "events/MonkeyEvent.h"
#include "events/SalesDeliveryOrigin.h"
#include "ledger/ScopedMilestones.h"
#include "notes/NotePresentationSnapshot.h"
#include "platform/Calendar.h"
#include "platform/Defaults.h"

// A delivered App Store report split by business: one branded note per
// business part with its refund notes, the day's ledger records, and one award
// per milestone the day reached, tied to the note of the business that reached it.
namespace AppStoreReportDelivery {

// One note to queue with the brand and label it is shown with.
struct Note {
    MonkeyEvent event;
    NotePresentationSnapshot presentation;
};

// One milestone the report reached, with the note it belongs to.
struct Award {
    ScopedMilestone milestone;
    MonkeyEvent event;
    // Absent for combined milestones and for a business that got no note.
    std::optional<NotePresentationSnapshot> presentation;
};

struct Delivery {
    QList<Note> notes;
    QList<Award> awards;
};

using BrandLookup = std::function<std::optional<WinCardBrand>(const BusinessProfile&)>;

// The summary's refund notes (source "appstore"), none when `enabled` is false.
QList<MonkeyEvent> refunds(const AppStoreConnect::Summary& summary, bool enabled);

// Records the report in the sale ledger (the combined event, and with a
// revision each business's part) and answers what to queue. Never fails: a
// day already recorded gives the notes and no awards.
Delivery record(const MonkeyEvent& report, const QList<AppStoreConnect::ScopedSummary>& groups,
                const std::optional<QUuid>& revision, const QList<BusinessProfile>& profiles, bool includeRefunds,
                const BrandLookup& brand, Defaults& defaults = Defaults::standard(),
                const Calendar& calendar = Calendar::current());

// The per-business App Store notes (and their refunds) carry a presentation;
// when held notes are resumed they are shown one by one, never rolled up.
inline bool keepsOnWake(const MonkeyEvent& event, const std::optional<NotePresentationSnapshot>& presentation,
                        SalesDeliveryOrigin origin) {
    return origin == SalesDeliveryOrigin::provider && event.source == QStringLiteral("appstore") &&
           presentation.has_value();
}

} // namespace AppStoreReportDelivery
