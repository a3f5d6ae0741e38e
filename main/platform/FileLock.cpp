/*
 * Takes flock() locks on a lock file opened read-write and created 0600 when missing, keeping the
 * descriptor in a move-only object that closes it, and so lets go of the lock, on release(),
 * move-assignment or destruction. wait() and tryTake() differ only in LOCK_NB.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "base/Log.h"
#include "platform/Files.h"

FileLock FileLock::wait(const QString& path, Kind kind) { return take(path, kind, true); }

FileLock FileLock::tryTake(const QString& path, Kind kind) { return take(path, kind, false); }

FileLock FileLock::take(const QString& path, Kind kind, bool wait) {
    // The lock file's folder is made first, so the open succeeds on first use.
    Files::makeFolder(QFileInfo(path).absolutePath());
    // O_NOFOLLOW makes the open fail when the path is a symbolic link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log(QStringLiteral("WARN cannot open the lock file %1").arg(path));
        return FileLock(-1);
    }
    const int operation = (kind == Kind::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    // A lock held elsewhere makes tryTake() return an object that is not held, with no log line,
    // unlike a failed open.
    if (result != 0) {
        ::close(fd);
        return FileLock(-1);
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    // Closing the only descriptor of the open file lets go of the lock.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}
