/*
 * Sends and hears the reload notice. post() emits a signal carrying one name on the session bus,
 * at a fixed path, interface and member. Each ReloadNotice connects to that same triple when it is
 * constructed and emits received() only when the carried name equals its own.
 */
#include "platform/ReloadNotice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "platform/Keychain.h"

namespace {
// The sender in post() and every listener's connection use these three values, so changing them on
// one side alone stops delivery.
const char* const kPath = "/com/bonkbell/mac";
const char* const kInterface = "com.bonkbell.mac.Notices";
const char* const kMember = "Reload";
} // namespace

ReloadNotice::ReloadNotice(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {
    QDBusConnection::sessionBus().connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                          QString::fromLatin1(kMember), this, SLOT(onSignal(QString)));
}

QString ReloadNotice::applicationName() { return Keychain::service() + QStringLiteral(".reload"); }

bool ReloadNotice::post(const QString& name) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                     QString::fromLatin1(kMember));
    signal << name;
    if (!bus.send(signal)) return false;
    // A blocking round trip flushes the signal out before the caller exits.
    bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    return true;
}

void ReloadNotice::onSignal(const QString& name) {
    if (name == name_) Q_EMIT received();
}
