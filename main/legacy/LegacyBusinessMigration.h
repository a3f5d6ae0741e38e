#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "businesses/BusinessProfilesDocument.h"

// The import of an older build's private business folder, in three steps:
// reading (readSource), planning (dryRun) and committing with a backup
// (commit). The folder holds "profile.json" (the business list) and an optional "logo.png" in a
// folder named after each business. Nothing in the folder is trusted: files
// are opened component by component without following a symbolic link, every
// read is bounded, a file must not change while it is read, and the list and
// every logo are validated before anything is kept. The folder is only read;
// the commit writes only new files (0600) in owner-only folders beside the
// profiles document and proves each step by reading back and comparing.
//
// Failures throw Error with one of the cases below. A JSON reader's error
// (DecodingError) and a platform error (std::system_error) pass through as
// they are.
namespace LegacyBusinessMigration {

// The errors of the whole legacy business import, in this order.
enum class Failure {
    invalidProfile, // "profile.json" is missing, too large or breaks a rule
    invalidLogo,    // a logo is not an acceptable PNG
    unsafeFile,     // a link, outside its folder, not a regular file or folder, too large, or changed
    changedSource,  // the folder no longer has the fingerprint a plan was made from
    changedTarget,  // the target document or inventory changed since the plan
    conflict,       // the target is inconsistent with the source beyond any review
    failedCommit,   // the business directory declined the planned profiles; nothing changed
    uncertainCommit // whether the import took effect cannot be proven
};

class Error : public std::runtime_error {
public:
    explicit Error(Failure failure, const std::string& detail = {});
    Failure failure() const { return failure_; }

private:
    Failure failure_;
};

inline constexpr qint64 profileLimit = 65'536;
inline constexpr qint64 logoLimit = 20'971'520;
inline constexpr int maxBusinesses = 20;
inline constexpr int maxBusinessIDLength = 64;
inline constexpr int maxSourceIDs = 50;
inline constexpr int maxSourceIDLength = 200;
inline constexpr int maxLogoSide = 512;

// The business list as the older build wrote it; only ever read.
struct LegacyProfile {
    struct Business {
        QString id; // also the name of its logo folder
        QString name;
        QStringList sourceIDs;
        std::optional<QString> zeroRevenueCurrency;

        friend bool operator==(const Business&, const Business&) = default;
    };

    int version = 1;
    QList<Business> businesses;

    // Bytes in, validated list out. Throws Error(invalidProfile) at the first
    // broken rule, DecodingError when the bytes are not JSON of this shape.
    static LegacyProfile decode(const QByteArray& bytes);

    friend bool operator==(const LegacyProfile&, const LegacyProfile&) = default;
};

// What one read of the folder saw.
struct Snapshot {
    QString directory; // the folder with links in its path resolved; every later read starts here
    QByteArray profileData;
    LegacyProfile profile;
    QMap<QString, QByteArray> logos; // business id -> "logo.png" as read; none without a logo
    QString fingerprint;             // 64 lower-case hex digits over the profile and logo bytes
};

// Reads and validates the folder. Its own path must not be a symbolic link
// (a link higher up is allowed).
Snapshot readSource(const QString& directory);

// The source fingerprint: hex SHA-256 of the compact JSON
// {"logos":{"<id>":"<hex SHA-256>",...},"profile":"<hex SHA-256>"}, keys in
// byte order at every level. It depends only on those bytes and must never
// change between versions: import receipts store it.
QString fingerprint(const QByteArray& profileData, const QMap<QString, QByteArray>& logos);

// Throws Error(invalidLogo) unless the bytes are one PNG image (not
// animated) of 1 to 512 pixels a side whose Description text holds the logo
// store's provenance record (version 1, a sane source size) and that decodes.
void validateLogo(const QByteArray& bytes);

// The confined read of a file beneath a folder (see ConfinedFiles::read);
// none when it or a folder on the way does not exist. Throws Error(unsafeFile).
std::optional<QByteArray> read(const QString& file, const QString& beneath, qint64 limit);
// True only when the item at the path is itself a symbolic link.
bool isLink(const QString& path);
// Throws std::system_error when the attributes cannot be read, Error(unsafeFile) for anything but a folder.
void requireDirectory(const QString& path);
// Hex SHA-256 of the bytes.
QString sha256(const QByteArray& bytes);

// MARK: Planning

struct Conflict {
    enum class Kind {
        existingTarget,    // the connection already belongs to a business of the target
        unsupportedSource, // the source id names no valid connection
        unavailableSource, // a webhook connection that is not configured
        duplicateMapping,  // the same connection as an earlier source id
        changedReceipt     // another (or a changed) folder was imported before
    };
    Kind kind;
    std::optional<QString> legacyID; // none for changedReceipt
    std::optional<QString> sourceID; // none for changedReceipt

