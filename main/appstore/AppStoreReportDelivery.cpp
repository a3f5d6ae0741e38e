/*
 * Splits a delivered report's business parts into notes and records them in the sale ledger. For
 * each part, `record` builds its day note with `AppStoreConnect::note`, adds that part's refund
 * notes, and collects the parts whose business matches a profile. It then makes one
 * `SaleBook::recordAppStoreReport` call for all of them. Each milestone that call returns is
 * paired with the note of the business that reached it, and any other milestone is paired with the
 * combined report.
 */
#include "appstore/AppStoreReportDelivery.h"

#include <map>

#include "ledger/SaleBook.h"
#include "providers/refunds/RefundWatch.h"
#include "providers/stripe/StripeWatcher.h"

namespace AppStoreReportDelivery {

QList<MonkeyEvent> refunds(const AppStoreConnect::Summary& summary, bool enabled) {
    QList<MonkeyEvent> events;
    if (!enabled) return events;
    QList<StoreRefundRow> rows = summary.refundRows;
    // Titles go through `plain` before `RefundWatch` sees them, so Apple's text can't shape the
    // refund notes.
    for (StoreRefundRow& row : rows) row.title = AppStoreConnect::plain(row.title);
    for (const RefundFact& fact : RefundWatch::appStore(rows, summary.day))
        events.append(StripeWatcher::event(fact, QStringLiteral("appstore")));
    return events;
}

Delivery record(const MonkeyEvent& report, const QList<AppStoreConnect::ScopedSummary>& groups,
                const std::optional<QUuid>& revision, const QList<BusinessProfile>& profiles, bool includeRefunds,
                const BrandLookup& brand, Defaults& defaults, const Calendar& calendar) {
    Delivery out;
    QList<SaleBook::AppStoreReportGroup> ledgerGroups;
    std::map<QUuid, Note> byBusiness;
    for (const AppStoreConnect::ScopedSummary& part : groups) {
        const auto event = AppStoreConnect::note(part.summary);
        // A part that yields no note is skipped whole: it gets no refund notes and no ledger
        // record.
        if (!event) continue;
        const BusinessProfile* business = nullptr;
        // A business id with no matching profile is shown as "Unassigned" and stays out of the
        // ledger groups.
        if (part.businessID)
            for (const BusinessProfile& p : profiles)
                if (p.id == *part.businessID) {
                    business = &p;
                    break;
                }
        const NotePresentationSnapshot presentation =
            business ? NotePresentationSnapshot{brand ? brand(*business) : std::nullopt, business->name}
                     : NotePresentationSnapshot{std::nullopt, QStringLiteral("Unassigned")};
        out.notes.append(Note{*event, presentation});
        for (const MonkeyEvent& refund : refunds(part.summary, includeRefunds))
            out.notes.append(Note{refund, presentation});
        if (business) {
            ledgerGroups.append(SaleBook::AppStoreReportGroup{*event, *business});
            // If two parts name the same business, the later part's note is the one its milestones
            // get.
            byBusiness.insert_or_assign(business->id, Note{*event, presentation});
        }
    }
    const QList<ScopedMilestone> milestones =
        SaleBook::recordAppStoreReport(report, ledgerGroups, revision, defaults, calendar);
    for (const ScopedMilestone& milestone : milestones) {
        // Only business-scoped milestones whose business got a note here find an entry. Every
        // other milestone falls back to the combined report with no presentation.
        const auto it = milestone.scope.kind == MilestoneScope::Kind::business
                            ? byBusiness.find(milestone.scope.businessID)
                            : byBusiness.end();
        if (it != byBusiness.end()) {
            out.awards.append(Award{milestone, it->second.event, it->second.presentation});
        } else {
            out.awards.append(Award{milestone, report, std::nullopt});
        }
    }
    return out;
}

} // namespace AppStoreReportDelivery
