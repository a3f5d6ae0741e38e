/*
 * Tests the card transfer layer (WinCardUpload::send and CardTransfer::send) against a local
 * FakeHttpServer. The cases cover sessions, HEAD replies, two separate time bounds, size limits
 * and cancellation. Each test registers replies on the server, runs the send task to completion
 * with runTask, and then checks the reply, the thrown error or the requests the server recorded.
 * Sends that fail are reduced to a NetworkError kind by failure(), or to the unavailable case by a
 * local lambda.
 */
#include <gtest/gtest.h>

#include "share/CardRequest.h"
#include "share/WinCardUpload.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

namespace {

using testing_support::FakeHttpServer;
using testing_support::runTask;

// Returns the NetworkError kind the task threw, or nullopt if it finished normally. Any other
// exception type propagates out of the test.
std::optional<NetworkError::Kind> failure(QCoro::Task<HttpReply>&& task) {
    try {
        runTask(std::move(task));
    } catch (const NetworkError& e) {
        return e.kind();
    }
    return std::nullopt;
}

// Builds a bare CardRequest with just a URL and method. Every other field keeps its default, so
// timeoutMs is only set where a test needs it.
CardRequest get(const QUrl& url, const QByteArray& method = "GET") {
    CardRequest r;
    r.url = url;
    r.method = method;
    return r;
}

TEST(CardTransferTest, EverySendHasASessionOfItsOwn) {
    FakeHttpServer server;
    server.on("GET", QStringLiteral("/a"),
              FakeHttpServer::Reply::text(200, "a").withHeader("Set-Cookie", "session=abc; Path=/"));
    server.on("GET", QStringLiteral("/b"), FakeHttpServer::Reply::text(200, "b"));
    // The first reply sets a session cookie. The second send must not return it, which shows each
    // send starts with an empty cookie store.
    runTask(WinCardUpload::send(get(server.url("/a")), {}));
    const HttpReply b = runTask(WinCardUpload::send(get(server.url("/b")), {}));
    EXPECT_EQ(b.body, "b");
    EXPECT_EQ(b.url, server.url("/b"));
    // Index 1 is the request for /b, since the request for /a came first.
    EXPECT_FALSE(server.requests().at(1).hasHeader("cookie"));
}

TEST(CardTransferTest, AHeadReplyEndsWithItsHead) {
    FakeHttpServer server;
    // The reply is configured with a 3000-byte body, yet the send is expected to end after the
    // head and return an empty body with status and type intact.
    server.on("HEAD", QStringLiteral("/page"), FakeHttpServer::Reply::text(200, QByteArray(3000, 'p'), "text/html"));
    const HttpReply reply = runTask(WinCardUpload::send(get(server.url("/page"), "HEAD"), {}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.mimeType(), "text/html");
    EXPECT_TRUE(reply.body.isEmpty());
}

TEST(CardTransferTest, AStalledReplyEndsAfterTheRequestBound) {
    FakeHttpServer server;
    // A held reply never completes in this test, so only a time bound can end the send.
    server.on("GET", QStringLiteral("/stalled"), FakeHttpServer::Reply::text(200, "late").hold());
    CardRequest request = get(server.url("/stalled"));
    request.timeoutMs = 300;
    // The second bound is 30000, so the 300 request timeout is the one expected to fire.
    EXPECT_EQ(failure(CardTransfer::send(request, {}, {4096, 30000})), NetworkError::Kind::timedOut);
}

TEST(CardTransferTest, ATransferThatKeepsTricklingIsCutAtTheWholeBound) {
    FakeHttpServer server;
    // A byte every 50 ms never trips the request bound; the transfer bound cuts it.
    server.on("GET", QStringLiteral("/slow"),
              FakeHttpServer::Reply::text(200, QByteArray(400, 's'), "image/png").trickle(50));
    CardRequest request = get(server.url("/slow"));
    request.timeoutMs = 1000;
    // 400 bytes at 50 ms each would take about 20 s. That is well past the 500 given as the second
    // bound, and each gap stays under timeoutMs 1000.
    EXPECT_EQ(failure(CardTransfer::send(request, {}, {4096, 500})), NetworkError::Kind::timedOut);
}

TEST(CardTransferTest, BodiesAreBoundedAsTheyStreamAndByWhatTheyAnnounce) {
    FakeHttpServer server;
    // Unframed replies have no declared length, so the limit must be enforced on bytes as they
    // arrive.
    auto unframed = [](qsizetype size) {
        FakeHttpServer::Reply r = FakeHttpServer::Reply::text(200, QByteArray(size, 'i'), "image/png");
        r.unframed = true;
        return r;
    };
    // A body of exactly maxBytes is accepted and maxBytes + 1 is refused, so the bound is
    // inclusive.
    server.on("GET", QStringLiteral("/exact"), unframed(WinCardUpload::maxBytes));
    server.on("GET", QStringLiteral("/over"), unframed(WinCardUpload::maxBytes + 1));
    FakeHttpServer::Reply claims = FakeHttpServer::Reply::text(201, "{}", "application/json");
    // Only the announced length is oversized; the real body is two bytes. Refusal here must come
    // from the header alone.
    claims.claimedLength = WinCardUpload::maxReplyBytes + 1;
    server.on("POST", QStringLiteral("/claims"), claims);
    server.on("POST", QStringLiteral("/long"), unframed(WinCardUpload::maxReplyBytes + 1));

    EXPECT_EQ(runTask(WinCardUpload::send(get(server.url("/exact")), {})).body.size(), WinCardUpload::maxBytes);
    // True only for a WinCardUpload::Failure of case unavailable. A normal finish gives false, and
    // other exceptions propagate.
    auto unavailable = [](QCoro::Task<HttpReply>&& task) {
        try {
            runTask(std::move(task));
        } catch (const WinCardUpload::Failure& f) {
            return f.which() == WinCardUpload::Failure::Case::unavailable;
        }
        return false;
    };
    EXPECT_TRUE(unavailable(WinCardUpload::send(get(server.url("/over")), {})));
    EXPECT_TRUE(unavailable(WinCardUpload::send(get(server.url("/claims"), "POST"), {})));
    EXPECT_TRUE(unavailable(WinCardUpload::send(get(server.url("/long"), "POST"), {})));
}

TEST(CardTransferTest, ACancelEndsTheTransferInFlight) {
    FakeHttpServer server;
    server.on("GET", QStringLiteral("/held"), FakeHttpServer::Reply::text(200, "x").hold());
    CancelToken token;
    auto task = WinCardUpload::send(get(server.url("/held")), token);
    // Waiting for the request to reach the server makes the cancel hit a transfer in flight, not
    // one that was never started.
    ASSERT_TRUE(server.waitForRequests(1));
    token.cancel();
    EXPECT_EQ(failure(std::move(task)), NetworkError::Kind::cancelled);
}

} // namespace
