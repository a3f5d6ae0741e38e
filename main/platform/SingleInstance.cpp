/*
 * Tries to own the given name on the session bus, without queueing and without letting another
 * process replace the owner; otherwise it reports who holds the name.
 */
#include "platform/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace SingleInstance {

Result claim(const QString& serviceName) {
    Result r;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        r.problem = bus.lastError().message();
        // Falls back to a fixed text so a failed connection never leaves the problem empty.
        if (r.problem.isEmpty()) r.problem = QStringLiteral("no session bus");
        return r;
    }
    QDBusConnectionInterface* iface = bus.interface();
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        iface->registerService(serviceName, QDBusConnectionInterface::DontQueueService,
                               QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        r.acquired = true;
        return r;
    }
    // When registration fails, the owner's process id is asked for instead, and only if that call
    // fails too is the registration reply's error kept as the problem.
    const QDBusReply<uint> pid = iface->servicePid(serviceName);
    if (pid.isValid()) {
        r.otherPid = pid.value();
    } else {
        r.problem = reply.error().message();
    }
    return r;
}

} // namespace SingleInstance
