/*
 * Runs the launch-time single-instance check and, at termination, logs the notes still waiting in
 * the delivery queue. A refused launch does not exit at once: it queues the exit for the event
 * loop and returns false to its caller.
 */
#include "core/AppDelegate.h"

#include <QCoreApplication>
#include <QTimer>

#include "core/AppVersion.h"
#include "core/Log.h"
#include "platform/SingleInstance.h"

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

AppDelegate::~AppDelegate() = default;

// A claim that was not acquired but names another pid means a live copy exists; one with no pid
// means the check itself failed, and its problem text is logged.
bool AppDelegate::checkSingleInstance() {
    const auto claim = SingleInstance::claim(bundleIdentifier());
    if (claim.acquired) return true;
    if (claim.otherPid) {
        log(QStringLiteral("already running (pid %1); exiting").arg(*claim.otherPid));
        return false;
    }
    // Without a session bus there is no way to tell; carry on as the one copy.
    log(QStringLiteral("WARN single-instance check skipped: %1").arg(claim.problem));
    return true;
}

bool AppDelegate::applicationDidFinishLaunching() {
    if (!checkSingleInstance()) {
        // A zero-delay timer runs the exit only once the event loop is running, not inside this
        // call.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        return false;
    }
    return true;
}

// Each entry is its headline, a space, then its who text or nothing, so a queue holding "Sale"
// with who "x" and "Refund" with no who gives "quitting with 2 unshown note(s): Sale x; Refund ".
QString AppDelegate::terminationLine(const QList<QueuedEvent>& queue) {
    if (queue.isEmpty()) return {};
    QStringList texts;
    for (const auto& q : queue) texts << q.event.headline + QLatin1Char(' ') + q.event.who.value_or(QString());
    return QStringLiteral("quitting with %1 unshown note(s): ").arg(queue.size()) + texts.join(QStringLiteral("; "));
}

void AppDelegate::applicationWillTerminate() {
    const QString line = terminationLine(queue);
    if (!line.isEmpty()) log(line);
}
