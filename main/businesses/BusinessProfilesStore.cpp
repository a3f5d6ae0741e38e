/*
 * Owns the profiles document in memory together with the bytes last seen in storage (known_). Each
 * edit copies the document, checks its own preconditions and passes the copy to commit(). commit()
 * first calls followStored() to catch another writer, then numbers revisions, validates, writes,
 * and only then swaps in the copy and calls onChange. migrateIfNeeded() runs a one-time repair
 * that folds connection-only and placeholder businesses into one target, ensures a default
 * business owning every unowned connection, and backs up the old bytes when the repair changed
 * something. importLegacyProfiles() commits a planned import only while the document and stored
 * bytes still equal what the plan saw.
 */
#include "businesses/BusinessProfilesStore.h"

#include <limits>

#include <QLocale>
#include <QTimeZone>

#include "businesses/BusinessProfileError.h"

namespace {

using E = BusinessProfileError;
// The ceiling for both the document revision and each business's sourceRevision; reaching it fails
// with revisionOverflow rather than wrapping to 0.
constexpr std::uint64_t kMaxRevision = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void fail(E::Case c) { throw BusinessProfileError(c); }

QSet<BusinessSource> asSet(const QList<BusinessSource>& list) { return QSet<BusinessSource>(list.begin(), list.end()); }

// The pointer points into d.businesses and is valid only until that list changes; it is null when
// no business has the id.
BusinessProfile* find(BusinessProfilesDocument& d, const QUuid& id) {
    for (auto& b : d.businesses)
        if (b.id == id) return &b;
    return nullptr;
}

BusinessProfile& require(BusinessProfilesDocument& d, const QUuid& id) {
    BusinessProfile* b = find(d, id);
    if (!b) fail(E::unknownBusiness);
    return *b;
}

// Null both when no default is set and when the default id names no business; callers moving
// connections there treat either case as defaultBusinessRequired.
BusinessProfile* defaultBusiness(BusinessProfilesDocument& d) {
    return d.defaultBusinessID ? find(d, *d.defaultBusinessID) : nullptr;
}

QList<BusinessSource> sourcesOf(const QList<ExistingBusinessSource>& inventory) {
    QList<BusinessSource> out;
    out.reserve(inventory.size());
    for (const auto& e : inventory) out.append(e.source);
    return out;
}

bool matches(const QString& a, const QString& b) {
    return BusinessProfilesStore::normalizedName(a) == BusinessProfilesStore::normalizedName(b);
}

// The names a business standing for one connection alone may carry, by kind.
QStringList automaticNames(const BusinessSource& source) {
    using Kind = BusinessSource::Kind;
    // Stripe, RevenueCat and relay get fixed lists; for relay, any webhook provider other than
    // RevenueCat gets the Shopify names.
    switch (source.kind()) {
    case Kind::stripe: return {"Stripe", "Stripe account", "Stripe business"};
    case Kind::revenueCat: return {"RevenueCat", "RevenueCat business", "RevenueCat project"};
    case Kind::relay:
        if (source.webhookProvider() == BusinessSource::WebhookProvider::revenueCat)
            return {"RevenueCat webhooks", "RevenueCat webhook business", "RevenueCat"};
        return {"Shopify", "Shopify webhooks", "Shopify business"};
    default: break;
    }
    // A single: its short title, its title when that says more ("App Store
    // Connect"), and "<short title> business".
    const QString shortTitle = ProviderKinds::shortTitle(source.kind());
    QStringList names{shortTitle};
    // The title is added only when it differs, so a kind whose title equals its short title "X"
    // yields just "X" and "X business".
    if (const QString title = ProviderKinds::title(source.kind()); title != shortTitle) names.append(title);
    names.append(shortTitle + QStringLiteral(" business"));
    return names;
}

bool containsID(const QList<BusinessProfile>& list, const QUuid& id) {
    for (const auto& b : list)
        if (b.id == id) return true;
    return false;
}

// The name is trimmed before it is validated, so a name that is only spaces fails here, with
// whatever error validateName throws.
QString validDefaultName(const QString& defaultName) {
    const QString name = BusinessText::trimmed(defaultName);
    BusinessProfilesDocument::validateName(name);
    return name;
}

} // namespace

