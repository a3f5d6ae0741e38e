#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

class QTcpSocket;

namespace testing_support {

// A small HTTP/1.1 server on 127.0.0.1 for tests that must speak real HTTP.
//
//   FakeHttpServer server;
//   server.on("GET", "/v1/events", FakeHttpServer::Reply::json(200, {{"data", nlohmann::json::array()}}));
//   auto body = runTask(getJSON(server.url(), "v1/events"));
//   EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer k");
//
// Routes match the method and the path (without the query). A route answers the
// replies it was given in turn, repeating the last one; unmatched requests get a
// 404 with an "error" object. Every request is recorded as it arrived.
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QString path;      // decoded path, no query
        QByteArray target; // the request target exactly as sent, query included
        QByteArray head;   // the request line and header lines exactly as sent, each ending in CRLF
        QUrlQuery query;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // The first header of that name (case-insensitive), or empty.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };

    struct Reply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Kept back until release()/releaseAll().
        bool held = false;
        // Content-Length to claim instead of the body's real size.
        std::optional<qint64> claimedLength;
        // Reset the connection (TCP RST) after this many bytes of the body.
        std::optional<qint64> resetAfterBytes;
        // Close the connection in order (FIN) after this many bytes of the body,
        // sent together in one write, short of the length the head announced.
        std::optional<qint64> closeAfterBytes;
        // The body in chunked transfer coding (one chunk and the last chunk); a
        // cut above counts the coded bytes.
        bool chunked = false;
        // No Content-Length: the body ends when the server closes the connection.
        bool unframed = false;
        // Streams the body slowly: `trickleBytes` every `trickleMs` milliseconds.
        std::optional<int> trickleMs;
        qint64 trickleBytes = 1;
        // Set by the server for a HEAD request: the head alone, announcing the body's length.
        bool headOnly = false;

        static Reply json(int status, const nlohmann::json& body);
        static Reply text(int status, const QByteArray& body, const QByteArray& contentType = "text/plain");
        static Reply redirect(const QUrl& to, int status = 302);
        Reply& withHeader(const QByteArray& name, const QByteArray& value);
        Reply& hold();
        Reply& trickle(int everyMs, qint64 bytes = 1);
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit FakeHttpServer(QObject* parent = nullptr);
    ~FakeHttpServer() override;

    // http://127.0.0.1:<port> followed by `path`.
    QUrl url(const QString& path = {}) const;
    quint16 port() const;

    // Answers these replies in turn (the last one repeats). Replaces the route.
    void on(const QByteArray& method, const QString& path, QList<Reply> replies);
    void on(const QByteArray& method, const QString& path, const Reply& reply) {
        on(method, path, QList{reply});
    }
    void on(const QByteArray& method, const QString& path, Handler handler);

    const QList<Request>& requests() const { return requests_; }
    QList<Request> requestsTo(const QString& path) const;
    // Runs the event loop until `count` requests arrived (false after `timeoutMs`).
    bool waitForRequests(int count, int timeoutMs = 5000) const;
    // Runs the event loop until all that clients which have ended since (a
    // process that exited) sent has been read: a connection made now is
    // accepted after theirs, and theirs close once read to the end. Never true
    // while another client keeps a connection open; false after `timeoutMs`.
    bool waitForEndedClients(int timeoutMs = 5000) const;

    // Held replies waiting to be sent.
    int heldCount() const;
    // Held replies whose client is still connected (one that hung up is not).
    int heldOpenCount() const;
    // Sends the oldest held reply; false when none is held.
    bool release();
    void releaseAll();

private:
    struct Connection;
    void onNewConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Reply& reply);
    Reply replyFor(const Request& request);

    QTcpServer server_;
    std::map<QPair<QByteArray, QString>, Handler> routes_;
    QList<Request> requests_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    std::deque<QPair<QPointer<QTcpSocket>, Reply>> held_;
};

} // namespace testing_support
