/*
 * Reads and writes files without letting a symbolic link or a ".." lead outside the folder they
 * belong to. It does this by opening every step relative to an already open descriptor and
 * refusing links at each step. readDescriptor accepts only a regular file within a size limit that
 * did not change while it was read. Folder keeps an open folder descriptor, plus its path for
 * messages, and each of its methods takes a single name. A policy breach throws Unsafe, a system
 * failure throws std::system_error, and a missing file gives none.
 */
#include "platform/ConfinedFiles.h"

#include <cerrno>
#include <system_error>

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ConfinedFiles {

namespace {

// Closes the descriptor it holds when it goes out of scope.
class Descriptor {
public:
    // Owns `fd` once given one. reset() closes the old descriptor before taking the new one.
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

// Retries opens interrupted by a signal. O_CLOEXEC keeps the descriptor from passing into programs
// started later.
int openAt(int dirfd, const QByteArray& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirfd, name.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

[[noreturn]] void unsafe(const QString& path, const char* why) {
    throw Unsafe((path + QStringLiteral(": ") + QLatin1String(why)).toStdString());
}

// The last path with any trailing "/" taken off ("/" itself stays).
QByteArray withoutTrailingSlash(const QString& path) {
    // A trailing slash makes the system resolve a final link, which would defeat O_NOFOLLOW and
    // lstat. For example, "/tmp/a//" becomes "/tmp/a".
    QByteArray bytes = QFile::encodeName(path);
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    return bytes;
}

[[noreturn]] void systemError(const char* what) {
    // The error reported is whatever errno holds at the throw, so callers that clean up first save
    // and restore it.
    throw std::system_error(errno, std::generic_category(), what);
}

// One component beneath a folder; anything else would leave it.
QByteArray component(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        unsafe(name, "is not one name inside its folder");
    return QFile::encodeName(name);
}

void writeNewAt(int dirfd, const QByteArray& name, const QByteArray& bytes) {
    // The permissions are given here, so the file is never readable by others.
    const Descriptor fd(openAt(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!fd.valid()) systemError("creating a file");
    // Removes the partial file but reports the error that caused the failure, not any error from
    // the removal.
    const auto failed = [&](const char* what) {
        const int saved = errno;
        ::unlinkat(dirfd, name.constData(), 0);
        errno = saved;
        systemError(what);
    };
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes would otherwise repeat forever, so it is reported as an I/O
            // error.
            if (n == 0) errno = EIO;
            failed("writing a file");
        }
        done += n;
    }
    // The data is forced to disk before returning; a failure here also removes the file.
    if (::fsync(fd.get()) != 0) failed("flushing a file");
}

} // namespace

QByteArray readDescriptor(int fd, qint64 limit, const ReadHook& afterStatus) {
    struct stat before {};
    if (::fstat(fd, &before) != 0) throw Unsafe("the file's status cannot be read");
    // Refusing pipes and devices means the read below always has a known size and finishes.
    if (!S_ISREG(before.st_mode)) throw Unsafe("not a regular file");
    if (before.st_size < 0 || before.st_size > limit) throw Unsafe("over its size limit");
    // The hook runs between the status check and the read, which is where a file can change under
    // the check.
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
    // Status says 10 bytes: 11 are requested. If 11 arrive, or the size or inode differs
    // afterwards, the file changed.
    if (total > limit || total != before.st_size || ::fstat(fd, &after) != 0 ||
        after.st_size != before.st_size || after.st_ino != before.st_ino)
        throw Unsafe("the file changed while it was read");
    return bytes;
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit) {
    // Links are followed here. O_NONBLOCK keeps the open of a pipe from hanging before the
    // regular-file check can refuse it.
    const Descriptor fd(openAt(AT_FDCWD, QFile::encodeName(path), O_RDONLY | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT) return std::nullopt;
        unsafe(path, "cannot be opened");
    }
    try {
        return readDescriptor(fd.get(), limit);
    } catch (const Unsafe& e) {
        // The same error is rethrown, with the path put in front of its message.
        unsafe(path, e.what());
    }
}

std::optional<QByteArray> read(const QString& file, const QString& folder, qint64 limit,
                               const ReadHook& afterStatus) {
    const QString prefix = folder + QLatin1Char('/');
    if (!file.startsWith(prefix)) unsafe(file, "not beneath its folder");
    // Folder "/data" and file "/data/x//y.json" give the parts "x" and "y.json", because empty
    // parts are skipped.
    const QStringList parts = file.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) unsafe(file, "names no file beneath its folder");
    for (const QString& part : parts)
        if (part == QLatin1String(".") || part == QLatin1String("..")) unsafe(file, "leaves its folder");

    // The folder itself may not be a link either.
    Descriptor current(openAt(AT_FDCWD, QFile::encodeName(folder), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!current.valid()) unsafe(file, "its folder cannot be opened as a folder");
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const int next =
            openAt(current.get(), QFile::encodeName(parts[i]), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0) {
            // A missing intermediate folder means the file does not exist, not that it is unsafe.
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
    // Only the file's own descriptor is needed for the read, so the parent's is closed now.
    current.reset();
    try {
        return readDescriptor(last.get(), limit, afterStatus);
    } catch (const Unsafe& e) {
        unsafe(file, e.what());
    }
}

bool isLink(const QString& path) {
    struct stat status {};
    // Any failure, a missing path included, counts as not a link.
    if (::lstat(withoutTrailingSlash(path).constData(), &status) != 0) return false;
    return S_ISLNK(status.st_mode);
}

void requireDirectory(const QString& path) {
    struct stat status {};
    // stat follows links, so a link to a folder passes this check.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "reading a folder's attributes");
    if (!S_ISDIR(status.st_mode)) unsafe(path, "not a folder");
}

void writeNew(const QString& path, const QByteArray& bytes) {
    const int slash = static_cast<int>(path.lastIndexOf(QLatin1Char('/')));
    // "a.txt" gives ".", "/a.txt" gives "/", and "x/y/a.txt" gives "x/y". Only the last name is
    // checked, so a path ending in "/" is refused.
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    const Descriptor dir(openAt(AT_FDCWD, QFile::encodeName(folder), O_RDONLY | O_DIRECTORY));
    if (!dir.valid()) systemError("opening a folder");
    writeNewAt(dir.get(), component(path.mid(slash + 1)), bytes);
}

Folder Folder::open(const QString& path) {
    const int fd = openAt(AT_FDCWD, withoutTrailingSlash(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        // A link or a non-folder is a policy breach. Any other failure is reported as a system
        // error.
        if (errno == ELOOP || errno == ENOTDIR) unsafe(path, "is a link or not a folder");
        systemError("opening a folder");
    }
    return Folder(fd, path);
}

// The source is left at -1, so its destructor closes nothing.
Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

Folder Folder::makeFolder(const QString& name) const {
    const QByteArray native = component(name);
    // Owner-only permissions. An existing name fails with EEXIST.
    if (::mkdirat(fd_, native.constData(), 0700) != 0) systemError("creating a folder");
    auto made = folder(name);
    // The folder is reopened without following links. It fails only if the name was removed or
    // replaced after mkdirat.
    if (!made) unsafe(filePath(name), "went as it was made");
    return std::move(*made);
}

std::optional<Folder> Folder::folder(const QString& name) const {
    const int fd = openAt(fd_, component(name), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        // Only a missing name gives none; a link or file in its place throws.
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP || errno == ENOTDIR) unsafe(filePath(name), "is a link or not a folder");
        systemError("opening a folder");
    }
    return Folder(fd, filePath(name));
}

void Folder::writeNew(const QString& name, const QByteArray& bytes) const { writeNewAt(fd_, component(name), bytes); }

std::optional<QByteArray> Folder::read(const QString& name, qint64 limit) const {
    const Descriptor file(openAt(fd_, component(name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!file.valid()) {
        if (errno == ENOENT) return std::nullopt;
        unsafe(filePath(name), "cannot be opened without following a link");
    }
    try {
        return readDescriptor(file.get(), limit);
    } catch (const Unsafe& e) {
        unsafe(filePath(name), e.what());
    }
}

QStringList Folder::entries() const {
    // The listing gets a descriptor of its own: closing it must not close ours.
    const int copy = openAt(fd_, ".", O_RDONLY | O_DIRECTORY);
    if (copy < 0) systemError("listing a folder");
    // On success the stream owns `copy` and closedir closes it. On failure it has to be closed
    // here.
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int saved = errno;
        ::close(copy);
        errno = saved;
        systemError("listing a folder");
    }
    QStringList names;
    // readdir gives null both at the end and on an error, and only errno, reset before each call,
    // tells the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names << QFile::decodeName(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        errno = error;
        systemError("listing a folder");
    }
    return names;
}

bool Folder::isLink(const QString& name) const {
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW reports the link itself rather than its target.
    if (::fstatat(fd_, component(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISLNK(status.st_mode);
}

void Folder::removeFile(const QString& name) const {
    // Without AT_REMOVEDIR this fails on a folder.
    if (::unlinkat(fd_, component(name).constData(), 0) != 0) systemError("removing a file");
}

void Folder::removeFolder(const QString& name) const {
    // Only an empty folder can be removed this way.
    if (::unlinkat(fd_, component(name).constData(), AT_REMOVEDIR) != 0) systemError("removing a folder");
}

} // namespace ConfinedFiles