BusinessProfilesStore::BusinessProfilesStore(std::unique_ptr<BusinessProfilesPersistence> persistence, IDMaker makeID)
    : persistence_(std::move(persistence)), makeID_(std::move(makeID)) {
    // An empty maker falls back to random UUIDs.
    if (!makeID_) makeID_ = [] { return QUuid::createUuid(); };
    // known_ keeps the exact bytes read, so followStored() and commit() can later tell whether
    // storage changed underneath. When nothing is stored, document_ stays default-constructed.
    known_ = persistence_->read();
    if (known_) document_ = BusinessProfilesDocument::decode(*known_);
}

bool BusinessProfilesStore::followStored() {
    const std::optional<QByteArray> stored = persistence_->read();
    // A file that went away is written again by the next commit: nothing of anyone's is lost.
    if (!stored || stored == known_) return false;
    // If decoding throws, neither known_ nor document_ has changed yet.
    BusinessProfilesDocument other = BusinessProfilesDocument::decode(*stored);
    // known_ moves to the new bytes even when they decode to an equal document, so the same bytes
    // are not decoded again on the next check.
    known_ = stored;
    if (other == document_) return false;
    document_ = std::move(other);
    if (onChange) onChange(document_);
    return true;
}

// ---- commit ----

void BusinessProfilesStore::commit(const BusinessProfilesDocument& candidate) {
    // An unchanged candidate costs nothing: no revision bump, no write, no onChange, and no check
    // of storage.
    if (candidate == document_) return;
    // When another writer's document was just loaded, the candidate was built on an older one and
    // is refused; the caller then finds the newer document already in place.
    if (followStored()) fail(E::staleDocument);
    BusinessProfilesDocument copy = candidate;
    if (document_.revision == kMaxRevision) fail(E::revisionOverflow);
    copy.revision = document_.revision + 1;
    for (BusinessProfile& b : copy.businesses) {
        const BusinessProfile* old = document_.business(b.id);
        // The sets are compared, not the lists. A business at sourceRevision 3 going from {A,B} to
        // {B,A} stays at 3, while {A,B} to {A} gives 4. A new business starts from 0 and gets 1
        // only if it has sources.
        const std::uint64_t base = old ? old->sourceRevision : 0;
        const QSet<BusinessSource> before = old ? asSet(old->sources) : QSet<BusinessSource>();
        if (asSet(b.sources) == before) {
            b.sourceRevision = base;
        } else {
            if (base == kMaxRevision) fail(E::revisionOverflow);
            b.sourceRevision = base + 1;
        }
    }
    copy.validate();
    const QByteArray bytes = copy.encode();
    // The write comes before document_ and known_ change, so a failed write leaves memory as it
    // was.
    persistence_->writeAtomically(bytes);
    known_ = bytes;
    document_ = std::move(copy);
    if (onChange) onChange(document_);
}

QUuid BusinessProfilesStore::unusedID(const BusinessProfilesDocument& d) const {
    const QUuid id = makeID_();
    // Ids of live and of retired businesses both count as taken; there is no retry, the operation
    // fails.
    if (d.business(id) || d.retiredBusinessIDs.contains(id)) fail(E::duplicateID);
    return id;
}

// Checks each source and rejects one listed twice; an empty list passes.
void BusinessProfilesStore::validateInventory(const QList<BusinessSource>& sources) {
    QSet<BusinessSource> seen;
    for (const BusinessSource& s : sources) {
        s.validate();
        if (seen.contains(s)) fail(E::duplicateInventorySource);
        seen.insert(s);
    }
}

void BusinessProfilesStore::requireInInventory(const QList<BusinessSource>& sources, const Inventory& inventory) {
    // With no sources to check, even the inventory itself goes unchecked.
    if (sources.isEmpty()) return;
    validateInventory(inventory);
    for (const BusinessSource& s : sources)
        if (!inventory.contains(s)) fail(E::sourceNotInInventory);
}

QString BusinessProfilesStore::normalizedName(const QString& name) { return BusinessText::trimmed(name).toLower(); }

// ---- edits ----

