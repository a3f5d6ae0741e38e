/*
 * Holds the businesses document in memory and sends every change through a BusinessProfilesStore.
 * Each edit is refused while canEdit() is false; otherwise it runs one store operation, and any
 * thrown error becomes a sentence in error_. The store's onChange callback copies each committed
 * document back and drops cached logo storages that no business references any more.
 * refreshInventory supplies the current connections that create, assign and move check their
 * sources against; with migrate it also runs the store's migration and repoints the ledger after a
 * repair. A load failure or an uncertain import leaves a sentence that refuse() and clearError()
 * keep showing.
 */
#include "businessdirectory/BusinessDirectory.h"

#include <QDir>
#include <QSet>

#include "base/AppVersion.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "businesses/BusinessProfileError.h"
#include "ledger/SaleBook.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "wincards/WinCardText.h"

namespace {

// The sentence for any failure that is not a known BusinessProfileError, and message()'s last
// resort.
const QString kSaveFailure =
    QStringLiteral("Business settings could not be saved. Your previous settings were kept.");
// Shared by the three errors about the stored document's own state: an unsupported version, a
// duplicate ID and a revision overflow.
const QString kUnsafe =
    QStringLiteral("Business settings could not be updated safely. Your previous settings were kept.");

// The name an inventory entry gets when its display name cleans to nothing. Stripe and RevenueCat
// get a generic name, and the relay is named after its webhook provider. Every other kind gets its
// short title from the provider table.
QString fallbackName(const BusinessSource& source) {
    using Kind = BusinessSource::Kind;
    switch (source.kind()) {
    case Kind::stripe: return QStringLiteral("Stripe business");
    case Kind::revenueCat: return QStringLiteral("RevenueCat business");
    // Any webhook provider other than Shopify is called a RevenueCat webhook business.
    case Kind::relay:
        return source.webhookProvider() == BusinessSource::WebhookProvider::shopify
                   ? QStringLiteral("Shopify business")
                   : QStringLiteral("RevenueCat webhook business");
    default: return ProviderKinds::shortTitle(source.kind());
    }
}

} // namespace

// Becomes the editing hold once an import may have been written but could not be confirmed.
QString BusinessDirectory::holdSentence() {
    return QStringLiteral("Import may have been saved. Quit and reopen %1 before editing businesses; the local "
                          "backup and original files were kept.")
        .arg(appName());
}

// All three paths derive from the support folder: <support>/Businesses, then profiles-v1.json and
// Assets inside it.
QString BusinessDirectory::businessesFolder() { return QDir(Paths::support()).filePath(QStringLiteral("Businesses")); }
QString BusinessDirectory::profilesPath() { return QDir(businessesFolder()).filePath(QStringLiteral("profiles-v1.json")); }
QString BusinessDirectory::assetsPath() { return QDir(businessesFolder()).filePath(QStringLiteral("Assets")); }

// Fills in every option the caller left empty, so later code calls them without checks. The
// defaults are: the legacy product name from the defaults' winCardProductName, no legacy brand, a
// legacy source that is not small, a silent logger, the sale book's own repointing and the current
// UTC time.
BusinessDirectory::BusinessDirectory(std::unique_ptr<BusinessProfilesPersistence> persistence, QString assetsDirectory,
                                     Defaults& defaults, Options options, QObject* parent)
    : QObject(parent), assetsDirectory_(std::move(assetsDirectory)), defaults_(defaults), options_(std::move(options)) {
    if (!options_.legacyProductName)
        options_.legacyProductName = [this] { return defaults_.stringValue(QStringLiteral("winCardProductName")); };
    if (!options_.legacyBrand) options_.legacyBrand = [] { return std::optional<WinCardBrand>(); };
    if (!options_.legacySourceIsSmall) options_.legacySourceIsSmall = [] { return false; };
    if (!options_.logger) options_.logger = [](const QString&) {};
    if (!options_.repointLedger)
        options_.repointLedger = [this](const QMap<QUuid, QUuid>& merged) { SaleBook::repointBusinesses(merged, defaults_); };
    if (!options_.now) options_.now = [] { return QDateTime::currentDateTimeUtc(); };
    // If building the store throws, store_ stays null and loadFailure_ keeps readFailure, so
    // refuse() and clearError() go on showing it. The constructor returns before onChange is
    // wired.
    try {
        store_ = std::make_unique<BusinessProfilesStore>(std::move(persistence));
    } catch (const std::exception&) {
        // The file is left as it is; nothing is written to it during this run.
        loadFailure_ = readFailure;
        error_ = readFailure;
        return;
    }
    // The first copy is taken here; later ones arrive through documentCommitted.
    document_ = store_->document();
    store_->onChange = [this](const BusinessProfilesDocument& d) { documentCommitted(d); };
}

