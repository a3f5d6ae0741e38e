#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;

// Posts usage-ping bodies, once each, and reports nothing back. One network
// manager for the process with no cookies and no cache; redirects are not
// followed; every request ends after FunnelPing::timeoutMs at the latest; the
// reply is never read. Qt's network access is asynchronous on the main thread,
// so a ping never holds up the thread that started it.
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

private:
    FunnelTransport() = default;
    QNetworkAccessManager* manager();

    QPointer<QNetworkAccessManager> manager_;
    QList<QPointer<QNetworkReply>> tasks_;
};
