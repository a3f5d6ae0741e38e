#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QUrl>

namespace testing_support {

// An HTTP/1.1 server on 127.0.0.1 that answers its first request with a 200
// whose chunked body never ends, and counts what it handed the kernel until the
// client closed the connection. It runs on a thread of its own, so it keeps
// sending while the client's thread does not run its event loop: what it could
// send is then what the client's transport took in without anyone reading it.
//
//   EndlessReplyServer server;
//   auto task = getJSON(server.url(), "v1");
//   server.waitForRequest();                // run the event loop until then
//   server.waitUntilSentOrStalled(limit);   // blocks this thread, like busy work would
//   runTask(std::move(task));               // refused once past the cap
//   EXPECT_LT(server.sentBeforeClose(), bound);
class EndlessReplyServer {
public:
    EndlessReplyServer();
    ~EndlessReplyServer();
    EndlessReplyServer(const EndlessReplyServer&) = delete;
    EndlessReplyServer& operator=(const EndlessReplyServer&) = delete;

    // http://127.0.0.1:<port>/
    QUrl url() const;

    // Runs this thread's event loop until the request has arrived (false after `timeoutMs`).
    bool waitForRequest(int timeoutMs = 10000) const;
    // Blocks this thread, its event loop included, until `bytes` were sent or
    // the client has taken nothing for `stallMs`. Answers the bytes sent so far.
    qint64 waitUntilSentOrStalled(qint64 bytes, int stallMs = 1000);
    // Runs this thread's event loop until the client has closed the connection,
    // and answers the body bytes (chunk framing included) sent before that; -1
    // when the client kept it open for `timeoutMs`.
    qint64 sentBeforeClose(int timeoutMs = 20000) const;

private:
    void serve();

    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> requested_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<qint64> sent_{0};
    std::mutex mutex_;
    std::condition_variable progress_;
    std::thread thread_;
};

} // namespace testing_support
