#include "net/ApiSession.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorosignal.h>
#include <zlib.h>

#include "net/BaseAddress.h"
#include "base/ApplicationEnd.h"
#include "base/JsonText.h"
#include "base/Log.h"

QByteArray HttpReply::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

QByteArray HttpReply::mimeType() const {
    const QByteArray type = header("Content-Type");
    const qsizetype semicolon = type.indexOf(';');
    return (semicolon < 0 ? type : type.left(semicolon)).trimmed();
}

namespace {

bool hasLineBreak(const QByteArray& text) {
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

QString megabytes(qint64 bytes) {
    return QLocale::c().toString(double(bytes) / (1024.0 * 1024.0), 'g', 3) + QStringLiteral(" MiB");
}

NetworkError transportError(const QNetworkReply& reply) {
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return {NetworkError::Kind::failed, QStringLiteral("The server refused the connection.")};
    case QNetworkReply::RemoteHostClosedError:
        return {NetworkError::Kind::failed,
                QStringLiteral("The server closed the connection before the reply was complete.")};
    case QNetworkReply::HostNotFoundError:
        return {NetworkError::Kind::failed,
                QStringLiteral("A server with the specified hostname could not be found.")};
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the idle bound; our own aborts are told apart before
        return {NetworkError::Kind::timedOut, QStringLiteral("The request timed out.")};
    case QNetworkReply::SslHandshakeFailedError:
        return {NetworkError::Kind::failed,
                QStringLiteral("A secure connection to the server could not be made.")};
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return {NetworkError::Kind::failed, QStringLiteral("The network connection was lost.")};
    default:
        return {NetworkError::Kind::failed,
                QStringLiteral("The request failed (%1).").arg(reply.errorString().simplified())};
    }
}

// Errors below the HTTP layer: nothing trustworthy came back, even when a status
// line did (a connection reset mid-body still carries the status 200). Qt's
// content, protocol and server errors otherwise only restate the HTTP status.
bool isTransportError(const QNetworkReply& reply) {
    const int code = int(reply.error());
    if (code == 0) return false;
    return code < 200 || !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

const QString kCutShort = QStringLiteral("The server closed the connection before the reply was complete.");

// Whether a reply to `verb` with `status` carries a body at all.
bool hasBody(const QByteArray& verb, int status) {
    return verb != "HEAD" && status >= 200 && status != 204 && status != 304;
}

// The body a content coding packed, up to `cap` bytes (one more tells the cap
// was passed). Throws NetworkError when the stream stops before its end (a
// transfer cut short) or is not what its coding says.
QByteArray unpack(const QByteArray& packed, const QByteArray& coding, qint64 cap) {
    // gzip (RFC 1952) or, for "deflate", the zlib wrapper (RFC 1950) that the
    // coding names; some servers send bare DEFLATE for it instead.
    const bool gzip = coding == "gzip" || coding == "x-gzip";
    const auto inflateWith = [&](int windowBits, bool* headerRefused) -> QByteArray {
        z_stream z{};
        if (inflateInit2(&z, windowBits) != Z_OK)
            throw NetworkError(NetworkError::Kind::failed, QStringLiteral("The reply could not be unpacked."));
        QByteArray out;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
        z.avail_in = uInt(packed.size());
        int rc = Z_OK;
        char buffer[16384];
        while (rc == Z_OK && out.size() <= cap) {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            rc = inflate(&z, Z_NO_FLUSH);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
            if (rc == Z_BUF_ERROR && z.avail_in == 0) break; // the input ended inside the stream
        }
        const bool ended = rc == Z_STREAM_END;
        const bool dataError = rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR;
        const bool atStart = z.total_out == 0 && z.total_in <= 2;
        inflateEnd(&z);
        if (out.size() > cap) return out;
        if (dataError && headerRefused && atStart) {
            *headerRefused = true;
            return {};
        }
        if (dataError)
            throw NetworkError(NetworkError::Kind::failed, QStringLiteral("The reply could not be unpacked."));
        if (!ended) throw NetworkError(NetworkError::Kind::failed, kCutShort);
        return out;
    };
    if (gzip) return inflateWith(15 + 16, nullptr);
    bool notZlib = false;
    QByteArray out = inflateWith(15, &notZlib);
    return notZlib ? inflateWith(-15, nullptr) : out;
}

struct Exchange {
    QByteArray body;
    bool cancelled = false;
    bool timedOut = false;
    bool tooLarge = false;
};

} // namespace

namespace ApiSession {

namespace {
QPointer<QNetworkAccessManager>& sharedSession() {
    static QPointer<QNetworkAccessManager> session;
    return session;
}

// The exchanges under way: each one's reply and the wake its send awaits.
struct Open {
    QNetworkReply* reply;
    Wakeup* finished;
    std::shared_ptr<Exchange> exchange;
};
std::vector<Open>& openExchanges() {
    static std::vector<Open> open;
    return open;
}
// The application object that quit: no request is sent for it any more.
const QCoreApplication* quitApplication = nullptr;

bool quitting() { return quitApplication && quitApplication == QCoreApplication::instance(); }

// Holds one exchange in the list while its send awaits the reply.
class OpenExchange {
public:
    explicit OpenExchange(Open open) : reply_(open.reply) { openExchanges().push_back(std::move(open)); }
    ~OpenExchange() {
        auto& open = openExchanges();
        open.erase(std::remove_if(open.begin(), open.end(), [this](const Open& o) { return o.reply == reply_; }),
                   open.end());
    }
    OpenExchange(const OpenExchange&) = delete;
    OpenExchange& operator=(const OpenExchange&) = delete;

private:
    QNetworkReply* reply_;
};

// Ends the exchanges under way as cancelled and resumes the coroutines that
// await them before returning.
void endExchanges() {
    QList<QPointer<Wakeup>> waiting;
    // A copy: each abort reports through the reply's signals.
    const std::vector<Open> open = openExchanges();
    for (const Open& o : open) {
        waiting.append(o.finished);
        o.exchange->cancelled = true;
        // One that finished already has its resume on its way: a second abort
        // would report it finished again.
        if (!o.reply->isFinished()) o.reply->abort();
    }
    // A send resumes through a call queued on its wake: delivered here, each
    // coroutine runs on at once (and the ones that awaited it after it).
    for (const QPointer<Wakeup>& finished : waiting)
        if (finished) QCoreApplication::sendPostedEvents(finished, QEvent::MetaCall);
}

// A process that never quit its loop (a test, the command line) still ends
// every exchange before the session goes with its replies.
void releaseShared() {
    endExchanges();
    delete sharedSession().data();
}
} // namespace

QString tooManyBytes(qint64 maxBodyBytes) {
    return QStringLiteral("The reply was larger than %1, more than this app accepts.").arg(megabytes(maxBodyBytes));
}

QString tooManyValues() {
    return QStringLiteral("The reply was larger than this app accepts (more than %1 values).")
        .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(qulonglong(JsonText::kMaxReplyValues)));
}

void abortOpen() {
    quitApplication = QCoreApplication::instance();
    ApplicationEnd::releaseWith([] { quitApplication = nullptr; });
    endExchanges();
}

QNetworkAccessManager& shared() {
    // Destroyed as the application object's destruction begins, while Qt still
    // runs: as one of its children, it would wait for its connection thread
    // only after the application object is gone, and that thread's last events
    // would reach for it (a crash on the way out, after all work was done).
    auto& session = sharedSession();
    if (!session) {
        session = new QNetworkAccessManager(QCoreApplication::instance());
        session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        session->setAutoDeleteReplies(false);
        ApplicationEnd::releaseWith(&releaseShared);
    }
    return *session;
}

QCoro::Task<HttpReply> send(QNetworkRequest request, QByteArray verb, QByteArray body, HttpOptions options) {
    const QUrl url = request.url();
    if (!BaseAddress::isAllowed(url)) {
        log(QStringLiteral(
                "WARN refused to send a request to '%1': only https, or http to this computer, may "
                "carry a key")
                .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        throw NetworkError(NetworkError::Kind::refusedAddress,
                           QStringLiteral("Only https addresses, or http on this computer, can be used."));
    }
    for (const QByteArray& name : request.rawHeaderList())
        if (hasLineBreak(name) || hasLineBreak(request.rawHeader(name)))
            throw NetworkError(NetworkError::Kind::failed,
                               QStringLiteral("A request header held a line break."));
    if (options.token.isCancelled() || quitting())
        throw NetworkError(NetworkError::Kind::cancelled, QStringLiteral("The request was cancelled."));

    // Set on every request, whatever the session's default: a key never follows a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (options.idleTimeoutMs > 0) request.setTransferTimeout(options.idleTimeoutMs);
    // HTTP/1.1 only: there the connection thread reads from the server no
    // faster than the reply is read (the read buffer size below). Qt's HTTP/2
    // grants the server more window as data arrives, read or not, so an endless
    // reply would pile up in that thread.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Asked for here, not by Qt: Qt would unpack the reply itself and drop its
    // Content-Length, and then a transfer cut short would read as a whole one.
    if (!request.hasRawHeader("Accept-Encoding")) request.setRawHeader("Accept-Encoding", "gzip, deflate");

    std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> own(nullptr, [](QNetworkAccessManager* s) {
        s->deleteLater();
    });
    if (options.ownSession) {
        own.reset(new QNetworkAccessManager());
        own->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        own->setAutoDeleteReplies(false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    }
    QNetworkAccessManager& session = own ? *own : shared();
    // A HEAD sent as a custom verb would wait for the body its Content-Length announces.
    QNetworkReply* sent = verb == "HEAD" ? session.head(request) : session.sendCustomRequest(request, verb, body);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(sent, [](QNetworkReply* r) {
            r->disconnect();
            r->abort();
            r->deleteLater();
        });
    QNetworkReply* r = reply.get();
    // The read buffer size holds Qt's connection thread back: it reads no more
    // from the server than this thread has taken, whether or not this thread
    // is free to read. Qt hands the size to that thread only once the reply
    // has started there, which for a request with a body (any custom verb) is
    // on the next turn of the event loop: set any earlier, the size is dropped
    // and the connection thread reads an endless reply into memory without
    // bound, faster than this thread is told of it.
    QMetaObject::invokeMethod(
        r, [r] { r->setReadBufferSize(HttpOptions::kReadBufferBytes); }, Qt::QueuedConnection);
    auto exchange = std::make_shared<Exchange>();
    const qint64 cap = options.maxBodyBytes;

    auto refuseTooLarge = [r, exchange] {
        if (exchange->tooLarge) return;
        exchange->tooLarge = true;
        r->abort();
    };
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, cap, refuseTooLarge] {
        bool ok = false;
        const qint64 claimed = r->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && claimed > cap) refuseTooLarge();
    });
    QObject::connect(r, &QIODevice::readyRead, r, [r, cap, exchange, refuseTooLarge] {
        if (exchange->tooLarge) return;
        exchange->body += r->read(cap + 1 - exchange->body.size());
        if (exchange->body.size() > cap) refuseTooLarge();
    });
    auto* deadline = new QTimer(r);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, r, [r, exchange] {
        exchange->timedOut = true;
        r->abort();
    });
    deadline->start(std::max(0, options.timeoutMs));
    options.token.onCancel(r, [r, exchange] {
        exchange->cancelled = true;
        r->abort();
    });
    // Awaited through a wake of this exchange's own: Qt can report one reply
    // finished twice (an abort after an abort), and a second resume queued on
    // the reply, which outlives this coroutine, would reach it after it ended.
    // One queued on the wake goes with it.
    Wakeup finished;
    QObject::connect(r, &QNetworkReply::finished, &finished, &Wakeup::wake);
    const OpenExchange held({r, &finished, exchange});

    if (!r->isFinished()) co_await qCoro(&finished, &Wakeup::woken);

    if (exchange->cancelled || options.token.isCancelled())
        throw NetworkError(NetworkError::Kind::cancelled, QStringLiteral("The request was cancelled."));
    if (exchange->timedOut)
        throw NetworkError(NetworkError::Kind::timedOut, QStringLiteral("The request timed out."));
    if (!exchange->tooLarge && r->bytesAvailable() > 0) {
        exchange->body += r->read(cap + 1 - exchange->body.size());
        if (exchange->body.size() > cap) exchange->tooLarge = true;
    }
    if (exchange->tooLarge) throw NetworkError(NetworkError::Kind::tooLarge, tooManyBytes(cap));
    if (isTransportError(*r)) throw transportError(*r);

    HttpReply result;
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() ? status.toInt() : 0;
    for (const auto& pair : r->rawHeaderPairs())
        result.headers.append(pair);
    result.body = std::move(exchange->body);
    result.url = r->url();

    // Qt can finish a reply whose connection ended early without an error:
    // the body is checked against what the head announced.
    result.endChecked = !hasBody(verb, result.status);
    if (hasBody(verb, result.status)) {
        bool announced = false;
        const qint64 length = result.header("Content-Length").trimmed().toLongLong(&announced);
        if (announced && result.body.size() < length) throw NetworkError(NetworkError::Kind::failed, kCutShort);
        result.endChecked = announced;
        const QByteArray coding = result.header("Content-Encoding").trimmed().toLower();
        if (!coding.isEmpty() && coding != "identity") {
            if (coding != "gzip" && coding != "x-gzip" && coding != "deflate")
                throw NetworkError(NetworkError::Kind::failed,
                                   QStringLiteral("The reply came in an encoding this app does not read."));
            result.body = unpack(result.body, coding, cap);
            result.endChecked = true;
            if (result.body.size() > cap) throw NetworkError(NetworkError::Kind::tooLarge, tooManyBytes(cap));
        }
    }
    co_return result;
}

} // namespace ApiSession
