#pragma once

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
// True when the path is a regular file (a link to one counts; a FIFO, device,
// socket or folder does not).
bool isRegularFile(const QString& path);
} // namespace Files
