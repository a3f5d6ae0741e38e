#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QAbstractSocket;
class Wakeup;

// Posts usage-ping bodies, once each, and reports nothing back. The request is
// written here rather than by Qt's network access, which adds headers of its
// own (the user's languages among them): it carries "Host", "Content-Type",
// "User-Agent" and "Content-Length" and nothing else, no cookie, credential or
// cache. Redirects are not followed; every request ends after
// FunnelPing::timeoutMs at the latest; the reply is never read beyond its first
// line. Sockets are asynchronous on the main thread, so a ping never holds up
// the thread that started it.
class FunnelTransport {
public:
    // The one transport, made on first use.
    static FunnelTransport& shared();
    // The transport when one was made (cancelling needs nothing new).
    static FunnelTransport* existing();

    // Posts `body` to `endpoint` unless it is empty or the switch is off;
    // returns when the request has ended in any way.
    QCoro::Task<> send(QByteArray body, QUrl endpoint);
    // Aborts every request under way; their senders return.
    void cancelAll();
    int underWay() const { return int(tasks_.size()); }

    // The whole request for `body` to `endpoint`; empty for an address that
    // names no host.
    static QByteArray request(const QUrl& endpoint, const QByteArray& body);

private:
    FunnelTransport() = default;

    struct Task {
        QPointer<QAbstractSocket> socket;
        Wakeup* done = nullptr;
        // Ends the exchange: wakes its sender once, however many ends arrive.
        std::function<void()> end;
    };
    QList<Task> tasks_;
};
