#pragma once

#include <limits>

#include <sys/stat.h>

#include <QByteArray>
#include <QString>

// File rules shared by every writer: owner-only folders, owner-only documents
// replaced atomically, and backups that never overwrite.
namespace Files {
// Creates the folder and any missing parents; new folders get 0700.
bool makeFolder(const QString& path, QString* error = nullptr);
// Writes the whole file through a temporary and a rename; the file gets 0600.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// `path` when nothing is there, else "name 2.ext", "name 3.ext", ... (the first free).
QString freeName(const QString& path);

// What reading a whole file found.
enum class ReadOutcome { read, missing, notRegular, tooLarge, failed };
// Reads the whole of a regular file (a link to one counts) of at most
// `maxBytes` into `bytes`. The file is opened without blocking and its type
// and size are checked on the opened descriptor, so a FIFO, device, socket or
// folder at the path - also one swapped in after any earlier look - is refused
// instead of hanging or flooding the reader. `info` (when given) gets the
// descriptor's status whenever the file was opened; `error` the reason of
// `missing` and `failed`.
ReadOutcome readRegularFile(const QByteArray& nativePath, QByteArray* bytes,
                            qint64 maxBytes = std::numeric_limits<qint64>::max(), QString* error = nullptr,
                            struct stat* info = nullptr);
ReadOutcome readRegularFile(const QString& path, QByteArray* bytes,
                            qint64 maxBytes = std::numeric_limits<qint64>::max(), QString* error = nullptr,
                            struct stat* info = nullptr);
} // namespace Files
