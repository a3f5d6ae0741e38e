#include "platform/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/Log.h"
#include "base/Paths.h"
#include "platform/DesktopEntry.h"
#include "platform/Files.h"

namespace LoginItem {

namespace {
// Desktop entries cannot redirect standard error, so the entry runs a fixed
// shell line that does it. The paths reach the shell only as positional
// parameters ($0, $1), never as part of the script, so no path can inject a
// command. The log folder is made first (owner-only); when the log still cannot
// be opened the application starts without it rather than not at all.
const QString kRedirect = QStringLiteral(
    "(umask 077 && mkdir -p -- \"${1%/*}\") 2>/dev/null; "
    "{ true 2>>\"$1\"; } 2>/dev/null && exec \"$0\" 2>>\"$1\"; exec \"$0\"");
} // namespace

QByteArray entry(const QString& executable, const QString& logDir) {
    const QString stderrPath = QDir(logDir).filePath(QStringLiteral("BonkBell.stderr.log"));
    const QString exec =
        DesktopEntry::execValue({QStringLiteral("/bin/sh"), QStringLiteral("-c"), kRedirect, executable, stderrPath});
    const QStringList lines = {
        DesktopEntry::mainGroup,
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=Bonk Bell"),
        QStringLiteral("Comment=") + DesktopEntry::escapeValue(comment),
        QStringLiteral("Icon=") + icon,
        QStringLiteral("Exec=") + exec,
        QStringLiteral("Terminal=false"),
        QStringLiteral("X-GNOME-Autostart-enabled=true"),
        keepAliveKey + QLatin1Char('=') + keepAlive,
    };
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

bool isOn(const QString& file) { return QFileInfo::exists(file); }
bool isOn() { return isOn(Paths::launchAgent()); }

void set(bool on, const QString& file, const QString& executable, const QString& logDir) {
    if (!on) {
        QFile::remove(file);
        log(QStringLiteral("open at login: off"));
        return;
    }
    if (executable.isEmpty()) return;
    // The autostart folder may not exist yet on a fresh account.
    QString error;
    if (!Files::writeAtomically(file, entry(executable, logDir), &error)) {
        log(QStringLiteral("ERROR could not write %1: %2").arg(file, error));
        return;
    }
    log(QStringLiteral("open at login: on (%1)").arg(file));
}

void set(bool on) {
    set(on, Paths::launchAgent(), QCoreApplication::applicationFilePath(), Paths::logDir());
}

void upgradeKeepAlive(const QString& file) {
    QByteArray bytes;
    if (Files::readRegularFile(file, &bytes) != Files::ReadOutcome::read) return;
    auto doc = DesktopEntry::Document::parse(bytes);
    if (!doc) return;
    if (doc->value(keepAliveKey) == keepAlive) return;
    doc->setValue(keepAliveKey, keepAlive);
    QString error;
    if (!Files::writeAtomically(file, doc->toBytes(), &error)) {
        log(QStringLiteral("ERROR could not update %1: %2").arg(file, error));
        return;
    }
    log(QStringLiteral("open at login: restarts after a crash from the next login (%1)").arg(file));
}

void upgradeKeepAlive() { upgradeKeepAlive(Paths::launchAgent()); }

} // namespace LoginItem