// The callback is detached first so the store no longer calls back into this object. The asset
// storages and the owned defaults go before the folder holding their files is removed.
BusinessDirectory::~BusinessDirectory() {
    if (store_) store_->onChange = nullptr;
    assetStores_.clear();
    ownDefaults_.reset();
    if (!ownFolder_.isEmpty()) QDir(ownFolder_).removeRecursively();
}

// Builds a throwaway directory for previews. It uses in-memory persistence and a temp folder,
// named with a fresh upper-case UUID, that holds both the assets and its own defaults file. With
// no legacy product name, migration calls the default business "Your business". The directory owns
// the defaults and the folder, and its destructor deletes the folder.
std::unique_ptr<BusinessDirectory> BusinessDirectory::ephemeral() {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("bonkbell-business-preview-") + id);
    // The preview's own defaults suite lives in its folder, so both go together.
    auto defaults = std::make_unique<Defaults>(
        QDir(folder).filePath(bundleIdentifier() + QStringLiteral(".businesspreview.") + id + QStringLiteral(".json")));
    Options options;
    options.legacyProductName = [] { return std::optional<QString>(); };
    auto directory = std::make_unique<BusinessDirectory>(std::make_unique<EphemeralBusinessProfilesPersistence>(),
                                                         QDir(folder).filePath(QStringLiteral("Assets")), *defaults,
                                                         std::move(options));
    directory->ownDefaults_ = std::move(defaults);
    directory->ownFolder_ = folder;
    return directory;
}

// Null when nothing is selected; otherwise whatever the document's lookup gives for the selected
// ID.
const BusinessProfile* BusinessDirectory::selectedBusiness() const {
    return document_.selectedBusinessID ? document_.business(*document_.selectedBusinessID) : nullptr;
}

// Emits changed only when the sentence differs, so setting the same error twice notifies once.
void BusinessDirectory::setError(std::optional<QString> error) {
    if (error_ == error) return;
    error_ = std::move(error);
    Q_EMIT changed();
}

// An editing hold wins over a load failure; with neither, the error is cleared.
void BusinessDirectory::refuse() { setError(editingHold_ ? editingHold_ : loadFailure_); }

// Called by the store after each commit. It takes the new document, drops every cached logo
// storage whose asset no business references, and clears the error. Example: after a business's
// logo is removed, its asset ID is no longer in `referenced`, so its storage is erased here.
void BusinessDirectory::documentCommitted(const BusinessProfilesDocument& d) {
    document_ = d;
    QSet<QUuid> referenced;
    for (const auto& b : d.businesses)
        if (b.brand.logoAssetID) referenced.insert(*b.brand.logoAssetID);
    // erase returns the following iterator, so the loop advances in both branches without skipping
    // an entry.
    for (auto it = assetStores_.begin(); it != assetStores_.end();)
        it = referenced.contains(it->first) ? std::next(it) : assetStores_.erase(it);
    error_.reset();
    Q_EMIT changed();
}

