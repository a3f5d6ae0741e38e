#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reading files that someone else may control (an older build's folder, a
// file the user or another program left) without trusting them: nothing is
// followed through a symbolic link, a named pipe or device cannot block the
// open, every read is bounded, and a file that changes while it is read is
// refused rather than half taken.
namespace ConfinedFiles {

// The file is not one that may be read: a symbolic link, not a regular file,
// over its limit, outside its folder, or changed while it was read. The
// message says which, for the log; it holds the path as given.
class Unsafe : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called between the first status of an open file and its read (tests use it
// to change the file under the reader).
using ReadHook = std::function<void()>;

// Reads the regular file open on `fd` (the descriptor stays open): its status
// must name a regular file of at most `limit` bytes; one byte more than that
// size is asked for, and the count read must equal the size while a second
// status shows the same size and inode. Throws Unsafe when not, std::system_error when
// reading fails.
QByteArray readDescriptor(int fd, qint64 limit, const ReadHook& afterStatus = {});

// Opens `path` read-only without blocking (a FIFO or device opens at once and
// is then refused) and reads it as readDescriptor does; a symbolic link in the
// last component is followed. None when nothing exists at the path.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit);

// The confined read: `file` must lie strictly beneath `folder` (its path is
// the folder's path, "/", then one or more components, none "." or ".."). The
// folder and every component are opened one by one relative to the previous
// descriptor, never following a symbolic link; the last is read as
// readDescriptor does. None when the file, or a folder on the way, does not
// exist. Every descriptor is closed on every path.
std::optional<QByteArray> read(const QString& file, const QString& folder, qint64 limit,
                               const ReadHook& afterStatus = {});

// True only when the item at `path` is itself a symbolic link (the last
// component is not followed; a trailing "/" is ignored). False when its
// attributes cannot be read.
bool isLink(const QString& path);

// Throws std::system_error when the item's attributes cannot be read, Unsafe
// when it is not a folder.
void requireDirectory(const QString& path);

// The one create-only write: `bytes` into a new file at `path`, whose folder
// is opened as it is named. The file is created with O_CREAT | O_EXCL |
// O_NOFOLLOW and permissions 0600 in that same call, so it never replaces
// anything (a dangling link included), written whole and flushed to disk; a
// write that fails removes the file it created. Throws std::system_error
// (errc::file_exists when the name is taken).
void writeNew(const QString& path, const QByteArray& bytes);

// Writing beneath a folder that someone else may also change: the folder is
// opened once without following a link, and every name below it is
// created, opened, listed and removed relative to that descriptor, never
// through a symbolic link. Names are single components (no "/", ".", "..":
// Unsafe). Files are created 0600 and folders 0700 in the call that makes
// them; nothing that exists is replaced. Platform errors throw
// std::system_error, links and wrong kinds Unsafe.
class Folder {
public:
    // Opens the folder at `path`, whose last component must not be a link.
    static Folder open(const QString& path);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    const QString& path() const { return path_; }
    QString filePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }

    // Creates the folder `name` (0700; errc::file_exists when anything is there) and opens it.
    Folder makeFolder(const QString& name) const;
    // Opens the folder `name`; none when nothing is there, Unsafe for a link or a non-folder.
    std::optional<Folder> folder(const QString& name) const;
    // writeNew relative to this folder.
    void writeNew(const QString& name, const QByteArray& bytes) const;
    // The confined read of the file `name` in this folder; none when it does not exist.
    std::optional<QByteArray> read(const QString& name, qint64 limit) const;
    // The names of its entries, "." and ".." left out.
    QStringList entries() const;
    // True only when `name` is itself a symbolic link.
    bool isLink(const QString& name) const;
    // Removes the file (or link) `name`, or the empty folder `name`.
    void removeFile(const QString& name) const;
    void removeFolder(const QString& name) const;

private:
    Folder(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    QString path_;
};

} // namespace ConfinedFiles