QUuid BusinessProfilesStore::create(const QString& name, const std::optional<BusinessSource>& source,
                                    const Inventory& inventory) {
    return create(name, source ? QList<BusinessSource>{*source} : QList<BusinessSource>(), inventory);
}

QUuid BusinessProfilesStore::create(const QString& name, const QList<BusinessSource>& sources,
                                    const Inventory& inventory) {
    const QString trimmed = BusinessText::trimmed(name);
    BusinessProfilesDocument::validateName(trimmed);
    validateInventory(sources);
    requireInInventory(sources, inventory);
    BusinessProfilesDocument copy = document_;
    const QUuid id = unusedID(copy);
    // A new business has an empty brand, sourceRevision 0 and no value in its last field; commit()
    // raises sourceRevision to 1 when sources are given.
    copy.businesses.append(BusinessProfile{id, trimmed, sources, BusinessBrandReference::empty(), 0, std::nullopt});
    commit(copy);
    return id;
}

void BusinessProfilesStore::rename(const QUuid& id, const QString& name) {
    BusinessProfilesDocument copy = document_;
    // The trimmed name gets no check here; the copy's validate() in commit() is the only check
    // applied.
    require(copy, id).name = BusinessText::trimmed(name);
    commit(copy);
}

void BusinessProfilesStore::setBrand(const BusinessBrandReference& brand, const QUuid& id) {
    BusinessProfilesDocument copy = document_;
    require(copy, id).brand = brand;
    commit(copy);
}

void BusinessProfilesStore::assign(const std::optional<BusinessSource>& source, const QUuid& id,
                                   const Inventory& inventory) {
    assignSources(source ? QList<BusinessSource>{*source} : QList<BusinessSource>(), id, inventory);
}

void BusinessProfilesStore::assignSources(const QList<BusinessSource>& sources, const QUuid& id,
                                          const Inventory& inventory) {
    // The current revision and an empty set of moves are passed, so this fails with
    // sourceAlreadyAssigned whenever a listed source belongs to another business.
    setSources(sources, id, {}, document_.revision, inventory);
}

void BusinessProfilesStore::setSources(const QList<BusinessSource>& sources, const QUuid& id, const Moves& movingFrom,
                                       std::uint64_t expectedRevision, const Inventory& inventory) {
    if (expectedRevision != document_.revision) fail(E::staleDocument);
    validateInventory(sources);
    const BusinessProfile* business = document_.business(id);
    if (!business) fail(E::unknownBusiness);
    const QList<BusinessSource> old = business->sources;
    validateInventory(inventory);
    // Sources the business already holds need not be in the inventory; only newly added ones must
    // be.
    for (const BusinessSource& s : sources)
        if (!old.contains(s) && !inventory.contains(s)) fail(E::sourceNotInInventory);
    QList<BusinessSource> removed;
    for (const BusinessSource& s : old)
        if (!sources.contains(s)) removed.append(s);
    // The default business cannot drop connections, because dropped connections are handed to the
    // default.
    if (!removed.isEmpty() && document_.defaultBusinessID == id) fail(E::defaultBusinessRequired);

    Moves moves;
    for (const BusinessSource& s : sources) {
        const auto owner = document_.owner(s);
        if (owner && *owner != id) moves.insert(s, *owner);
    }
    // movingFrom must equal the needed moves exactly. For business X to take S from Y the caller
    // must pass {S: Y}; a missing or an extra entry fails.
    if (moves != movingFrom) fail(E::sourceAlreadyAssigned);

    BusinessProfilesDocument copy = document_;
    for (const BusinessSource& s : sources) {
        if (!moves.contains(s)) continue;
        require(copy, moves.value(s)).sources.removeAll(s);
    }
    // Kept sources keep their old order, and new ones follow in the order requested.
    QList<BusinessSource> list;
    for (const BusinessSource& s : old)
        if (sources.contains(s)) list.append(s);
    for (const BusinessSource& s : sources)
        if (!old.contains(s)) list.append(s);
    require(copy, id).sources = list;
    if (!removed.isEmpty()) {
        BusinessProfile* fallback = defaultBusiness(copy);
        if (!fallback) fail(E::defaultBusinessRequired);
        // Dropped connections stay owned by appending them to the default business.
        fallback->sources.append(removed);
    }
    commit(copy);
}