// Maps a thrown exception to the sentence shown. Anything that is not a BusinessProfileError, and
// any value the switch does not name, gives the generic save failure.
QString BusinessDirectory::message(const std::exception& error) {
    const auto* e = dynamic_cast<const BusinessProfileError*>(&error);
    if (!e) return kSaveFailure;
    switch (e->value()) {
    case BusinessProfileError::unsupportedVersion:
    case BusinessProfileError::duplicateID:
    case BusinessProfileError::revisionOverflow: return kUnsafe;
    case BusinessProfileError::invalidSource:
        return QStringLiteral("This connection could not be identified. Choose an existing connection.");
    case BusinessProfileError::invalidName: return QStringLiteral("Enter a business name on one line.");
    case BusinessProfileError::sourceAlreadyAssigned:
        return QStringLiteral("This connection already belongs to a business. Move it explicitly instead.");
    case BusinessProfileError::unknownBusiness: return unknownBusinessSentence;
    case BusinessProfileError::sourceNotInInventory:
        return QStringLiteral("This connection is no longer available. Choose an existing connection.");
    case BusinessProfileError::duplicateInventorySource:
        return QStringLiteral("Connection identities could not be identified uniquely. Your settings were kept.");
    case BusinessProfileError::staleDocument:
        return QStringLiteral(
            "Business settings changed while you were editing. Review the connections and try again.");
    case BusinessProfileError::defaultBusinessRequired:
        return QStringLiteral("Move this connection to another business instead; other connections belong to your "
                              "default business.");
    case BusinessProfileError::cannotRemoveDefault:
        return QStringLiteral("Your default business keeps connections that are not assigned elsewhere and cannot "
                              "be removed.");
    case BusinessProfileError::importConflict:
        return QStringLiteral("Existing business settings conflict with this import. Your settings were kept.");
    }
    return kSaveFailure;
}

QString BusinessDirectory::safeName(const QString& name, const QString& fallback) {
    // Works on UTF-32 scalars so a character outside the BMP is classified as one unit, not as two
    // surrogates.
    std::u32string scalars = name.toStdU32String();
    for (char32_t& c : scalars) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format) c = U' ';
    }
    QStringList pieces;
    QString piece;
    for (char32_t c : scalars) {
        if (BusinessText::isSpaceOrBreak(c)) {
            if (!piece.isEmpty()) pieces << piece;
            piece.clear();
        } else {
            piece += QString::fromUcs4(&c, 1);
        }
    }
    if (!piece.isEmpty()) pieces << piece;
    return pieces.isEmpty() ? fallback : pieces.join(QLatin1Char(' '));
}

// Just the sources, in inventory order, in the form the store's checks take.
QList<BusinessSource> BusinessDirectory::inventorySources() const {
    QList<BusinessSource> out;
    for (const auto& e : inventory_) out.append(e.source);
    return out;
}

// The single path for store edits: refuse while canEdit() is false, run op, and turn a thrown
// error into its sentence. Success clears the error; any committed change reaches document_
// through the onChange callback.
template <typename Op> bool BusinessDirectory::edit(Op&& op) {
    if (!canEdit()) {
        refuse();
        return false;
    }
    try {
        op(*store_);
    } catch (const std::exception& e) {
        setError(message(e));
        return false;
    }
    setError(std::nullopt);
    return true;
}

