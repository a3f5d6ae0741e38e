/*
 * Creates a folder path one level at a time from the root, making each missing level with mode
 * 0700 and leaving levels that exist as they are. It fails when a level exists but is not a
 * folder, or when mkdir fails for a reason other than the level already existing.
 */
#include "base/OwnerFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool makeOwnerFolder(const QString& path, QString* error) {
    if (QFileInfo(path).isDir()) return true;
    // Create from the top down so each new level gets owner-only permissions.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        struct stat st;
        if (::stat(native.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                if (error) *error = QStringLiteral("%1 is not a folder").arg(current);
                return false;
            }
            continue;
        }
        // EEXIST is tolerated because another process may create the level between stat and mkdir.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    return true;
}
