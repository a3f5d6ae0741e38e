#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "businesses/BusinessSource.h"

// The logo of a business: its own asset folder, or the application-wide
// win-card brand's logo borrowed (its name stays the business's own).
struct BusinessBrandReference {
    std::optional<QUuid> logoAssetID;
    bool usesLegacyBrand = false;

    static BusinessBrandReference empty() { return {}; }
    static BusinessBrandReference legacy() { return {std::nullopt, true}; }
    bool operator==(const BusinessBrandReference&) const = default;
};

// One business: a one-line name, the connections it owns (in order), its logo
// reference, the revision of its set of sources and an optional currency in
// which a business without revenue shows a zero.
struct BusinessProfile {
    QUuid id;
    QString name;
    QList<BusinessSource> sources;
    BusinessBrandReference brand;
    std::uint64_t sourceRevision = 0;
    std::optional<QString> zeroRevenueCurrency;

    static BusinessProfile make(const QUuid& id, const QString& name, const std::optional<BusinessSource>& source,
                                const BusinessBrandReference& brand);
    // The only source when there is exactly one.
    std::optional<BusinessSource> source() const;
    void setSource(const std::optional<BusinessSource>& source);

    bool operator==(const BusinessProfile&) const = default;
};

// The record of one committed import of an older build's businesses.
struct LegacyBusinessImportReceipt {
    qint64 importerVersion = 1;
    QString sourceFingerprint;
    QString sourceProfileSHA256;
    QMap<QString, QString> logoSHA256ByLegacyID;
    QMap<QString, QUuid> businessIDs;
    QMap<QString, QUuid> assetIDs;
    QMap<QString, QStringList> sourceIDsByLegacyID;
    QMap<QString, QList<BusinessSource>> resolvedSourcesByLegacyID;
    std::uint64_t committedRevision = 0;

    // Throws BusinessProfileError (importConflict, or invalidSource for a
    // resolved source of a bad form).
    void validate() const;
    // Its JSON form in the document (all nine keys); the import's backup
    // manifest carries it too.
    nlohmann::json toJSON() const;
    bool operator==(const LegacyBusinessImportReceipt&) const = default;
};

// The record of the one-time fold of connection-only businesses.
struct SourceBusinessRepairRecord {
    static constexpr qint64 currentVersion = 1;
    qint64 version = currentVersion;
    // Upper-case UUID text of each folded business -> the business it went into.
    QMap<QString, QUuid> mergedBusinessIDs;
    std::optional<QString> backupFileName;
    bool operator==(const SourceBusinessRepairRecord&) const = default;
};

struct BusinessPresentationToken {
    std::uint64_t revision = 0;
    std::optional<QUuid> selectedBusinessID;
    bool operator==(const BusinessPresentationToken&) const = default;
};

// Every business the user keeps, with the bookkeeping that lets the store
// commit edits safely. Stored as compact JSON with sorted keys; revisions are
// exact unsigned 64-bit integers.
struct BusinessProfilesDocument {
    static constexpr qint64 currentVersion = 2;

    qint64 version = currentVersion;
    std::uint64_t revision = 0;
    bool didMigrateSourceInventory = false;
    QList<BusinessProfile> businesses;
    std::optional<QUuid> selectedBusinessID;
    QList<QUuid> retiredBusinessIDs;
    std::optional<QUuid> defaultBusinessID;
    std::optional<LegacyBusinessImportReceipt> legacyImportReceipt;
    std::optional<SourceBusinessRepairRecord> sourceBusinessRepair;

    static BusinessProfilesDocument empty() { return {}; }

    // Reads and validates the file's bytes. Throws DecodingError (not JSON, a
    // missing or mistyped member, a malformed UUID, a number out of range) or
    // BusinessProfileError.
    static BusinessProfilesDocument decode(const QByteArray& bytes);
    // Compact JSON with sorted keys. Throws BusinessProfileError::invalidSource
    // for a source of a bad form.
    QByteArray encode() const;

    // Throws BusinessProfileError at the first broken rule.
    void validate() const;
    // Throws BusinessProfileError::invalidName unless `name` is a one-line
    // name with nothing to trim and no control or format character.
    static void validateName(const QString& name);
    static bool isValidName(const QString& name);

    const BusinessProfile* business(const QUuid& id) const;
    std::optional<QUuid> owner(const BusinessSource& source) const;
    std::optional<QUuid> owner(const std::optional<QString>& eventSource,
                               const std::optional<QString>& projectID) const;
    // The business a sale event is branded and counted under: the owner of
    // the source it names; for an event naming no source, the selected, else
    // the default, else the only business.
    std::optional<QUuid> presentationOwner(const std::optional<QString>& eventSource,
                                           const std::optional<QString>& projectID) const;
    BusinessPresentationToken presentationToken() const { return {revision, selectedBusinessID}; }

    bool operator==(const BusinessProfilesDocument&) const = default;
};

namespace BusinessText {
// White space and line breaks: Unicode separators (Z) and U+0009..U+000D, U+0085.
bool isSpaceOrBreak(char32_t c);
// `text` without white space and line breaks at either end.
QString trimmed(const QString& text);
// The 36-character upper-case text of a UUID.
QString uuidText(const QUuid& id);
// A UUID from its standard 36-character text (either case); none otherwise.
std::optional<QUuid> parseUUID(const QString& text);
} // namespace BusinessText
