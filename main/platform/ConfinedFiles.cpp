#include "platform/ConfinedFiles.h"

#include <cerrno>
#include <system_error>

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ConfinedFiles {

namespace {

// Closes the descriptor it holds when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

int openAt(int dirfd, const QByteArray& name, int flags) {
    int fd;
    do {
        fd = ::openat(dirfd, name.constData(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

[[noreturn]] void unsafe(const QString& path, const char* why) {
    throw Unsafe((path + QStringLiteral(": ") + QLatin1String(why)).toStdString());
}

// The last path with any trailing "/" taken off ("/" itself stays).
QByteArray withoutTrailingSlash(const QString& path) {
    QByteArray bytes = QFile::encodeName(path);
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    return bytes;
}

} // namespace

QByteArray readDescriptor(int fd, qint64 limit, const ReadHook& afterStatus) {
    struct stat before {};
    if (::fstat(fd, &before) != 0) throw Unsafe("the file's status cannot be read");
    if (!S_ISREG(before.st_mode)) throw Unsafe("not a regular file");
    if (before.st_size < 0 || before.st_size > limit) throw Unsafe("over its size limit");
    if (afterStatus) afterStatus();

    // One byte past the size the status gave shows a file that grew.
    const qint64 wanted = before.st_size + 1;
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(wanted));
    qint64 total = 0;
    while (total < wanted) {
        const ssize_t n = ::read(fd, bytes.data() + total, static_cast<size_t>(wanted - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "reading a file");
        }
        if (n == 0) break;
        total += n;
    }
    bytes.truncate(static_cast<qsizetype>(total));

    struct stat after {};
    if (total > limit || total != before.st_size || ::fstat(fd, &after) != 0 ||
        after.st_size != before.st_size || after.st_ino != before.st_ino)
        throw Unsafe("the file changed while it was read");
    return bytes;
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit) {
    const Descriptor fd(openAt(AT_FDCWD, QFile::encodeName(path), O_RDONLY | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT) return std::nullopt;
        unsafe(path, "cannot be opened");
    }
    try {
        return readDescriptor(fd.get(), limit);
    } catch (const Unsafe& e) {
        unsafe(path, e.what());
    }
}

std::optional<QByteArray> read(const QString& file, const QString& folder, qint64 limit,
                               const ReadHook& afterStatus) {
    const QString prefix = folder + QLatin1Char('/');
    if (!file.startsWith(prefix)) unsafe(file, "not beneath its folder");
    const QStringList parts = file.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) unsafe(file, "names no file beneath its folder");
    for (const QString& part : parts)
        if (part == QLatin1String(".") || part == QLatin1String("..")) unsafe(file, "leaves its folder");

    Descriptor current(openAt(AT_FDCWD, QFile::encodeName(folder), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!current.valid()) unsafe(file, "its folder cannot be opened as a folder");
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const int next =
            openAt(current.get(), QFile::encodeName(parts[i]), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0) {
            if (errno == ENOENT) return std::nullopt;
            unsafe(file, "a folder on its way is a link or not a folder");
        }
        current.reset(next);
    }
    const Descriptor last(
        openAt(current.get(), QFile::encodeName(parts.last()), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!last.valid()) {
        if (errno == ENOENT) return std::nullopt;
        unsafe(file, "cannot be opened without following a link");
    }
    current.reset();
    try {
        return readDescriptor(last.get(), limit, afterStatus);
    } catch (const Unsafe& e) {
        unsafe(file, e.what());
    }
}

bool isLink(const QString& path) {
    struct stat status {};
    if (::lstat(withoutTrailingSlash(path).constData(), &status) != 0) return false;
    return S_ISLNK(status.st_mode);
}

void requireDirectory(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "reading a folder's attributes");
    if (!S_ISDIR(status.st_mode)) unsafe(path, "not a folder");
}

} // namespace ConfinedFiles
