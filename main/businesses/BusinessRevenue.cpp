/*
 * Narrows revenue and recurring-revenue snapshots to the entries one business owns, and to the
 * entries no single business owns. history() and recurring() walk the business's sources in order.
 * They keep a snapshot entry only when uniqueMatch() finds exactly one inventory listing and
 * exactly one entry for it; otherwise they append a placeholder with a coverage and a reason.
 * unassignedHistory() and unassignedRecurring() keep each entry whose owner() is not exactly one
 * business. Every function takes its inputs by const reference and returns a new snapshot.
 */
#include "businesses/BusinessRevenue.h"

#include <optional>

#include <QSet>
#include <QUuid>

namespace BusinessRevenue {
namespace {

using Kind = BusinessSource::Kind;

// Placeholder messages: each stands where a source's entry is missing and says why, so the gap is
// shown rather than hidden.
const QString kWebhookHistory = QStringLiteral(
    "Webhooks contain new events only; complete past sales and refunds are unavailable for this connection.");
const QString kUnavailableHistory =
    QStringLiteral("This business source is unavailable or its project could not be identified uniquely.");
const QString kWebhookRecurring = QStringLiteral("Webhooks cannot provide a complete recurring-revenue snapshot.");
const QString kUnsupportedRecurring =
    QStringLiteral("Recurring revenue is not available for this connection; its sales are not MRR.");
const QString kUnavailableRecurring =
    QStringLiteral("This business source has no uniquely identified recurring snapshot.");
const QString kUnusableBusiness =
    QStringLiteral("Choose uniquely assigned connections in Connect Sales to load this business.");

// True when a source answers to an entry's id. The id must equal canonicalID(source). For
// RevenueCat, whose entries all share the id "revenuecat", the entry's project id must also be
// present and equal source.projectID(). Example: entry ("revenuecat", "p1") matches
// revenueCat("p1") but not revenueCat("p2"), and an entry without a project id matches no
// RevenueCat source.
bool matchesSource(const BusinessSource& source, const QString& id, const std::optional<QString>& projectID) {
    if (id != canonicalID(source)) return false;
    if (source.kind() != Kind::revenueCat) return true;
    return projectID && *projectID == source.projectID();
}

// The id of the one business with a source matching the entry. It is none when no business matches
// or when two or more do, so a contested entry is treated like an unowned one.
std::optional<QUuid> owner(const QString& id, const std::optional<QString>& projectID,
                           const QList<BusinessProfile>& businesses) {
    std::optional<QUuid> found;
    int owners = 0;
    for (const BusinessProfile& b : businesses) {
        for (const BusinessSource& s : b.sources) {
            if (matchesSource(s, id, projectID)) {
                found = b.id;
                ++owners;
                // One match per business is enough, so a business that lists the source twice
                // still counts as one owner.
                break;
            }
        }
    }
    return owners == 1 ? found : std::nullopt;
}

// The id a placeholder for this source takes. It is normally the canonical id. When two or more of
// the business's sources share that id, the source's own revenueSourceID() is prefixed with
// "unavailable:". This keeps the placeholders apart from each other and from a matched
// "revenuecat" entry. Example: projects "a" and "b" give "unavailable:revenuecat:a" and
// "unavailable:revenuecat:b".
QString unavailableID(const BusinessSource& source, const BusinessProfile& business) {
    const QString id = canonicalID(source);
    int sharing = 0;
    for (const BusinessSource& s : business.sources)
        if (canonicalID(s) == id) ++sharing;
    if (sharing < 2) return id;
    return QStringLiteral("unavailable:") + source.revenueSourceID();
}

// The name of the first inventory listing equal to the source, or the business's own name when the
// inventory does not list it.
QString displayName(const BusinessSource& source, const BusinessProfile& business,
                    const QList<ExistingBusinessSource>& inventory) {
    for (const ExistingBusinessSource& e : inventory)
        if (e.source == source) return e.displayName;
    return business.name;
}

// No sources, or one listed twice: the business cannot be loaded at all.
bool unusable(const BusinessProfile& business) {
    if (business.sources.isEmpty()) return true;
    QSet<BusinessSource> seen;
    for (const BusinessSource& s : business.sources) {
        if (seen.contains(s)) return true;
        seen.insert(s);
    }
    return false;
}

// Id of the lone placeholder for an unusable business: "business:" and its UUID in upper case
// without braces.
QString businessPlaceholderID(const BusinessProfile& business) {
    return QStringLiteral("business:") + business.id.toString(QUuid::WithoutBraces).toUpper();
}

// The one entry of `entries` a source may take: the inventory names the
// source exactly once, the snapshot holds exactly one entry under its id, and
// that entry matches it (for RevenueCat, its project).
template <typename Entry>
std::optional<Entry> uniqueMatch(const BusinessSource& source, const QList<Entry>& entries,
                                 const QList<ExistingBusinessSource>& inventory) {
    int listed = 0;
    for (const ExistingBusinessSource& e : inventory)
        if (e.source == source) ++listed;
    const QString id = canonicalID(source);
    std::optional<Entry> only;
    int found = 0;
    for (const Entry& entry : entries) {
        if (entry.id != id) continue;
        only = entry;
        ++found;
    }
    // The counts are tested first, and found == 1 guarantees only holds a value before it is
    // dereferenced. The last test adds the RevenueCat project check, so a "revenuecat" entry for
    // another project gives none. A source listed twice in the inventory also gives none.
    if (listed != 1 || found != 1 || !matchesSource(source, only->id, only->sourceProjectID)) return std::nullopt;
    return only;
}

template <typename Entry>
Entry placeholder(const QString& id, const QString& name, RevenueCoverage coverage, const QString& message) {
    Entry e;
    e.id = id;
    e.name = name;
    e.coverage = coverage;
    e.message = message;
    return e;
}

template <typename Entry>
QList<Entry> unassigned(const QList<Entry>& entries, const QList<BusinessProfile>& businesses) {
    QList<Entry> out;
    for (const Entry& e : entries)
        if (!owner(e.id, e.sourceProjectID, businesses)) out.append(e);
    return out;
}

} // namespace

RevenueSnapshot history(const RevenueSnapshot& snapshot, const BusinessProfile& business,
                        const QList<ExistingBusinessSource>& inventory) {
    using Entry = RevenueSourceSnapshot;
    QList<Entry> out;
    // An unusable business gets a single business-level placeholder and no per-source entries, so
    // none of its figures appear.
    if (unusable(business)) {
        out.append(placeholder<Entry>(businessPlaceholderID(business), business.name, RevenueCoverage::unavailable,
                                      kUnusableBusiness));
        return RevenueSnapshot(out, snapshot.window);
    }
    for (const BusinessSource& source : business.sources) {
        const QString name = displayName(source, business, inventory);
        // Webhook sources never take a snapshot entry for history; they always get a placeholder
        // under their own revenueSourceID().
        if (source.kind() == Kind::relay) {
            out.append(placeholder<Entry>(source.revenueSourceID(), name, RevenueCoverage::unavailable,
                                          kWebhookHistory));
        } else if (auto entry = uniqueMatch(source, snapshot.sources, inventory)) {
            out.append(*entry);
        } else {
            out.append(placeholder<Entry>(unavailableID(source, business), name, RevenueCoverage::unavailable,
                                          kUnavailableHistory));
        }
    }
    return RevenueSnapshot(out, snapshot.window);
}

RecurringSnapshot recurring(const RecurringSnapshot& snapshot, const BusinessProfile& business,
                            const QList<ExistingBusinessSource>& inventory) {
    using Entry = RecurringSourceSnapshot;
    // Starting from a copy and clearing only its sources keeps every other member of the snapshot,
    // whereas history() rebuilds from the window alone.
    RecurringSnapshot result = snapshot;
    result.sources.clear();
    if (unusable(business)) {
        result.sources.append(placeholder<Entry>(businessPlaceholderID(business), business.name,
                                                 RevenueCoverage::unavailable, kUnusableBusiness));
        return result;
    }
    for (const BusinessSource& source : business.sources) {
        const QString name = displayName(source, business, inventory);
        // Only Stripe and RevenueCat can have a recurring entry. Webhooks are unavailable. Every
        // other kind is marked unsupported rather than unavailable, because its sales are not
        // recurring revenue.
        switch (source.kind()) {
        case Kind::relay:
            result.sources.append(placeholder<Entry>(source.revenueSourceID(), name, RevenueCoverage::unavailable,
                                                     kWebhookRecurring));
            break;
        case Kind::stripe:
        case Kind::revenueCat:
            if (auto entry = uniqueMatch(source, snapshot.sources, inventory))
                result.sources.append(*entry);
            else
                result.sources.append(placeholder<Entry>(unavailableID(source, business), name,
                                                         RevenueCoverage::unavailable, kUnavailableRecurring));
            break;
        default:
            result.sources.append(placeholder<Entry>(source.revenueSourceID(), name, RevenueCoverage::unsupported,
                                                     kUnsupportedRecurring));
        }
    }
    return result;
}

RevenueSnapshot unassignedHistory(const RevenueSnapshot& snapshot, const QList<BusinessProfile>& businesses,
                                  const QList<ExistingBusinessSource>&) {
    // The inventory is ignored, because ownership depends only on the businesses' sources.
    return RevenueSnapshot(unassigned(snapshot.sources, businesses), snapshot.window);
}

RecurringSnapshot unassignedRecurring(const RecurringSnapshot& snapshot, const QList<BusinessProfile>& businesses,
                                      const QList<ExistingBusinessSource>&) {
    RecurringSnapshot result = snapshot;
    result.sources = unassigned(snapshot.sources, businesses);
    return result;
}

} // namespace BusinessRevenue