void BusinessProfilesStore::move(const BusinessSource& source, const QUuid& from, const QUuid& to,
                                 const Inventory& inventory) {
    moveSources({source}, from, to, inventory);
}

void BusinessProfilesStore::moveSources(const QList<BusinessSource>& sources, const QUuid& from, const QUuid& to,
                                        const Inventory& inventory) {
    // Both checks run before the business lookups, so an invalid list fails before an unknown id
    // does.
    validateInventory(sources);
    requireInInventory(sources, inventory);
    const BusinessProfile* source = document_.business(from);
    if (!source || !document_.business(to)) fail(E::unknownBusiness);
    for (const BusinessSource& s : sources)
        if (!source->sources.contains(s)) fail(E::unknownBusiness);
    // A move onto the same business returns after all checks, without committing.
    if (from == to) return;
    BusinessProfilesDocument copy = document_;
    for (const BusinessSource& s : sources) require(copy, from).sources.removeAll(s);
    require(copy, to).sources.append(sources);
    commit(copy);
}

void BusinessProfilesStore::select(const std::optional<QUuid>& id) {
    // Passing no id clears the selection.
    if (id && !document_.business(*id)) fail(E::unknownBusiness);
    BusinessProfilesDocument copy = document_;
    copy.selectedBusinessID = id;
    commit(copy);
}

void BusinessProfilesStore::remove(const QUuid& id) {
    const BusinessProfile* business = document_.business(id);
    if (!business) fail(E::unknownBusiness);
    if (document_.defaultBusinessID == id) fail(E::cannotRemoveDefault);
    BusinessProfilesDocument copy = document_;
    if (!business->sources.isEmpty()) {
        BusinessProfile* fallback = defaultBusiness(copy);
        if (!fallback) fail(E::defaultBusinessRequired);
        // The removed business's connections pass to the default, so every connection keeps an
        // owner.
        fallback->sources.append(business->sources);
    }
    copy.businesses.removeIf([&](const BusinessProfile& b) { return b.id == id; });
    // Retiring the id stops unusedID() and an import from ever giving it out again.
    copy.retiredBusinessIDs.append(id);
    if (copy.selectedBusinessID == id) copy.selectedBusinessID.reset();
    commit(copy);
}

// This does not update known_, so it does not affect the stale check in commit().
std::optional<QByteArray> BusinessProfilesStore::persistedData() const { return persistence_->read(); }

// ---- migration and repair ----

QSet<QString> BusinessProfilesStore::connectionNames(const BusinessSource& source,
                                                     const QList<ExistingBusinessSource>&) {
    QSet<QString> names;
    for (const QString& name : automaticNames(source)) names.insert(normalizedName(name));
    return names;
}

bool BusinessProfilesStore::isConnectionBusiness(const BusinessProfile& b,
                                                 const QList<ExistingBusinessSource>& inventory) {
    // A connection-only business has exactly one source, no logo and no zeroRevenueCurrency. It
    // also needs an automatic name for that source, or a legacy brand and the inventory's display
    // name for the source.
    if (b.sources.size() != 1 || b.brand.logoAssetID || b.zeroRevenueCurrency) return false;
    const BusinessSource& source = b.sources.first();
    if (connectionNames(source, inventory).contains(normalizedName(b.name))) return true;
    if (!b.brand.usesLegacyBrand) return false;
    for (const auto& entry : inventory)
        if (entry.source == source && matches(entry.displayName, b.name)) return true;
    return false;
}

bool BusinessProfilesStore::isPlaceholderDefault(const BusinessProfile& b, const BusinessProfilesDocument& d) {
    // Only the default business qualifies. It needs no logo and no zeroRevenueCurrency, and either
    // the name "your business" or a name it shares with another business, ignoring case and outer
    // spaces.
    if (d.defaultBusinessID != b.id || b.brand.logoAssetID || b.zeroRevenueCurrency) return false;
    if (normalizedName(b.name) == QLatin1String("your business")) return true;
    for (const auto& other : d.businesses)
        if (other.id != b.id && matches(other.name, b.name)) return true;
    return false;
}

