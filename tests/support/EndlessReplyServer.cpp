/*
 * Gives tests a loopback HTTP server that accepts one connection, reads the request head and then
 * streams an endless chunked reply of blanks. It stops when the client disconnects or the server
 * object is destroyed. A background thread runs serve, while the test's thread either pumps Qt
 * events until requested_ or closed_ is set, or waits on the condition variable for the sent_ byte
 * count to grow. The mutex and progress_ pair sent_ updates with wakeups, and stopping_ tells
 * serve to exit before the destructor joins it.
 */
#include "support/EndlessReplyServer.h"

#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// One chunk of 64 KiB of blanks, framed.
QByteArray chunk() {
    const QByteArray data(64 * 1024, ' ');
    // The size line is hexadecimal, as chunked encoding requires, so 65536 bytes becomes "10000".
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// Pumps Qt events while waiting, so a network client on the same thread keeps reading. Returns
// false once the timeout passes without the flag being set.
bool runEventsUntil(const std::atomic<bool>& flag, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!flag.load()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::usleep(200);
    }
    return true;
}

} // namespace

EndlessReplyServer::EndlessReplyServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address leaves port 0, so the kernel picks a free port, which getsockname then reads
    // back.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 4) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
    // The thread starts only after the listener is set up, so serve never polls an unbound socket.
    thread_ = std::thread([this] { serve(); });
}

EndlessReplyServer::~EndlessReplyServer() {
    // serve polls with 50 ms timeouts, so it sees stopping_ within one round and the join returns
    // promptly.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

QUrl EndlessReplyServer::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port_));
}

bool EndlessReplyServer::waitForRequest(int timeoutMs) const {
    return runEventsUntil(requested_, timeoutMs);
}

// Returns once the target byte count is reached, the client has closed, or sent_ has not grown for
// stallMs. Waking every 50 ms lets it recheck the stall clock even without a notification.
qint64 EndlessReplyServer::waitUntilSentOrStalled(qint64 bytes, int stallMs) {
    std::unique_lock lock(mutex_);
    Clock::time_point last = Clock::now();
    qint64 seen = sent_;
    while (sent_ < bytes && !closed_ && Clock::now() - last < std::chrono::milliseconds(stallMs)) {
        progress_.wait_for(lock, std::chrono::milliseconds(50));
        if (sent_ != seen) {
            seen = sent_;
            last = Clock::now();
        }
    }
    return sent_;
}

qint64 EndlessReplyServer::sentBeforeClose(int timeoutMs) const {
    // Returns -1 when the connection is still open after the timeout.
    return runEventsUntil(closed_, timeoutMs) ? sent_.load() : -1;
}

void EndlessReplyServer::serve() {
    int client = -1;
    while (!stopping_ && client < 0) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) return;
    // A small send buffer: what counts as sent is then nearly all in the client's hands.
    const int sendBuffer = 64 * 1024;
    ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);

    QByteArray head;
    char buffer[4096];
    // Only the request head up to the blank line is read, and any body is ignored.
    while (!stopping_ && !head.contains("\r\n\r\n")) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, n);
    }
    if (head.contains("\r\n\r\n")) {
        requested_ = true;
        const QByteArray start = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        ::send(client, start.constData(), size_t(start.size()), MSG_NOSIGNAL);
        const QByteArray piece = chunk();
        qsizetype at = 0;
        while (!stopping_) {
            pollfd p{client, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::send(client, piece.constData() + at, size_t(piece.size() - at), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n < 0) break; // the client closed the connection
            // The offset wraps so that a partial send resumes mid-chunk. For example, the chunk is
            // 65545 bytes (7 for the size line, 65536 of data, 2 for the trailer), so a send of
            // 40000 bytes leaves the next send starting at 40000 with 25545 bytes to go.
            at = (at + n) % piece.size();
            {
                std::lock_guard lock(mutex_);
                sent_ += n;
            }
            progress_.notify_all();
        }
    }
    {
        std::lock_guard lock(mutex_);
        // closed_ is set only when the client ended the stream, not when the destructor asked
        // serve to stop.
        closed_ = !stopping_;
    }
    progress_.notify_all();
    ::close(client);
}

} // namespace testing_support
