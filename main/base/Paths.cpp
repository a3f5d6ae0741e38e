/*
 * Resolves the program's fixed locations from the XDG variables, with fallbacks under home, plus
 * the BONK_BELL_INBOX and BONK_BELL_LOG overrides. Most results are computed on first call and
 * kept in function-local statics, so later changes to the environment are not seen; inbox() reads
 * its variable at every call.
 */
#include "base/Paths.h"

#include <QDir>

namespace {
QString xdg(const char* var, const char* fallbackUnderHome) {
    const QString v = Paths::nonEmptyEnv(var);
    // The XDG rules ignore relative paths.
    if (!v.isEmpty() && QDir::isAbsolutePath(v)) return QDir::cleanPath(v);
    return QDir(Paths::home()).filePath(QString::fromLatin1(fallbackUnderHome));
}
} // namespace

namespace Paths {

QString nonEmptyEnv(const char* name) {
    const QByteArray v = qgetenv(name);
    // Set-but-empty and unset both give a null QString, so callers need only test isEmpty().
    return v.isEmpty() ? QString() : QString::fromLocal8Bit(v);
}

QString home() {
    static const QString h = QDir::homePath();
    return h;
}

QString support() {
    static const QString s = QDir(xdg("XDG_DATA_HOME", ".local/share")).filePath(QStringLiteral("Bonk Bell"));
    return s;
}

QString inbox() {
    const QString env = nonEmptyEnv("BONK_BELL_INBOX");
    if (!env.isEmpty()) return env;
    return QDir(support()).filePath(QStringLiteral("Inbox"));
}

QString logDir() {
    static const QString d = xdg("XDG_STATE_HOME", ".local/state");
    return d;
}

QString log() {
    static const QString l = [] {
        const QString env = nonEmptyEnv("BONK_BELL_LOG");
        return env.isEmpty() ? QDir(logDir()).filePath(QStringLiteral("BonkBell.log")) : env;
    }();
    return l;
}

QString launchAgent() {
    static const QString a =
        QDir(xdg("XDG_CONFIG_HOME", ".config")).filePath(QStringLiteral("autostart/com.bonkbell.mac.desktop"));
    return a;
}

QString configDir() {
    static const QString c = QDir(xdg("XDG_CONFIG_HOME", ".config")).filePath(QStringLiteral("Bonk Bell"));
    return c;
}

} // namespace Paths