std::optional<QUuid> BusinessProfilesStore::confidentTarget(const BusinessProfilesDocument& d,
                                                            const QList<BusinessProfile>& candidates,
                                                            const std::optional<QString>& legacyProductName) {
    // Order of preference: the selected business if it is a candidate, then the first candidate
    // named like the legacy product, then the single legacy-brand candidate, then a sole
    // candidate; otherwise there is no answer.
    if (d.selectedBusinessID && containsID(candidates, *d.selectedBusinessID)) return d.selectedBusinessID;
    if (legacyProductName && !normalizedName(*legacyProductName).isEmpty()) {
        for (const auto& c : candidates)
            if (matches(c.name, *legacyProductName)) return c.id;
    }
    std::optional<QUuid> legacyUser;
    int legacyUsers = 0;
    for (const auto& c : candidates) {
        if (!c.brand.usesLegacyBrand) continue;
        ++legacyUsers;
        legacyUser = c.id;
    }
    // Two legacy-brand candidates are ambiguous and do not count; the choice falls through to the
    // sole-candidate rule.
    if (legacyUsers == 1) return legacyUser;
    if (candidates.size() == 1) return candidates.first().id;
    return std::nullopt;
}

std::optional<QUuid> BusinessProfilesStore::attachTarget(const BusinessProfilesDocument& d,
                                                         const QList<BusinessProfile>& candidates,
                                                         const std::optional<QString>& legacyProductName) {
    if (candidates.isEmpty()) return std::nullopt;
    if (const auto confident = confidentTarget(d, candidates, legacyProductName)) return confident;
    // Unlike confidentTarget(), this always answers for a non-empty list, falling back to the
    // default and then to the first candidate.
    if (d.defaultBusinessID && containsID(candidates, *d.defaultBusinessID)) return d.defaultBusinessID;
    return candidates.first().id;
}

BusinessProfilesStore::SourceBusinessRepair
BusinessProfilesStore::repairSourceBusinesses(const BusinessProfilesDocument& d,
                                              const QList<ExistingBusinessSource>& inventory,
                                              const QString& defaultName,
                                              const std::optional<QString>& legacyProductName) {
    QList<BusinessProfile> connectionOnly;
    for (const auto& b : d.businesses)
        if (isConnectionBusiness(b, inventory)) connectionOnly.append(b);
    std::optional<BusinessProfile> placeholder;
    for (const auto& b : d.businesses) {
        // Only the first placeholder found is taken; a connection-only business is never also the
        // placeholder.
        if (!containsID(connectionOnly, b.id) && isPlaceholderDefault(b, d)) {
            placeholder = b;
            break;
        }
    }
    QList<BusinessProfile> candidates;
    for (const auto& b : d.businesses)
        if (!containsID(connectionOnly, b.id) && (!placeholder || placeholder->id != b.id)) candidates.append(b);

    BusinessProfilesDocument w = d;
    std::optional<QUuid> target = confidentTarget(d, candidates, legacyProductName);
    // The placeholder wins only when something will be folded into it or it already holds
    // connections.
    if (!target && placeholder && (!connectionOnly.isEmpty() || !placeholder->sources.isEmpty()))
        target = placeholder->id;
    if (!target) target = attachTarget(d, candidates, legacyProductName);
    // When nothing else qualifies, the first connection-only business becomes the target and takes
    // the default name.
    if (!target && !connectionOnly.isEmpty()) {
        target = connectionOnly.first().id;
        find(w, *target)->name = validDefaultName(defaultName);
    }

    QMap<QUuid, QUuid> merged;
    if (target) {
        QList<BusinessProfile> fold;
        for (const auto& b : connectionOnly)
            if (b.id != *target) fold.append(b);
        if (placeholder && placeholder->id != *target) fold.append(*placeholder);
        BusinessProfile& into = *find(w, *target);
        for (const BusinessProfile& f : fold) {
            // Sources are added without duplicates, after the target's own sources.
            for (const BusinessSource& s : f.sources)
                if (!into.sources.contains(s)) into.sources.append(s);
            // A logo from a folded business is taken when the target has none, and it replaces the
            // legacy flag. Otherwise a legacy brand is inherited only by a target with neither a
            // logo nor the legacy flag.
            if (!into.brand.logoAssetID && f.brand.logoAssetID) {
                into.brand.logoAssetID = f.brand.logoAssetID;
                into.brand.usesLegacyBrand = false;
            } else if (!into.brand.logoAssetID && !into.brand.usesLegacyBrand && f.brand.usesLegacyBrand) {
                into.brand.usesLegacyBrand = true;
            }
            // The target keeps its own value; the first folded business with one fills it only if
            // it has none.
            if (!into.zeroRevenueCurrency) into.zeroRevenueCurrency = f.zeroRevenueCurrency;
            merged.insert(f.id, *target);
        }
        w.businesses.removeIf([&](const BusinessProfile& b) { return merged.contains(b.id); });
        for (const auto& b : d.businesses)
            if (merged.contains(b.id) && !w.retiredBusinessIDs.contains(b.id)) w.retiredBusinessIDs.append(b.id);
        if (w.selectedBusinessID && merged.contains(*w.selectedBusinessID)) w.selectedBusinessID = target;
        if (w.defaultBusinessID && merged.contains(*w.defaultBusinessID)) w.defaultBusinessID = target;
        // The target becomes the default only when none was set and a merge happened or
        // connection-only businesses existed.
        if (!w.defaultBusinessID && (!merged.isEmpty() || !connectionOnly.isEmpty())) w.defaultBusinessID = target;
    }

    // New retired ids and the repair record alone do not count as a change.
    const bool changed = w.businesses != d.businesses || w.selectedBusinessID != d.selectedBusinessID ||
                         w.defaultBusinessID != d.defaultBusinessID;
    SourceBusinessRepairRecord record;
    for (auto it = merged.begin(); it != merged.end(); ++it)
        record.mergedBusinessIDs.insert(BusinessText::uuidText(it.key()), it.value());
    // The record is filled even when nothing merged, which marks the repair as done.
    w.sourceBusinessRepair = record;
    return {w, merged, changed};
}

