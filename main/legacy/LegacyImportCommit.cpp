// The commit of a planned legacy business import: a backup of everything it
// could affect, logo assets staged under a token of this commit, then the
// directory's own commit of the businesses and the receipt, read back and
// checked. Writes are create-only and made relative to opened folders, never
// through a symbolic link; removals touch only folders this commit provably made.
#include <algorithm>
#include <system_error>

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <nlohmann/json.hpp>

#include "legacy/LegacyBusinessMigration.h"
#include "platform/ConfinedFiles.h"
#include "platform/Files.h"

using json = nlohmann::json;

namespace LegacyBusinessMigration {

namespace {

using ConfinedFiles::Folder;

// The folder beneath the target directory that holds one sub-folder per logo asset, each named by
// the asset id's text.
const QString kAssets = QStringLiteral("Assets");
const QString kLogo = QStringLiteral("logo.png");
// Bounds the marker read; the token written is a 36-byte uppercase UUID.
constexpr qint64 kMarkerLimit = 64;

// Runs `work`, turning a refused link or file kind into unsafeFile.
template <typename F> auto confined(F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const ConfinedFiles::Unsafe& e) {
        throw Error(Failure::unsafeFile, e.what());
    }
}

// Lower-case and without braces, in the form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx. This is the
// asset folder name, used both for staging and for the backup lookup.
QString assetText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }

// Both rechecks: the folder still has the plan's fingerprint, and the
// document, its bytes and the inventory are still those planned against.
void recheck(const Plan& plan, const CommitCalls& calls) {
    // Re-reads and re-validates the whole source folder; only the fingerprint is compared, so any
    // byte change in the profile or a logo counts.
    const Snapshot now = readSource(plan.snapshot.directory);
    if (now.fingerprint != plan.snapshot.fingerprint) throw Error(Failure::changedSource);
    const TargetState target = calls.readTarget();
    // Both the parsed document and the raw file bytes must match, so a rewrite with equal content
    // but different bytes also counts as a change.
    if (target.document != plan.expectedDocument || target.persistedData != plan.expectedPersistedData)
        throw Error(Failure::changedTarget, "the profiles document changed");
    if (calls.currentInventory() != plan.inventory) throw Error(Failure::changedTarget, "the connections changed");
}

// The businesses and the receipt as the plan says they must now be.
bool verified(const Plan& plan, const BusinessProfilesDocument& d) {
    const BusinessProfilesDocument& before = plan.expectedDocument;
    if (d.legacyImportReceipt != plan.receipt) return false;
    // The count must equal before plus planned. Together with the next loop, which requires every
    // earlier business unchanged, nothing may be removed or added beyond the plan.
    if (d.businesses.size() != before.businesses.size() + plan.profiles.size()) return false;
    for (const auto& b : before.businesses) {
        const BusinessProfile* now = d.business(b.id);
        if (!now || *now != b) return false;
    }
    if (d.retiredBusinessIDs != before.retiredBusinessIDs) return false;
    if (d.defaultBusinessID != plan.defaultBusinessID) return false;
    // When the target had no businesses, the selection is expected to become the plan's default;
    // otherwise it must stay as it was.
    const auto selected = before.businesses.isEmpty() ? plan.defaultBusinessID : before.selectedBusinessID;
    if (d.selectedBusinessID != selected) return false;
    for (const auto& p : plan.profiles) {
        const BusinessProfile* now = d.business(p.id);
        if (!now || now->name != p.name || now->sources != p.sources || now->brand != p.brand ||
            now->zeroRevenueCurrency != p.zeroRevenueCurrency)
            return false;
        // A new business with sources must be at revision 1, and one without sources at 0.
        if (now->sourceRevision != (p.sources.isEmpty() ? 0u : 1u)) return false;
    }
    return true;
}

// Holds the asset folder name and the exact logo bytes written into it, which cleanUp compares
// against.
struct Staged {
    QString name;
    QByteArray logo;
};

