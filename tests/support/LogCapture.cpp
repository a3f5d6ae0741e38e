#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/Paths.h"

namespace testing_support {

namespace {
// Tests of other binaries run at the same time and share the standard log
// file; a process that has not logged yet gets a file of its own.
void useOwnLogFile() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bonkbell-log-XXXXXX"));
    if (!qEnvironmentVariableIsSet("BONK_BELL_LOG") && dir.isValid())
        qputenv("BONK_BELL_LOG", dir.filePath(QStringLiteral("BonkBell.log")).toUtf8());
}
} // namespace

LogCapture::LogCapture() : start_((useOwnLogFile(), QFileInfo(Paths::log()).size())) {}

QStringList LogCapture::messages() const {
    QFile f(Paths::log());
    QStringList out;
    if (!f.open(QIODevice::ReadOnly) || !f.seek(start_)) return out;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts))
        out << line.section(QStringLiteral("  "), 1);
    return out;
}

} // namespace testing_support