QString BusinessProfilesStore::backupStamp(const QDateTime& date) {
    // The C locale keeps the digits ASCII whatever the user's locale is.
    return QLocale::c().toString(date.toTimeZone(QTimeZone::utc()), QStringLiteral("yyyyMMdd-HHmmss"));
}

bool BusinessProfilesStore::migrateIfNeeded(const std::optional<QList<ExistingBusinessSource>>& inventory,
                                            const QString& defaultName,
                                            const std::optional<QString>& legacyProductName, const QDateTime& now) {
    // Without an inventory nothing is checked or changed.
    if (!inventory) return false;
    validateInventory(sourcesOf(*inventory));
    BusinessProfilesDocument w = document_;

    // The repair runs once per document: its record is kept from the first
    // migration on, even when it folded nothing, so a business the user makes
    // later is never taken for a connection-only one and folded away.
    bool repaired = false;
    if (!w.sourceBusinessRepair) {
        SourceBusinessRepair repair = repairSourceBusinesses(w, *inventory, defaultName, legacyProductName);
        if (repair.changed) {
            w = std::move(repair.document);
            repaired = true;
        } else {
            // An unchanged repair still stores its record, so the repair never runs again on this
            // document.
            w.sourceBusinessRepair = repair.document.sourceBusinessRepair;
        }
    }

    if (!w.defaultBusinessID) {
        if (!w.businesses.isEmpty()) {
            // When nothing is confident, the first business becomes the default.
            w.defaultBusinessID = confidentTarget(w, w.businesses, legacyProductName).value_or(w.businesses.first().id);
        } else {
            const QString name = validDefaultName(defaultName);
            const QUuid id = unusedID(w);
            w.businesses.append(BusinessProfile{id, name, {}, BusinessBrandReference::legacy(), 0, std::nullopt});
            w.defaultBusinessID = id;
        }
    }
    BusinessProfile* fallback = defaultBusiness(w);
    if (!fallback) fail(E::defaultBusinessRequired);
    for (const auto& entry : *inventory)
        if (!w.owner(entry.source)) fallback->sources.append(entry.source);
    // The selection is cleared only on the first migration.
    if (!w.didMigrateSourceInventory) w.selectedBusinessID.reset();
    w.didMigrateSourceInventory = true;

    if (w == document_) return false;
    // The bytes stored before this commit are backed up, and the returned name goes into the
    // repair record. If nothing is stored, no backup is made; storage that keeps no backups
    // records no name.
    if (repaired) {
        if (const auto bytes = persistence_->read())
            w.sourceBusinessRepair->backupFileName = persistence_->backup(*bytes, backupStamp(now));
    }
    commit(w);
    return true;
}

