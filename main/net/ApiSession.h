#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"

class QNetworkAccessManager;

// A request that never got an HTTP reply to hand back: no connection, a time-out,
// a cancel, a reply too large to take, an address that may not carry a key.
// what() is the sentence a person reads.
class NetworkError : public std::runtime_error {
public:
    enum class Kind { failed, timedOut, cancelled, tooLarge, refusedAddress };
    NetworkError(Kind kind, const QString& description)
        : std::runtime_error(description.toStdString()), kind_(kind) {}
    Kind kind() const { return kind_; }
    QString description() const { return QString::fromStdString(what()); }

private:
    Kind kind_;
};

// One HTTP reply as it came: any status, redirects included.
struct HttpReply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The address the reply came from (a redirect is never followed, so the request's).
    QUrl url;
    // Whether the body's end was checked against its framing: the length the
    // head announced, or the end of a packed stream. A plain chunked reply, or
    // one that ends with its connection, cannot be (Qt can take a connection
    // that ends inside such a body for the body's end).
    bool endChecked = false;
    // The first header of that name, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    // The content type without its parameters ("text/html; charset=utf-8" -> "text/html").
    QByteArray mimeType() const;
};

struct HttpOptions {
    // What the reply asks its transport to hold before it is read: over
    // HTTP/1.1 Qt's connection thread then reads from the server no faster
    // than this thread reads the reply (see bench_replies).
    static constexpr qint64 kReadBufferBytes = 256 * 1024;
    // For the whole exchange, from sending to the last byte.
    int timeoutMs = 20000;
    // The reply is refused beyond this size, whatever Content-Length claims.
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    CancelToken token;
    // Longest stretch without a byte moving; 0 for none (the deadline above still holds).
    int idleTimeoutMs = 0;
    // A session of its own for this one exchange, dropped afterwards: nothing
    // (cookies, credentials, connections) is shared with any other request.
    bool ownSession = false;
};

// The one network session of the process: made on first use, on the main thread,
// ended with the application object; no disk cache, no stored cookies or credentials.
namespace ApiSession {

QNetworkAccessManager& shared();

// Sends one request on the shared session and answers the reply. A redirect is
// never followed, since the request may carry a key: the 3xx comes back as the
// reply. The address is checked (BaseAddress::isAllowed) before anything is sent.
// Throws NetworkError; never retries.
QCoro::Task<HttpReply> send(QNetworkRequest request, QByteArray verb = "GET", QByteArray body = {},
                            HttpOptions options = {});

// The sentences of a reply refused as too large: more than `maxBodyBytes`, or
// more values than JsonText::kMaxReplyValues.
QString tooManyBytes(qint64 maxBodyBytes);
QString tooManyValues();

// Ends every request still open as cancelled, and resumes the coroutines that
// await them before returning: the application calls it as it quits, so that
// none is left suspended. Until this application object is gone, a request
// sent afterwards ends as cancelled at once.
void abortOpen();

} // namespace ApiSession