void BusinessDirectory::refreshInventory(const QList<ExistingBusinessSource>& inventory, bool migrate) {
    // Every entry is checked before any is taken, so an invalid or repeated source leaves the
    // inventory empty rather than half replaced.
    QSet<BusinessSource> seen;
    for (const auto& entry : inventory) {
        std::optional<BusinessProfileError> bad;
        if (!entry.source.isValid()) bad = BusinessProfileError(BusinessProfileError::invalidSource);
        else if (seen.contains(entry.source)) bad = BusinessProfileError(BusinessProfileError::duplicateInventorySource);
        if (bad) {
            // A bad inventory is never partly accepted.
            if (!inventory_.isEmpty()) inventory_.clear();
            // Set directly, bypassing setError, so changed is emitted even when the sentence and
            // inventory were already the same.
            error_ = message(*bad);
            Q_EMIT changed();
            return;
        }
        seen.insert(entry.source);
    }
    // Each display name is cleaned, falling back to the kind's generic name. changed is emitted
    // only when the cleaned list differs from the one held.
    QList<ExistingBusinessSource> cleaned;
    for (const auto& entry : inventory)
        cleaned.append({entry.source, safeName(entry.displayName, fallbackName(entry.source))});
    if (cleaned != inventory_) {
        inventory_ = cleaned;
        Q_EMIT changed();
    }
    if (!migrate) return;

    // The legacy product name seeds the default business only if text remains after cleaning;
    // otherwise the default is "Your business". Example: a stored name of "  " cleans to empty, so
    // legacyName stays unset.
    std::optional<QString> legacyName;
    if (const auto raw = options_.legacyProductName()) {
        const QString clean = safeName(*raw, QString());
        if (!clean.isEmpty()) legacyName = clean;
    }
    const QString defaultName = safeName(legacyName.value_or(QString()), QStringLiteral("Your business"));
    // Migration runs only while editing is allowed; otherwise the refusal is shown. The ledger is
    // repointed in both cases, from whatever repair record the current document carries.
    if (canEdit()) {
        try {
            store_->migrateIfNeeded(inventory_, defaultName, legacyName, options_.now());
            setError(std::nullopt);
        } catch (const std::exception& e) {
            setError(message(e));
        }
    } else {
        refuse();
    }
    repointLedgerAfterRepair();
}

// Tells the ledger which old business IDs now map to which owner after a repair merged businesses.
// Keys that do not parse as UUIDs are skipped. The log line is written at most once per directory,
// and only when the repair left a backup file.
void BusinessDirectory::repointLedgerAfterRepair() {
    const auto& record = document_.sourceBusinessRepair;
    if (!record || record->mergedBusinessIDs.isEmpty()) return;
    QMap<QUuid, QUuid> merged;
    for (auto it = record->mergedBusinessIDs.begin(); it != record->mergedBusinessIDs.end(); ++it)
        if (const auto old = BusinessText::parseUUID(it.key())) merged.insert(*old, it.value());
    options_.repointLedger(merged);
    if (record->backupFileName && !loggedRepair_) {
        loggedRepair_ = true;
        options_.logger(QStringLiteral("businesses: folded %1 connection-only business(es) into their owner; backup %2")
                            .arg(merged.size())
                            .arg(*record->backupFileName));
    }
}

bool BusinessDirectory::select(const std::optional<QUuid>& id) {
    return edit([&](BusinessProfilesStore& s) { s.select(id); });
}

// One optional source becomes a list of one or none for the list form.
std::optional<QUuid> BusinessDirectory::create(const QString& name, const std::optional<BusinessSource>& source) {
    return create(name, source ? QList<BusinessSource>{*source} : QList<BusinessSource>());
}

std::optional<QUuid> BusinessDirectory::create(const QString& name, const QList<BusinessSource>& sources) {
    QUuid id;
    // The new ID is captured inside the edit and returned only when the edit succeeded.
    if (!edit([&](BusinessProfilesStore& s) { id = s.create(name, sources, inventorySources()); })) return std::nullopt;
    return id;
}

bool BusinessDirectory::rename(const QUuid& id, const QString& name) {
    return edit([&](BusinessProfilesStore& s) { s.rename(id, name); });
}

bool BusinessDirectory::assign(const std::optional<BusinessSource>& source, const QUuid& id) {
    return edit([&](BusinessProfilesStore& s) { s.assign(source, id, inventorySources()); });
}

bool BusinessDirectory::assignSources(const QList<BusinessSource>& sources, const QUuid& id) {
    return edit([&](BusinessProfilesStore& s) { s.assignSources(sources, id, inventorySources()); });
}