// ---- legacy import ----

bool BusinessProfilesStore::importLegacyProfiles(const QList<BusinessProfile>& profiles,
                                                 const LegacyBusinessImportReceipt& receipt,
                                                 const BusinessProfilesDocument& expectedDocument,
                                                 const std::optional<QByteArray>& expectedPersistedData,
                                                 const std::optional<QUuid>& defaultBusinessID) {
    if (document_ != expectedDocument) fail(E::staleDocument);
    // Reading afresh also catches a write by another store whose document in memory still matches.
    if (persistence_->read() != expectedPersistedData) fail(E::staleDocument);
    receipt.validate();
    if (document_.legacyImportReceipt) {
        // Repeating the same import is a quiet no-op; a different receipt is a conflict.
        if (*document_.legacyImportReceipt == receipt) return false;
        fail(E::importConflict);
    }

    QSet<QUuid> plannedIDs;
    for (const auto& p : profiles) plannedIDs.insert(p.id);
    const QList<QUuid> receiptIDs = receipt.businessIDs.values();
    // The receipt and the profiles must name the same ids, one profile per receipt entry.
    if (QSet<QUuid>(receiptIDs.begin(), receiptIDs.end()) != plannedIDs ||
        profiles.size() != receipt.businessIDs.size())
        fail(E::importConflict);
    for (auto it = receipt.businessIDs.begin(); it != receipt.businessIDs.end(); ++it) {
        const BusinessProfile* planned = nullptr;
        for (const auto& p : profiles)
            if (p.id == it.value()) planned = &p;
        // Each planned profile must carry exactly the sources the receipt resolved for its legacy
        // id, in the same order.
        if (!planned || planned->sources != receipt.resolvedSourcesByLegacyID.value(it.key())) fail(E::importConflict);
        // Compared without an optional made from either branch: at -O3 GCC
        // cannot see that an empty one's QUuid is never read, and warns.
        const auto asset = receipt.assetIDs.constFind(it.key());
        const std::optional<QUuid>& logo = planned->brand.logoAssetID;
        // A logo is allowed only when the receipt lists an asset for that legacy id, and then it
        // must equal that asset.
        if (asset == receipt.assetIDs.cend() ? logo.has_value() : logo != *asset) fail(E::importConflict);
    }
    for (const auto& p : profiles) {
        // Imported ids must be new and never retired, and their connections must have no owner
        // yet.
        if (document_.business(p.id) || document_.retiredBusinessIDs.contains(p.id)) fail(E::importConflict);
        for (const BusinessSource& s : p.sources)
            if (document_.owner(s)) fail(E::importConflict);
    }
    const bool hadBusinesses = !document_.businesses.isEmpty();
    // A document that already has businesses keeps its default, so the caller must pass that same
    // default.
    if (hadBusinesses && defaultBusinessID != document_.defaultBusinessID) fail(E::importConflict);
    if (!hadBusinesses && !profiles.isEmpty() && !defaultBusinessID) fail(E::defaultBusinessRequired);
    // Checking here keeps the committedRevision computed below from overflowing.
    if (document_.revision == kMaxRevision) fail(E::revisionOverflow);

    BusinessProfilesDocument copy = document_;
    copy.businesses.append(profiles);
    if (!hadBusinesses) {
        copy.defaultBusinessID = defaultBusinessID;
        copy.selectedBusinessID = defaultBusinessID;
    }
    copy.didMigrateSourceInventory = true;
    LegacyBusinessImportReceipt committed = receipt;
    // This equals the revision commit() will assign, since the candidate differs from document_
    // and commit() adds exactly 1.
    committed.committedRevision = document_.revision + 1;
    copy.legacyImportReceipt = committed;
    commit(copy);
    return true;
}
