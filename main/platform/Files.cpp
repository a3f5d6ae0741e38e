/*
 * Applies the file rules: folders through makeOwnerFolder, owner-only atomic writes through
 * QSaveFile, free names for new files, and bounded reads of regular files straight from POSIX
 * descriptors. readRegularFile() answers with a ReadOutcome, not a bool, so a caller can tell an
 * absent file from one that could not be read; the QString overload only encodes the path and
 * passes it on.
 */
#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "base/OwnerFolder.h"

namespace Files {

bool makeFolder(const QString& path, QString* error) { return makeOwnerFolder(path, error); }

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    QString folderError;
    // The folder must exist before QSaveFile can create its temporary file beside the target.
    if (!makeFolder(QFileInfo(path).absolutePath(), &folderError)) {
        if (error) *error = folderError;
        return false;
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write cancels, leaving any file already at the path as it was.
    if (f.write(bytes) != bytes.size()) {
        if (error) *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    // Only a successful commit replaces the file at the path.
    if (!f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

QString freeName(const QString& path) {
    // A dangling symbolic link counts as taken: exists() follows links and reports false for a
    // broken one.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return path;
    const QFileInfo info(path);
    const QString dir = info.path();
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix();
    // With "photo.png" taken, "photo 2.png" is tried next; completeBaseName() keeps all but the
    // last suffix, so "a.tar.gz" gives "a.tar 2.gz". The loop ends only when a free name is found.
    for (int n = 2;; ++n) {
        QString name = base + QLatin1Char(' ') + QString::number(n);
        if (!suffix.isEmpty()) name += QLatin1Char('.') + suffix;
        const QString candidate = QDir(dir).filePath(name);
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
    }
}

ReadOutcome readRegularFile(const QByteArray& nativePath, QByteArray* bytes, qint64 maxBytes, QString* error,
                            struct stat* info) {
    const auto systemError = [error] {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    };
    bytes->clear();
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for ever.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT and ENOTDIR count as missing; any other failure to open, such as EACCES, is
        // failed.
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        systemError();
        return missing ? ReadOutcome::missing : ReadOutcome::failed;
    }
    struct stat st;
    ReadOutcome outcome = ReadOutcome::read;
    if (::fstat(fd, &st) != 0) {
        systemError();
        outcome = ReadOutcome::failed;
    } else if (info) {
        *info = st;
    }
    // The type and size come from the opened descriptor, so they describe the file actually being
    // read.
    if (outcome == ReadOutcome::read && !S_ISREG(st.st_mode)) outcome = ReadOutcome::notRegular;
    if (outcome == ReadOutcome::read && st.st_size > maxBytes) outcome = ReadOutcome::tooLarge;
    // Space is reserved only after the size passed the limit, so a huge file is never allocated
    // for.
    if (outcome == ReadOutcome::read) bytes->reserve(static_cast<qsizetype>(st.st_size));
    char chunk[65536];
    while (outcome == ReadOutcome::read) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            systemError();
            outcome = ReadOutcome::failed;
        } else if (n == 0) {
            break;
        } else if (bytes->size() + n > maxBytes) {
            // The file grew after the size was checked.
            outcome = ReadOutcome::tooLarge;
        } else {
            bytes->append(chunk, n);
        }
    }
    ::close(fd);
    // Any outcome but read leaves `bytes` empty, never a partial file.
    if (outcome != ReadOutcome::read) bytes->clear();
    return outcome;
}

ReadOutcome readRegularFile(const QString& path, QByteArray* bytes, qint64 maxBytes, QString* error,
                            struct stat* info) {
    return readRegularFile(QFile::encodeName(path), bytes, maxBytes, error, info);
}

} // namespace Files