bool BusinessDirectory::setSources(const QList<BusinessSource>& sources, const QUuid& id,
                                   const BusinessProfilesStore::Moves& movingFrom, std::uint64_t expectedRevision) {
    return edit([&](BusinessProfilesStore& s) { s.setSources(sources, id, movingFrom, expectedRevision, inventorySources()); });
}

bool BusinessDirectory::move(const BusinessSource& source, const QUuid& from, const QUuid& to) {
    return edit([&](BusinessProfilesStore& s) { s.move(source, from, to, inventorySources()); });
}

bool BusinessDirectory::moveSources(const QList<BusinessSource>& sources, const QUuid& from, const QUuid& to) {
    return edit([&](BusinessProfilesStore& s) { s.moveSources(sources, from, to, inventorySources()); });
}

bool BusinessDirectory::remove(const QUuid& id) {
    return edit([&](BusinessProfilesStore& s) { s.remove(id); });
}

// A held import or a load failure stays shown rather than cleared; only with neither does the
// error go.
void BusinessDirectory::clearError() { setError(editingHold_ ? editingHold_ : loadFailure_); }

// Returns the store's own answer. The result is false without a store, and false with the sentence
// shown when the store throws.
bool BusinessDirectory::followStoredDocument() {
    if (!store_) return false;
    try {
        return store_->followStored();
    } catch (const std::exception& e) {
        setError(message(e));
        return false;
    }
}

// From here on, refuse() and clearError() return to this sentence; nothing in this code resets
// editingHold_.
void BusinessDirectory::pauseEditingAfterUncertainImport() {
    editingHold_ = holdSentence();
    setError(editingHold_);
}

std::optional<QByteArray> BusinessDirectory::persistedData() const {
    // Without a store there is no persisted form to compare, so the caller gets an import conflict
    // thrown.
    if (!store_) throw BusinessProfileError(BusinessProfileError::importConflict);
    return store_->persistedData();
}

// Refuses as stale when the caller's inventory snapshot differs from the one held; otherwise runs
// the import as an edit. The result is true only when the edit did not throw and the store reports
// a commit. A store that declines without throwing leaves the error cleared and returns false.
bool BusinessDirectory::importLegacyProfiles(const QList<BusinessProfile>& profiles,
                                             const LegacyBusinessImportReceipt& receipt,
                                             const BusinessProfilesDocument& expectedDocument,
                                             const std::optional<QByteArray>& expectedPersistedData,
                                             const std::optional<QUuid>& defaultBusinessID,
                                             const std::optional<QList<ExistingBusinessSource>>& expectedInventory) {
    if (expectedInventory && *expectedInventory != inventory_) {
        setError(message(BusinessProfileError(BusinessProfileError::staleDocument)));
        return false;
    }
    bool committed = false;
    const bool ok = edit([&](BusinessProfilesStore& s) {
        committed = s.importLegacyProfiles(profiles, receipt, expectedDocument, expectedPersistedData, defaultBusinessID);
    });
    return ok && committed;
}

// ---- logos and brands ----

std::unique_ptr<WinCardBrandStorage> BusinessDirectory::makeStorage(const QString& folder, const QUuid& assetID) {
    // An empty fixed name and the asset's own stamp keep the storage apart
    // from the global brand's settings.
    return std::make_unique<WinCardBrandStorage>(defaults_, folder, options_.logger, QString(),
                                                 BusinessText::uuidText(assetID), [](const QString&) {});
}

// Builds an asset's storage on first use, in a folder named by the asset's lower-case UUID. It
// stays cached until documentCommitted finds the asset unreferenced.
WinCardBrandStorage& BusinessDirectory::assetStore(const QUuid& assetID) {
    auto it = assetStores_.find(assetID);
    if (it == assetStores_.end()) {
        const QString folder = QDir(assetsDirectory_).filePath(assetID.toString(QUuid::WithoutBraces).toLower());
        it = assetStores_.emplace(assetID, makeStorage(folder, assetID)).first;
    }
    return *it->second;
}

