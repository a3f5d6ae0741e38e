// The dry run of the legacy business import: what importing one read folder
// would do to the current businesses, decided without writing anything.
#include <algorithm>
#include <limits>

#include <QSet>

#include "base/UuidText.h"
#include "legacy/LegacyBusinessMigration.h"

namespace LegacyBusinessMigration {

namespace {

// Raised for states the dry run cannot plan around, unlike the conflicts collected into a review:
// an inconsistent inventory or receipt, or a revision with no successor.
[[noreturn]] void conflictFailure(const char* detail) {
    throw Error(Failure::conflict, detail);
}

// The connection an older build's source id stands for, or none.
std::optional<BusinessSource> resolve(const QString& id, const ContinuityMappings& continuity) {
    static const QString stripePrefix = QStringLiteral("stripe:");
    static const QString revenueCatPrefix = QStringLiteral("revenuecat:");
    // The rules are tried in a fixed order, so an id starting with "stripe:" whose account is not
    // a standard UUID yields none and never reaches the continuity mappings. Only ids no earlier
    // rule claims are looked up there, and only a relay mapping is returned.
    if (id == QLatin1String("stripe")) return BusinessSource::stripe(QStringLiteral("legacy"));
    if (id.startsWith(stripePrefix)) {
        const QString account = id.mid(stripePrefix.size());
        // The account's text is kept exactly as written.
        if (UuidText::isStandard(account)) return BusinessSource::stripe(account);
        return std::nullopt;
    }
    if (id.startsWith(revenueCatPrefix)) return BusinessSource::revenueCat(id.mid(revenueCatPrefix.size()));
    if (const auto single = BusinessSource::eventSource(id, std::nullopt)) return single;
    if (const auto mapped = continuity.find(id);
        mapped != continuity.end() && mapped->kind() == BusinessSource::Kind::relay)
        return *mapped;
    return std::nullopt;
}

// Each legacy business becomes a new profile with a fresh id. Every unusable source is recorded as
// a conflict instead of stopping the loop, so the review lists all of them; a plan is attached
// only when there are none.
Review firstImport(const Snapshot& snapshot, const BusinessProfilesDocument& target,
                   const std::optional<QByteArray>& persistedData, const QList<ExistingBusinessSource>& inventory,
                   const QSet<BusinessSource>& configured, const ContinuityMappings& continuity) {
    Review review{snapshot, {}, std::nullopt};
    // Ids of both current and retired businesses are reserved, so a new id never reuses one a
    // retired business held.
    QSet<QUuid> takenIDs;
    for (const auto& b : target.businesses) takenIDs.insert(b.id);
    for (const auto& id : target.retiredBusinessIDs) takenIDs.insert(id);
    QSet<BusinessSource> takenSources;
    QList<BusinessProfile> profiles;
    LegacyBusinessImportReceipt receipt;

    for (const auto& legacy : snapshot.profile.businesses) {
        QList<BusinessSource> sources;
        for (const QString& sourceID : legacy.sourceIDs) {
            const auto conflict = [&](Conflict::Kind kind) { review.conflicts.append({kind, legacy.id, sourceID}); };
            const auto source = resolve(sourceID, continuity);
            // Only the first matching branch is recorded. For example, a relay source that is
            // unconfigured and also owned by a current business is reported only as unavailable.
            if (!source || !source->isValid()) {
                conflict(Conflict::Kind::unsupportedSource);
            } else if (source->kind() == BusinessSource::Kind::relay && !configured.contains(*source)) {
                conflict(Conflict::Kind::unavailableSource);
            } else if (target.owner(*source)) {
                conflict(Conflict::Kind::existingTarget);
            } else if (takenSources.contains(*source)) {
                conflict(Conflict::Kind::duplicateMapping);
            } else {
                takenSources.insert(*source);
                sources.append(*source);
            }
        }
        QUuid id = QUuid::createUuid();
        while (takenIDs.contains(id)) id = QUuid::createUuid();
        takenIDs.insert(id);
        std::optional<QUuid> assetID;
        // A new asset id is drawn only when the snapshot holds a logo for this legacy id, and the
        // receipt then keeps that logo's digest.
        if (snapshot.logos.contains(legacy.id)) assetID = QUuid::createUuid();
        profiles.append(BusinessProfile{id, legacy.name, sources, BusinessBrandReference{assetID, false}, 0,
                                        legacy.zeroRevenueCurrency});
        receipt.businessIDs.insert(legacy.id, id);
        if (assetID) {
            receipt.assetIDs.insert(legacy.id, *assetID);
            receipt.logoSHA256ByLegacyID.insert(legacy.id, sha256(snapshot.logos.value(legacy.id)));
        }
        // Both the raw source ids and what they resolved to are kept, so a later run can rebuild
        // the sources from the receipt without resolving again.
        receipt.sourceIDsByLegacyID.insert(legacy.id, legacy.sourceIDs);
        receipt.resolvedSourcesByLegacyID.insert(legacy.id, sources);
    }
    // With any conflict the review goes back without a plan, and the profiles built above are
    // dropped.
    if (!review.conflicts.isEmpty()) return review;
    // The committed revision is the current one plus one, so the largest value is refused rather
    // than wrapped to 0.
    if (target.revision == std::numeric_limits<std::uint64_t>::max())
        conflictFailure("the document's revision cannot be raised");

    receipt.importerVersion = 1;
    receipt.sourceFingerprint = snapshot.fingerprint;
    receipt.sourceProfileSHA256 = sha256(snapshot.profileData);
    receipt.committedRevision = target.revision + 1;
    // A document with no businesses takes the first imported profile as its default; otherwise its
    // existing default is kept.
    const std::optional<QUuid> defaultID =
        target.businesses.isEmpty() ? std::optional(profiles.constFirst().id) : target.defaultBusinessID;
    review.plan = Plan{snapshot, profiles, receipt, target, persistedData, inventory, defaultID, false};
    return review;
}

// The receipt must still describe this snapshot exactly. Profiles are then rebuilt from the
// receipt's ids, asset ids and resolved sources, taking only names and zero-revenue currencies
// from the snapshot.
Review earlierImport(const Snapshot& snapshot, const BusinessProfilesDocument& target,
                     const std::optional<QByteArray>& persistedData, const QList<ExistingBusinessSource>& inventory) {
    const LegacyBusinessImportReceipt& receipt = *target.legacyImportReceipt;
    // Only a changed fingerprint becomes a reviewable conflict; every other mismatch below throws.
    if (receipt.sourceFingerprint != snapshot.fingerprint)
        return Review{snapshot, {Conflict{Conflict::Kind::changedReceipt, std::nullopt, std::nullopt}}, std::nullopt};

    QStringList legacyIDs;
    for (const auto& legacy : snapshot.profile.businesses) legacyIDs << legacy.id;
    // QMap keys come back sorted and unique, so the legacy ids are sorted before comparing, and a
    // snapshot that lists one legacy id twice never matches.
    QStringList sortedIDs = legacyIDs;
    std::sort(sortedIDs.begin(), sortedIDs.end());
    if (receipt.businessIDs.keys() != sortedIDs) conflictFailure("the receipt names other businesses");
    for (const QUuid& id : receipt.businessIDs)
        if (!target.business(id) && !target.retiredBusinessIDs.contains(id))
            conflictFailure("an imported business vanished without being retired");
    if (sha256(snapshot.profileData) != receipt.sourceProfileSHA256) conflictFailure("the profile's digest differs");
    QMap<QString, QString> logoDigests;
    for (auto it = snapshot.logos.cbegin(); it != snapshot.logos.cend(); ++it)
        logoDigests.insert(it.key(), sha256(it.value()));
    if (logoDigests != receipt.logoSHA256ByLegacyID) conflictFailure("a logo's digest differs");
    if (receipt.assetIDs.keys() != snapshot.logos.keys()) conflictFailure("the receipt's logo assets differ");
    if (receipt.importerVersion != 1) conflictFailure("another importer version");
    // value() returns an empty list for a missing key, so the contains checks are what catch a
    // legacy business with no source ids that the receipt never recorded.
    for (const auto& legacy : snapshot.profile.businesses)
        if (receipt.sourceIDsByLegacyID.value(legacy.id) != legacy.sourceIDs ||
            !receipt.sourceIDsByLegacyID.contains(legacy.id) || !receipt.resolvedSourcesByLegacyID.contains(legacy.id))
            conflictFailure("the receipt's sources differ");

    QList<BusinessProfile> profiles;
    for (const auto& legacy : snapshot.profile.businesses) {
        const std::optional<QUuid> assetID =
            receipt.assetIDs.contains(legacy.id) ? std::optional(receipt.assetIDs.value(legacy.id)) : std::nullopt;
        profiles.append(BusinessProfile{receipt.businessIDs.value(legacy.id), legacy.name,
                                        receipt.resolvedSourcesByLegacyID.value(legacy.id),
                                        BusinessBrandReference{assetID, false}, 0, legacy.zeroRevenueCurrency});
    }
    Review review{snapshot, {}, std::nullopt};
    review.plan = Plan{snapshot, profiles, receipt, target, persistedData, inventory, target.defaultBusinessID, true};
    return review;
}

} // namespace

// Validates the document and the inventory, then plans a repeat import when the document already
// carries a receipt and a first import otherwise. Continuity mappings and the configured set are
// used only in the first case.
Review dryRun(const Snapshot& snapshot, const BusinessProfilesDocument& target,
              const std::optional<QByteArray>& persistedData, const QList<ExistingBusinessSource>& inventory,
              const ContinuityMappings& continuityMappings) {
    target.validate();
    QSet<BusinessSource> configured;
    for (const auto& entry : inventory) configured.insert(entry.source);
    // A set smaller than the list means two entries share a connection, e.g. three entries over
    // two distinct sources.
    if (configured.size() != inventory.size()) conflictFailure("the inventory lists a connection twice");
    for (const auto& entry : inventory) entry.source.validate();
    if (target.legacyImportReceipt) return earlierImport(snapshot, target, persistedData, inventory);
    return firstImport(snapshot, target, persistedData, inventory, configured, continuityMappings);
}

} // namespace LegacyBusinessMigration
