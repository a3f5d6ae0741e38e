#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include "businesses/BusinessProfilesDocument.h"
#include "businesses/BusinessProfilesPersistence.h"
#include "businesses/BusinessSource.h"

// The one owner and only writer of the business profiles document. Every edit
// works on a copy, checks its own preconditions and hands the copy to
// commit(), which numbers the revisions, validates, writes the whole document
// and only then replaces the document in memory and calls onChange. A failed
// operation changes neither the document nor the file. Main thread only.
//
// Operations throw BusinessProfileError, or the storage's
// BusinessProfilesFileError unchanged.
class BusinessProfilesStore final {
public:
    using IDMaker = std::function<QUuid()>;
    using Moves = QHash<BusinessSource, QUuid>;
    using Inventory = QList<BusinessSource>;

    // The answer of the source-business repair.
    struct SourceBusinessRepair {
        BusinessProfilesDocument document;
        QMap<QUuid, QUuid> merged;
        bool changed = false;
    };

    // Reads the stored bytes; nothing stored gives the empty document. Throws
    // the storage's error, or the document's decoding or validation error.
    explicit BusinessProfilesStore(std::unique_ptr<BusinessProfilesPersistence> persistence, IDMaker makeID = {});

    const BusinessProfilesDocument& document() const { return document_; }
    std::function<void(const BusinessProfilesDocument&)> onChange;

    QUuid create(const QString& name, const std::optional<BusinessSource>& source, const Inventory& inventory);
    QUuid create(const QString& name, const QList<BusinessSource>& sources, const Inventory& inventory);
    void rename(const QUuid& id, const QString& name);
    void setBrand(const BusinessBrandReference& brand, const QUuid& id);
    void assign(const std::optional<BusinessSource>& source, const QUuid& id, const Inventory& inventory);
    void assignSources(const QList<BusinessSource>& sources, const QUuid& id, const Inventory& inventory);
    // Replaces a business's connections. Taking one from another business
    // needs exactly that move named in `movingFrom`; dropped connections go to
    // the default business. `expectedRevision` is the revision the editor saw.
    void setSources(const QList<BusinessSource>& sources, const QUuid& id, const Moves& movingFrom,
                    std::uint64_t expectedRevision, const Inventory& inventory);
    void move(const BusinessSource& source, const QUuid& from, const QUuid& to, const Inventory& inventory);
    void moveSources(const QList<BusinessSource>& sources, const QUuid& from, const QUuid& to,
                     const Inventory& inventory);
    void select(const std::optional<QUuid>& id);
    void remove(const QUuid& id);
    // The stored bytes, read afresh.
    std::optional<QByteArray> persistedData() const;
    // Takes the document another writer stored since this store last read or
    // wrote the file; true when it did. Throws the storage's or the
    // document's error for bytes it cannot take (the document stays).
    bool followStored();

    // Brings the document in line with the configured connections: the
    // one-time repair, a default business, unowned connections to it, and the
    // first-time flag. True when a document was committed.
    bool migrateIfNeeded(const std::optional<QList<ExistingBusinessSource>>& inventory,
                         const QString& defaultName = QStringLiteral("Your business"),
                         const std::optional<QString>& legacyProductName = std::nullopt,
                         const QDateTime& now = QDateTime::currentDateTimeUtc());

    // Commits an import of an older build's businesses planned against
    // `expectedDocument` and `expectedPersistedData`. False when this very
    // receipt is already in the document.
    bool importLegacyProfiles(const QList<BusinessProfile>& profiles, const LegacyBusinessImportReceipt& receipt,
                              const BusinessProfilesDocument& expectedDocument,
                              const std::optional<QByteArray>& expectedPersistedData,
                              const std::optional<QUuid>& defaultBusinessID);

    // Trimmed and lower-cased, for comparing names only.
    static QString normalizedName(const QString& name);
    // The automatic names of a connection's kind, normalized.
    static QSet<QString> connectionNames(const BusinessSource& source, const QList<ExistingBusinessSource>& inventory);
    static bool isConnectionBusiness(const BusinessProfile& business, const QList<ExistingBusinessSource>& inventory);
    static bool isPlaceholderDefault(const BusinessProfile& business, const BusinessProfilesDocument& document);
    static SourceBusinessRepair repairSourceBusinesses(const BusinessProfilesDocument& document,
                                                       const QList<ExistingBusinessSource>& inventory,
                                                       const QString& defaultName,
                                                       const std::optional<QString>& legacyProductName);
    static std::optional<QUuid> confidentTarget(const BusinessProfilesDocument& document,
                                                const QList<BusinessProfile>& candidates,
                                                const std::optional<QString>& legacyProductName);
    static std::optional<QUuid> attachTarget(const BusinessProfilesDocument& document,
                                             const QList<BusinessProfile>& candidates,
                                             const std::optional<QString>& legacyProductName);
    // "yyyyMMdd-HHmmss" in UTC with Western digits.
    static QString backupStamp(const QDateTime& date);

private:
    void commit(const BusinessProfilesDocument& candidate);
    QUuid unusedID(const BusinessProfilesDocument& document) const;
    static void validateInventory(const QList<BusinessSource>& sources);
    static void requireInInventory(const QList<BusinessSource>& sources, const Inventory& inventory);

    BusinessProfilesDocument document_;
    std::unique_ptr<BusinessProfilesPersistence> persistence_;
    // The bytes last read or written: a commit over another writer's bytes is
    // refused (staleDocument), never written over them.
    std::optional<QByteArray> known_;
    IDMaker makeID_;
};