// Removes each staged folder that is provably this commit's: not a link,
// holding the token and nothing but it and the logo staged into it.
void cleanUp(const Folder& assets, const QList<Staged>& staged, const QByteArray& token) {
    for (const Staged& s : staged) {
        try {
            // A link in place of a staged folder is never followed or removed.
            if (assets.isLink(s.name)) continue;
            const auto folder = assets.folder(s.name);
            if (!folder) continue;
            std::optional<QStringList> entries;
            try {
                entries = folder->entries();
            } catch (const std::exception&) {
            }
            std::optional<QByteArray> logo;
            try {
                logo = folder->read(kLogo, logoLimit);
            } catch (const std::exception&) {
            }
            std::optional<QByteArray> marker;
            try {
                marker = folder->read(ownerMarker, kMarkerLimit);
            } catch (const std::exception&) {
            }
            // Without the token in the marker, the folder is not provably this commit's, so it
            // stays.
            if (!marker || *marker != token) continue;
            // A missing logo is tolerated (staging may have stopped after the marker), but a logo
            // that differs from the one staged keeps the folder.
            if (logo && *logo != s.logo) continue;
            if (!entries) continue;
            const bool onlyOurs = std::all_of(entries->cbegin(), entries->cend(), [](const QString& e) {
                return e == ownerMarker || e == kLogo;
            });
            if (!onlyOurs) continue;
            // Files are removed before the folder. A throw here skips only this folder; the outer
            // catch lets the loop go on to the rest.
            for (const QString& e : *entries) folder->removeFile(e);
            assets.removeFolder(s.name);
        } catch (const std::exception&) {
            // A folder that cannot be removed stays for a person to look at.
        }
    }
}

QByteArray manifest(const Plan& plan, const QMap<QString, QString>& priorAssets) {
    json m = json::object();
    m["receipt"] = plan.receipt.toJSON();
    // Records either the hash of the target file's bytes or, through targetWasAbsent, that there
    // was no file.
    if (plan.expectedPersistedData) m["targetProfileSHA256"] = sha256(*plan.expectedPersistedData).toStdString();
    m["targetWasAbsent"] = !plan.expectedPersistedData.has_value();
    json prior = json::object();
    // Each value is the hex SHA-256 of the asset's logo as it was, or "absent" when there was
    // none.
    for (auto it = priorAssets.cbegin(); it != priorAssets.cend(); ++it)
        prior[it.key().toStdString()] = it.value().toStdString();
    m["priorAssetSHA256"] = prior;
    // nlohmann's objects keep their keys sorted.
    return QByteArray::fromStdString(m.dump(2)) + '\n';
}

// Keeps the state run and its cleanup share: the opened Assets folder, the staged folders, this
// commit's token, and whether the document may already have changed.
class Commit {
public:
    // Holds references only; commit() keeps plan and calls alive for the whole run.
    Commit(const Plan& plan, const CommitCalls& calls) : plan_(plan), calls_(calls) {}

    CommitResult run(const QString& targetDirectory) {
        recheck(plan_, calls_);
        reached("checked");
        // A no-op plan still passes the first recheck, so a changed folder or target fails even
        // when nothing would be written.
        if (plan_.isNoOp) return CommitResult::alreadyImported;
        try {
            stageAndCommit(targetDirectory);
        } catch (...) {
            // Cleanup runs only while the document is provably unchanged and once Assets was
            // opened; the original exception is then rethrown as it was.
            if (!committed_ && assets_) cleanUp(*assets_, staged_, token_);
            throw;
        }
        return CommitResult::imported;
    }

private:
    void reached(const char* step) const {
        if (calls_.reached) calls_.reached(step);
    }