// Joins the business's cleaned product name with a logo: its own asset's logo if it has one, else
// the global legacy logo when it uses the legacy brand. Nothing when the business is unknown or
// the brand comes out empty.
std::optional<WinCardBrand> BusinessDirectory::brand(const QUuid& id) {
    const BusinessProfile* business = document_.business(id);
    if (!business) return std::nullopt;
    std::optional<WinCardLogo> logo;
    if (business->brand.logoAssetID) {
        if (const auto own = assetStore(*business->brand.logoAssetID).current()) logo = own->logo;
    } else if (business->brand.usesLegacyBrand) {
        if (const auto global = options_.legacyBrand()) logo = global->logo;
    }
    const QString name = WinCardText::productName(business->name);
    WinCardBrand brand{name.isEmpty() ? std::nullopt : std::optional(name), logo};
    if (brand.isEmpty()) return std::nullopt;
    return brand;
}

std::optional<QImage> BusinessDirectory::logoImage(const QUuid& id) {
    const auto b = brand(id);
    if (!b || !b->logo) return std::nullopt;
    return WinCardBrandStorage::image(*b->logo);
}

// Follows the same choice as brand(): the asset's storage, else the legacy flag, and only for a
// business that uses the legacy brand.
bool BusinessDirectory::logoSourceIsSmall(const QUuid& id) {
    const BusinessProfile* business = document_.business(id);
    if (!business) return false;
    if (business->brand.logoAssetID) return assetStore(*business->brand.logoAssetID).sourceIsSmall();
    return business->brand.usesLegacyBrand && options_.legacySourceIsSmall();
}

// Imports into a brand-new asset folder before touching the document, so a failure at any later
// step removes that folder and leaves the business's current logo reference as it was. The folder
// is owner-only, and mkdir gives false if it already exists.
bool BusinessDirectory::importLogo(const QString& path, const QUuid& id) {
    if (!canEdit()) {
        refuse();
        return false;
    }
    if (!document_.business(id)) {
        setError(unknownBusinessSentence);
        return false;
    }
    const QUuid assetID = QUuid::createUuid();
    const QString folder = QDir(assetsDirectory_).filePath(assetID.toString(QUuid::WithoutBraces).toLower());
    if (!Files::makeFolder(assetsDirectory_) || !QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        setError(logoFolderFailure);
        return false;
    }
    auto storage = makeStorage(folder, assetID);
    if (const auto refused = storage->importLogo(path)) {
        QDir(folder).removeRecursively();
        setError(*refused);
        return false;
    }
    // canEdit() is asked again after the copy, so the document changes only if edits are still
    // allowed at that point.
    if (!canEdit()) {
        QDir(folder).removeRecursively();
        refuse();
        return false;
    }
    try {
        store_->setBrand(BusinessBrandReference{assetID, false}, id);
    } catch (const std::exception& e) {
        QDir(folder).removeRecursively();
        setError(message(e));
        return false;
    }
    // The storage is kept for later reads only after the document refers to the asset.
    setError(std::nullopt);
    assetStores_[assetID] = std::move(storage);
    return true;
}

// Clears only the business's reference; the cached storage goes once documentCommitted finds no
// business using the asset.
bool BusinessDirectory::removeLogo(const QUuid& id) {
    return edit([&](BusinessProfilesStore& s) { s.setBrand(BusinessBrandReference::empty(), id); });
}

// Opens a storage on a staged folder only to read it, without caching it. The result is true only
// when that yields a brand with a logo.
bool BusinessDirectory::validateStagedLogo(const QString& folder, const QUuid& assetID) {
    const auto b = makeStorage(folder, assetID)->current();
    return b && b->logo;
}
