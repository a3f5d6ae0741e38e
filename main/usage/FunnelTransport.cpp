#include "usage/FunnelTransport.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include "base/CancelToken.h"
#include "platform/Defaults.h"
#include "usage/FunnelPing.h"

namespace {
FunnelTransport* instance = nullptr;
}

FunnelTransport& FunnelTransport::shared() {
    if (!instance) instance = new FunnelTransport; // lives to the end of the process
    return *instance;
}

FunnelTransport* FunnelTransport::existing() { return instance; }

QByteArray FunnelTransport::request(const QUrl& endpoint, const QByteArray& body) {
    const QString host = endpoint.host(QUrl::FullyEncoded);
    if (!endpoint.isValid() || host.isEmpty()) return {};
    QByteArray target = endpoint.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (endpoint.hasQuery()) target += '?' + endpoint.query(QUrl::FullyEncoded).toLatin1();
    QByteArray authority = host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : host.toLatin1();
    const int standardPort = endpoint.scheme() == QLatin1String("https") ? 443 : 80;
    if (endpoint.port(standardPort) != standardPort) authority += ':' + QByteArray::number(endpoint.port());
    return "POST " + target + " HTTP/1.1\r\nHost: " + authority +
           "\r\nContent-Type: application/json\r\nUser-Agent: BonkBell\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QCoro::Task<> FunnelTransport::send(QByteArray body, QUrl endpoint) {
    if (body.isEmpty()) co_return;
    if (!FunnelPing::enabled(Defaults::standard())) co_return;
    const QByteArray bytes = request(endpoint, body);
    if (bytes.isEmpty()) co_return;
    // Read the switch a last time: off now, and nothing leaves.
    if (!FunnelPing::enabled(Defaults::standard())) co_return;

    const bool tls = endpoint.scheme() == QLatin1String("https");
    QAbstractSocket* socket = tls ? new QSslSocket : new QTcpSocket;
    // Deleted later, never inside its own signal: the sender resumes there.
    auto* done = new Wakeup;
    auto end = [done = QPointer<Wakeup>(done), ended = std::make_shared<bool>(false)] {
        if (*ended || !done) return;
        *ended = true;
        QMetaObject::invokeMethod(done, &Wakeup::wake, Qt::QueuedConnection);
    };
    tasks_ << Task{QPointer<QAbstractSocket>(socket), done, end};
    auto write = [socket, bytes] { socket->write(bytes); };
    if (tls)
        QObject::connect(static_cast<QSslSocket*>(socket), &QSslSocket::encrypted, done, write);
    else
        QObject::connect(socket, &QAbstractSocket::connected, done, write);
    // The reply's first line ends the exchange; nothing of it is kept.
    auto head = std::make_shared<QByteArray>();
    QObject::connect(socket, &QIODevice::readyRead, done, [socket, head, end] {
        *head += socket->read(4096 - head->size());
        if (head->contains('\n') || head->size() >= 4096) end();
    });
    QObject::connect(socket, &QAbstractSocket::disconnected, done, end);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, done, end);
    QTimer::singleShot(FunnelPing::timeoutMs, done, end);
    const quint16 port = quint16(endpoint.port(tls ? 443 : 80));
    if (tls)
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(endpoint.host(), port);
    else
        socket->connectToHost(endpoint.host(), port);
    co_await qCoro(done, &Wakeup::woken);

    tasks_.removeIf([done](const Task& t) { return t.done == done; });
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
    done->deleteLater();
}

void FunnelTransport::cancelAll() {
    // A copy: aborting reports through the sockets' signals.
    const QList<Task> copy = tasks_;
    for (const Task& task : copy) {
        if (task.socket) task.socket->abort();
        task.end();
    }
}