    void stageAndCommit(const QString& targetDirectory) {
        const QString given = QDir::cleanPath(targetDirectory);
        if (isLink(given)) throw Error(Failure::unsafeFile, "the target folder is a symbolic link");
        QString error;
        // Something other than a folder at the path is refused when it is opened.
        if (!Files::makeFolder(given, &error) && !QFileInfo::exists(given))
            throw std::system_error(std::make_error_code(std::errc::io_error), error.toStdString());
        const QString resolved = QFileInfo(given).canonicalFilePath();
        const QString rootPath = resolved.isEmpty() ? given : resolved;
        const Folder root = confined([&] { return Folder::open(rootPath); });

        // The backup: never removed, whatever happens later.
        const QString backupName = backupPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const Folder backup = confined([&] { return root.makeFolder(backupName); });
        reached("backup-folder");
        // Backs up the source profile, the target file's bytes if any, and each source logo as
        // source-<id>.png. The id rules keep that name inside the folder.
        confined([&] {
            backup.writeNew(QStringLiteral("source-profile.json"), plan_.snapshot.profileData);
            if (plan_.expectedPersistedData)
                backup.writeNew(QStringLiteral("target-profiles.json"), *plan_.expectedPersistedData);
            for (auto it = plan_.snapshot.logos.cbegin(); it != plan_.snapshot.logos.cend(); ++it)
                backup.writeNew(QStringLiteral("source-") + it.key() + QStringLiteral(".png"), it.value());
        });
        QMap<QString, QString> priorAssets;
        for (const auto& b : plan_.expectedDocument.businesses) {
            if (!b.brand.logoAssetID) continue;
            const QString asset = assetText(*b.brand.logoAssetID);
            // Several businesses may share one asset; each asset is backed up and recorded once.
            if (priorAssets.contains(asset)) continue;
            const auto logo = read(root.filePath(kAssets + QLatin1Char('/') + asset + QLatin1Char('/') + kLogo),
                                   root.path(), logoLimit);
            if (!logo) {
                priorAssets.insert(asset, QStringLiteral("absent"));
                continue;
            }
            confined([&] { backup.writeNew(QStringLiteral("target-") + asset + QStringLiteral(".png"), *logo); });
            priorAssets.insert(asset, sha256(*logo));
        }
        reached("backup-files");
        // The manifest is written after the backed-up files, so its presence implies they were
        // written.
        confined([&] { backup.writeNew(QStringLiteral("mapping.json"), manifest(plan_, priorAssets)); });
        reached("manifest");

        assets_ = confined([&] {
            auto existing = root.folder(kAssets);
            return existing ? std::move(*existing) : root.makeFolder(kAssets);
        });
        // A fresh token per commit, separate from the backup name. cleanUp removes only folders
        // whose marker equals it.
        token_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8();
        for (auto it = plan_.receipt.assetIDs.cbegin(); it != plan_.receipt.assetIDs.cend(); ++it) {
            // Every receipt asset must map to a logo in the snapshot; otherwise the plan does not
            // match the source.
            if (!plan_.snapshot.logos.contains(it.key()))
                throw Error(Failure::conflict, "an asset for a business without a logo");
            const QByteArray& logo = plan_.snapshot.logos[it.key()];
            const QString name = assetText(it.value());
            const Folder folder = confined([&] { return assets_->makeFolder(name); });
            // Recorded before anything is written inside it, so a later failure still gets the
            // folder considered by cleanUp.
            staged_.append({name, logo});
            confined([&] {
                folder.writeNew(ownerMarker, token_);
                folder.writeNew(kLogo, logo);
                const auto back = folder.read(kLogo, logoLimit);
                // Reads the logo back and compares it byte for byte, so a short or altered write
                // stops the commit before the directory is asked.
                if (!back || *back != logo) throw Error(Failure::invalidLogo, "the staged logo did not read back");
            });
            if (!calls_.validateStagedLogo(folder.path(), it.value()))
                throw Error(Failure::invalidLogo, "the staged logo is not usable");
        }
        reached("staged");
        // The second recheck runs just before the directory commits, so a change made during
        // staging is caught.
        recheck(plan_, calls_);
        reached("rechecked");

        bool accepted = false;
        try {
            accepted = calls_.commitProfiles();
        } catch (...) {
            declined(std::current_exception());
        }
        // A thrown error and a plain false from commitProfiles both go through declined.
        if (!accepted) declined(std::make_exception_ptr(Error(Failure::failedCommit)));
        // From here on the document may have changed, so run's catch no longer cleans up.
        committed_ = true;
        reached("committed");
        TargetState after;
        try {
            after = calls_.readTarget();
        } catch (const std::exception& e) {
            // After the commit, an unreadable target cannot prove the outcome and becomes
            // uncertainCommit.
            throw Error(Failure::uncertainCommit, e.what());
        }
        if (!verified(plan_, after.document)) throw Error(Failure::uncertainCommit, "the document is not the plan's");
        reached("verified");
    }

    // The directory did not commit: the failure stands (and the cleanup
    // runs) only while the document is provably unchanged.
    [[noreturn]] void declined(std::exception_ptr failure) {
        bool unchanged = false;
        try {
            const TargetState now = calls_.readTarget();
            unchanged = now.document == plan_.expectedDocument && now.persistedData == plan_.expectedPersistedData;
        } catch (...) {
            // Unreadable: whether the commit took effect cannot be told.
        }
        // Only a provably unchanged document lets the original failure stand, and run's catch then
        // cleans up.
        if (unchanged) std::rethrow_exception(failure);
        // Set so that run's catch leaves every staged folder in place.
        committed_ = true;
        throw Error(Failure::uncertainCommit, "the document may have changed");
    }

    const Plan& plan_;
    const CommitCalls& calls_;
    std::optional<Folder> assets_;
    QList<Staged> staged_;
    QByteArray token_;
    bool committed_ = false;
};

} // namespace

CommitResult commit(const Plan& plan, const QString& targetDirectory, const CommitCalls& calls) {
    // A new Commit per call, so the token, staged list and committed flag never carry over between
    // commits.
    return Commit(plan, calls).run(targetDirectory);
}

void writeNew(const QByteArray& bytes, const QString& path) {
    // An Unsafe refusal from the create-only write becomes unsafeFile; other errors pass through.
    confined([&] { ConfinedFiles::writeNew(path, bytes); });
}

} // namespace LegacyBusinessMigration
