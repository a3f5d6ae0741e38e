#pragma once

#include <QString>

// A lock on a file, held by this process for as long as it keeps the object:
// shared (any number of holders at once) or exclusive (one holder, no shared
// ones). The kernel lets go of it when the holder ends in any way, so a
// process killed while holding it never leaves it taken. Advisory: it binds
// only the code that takes it.
class FileLock {
public:
    enum class Kind { shared, exclusive };

    // Waits until the lock is held; not held when the file cannot be opened.
    static FileLock wait(const QString& path, Kind kind);
    // Takes the lock only when no other holder stands in the way now.
    static FileLock tryTake(const QString& path, Kind kind);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    bool held() const { return fd_ >= 0; }
    void release();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    static FileLock take(const QString& path, Kind kind, bool wait);

    int fd_ = -1;
};
