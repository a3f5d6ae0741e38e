#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include "core/Instant.h"
#include "core/MonkeyEvent.h"
#include "core/SalesDeliveryOrigin.h"

class Inbox;

// Builds and owns every long-lived part of the tray application and plays the
// notes one at a time.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // One entry of the delivery queue.
    struct QueuedEvent {
        MonkeyEvent event;
        SalesDeliveryOrigin origin = SalesDeliveryOrigin::provider;
    };

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch; returns false when another copy runs and this one must exit.
    bool applicationDidFinishLaunching();
    // Logs the notes still queued, if any.
    void applicationWillTerminate();

    // The termination line for a queue (empty when the queue is empty).
    static QString terminationLine(const QList<QueuedEvent>& queue);

    QList<QueuedEvent> queue;
    bool playing = false;
    bool holding = false;
    bool recheckPending = false;
    double staleAfter = 21600;
    bool compact = false;
    std::optional<double> noRoomAt;
    double fitMargin = 2.0;
    bool fitQueued = false;
    Instant compactSince = Instant::distantFuture();
    bool postingWall = false;

    Inbox* inbox = nullptr;

private:
    bool checkSingleInstance();
};