    friend bool operator==(const Conflict&, const Conflict&) = default;
};

// Everything a commit writes and everything it expects to find.
struct Plan {
    Snapshot snapshot;
    QList<BusinessProfile> profiles; // one per legacy business, in its order
    LegacyBusinessImportReceipt receipt;
    BusinessProfilesDocument expectedDocument;
    std::optional<QByteArray> expectedPersistedData; // none when there was no file
    QList<ExistingBusinessSource> inventory;
    std::optional<QUuid> defaultBusinessID;
    bool isNoOp = false; // the folder was imported before: nothing to write
};

// Conflicts to resolve first, or the plan (present exactly when there are none).
struct Review {
    Snapshot snapshot;
    QList<Conflict> conflicts;
    std::optional<Plan> plan;
};

// The legacy source id's connection where nothing else names it: only
// webhook connections are used.
using ContinuityMappings = QMap<QString, BusinessSource>;

// Decides, writing nothing, what importing the snapshot into the target would
// do. Throws Error(conflict) for an inventory listing a connection twice, a
// revision at its largest value or a receipt of this folder that no longer
// matches it; the target's own validation errors (BusinessProfileError) pass
// through.
Review dryRun(const Snapshot& snapshot, const BusinessProfilesDocument& target,
              const std::optional<QByteArray>& persistedData, const QList<ExistingBusinessSource>& inventory,
              const ContinuityMappings& continuityMappings = {});

// MARK: Commit

enum class CommitResult { imported, alreadyImported };

// The profiles document and its file's bytes (none without a file) as they are now.
struct TargetState {
    BusinessProfilesDocument document;
    std::optional<QByteArray> persistedData;
};

struct CommitCalls {
    std::function<TargetState()> readTarget;
    std::function<QList<ExistingBusinessSource>()> currentInventory;
    // Asks the directory to add the plan's profiles with its receipt; false when it declined.
    std::function<bool()> commitProfiles;
    std::function<bool(const QString& folder, const QUuid& assetID)> validateStagedLogo;
    // Called as each step of the commit is reached, by name: "checked",
    // "backup-folder", "backup-files", "manifest", "staged", "rechecked",
    // "committed", "verified". Tests stop the process there.
    std::function<void(const char* step)> reached;
};

// The backup folder's name begins with this; its manifest is "mapping.json".
inline const QString backupPrefix = QStringLiteral("LegacyImportBackup-");
inline const QString ownerMarker = QStringLiteral(".legacy-import-owner");

// Carries out a plan beneath `targetDirectory` (the folder of the profiles
// document and its "Assets"): rechecks source and target, writes a backup
// folder with a manifest, stages the new logo assets under a token of this
// commit, rechecks, lets the directory commit and verifies the document. A
// failure before the document may have changed removes exactly the staged
// folders that are provably this commit's; one whose effect cannot be proven
// is uncertainCommit and keeps everything. Throws Error, or a platform or
// callback error unchanged.
CommitResult commit(const Plan& plan, const QString& targetDirectory, const CommitCalls& calls);

// The create-only write: a new file of 0600, never replacing anything.
void writeNew(const QByteArray& bytes, const QString& path);

} // namespace LegacyBusinessMigration
