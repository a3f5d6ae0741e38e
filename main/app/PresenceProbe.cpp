/*
 * Answers, through D-Bus, whether anyone can see the screen, and notices when someone may have
 * come back. DesktopPresence checks an optional away file, then display power, then logind's lock
 * hint or the screensaver, then whether this process's session is active. Any bus lookup that
 * fails, times out or answers oddly yields no answer, which counts as someone looking.
 * BackAtScreenWatch subscribes at construction to logind's resume and unlock signals and to the
 * screensaver's change, and turns each into back().
 */
#include "app/PresenceProbe.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFileInfo>

#include "base/Paths.h"
#include "platform/Dpms.h"


namespace {

// Caps each blocking bus call, since one whyNobodyLooking can make several of them in a row.
constexpr int kBusTimeoutMs = 500;

// Asks logind which session owns this process, afresh on each call. An empty path covers no system
// bus, no logind and no valid reply; callers treat it as unknown.
QString sessionPath() {
    QDBusInterface manager(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
    if (!manager.isValid()) return {};
    manager.setTimeout(kBusTimeoutMs);
    QDBusReply<QDBusObjectPath> reply = manager.call(QStringLiteral("GetSessionByPID"),
                                                     static_cast<quint32>(QCoreApplication::applicationPid()));
    return reply.isValid() ? reply.value().path() : QString();
}

std::optional<bool> sessionProperty(const char* name) {
    const QString path = sessionPath();
    if (path.isEmpty()) return std::nullopt;
    QDBusInterface session(QStringLiteral("org.freedesktop.login1"), path,
                           QStringLiteral("org.freedesktop.login1.Session"), QDBusConnection::systemBus());
    if (!session.isValid()) return std::nullopt;
    session.setTimeout(kBusTimeoutMs);
    const QVariant v = session.property(name);
    // A missing or non-bool property is unknown rather than false, so it never decides a reason on
    // its own.
    if (!v.isValid() || v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

std::optional<bool> screenSaverActive() {
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), QDBusConnection::sessionBus());
    if (!saver.isValid()) return std::nullopt;
    saver.setTimeout(kBusTimeoutMs);
    QDBusReply<bool> reply = saver.call(QStringLiteral("GetActive"));
    if (!reply.isValid()) return std::nullopt;
    return reply.value();
}

} // namespace

std::optional<QString> DesktopPresence::awayProbe() {
    // The environment is read on first call into this static; later changes to the variable are
    // not seen.
    static const std::optional<QString> probe = []() -> std::optional<QString> {
        const QString v = Paths::nonEmptyEnv("BONK_BELL_AWAY_FILE");
        return v.isEmpty() ? std::nullopt : std::optional<QString>(v);
    }();
    return probe;
}

std::optional<QString> DesktopPresence::whyNobodyLooking() const {
    // The file's existence is checked on every call, so creating or removing it switches the
    // answer at once.
    if (awayFile_ && QFileInfo::exists(*awayFile_)) return QStringLiteral("test switch");
    if (Dpms::displayAsleep()) return QStringLiteral("display asleep");
    // Comparing the optionals with true or false means an unknown answer matches neither and falls
    // through to the next check.
    if (sessionProperty("LockedHint") == true || screenSaverActive() == true) return QStringLiteral("screen locked");
    if (sessionProperty("Active") == false) return QStringLiteral("another user is on the screen");
    return std::nullopt;
}

// Each subscription is made only when its bus is connected. The Unlock match also needs the
// session path, so without one only the sleep and screensaver signals remain.
BackAtScreenWatch::BackAtScreenWatch(QObject* parent) : QObject(parent) {
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)));
        const QString path = sessionPath();
        if (!path.isEmpty())
            system.connect(QStringLiteral("org.freedesktop.login1"), path,
                           QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"), this,
                           SLOT(unlocked()));
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected())
        session.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                        SLOT(screenSaverActiveChanged(bool)));
}

// PrepareForSleep carries true before suspend and false after resume; only the resume counts as
// back.
void BackAtScreenWatch::prepareForSleep(bool sleeping) {
    if (!sleeping) Q_EMIT back();
}

void BackAtScreenWatch::screenSaverActiveChanged(bool active) {
    if (!active) Q_EMIT back();
}

void BackAtScreenWatch::unlocked() { Q_EMIT back(); }
