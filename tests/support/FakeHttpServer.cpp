/*
 * Serves HTTP/1.1 on a loopback port through the calling thread's Qt event loop. Each accepted
 * socket gets a byte buffer, and readable data is appended to it. Complete requests are cut from
 * the front of the buffer, recorded, routed by upper-cased method and path, and answered in
 * arrival order. A held reply is parked with its socket in a FIFO and stops that connection from
 * answering until release sends it and resumes reading. The wait helpers spin the event loop,
 * because all state changes only inside its callbacks.
 */
#include "support/FakeHttpServer.h"

#include <memory>

#include <sys/socket.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace testing_support {

namespace {

// Unknown codes get "Status" so the status line stays well formed, e.g. 418 gives "HTTP/1.1 418
// Status".
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Linear scan that returns the first case-insensitive match; when nothing matches it returns an
// empty array, so callers that must tell absent from empty pass `found`.
QByteArray headerIn(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name,
                    bool* found) {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            if (found) *found = true;
            return value;
        }
    if (found) *found = false;
    return {};
}

// Parses one complete request from the front of `buffer`; answers false while
// more bytes are needed.
bool takeRequest(QByteArray& buffer, FakeHttpServer::Request& out) {
    // `end` is the index of the CR that starts the blank line, so `end + 2` keeps the last header
    // line's CRLF in `head` and `end + 4` is the first body byte.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return false;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    FakeHttpServer::Request r;
    r.head = buffer.left(end + 2);
    r.method = first.value(0);
    r.target = first.value(1);
    // Lines are split on LF and trimmed, which drops the CR; a line with no colon, or one that
    // starts with a colon, is skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    bool ok = false;
    // A missing or unparsable Content-Length means no body. For example, with end = 40 and length
    // 5, the request is complete only once the buffer holds 49 bytes.
    const qint64 length = headerIn(r.headers, "content-length", nullptr).toLongLong(&ok);
    const qint64 bodyLength = ok ? length : 0;
    if (buffer.size() < end + 4 + bodyLength) return false;
    r.body = buffer.mid(end + 4, bodyLength);
    // Only the consumed bytes are removed, so a pipelined next request stays at the front for the
    // next call.
    buffer.remove(0, end + 4 + bodyLength);
    // The target is prefixed with a scheme and host so QUrl can split it; `path()` yields the
    // decoded path without the query.
    const QUrl url(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(r.target));
    r.path = url.path();
    r.query = QUrlQuery(url);
    out = r;
    return true;
}

} // namespace

QByteArray FakeHttpServer::Request::header(const QByteArray& name) const {
    return headerIn(headers, name, nullptr);
}

bool FakeHttpServer::Request::hasHeader(const QByteArray& name) const {
    bool found = false;
    headerIn(headers, name, &found);
    return found;
}

FakeHttpServer::Reply FakeHttpServer::Reply::json(int status, const nlohmann::json& body) {
    return text(status, QByteArray::fromStdString(body.dump()), "application/json");
}

FakeHttpServer::Reply FakeHttpServer::Reply::text(int status, const QByteArray& body,
                                                  const QByteArray& contentType) {
    Reply r;
    r.status = status;
    r.body = body;
    r.headers.append({"Content-Type", contentType});
    return r;
}

// No body is set, so answer announces Content-Length: 0 unless the reply is changed to chunked or
// unframed.
FakeHttpServer::Reply FakeHttpServer::Reply::redirect(const QUrl& to, int status) {
    Reply r;
    r.status = status;
    r.headers.append({"Location", to.toEncoded()});
    return r;
}

FakeHttpServer::Reply& FakeHttpServer::Reply::withHeader(const QByteArray& name, const QByteArray& value) {
    headers.append({name, value});
    return *this;
}

FakeHttpServer::Reply& FakeHttpServer::Reply::hold() {
    held = true;
    return *this;
}

FakeHttpServer::Reply& FakeHttpServer::Reply::trickle(int everyMs, qint64 bytes) {
    trickleMs = everyMs;
    // Bytes per tick are clamped to at least 1 so every timer tick moves the offset forward.
    trickleBytes = std::max<qint64>(1, bytes);
    return *this;
}

FakeHttpServer::FakeHttpServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
    // Port 0 lets the system choose a free port, which url() and port() then report.
    if (!server_.listen(QHostAddress::LocalHost, 0)) qFatal("FakeHttpServer: cannot listen on 127.0.0.1");
}

FakeHttpServer::~FakeHttpServer() {
    // Disconnecting first keeps the disconnected handler from erasing entries of `buffers_` while
    // this loop walks it.
    for (auto& [socket, buffer] : buffers_) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

QUrl FakeHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

quint16 FakeHttpServer::port() const {
    return server_.serverPort();
}

void FakeHttpServer::on(const QByteArray& method, const QString& path, QList<Reply> replies) {
    // The deque is shared by every copy of the handler. The front is copied out and popped only
    // while more than one reply remains, so the last reply repeats.
    auto queue = std::make_shared<std::deque<Reply>>(replies.begin(), replies.end());
    on(method, path, [queue](const Request&) {
        Reply r = queue->front();
        if (queue->size() > 1) queue->pop_front();
        return r;
    });
}

void FakeHttpServer::on(const QByteArray& method, const QString& path, Handler handler) {
    // The method is upper-cased here and in replyFor, so method case never matters; the path must
    // match exactly.
    routes_[{method.toUpper(), path}] = std::move(handler);
}

QList<FakeHttpServer::Request> FakeHttpServer::requestsTo(const QString& path) const {
    QList<Request> found;
    for (const Request& r : requests_)
        if (r.path == path) found.append(r);
    return found;
}

bool FakeHttpServer::waitForRequests(int count, int timeoutMs) const {
    QElapsedTimer t;
    t.start();
    // The timeout is checked before each 20 ms slice of events, so a call can run up to one slice
    // past `timeoutMs`.
    while (requests_.size() < count) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::usleep(200);
    }
    return true;
}

