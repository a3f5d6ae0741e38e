#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "base/OwnerFolder.h"

namespace Files {

bool makeFolder(const QString& path, QString* error) { return makeOwnerFolder(path, error); }

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    QString folderError;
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
    if (f.write(bytes) != bytes.size()) {
        if (error) *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

QString freeName(const QString& path) {
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return path;
    const QFileInfo info(path);
    const QString dir = info.path();
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix();
    for (int n = 2;; ++n) {
        QString name = base + QLatin1Char(' ') + QString::number(n);
        if (!suffix.isEmpty()) name += QLatin1Char('.') + suffix;
        const QString candidate = QDir(dir).filePath(name);
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
    }
}

bool isRegularFile(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISREG(st.st_mode);
}

} // namespace Files
