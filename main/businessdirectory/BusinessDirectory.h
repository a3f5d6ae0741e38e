#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include "businesses/BusinessProfilesStore.h"
#include "wincards/WinCardBrandStorage.h"
#include "wincards/WinCardSpec.h"

class Defaults;

// The one facade through which the rest of the application reads and edits
// businesses. It owns the profiles store, mirrors its document, keeps the
// inventory of configured connections the application hands it, turns every
// store failure into one sentence in error(), pauses editing when it cannot be
// done safely, and keeps one logo storage per logo asset. Every edit answers
// success or failure and never throws. changed() follows every change of the
// document, inventory or error. Main thread only.
class BusinessDirectory : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The older single-brand product name; absent: "winCardProductName" in the defaults.
        std::function<std::optional<QString>()> legacyProductName;
        // The global win-card brand, whose logo businesses with the legacy brand borrow.
        std::function<std::optional<WinCardBrand>()> legacyBrand;
        std::function<bool()> legacySourceIsSmall;
        std::function<void(const QString&)> logger;
        // Tells the sale ledger that businesses were merged; absent: the ledger in the defaults.
        std::function<void(const QMap<QUuid, QUuid>&)> repointLedger;
        // The clock of the migration's backup stamp.
        std::function<QDateTime()> now;
    };

    static inline const QString readFailure = QStringLiteral(
        "Business settings could not be read. Existing data was kept; business edits are paused.");
    static QString holdSentence();
    static inline const QString unknownBusinessSentence =
        QStringLiteral("This business is no longer available. Choose a business again.");
    static inline const QString logoFolderFailure =
        QStringLiteral("The business logo could not be saved. The previous logo was kept.");

    BusinessDirectory(std::unique_ptr<BusinessProfilesPersistence> persistence, QString assetsDirectory,
                      Defaults& defaults, Options options = {}, QObject* parent = nullptr);
    ~BusinessDirectory() override;

    // "Businesses" in the support folder, its "profiles-v1.json" and "Assets".
    static QString businessesFolder();
    static QString profilesPath();
    static QString assetsPath();

    // A throw-away directory over memory, its own defaults file and a
    // temporary folder; both are removed when it goes.
    static std::unique_ptr<BusinessDirectory> ephemeral();

    const BusinessProfilesDocument& document() const { return document_; }
    const QList<ExistingBusinessSource>& inventory() const { return inventory_; }
    const std::optional<QString>& error() const { return error_; }
    const QList<BusinessProfile>& businesses() const { return document_.businesses; }
    std::optional<QUuid> selectedBusinessID() const { return document_.selectedBusinessID; }
    std::optional<QUuid> defaultBusinessID() const { return document_.defaultBusinessID; }
    const BusinessProfile* selectedBusiness() const;
    bool canEdit() const { return store_ && !editingHold_; }
    QString assetsDirectory() const { return assetsDirectory_; }
    QString migrationAssetsDirectory() const { return assetsDirectory_; }

    void refreshInventory(const QList<ExistingBusinessSource>& inventory, bool migrate);

    bool select(const std::optional<QUuid>& id);
    std::optional<QUuid> create(const QString& name, const std::optional<BusinessSource>& source);
    std::optional<QUuid> create(const QString& name, const QList<BusinessSource>& sources);
    bool rename(const QUuid& id, const QString& name);
    bool assign(const std::optional<BusinessSource>& source, const QUuid& id);
    bool assignSources(const QList<BusinessSource>& sources, const QUuid& id);
    bool setSources(const QList<BusinessSource>& sources, const QUuid& id,
                    const BusinessProfilesStore::Moves& movingFrom, std::uint64_t expectedRevision);
    bool move(const BusinessSource& source, const QUuid& from, const QUuid& to);
    bool moveSources(const QList<BusinessSource>& sources, const QUuid& from, const QUuid& to);
    bool remove(const QUuid& id);

    void clearError();
    // Takes a document another writer stored behind this one (published as
    // any change); true when there was one. A file it cannot take leaves the
    // document and sets `error`.
    bool followStoredDocument();
    void pauseEditingAfterUncertainImport();
    // The profiles file's bytes, read afresh. Throws the storage's error, or
    // BusinessProfileError::importConflict without a store.
    std::optional<QByteArray> persistedData() const;
    bool importLegacyProfiles(const QList<BusinessProfile>& profiles, const LegacyBusinessImportReceipt& receipt,
                              const BusinessProfilesDocument& expectedDocument,
                              const std::optional<QByteArray>& expectedPersistedData,
                              const std::optional<QUuid>& defaultBusinessID,
                              const std::optional<QList<ExistingBusinessSource>>& expectedInventory);

    // Logos and brands.
    std::optional<WinCardBrand> brand(const QUuid& business);
    std::optional<QImage> logoImage(const QUuid& business);
    bool logoSourceIsSmall(const QUuid& business);
    bool importLogo(const QString& path, const QUuid& business);
    bool removeLogo(const QUuid& business);
    bool validateStagedLogo(const QString& folder, const QUuid& assetID);

    // The sentence shown for a failure of the store.
    static QString message(const std::exception& error);
    // Control characters become spaces, runs of white space one space, both
    // ends trimmed; nothing left gives `fallback`.
    static QString safeName(const QString& name, const QString& fallback);

Q_SIGNALS:
    void changed();

private:
    template <typename Op> bool edit(Op&& op);
    void setError(std::optional<QString> error);
    void refuse();
    void documentCommitted(const BusinessProfilesDocument& document);
    void repointLedgerAfterRepair();
    WinCardBrandStorage& assetStore(const QUuid& assetID);
    std::unique_ptr<WinCardBrandStorage> makeStorage(const QString& folder, const QUuid& assetID);
    QList<BusinessSource> inventorySources() const;

    BusinessProfilesDocument document_;
    QList<ExistingBusinessSource> inventory_;
    std::optional<QString> error_;
    std::optional<QString> editingHold_;
    std::unique_ptr<BusinessProfilesStore> store_;
    std::optional<QString> loadFailure_;
    QString assetsDirectory_;
    Defaults& defaults_;
    Options options_;
    std::map<QUuid, std::unique_ptr<WinCardBrandStorage>> assetStores_;
    bool loggedRepair_ = false;
    // What an ephemeral directory made and removes when it goes.
    std::unique_ptr<Defaults> ownDefaults_;
    QString ownFolder_;
};