bool FakeHttpServer::waitForEndedClients(int timeoutMs) const {
    // Connections are accepted in order, and each ended client's socket leaves `buffers_` when it
    // disconnects. Once the probe's socket, identified by its peer port, is the only one left,
    // every earlier connection has been read and closed. The probe closes when this returns.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port());
    if (!probe.waitForConnected(timeoutMs)) return false;
    const quint16 mark = probe.localPort();
    QElapsedTimer t;
    t.start();
    while (buffers_.size() != 1 || buffers_.begin()->first->peerPort() != mark) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::usleep(200);
    }
    return true;
}

int FakeHttpServer::heldCount() const {
    return int(held_.size());
}

int FakeHttpServer::heldOpenCount() const {
    int open = 0;
    for (const auto& [socket, reply] : held_)
        open += socket && socket->state() == QAbstractSocket::ConnectedState;
    return open;
}

bool FakeHttpServer::release() {
    while (!held_.empty()) {
        auto [socket, reply] = held_.front();
        held_.pop_front();
        if (!socket) continue; // the client hung up while it waited
        reply.held = false;
        answer(socket, reply);
        // The held entry is gone now, so onReadable no longer bails out and parses requests
        // buffered behind it, which may park a new held reply.
        onReadable(socket); // a request that queued behind the held one
        return true;
    }
    return false;
}

void FakeHttpServer::releaseAll() {
    // Each release may queue follow-up held replies from the same connection; those are released
    // too before the loop ends.
    while (release()) {
    }
}

void FakeHttpServer::onNewConnection() {
    // Drains every pending connection. Each socket gets its buffer before its signals are
    // connected, and on disconnect both the buffer and the socket go.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        buffers_[socket] = {};
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.erase(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadable(QTcpSocket* socket) {
    auto it = buffers_.find(socket);
    // Sockets that have already disconnected are ignored.
    if (it == buffers_.end()) return;
    // Bytes are appended before the held check, so data arriving behind a held reply is kept for
    // later and not lost.
    it->second += socket->readAll();
    // One reply at a time per connection: a held reply keeps later ones back.
    for (const auto& [heldSocket, reply] : held_)
        if (heldSocket == socket) return;
    Request request;
    while (takeRequest(it->second, request)) {
        requests_.append(request);
        Reply reply = replyFor(request);
        // This overrides whatever the handler set, so only HEAD requests get the head alone.
        reply.headOnly = request.method.toUpper() == "HEAD";
        if (reply.held) {
            held_.push_back({QPointer<QTcpSocket>(socket), reply});
            return;
        }
        answer(socket, reply);
        // answer can close or abort the socket, and the disconnected handler may then erase its
        // buffer, so the iterator is looked up again.
        it = buffers_.find(socket);
        if (it == buffers_.end()) return;
    }
}

FakeHttpServer::Reply FakeHttpServer::replyFor(const Request& request) {
    auto route = routes_.find({request.method.toUpper(), request.path});
    // Unmatched routes yield e.g. {"error":{"message":"No route for GET /x"}} with status 404.
    if (route == routes_.end())
        return Reply::json(404, {{"error",
                                  {{"message", "No route for " + request.method.toStdString() + " " +
                                                   request.path.toStdString()}}}});
    return route->second(request);
}

void FakeHttpServer::answer(QTcpSocket* socket, const Reply& reply) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // Unframed bodies end at the FIN that disconnectFromHost sends after the write.
    if (reply.unframed) {
        socket->write(head + "Connection: close\r\n\r\n" + reply.body);
        socket->disconnectFromHost();
        return;
    }
    QByteArray body = reply.body;
    if (reply.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
        // One chunk sized in hex, then the last chunk: a 26-byte body becomes "1a\r\n" + body +
        // "\r\n0\r\n\r\n". An empty body gets only "0\r\n\r\n".
        if (!body.isEmpty()) body = QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n";
        body += "0\r\n\r\n";
    } else {
        head += "Content-Length: " + QByteArray::number(reply.claimedLength.value_or(body.size())) + "\r\n";
    }
    head += "Connection: keep-alive\r\n\r\n";
    if (reply.headOnly) {
        socket->write(head);
        return;
    }
    if (reply.trickleMs) {
        socket->write(head);
        // The timer is parented to the socket, so it dies with the socket. Each tick writes the
        // next `step` bytes from the shared offset and deletes the timer once the offset reaches
        // the body's end.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qint64>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body,
                                                             step = reply.trickleBytes] {
            socket->write(body.mid(*sent, step));
            *sent += step;
            if (*sent >= body.size()) timer->deleteLater();
        });
        timer->start(*reply.trickleMs);
        return;
    }
    if (reply.closeAfterBytes) {
        // The cut counts bytes of the body as framed above, chunk lines included when chunked.
        socket->write(head + body.left(*reply.closeAfterBytes));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (reply.resetAfterBytes) {
        socket->write(head + body.left(*reply.resetAfterBytes));
        socket->flush();
        // Waiting for the write lets the partial body leave before the abort, which with linger 0
        // sends a reset.
        socket->waitForBytesWritten(1000);
        // Linger 0: closing sends a reset instead of an orderly end.
        const linger hard{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
        return;
    }
    socket->write(head + body);
}

} // namespace testing_support
