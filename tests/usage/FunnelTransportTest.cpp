// The usage ping's transport against a fake endpoint on loopback: one request
// per body, no redirect followed, cancellable, and bounded in time.
#include <gtest/gtest.h>

#include "usage/FunnelPing.h"
#include "usage/FunnelTransport.h"
#include "support/FakeHttpServer.h"
#include "platform/Defaults.h"
#include "support/TestSupport.h"

using testing_support::FakeHttpServer;
using testing_support::spinUntil;
using testing_support::TempDefaults;

namespace {

// Starts one send and answers a flag that turns true when it has returned.
std::shared_ptr<bool> sendOne(const QByteArray& body, const QUrl& url) {
    // The flag lives on the heap because the coroutine can finish long after sendOne has returned.
    auto done = std::make_shared<bool>(false);
    // Arguments are taken by value so the coroutine frame owns its copies; the caller's body and
    // url may be gone before the send resumes. The task is not awaited, so each test spins the
    // event loop to drive it.
    [](QByteArray b, QUrl u, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await FunnelTransport::shared().send(b, u);
        *d = true;
    }(body, url, done);
    return done;
}

QUrl pingURL(const FakeHttpServer& server) {
    QUrl url = server.url();
    url.setPath(QStringLiteral("/api/ping"));
    return url;
}

} // namespace

// The head is compared whole: request line, Host, Content-Type, User-Agent and Content-Length, in
// that order and nothing more. Content-Length is the body's size in bytes.
TEST(FunnelTransportTest, PostsTheBodyOnceWithOnlyItsOwnHeaders) {
    FakeHttpServer server;
    server.on("POST", "/api/ping", FakeHttpServer::Reply::text(204, {}));
    const QByteArray body = R"({"app_version":"dev","event":"daily_active","macos_major":12,"providers_connected":0})";
    auto done = sendOne(body, pingURL(server));
    ASSERT_TRUE(spinUntil([&] { return *done; }, 10000));
    ASSERT_EQ(server.requests().size(), 1);
    const auto& r = server.requests().at(0);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("user-agent"), "BonkBell");
    EXPECT_FALSE(r.hasHeader("cookie"));
    EXPECT_FALSE(r.hasHeader("authorization"));
    // Nothing else: no language, no encoding, nothing that describes the user.
    EXPECT_EQ(r.head, "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) +
                          "\r\nContent-Type: application/json\r\nUser-Agent: BonkBell\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n");
}

// An endpoint override that is refused sends nothing, so a once-per-installation
// event is not marked: it is made once the override can be used.
TEST(FunnelTransportTest, ARefusedEndpointOverrideMarksNothing) {
    TempDefaults d;
    FakeHttpServer server;
    server.on("POST", "/api/ping", FakeHttpServer::Reply::text(204, {}));
    // The earlier value is kept so it can be put back, since the process environment is shared
    // with every later test.
    const QByteArray before = qgetenv("BONK_BELL_PING_ENDPOINT");
    FunnelPing::arm();
    // With an override the transport refuses, note sends nothing and the sent mark stays absent.
    qputenv("BONK_BELL_PING_ENDPOINT", "http://203.0.113.9/api/ping");
    FunnelPing::note(FunnelPing::Event::providerConnected, *d, QStringLiteral("2026-12-16"));
    EXPECT_FALSE(d->hasStoredValue(FunnelPing::sentKey(FunnelPing::Event::providerConnected)));

    qputenv("BONK_BELL_PING_ENDPOINT", pingURL(server).toEncoded());
    // Once the override points at the loopback server, the mark is written and the request
    // arrives.
    FunnelPing::note(FunnelPing::Event::providerConnected, *d, QStringLiteral("2026-12-16"));
    EXPECT_TRUE(d->hasStoredValue(FunnelPing::sentKey(FunnelPing::Event::providerConnected)));
    ASSERT_TRUE(server.waitForRequests(1, 10000));
    EXPECT_TRUE(server.requests().at(0).body.contains("\"provider_connected\""));
    FunnelPing::disarm();
    qputenv("BONK_BELL_PING_ENDPOINT", before);
    // qputenv with an empty value leaves the variable set but empty, so it is removed when it had
    // no value before.
    if (before.isEmpty()) qunsetenv("BONK_BELL_PING_ENDPOINT");
}

TEST(FunnelTransportTest, ARedirectIsNotFollowed) {
    FakeHttpServer server;
    QUrl elsewhere = server.url();
    elsewhere.setPath(QStringLiteral("/elsewhere"));
    // A 307 would repeat the POST at /elsewhere if followed. That route is registered so a
    // followed redirect would show up as a second recorded request.
    server.on("POST", "/api/ping", FakeHttpServer::Reply::redirect(elsewhere, 307));
    server.on("POST", "/elsewhere", FakeHttpServer::Reply::text(200, "ok"));
    auto done = sendOne("{}", pingURL(server));
    ASSERT_TRUE(spinUntil([&] { return *done; }, 10000));
    // A predicate that never holds just waits 200 ms, giving a late follow-up request time to
    // arrive before the count.
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(FunnelTransportTest, AnEmptyBodyIsNeverPosted) {
    FakeHttpServer server;
    // The send must finish within 1 s and leave no request on the server.
    auto done = sendOne({}, pingURL(server));
    ASSERT_TRUE(spinUntil([&] { return *done; }, 1000));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(FunnelTransportTest, CancellingEndsEveryRequestUnderWay) {
    FakeHttpServer server;
    // hold keeps each request open with no answer, so both sends stay under way until something
    // ends them.
    server.on("POST", "/api/ping", FakeHttpServer::Reply::text(200, "late").hold());
    auto first = sendOne("{\"a\":1}", pingURL(server));
    auto second = sendOne("{\"a\":2}", pingURL(server));
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 2; }, 10000));
    // underWay counts the sends still in flight on the one shared transport, here both.
    EXPECT_EQ(FunnelTransport::shared().underWay(), 2);
    // Cancelling through FunnelPing must end both sends on the shared transport, so both
    // coroutines resume and finish within 2 s.
    FunnelPing::cancelOutgoing();
    EXPECT_TRUE(spinUntil([&] { return *first && *second; }, 2000));
    EXPECT_EQ(FunnelTransport::shared().underWay(), 0);
    // The held replies are released only after the sends have ended, so the server can shut down.
    server.releaseAll();
}

// A held reply never answers, so only the transport's own time bound can end this send.
TEST(FunnelTransportTest, AServerThatNeverAnswersEndsTheRequestAtItsBound) {
    FakeHttpServer server;
    server.on("POST", "/api/ping", FakeHttpServer::Reply::text(200, "never").hold());
    auto done = sendOne("{}", pingURL(server));
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }, 10000));
    // The bound is 5 s; the margin is for a busy machine, not a measurement.
    EXPECT_TRUE(spinUntil([&] { return *done; }, 30000));
    server.releaseAll();
}
