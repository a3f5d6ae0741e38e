/*
 * Stores the profiles document as one file beside its backups and turns every failure of the file
 * helpers into a BusinessProfilesFileError with a Kind and a message naming the path. read()
 * reports "nothing stored" only for a missing plain path. writeAtomically() and backup() both make
 * the parent folder first. backup() tries numbered names until an exclusive create succeeds.
 */
#include "businesses/BusinessProfilesPersistence.h"

#include <limits>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/ConfinedFiles.h"
#include "platform/Files.h"

namespace {

using Kind = BusinessProfilesFileError::Kind;

void makeFolder(const QString& folder) {
    QString error;
    if (!Files::makeFolder(folder, &error))
        throw BusinessProfilesFileError(Kind::writeFailed, QStringLiteral("Couldn't create %1: %2").arg(folder, error));
}

// Writes a new file and refuses to replace anything already there.
enum class Exclusive { written, taken };
Exclusive writeExclusive(const QString& path, const QByteArray& bytes) {
    try {
        ConfinedFiles::writeNew(path, bytes);
    } catch (const std::system_error& e) {
        // A taken name is not an error here: backup() reacts to it by trying the next number.
        if (e.code() == std::errc::file_exists) return Exclusive::taken;
        throw BusinessProfilesFileError(Kind::writeFailed,
                                        QStringLiteral("Couldn't write %1: %2").arg(path, QString::fromLocal8Bit(e.what())));
    } catch (const ConfinedFiles::Unsafe& e) {
        throw BusinessProfilesFileError(Kind::writeFailed,
                                        QStringLiteral("Couldn't write %1: %2").arg(path, QString::fromLocal8Bit(e.what())));
    }
    return Exclusive::written;
}

} // namespace

std::optional<QByteArray> FileBusinessProfilesPersistence::read() const {
    QByteArray bytes;
    QString error;
    // The cap is the largest qint64, so the size limit plays no real part in this read.
    switch (Files::readRegularFile(path_, &bytes, std::numeric_limits<qint64>::max(), &error)) {
    case Files::ReadOutcome::read: return bytes;
    case Files::ReadOutcome::missing:
        // A link that leads nowhere is a fault to show, not "nothing stored".
        if (!QFileInfo(path_).isSymLink()) return std::nullopt;
        break;
    case Files::ReadOutcome::notRegular: error = QStringLiteral("not a regular file"); break;
    // These fall through to the throw, carrying whatever message readRegularFile left in error.
    case Files::ReadOutcome::tooLarge:
    case Files::ReadOutcome::failed: break;
    }
    throw BusinessProfilesFileError(Kind::readFailed, QStringLiteral("Couldn't read %1: %2").arg(path_, error));
}

void FileBusinessProfilesPersistence::writeAtomically(const QByteArray& bytes) {
    // Making the folder first lets the first write into a new location succeed.
    makeFolder(QFileInfo(path_).absolutePath());
    QString error;
    if (!Files::writeAtomically(path_, bytes, &error))
        throw BusinessProfilesFileError(Kind::writeFailed, QStringLiteral("Couldn't write %1: %2").arg(path_, error));
}

std::optional<QString> FileBusinessProfilesPersistence::backup(const QByteArray& bytes, const QString& stamp) {
    const QFileInfo info(path_);
    const QString folder = info.absolutePath();
    makeFolder(folder);
    // completeBaseName drops only the last suffix, so "a.json" gives base "a".
    const QString base = info.completeBaseName();
    // With base "a" and stamp S, n=1 tries "a.backup-S.json", n=2 tries "a.backup-S-2.json", and
    // so on up to "-50"; the first name written is returned without its folder.
    for (int n = 1; n <= maxBackupsPerStamp; ++n) {
        QString name = base + QStringLiteral(".backup-") + stamp;
        if (n >= 2) name += QLatin1Char('-') + QString::number(n);
        name += QStringLiteral(".json");
        // O_EXCL refuses a name that is taken, also one made between a test and the write.
        if (writeExclusive(QDir(folder).filePath(name), bytes) == Exclusive::written) return name;
    }
    // Reached only after all maxBackupsPerStamp names for this stamp were found taken.
    throw BusinessProfilesFileError(Kind::fileExists,
                                    QStringLiteral("Every backup name for %1 is taken.").arg(stamp));
}
