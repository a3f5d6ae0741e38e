/*
 * Checks RevenueHTTP::get, the keyed GET the revenue readers use, against local fake servers. A
 * 2xx body comes back unchanged, any other status becomes RevenueHistoryError::http with a fixed
 * sentence, and a redirect is treated as the answer rather than followed. Cookies and caching are
 * not used, and plain http to another host is refused. Every request goes through get(), which
 * runs the task to completion and folds either error type into one Outcome, so each case compares
 * one value.
 */
#include <gtest/gtest.h>

#include "net/ApiSession.h"
#include "revenue/RevenueHTTP.h"
#include "revenue/RevenueHistoryError.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

using testing_support::FakeHttpServer;
using Reply = FakeHttpServer::Reply;

namespace {

constexpr const char* kKey = "sk_live_never_shown_4242";

// Adds a bearer Authorization header built from kKey, so tests can check that this exact text
// never shows up in an error sentence or in a request to another server.
QNetworkRequest keyed(const QUrl& url) {
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", QByteArray("Bearer ") + kKey);
    return request;
}

// The body, or the error as the store would show it.
struct Outcome {
    // In the cases here, one of body, error or transport is set after get(); text holds the
    // description of whichever error was caught and stays empty on success.
    std::optional<QByteArray> body;
    std::optional<RevenueHistoryError> error;
    std::optional<NetworkError::Kind> transport;
    QString text;
};

Outcome get(QNetworkRequest request) {
    Outcome o;
    try {
        // runTask blocks until the task finishes; an exception of any type other than the two
        // caught below propagates and fails the test.
        o.body = testing_support::runTask(RevenueHTTP::get(std::move(request)));
    } catch (const RevenueHistoryError& e) {
        o.error = e;
        o.text = e.errorDescription();
    } catch (const NetworkError& e) {
        o.transport = e.kind();
        o.text = e.description();
    }
    return o;
}

} // namespace

TEST(RevenueHTTP, StatusesAndBodies) {
    FakeHttpServer server;
    struct Case {
        int status;
        QByteArray body;
        std::optional<QByteArray> expected;
        QString text;
    } cases[] = {
        {200, R"({"data":[]})", QByteArray(R"({"data":[]})"), {}},
        {204, {}, QByteArray(), {}},
        {299, "odd but fine", QByteArray("odd but fine"), {}},
        {300, "{}", std::nullopt, QStringLiteral("History could not be read (HTTP 300). Try refreshing later.")},
        // The provider's own message is never read.
        {401, R"({"error":{"message":"Invalid API Key provided: sk_live_****4242"}})", std::nullopt,
         QStringLiteral("The provider did not accept this connection's key.")},
        {403, "{}", std::nullopt, QStringLiteral("This key cannot read the required history. Check its read permissions.")},
        {429, "{}", std::nullopt, QStringLiteral("The provider's request limit was reached. Try refreshing later.")},
        {503, "{}", std::nullopt, QStringLiteral("History could not be read (HTTP 503). Try refreshing later.")},
    };
    for (const auto& c : cases) {
        // Each status gets its own path, e.g. 401 is served at /s401, so a route registered
        // earlier in the loop is never reused.
        const QString path = QStringLiteral("/s%1").arg(c.status);
        server.on("GET", path, Reply::text(c.status, c.body, "application/json"));
        const Outcome o = get(keyed(server.url(path)));
        EXPECT_EQ(o.body, c.expected) << c.status;
        // For statuses from 300 up, no body is returned; the error must equal http(status) and
        // carry the fixed sentence, never the body's own message.
        if (!c.expected) {
            ASSERT_TRUE(o.error) << c.status;
            EXPECT_EQ(*o.error, RevenueHistoryError::http(c.status));
            EXPECT_EQ(o.text, c.text);
        }
    }
}

// A keyed request never follows a redirect: the 3xx is the answer, and the
// key reaches only the server it was meant for.
TEST(RevenueHTTP, RedirectsAreRefusedAndTheKeyStaysHome) {
    FakeHttpServer provider;
    FakeHttpServer elsewhere;
    elsewhere.on("GET", "/steal", Reply::json(200, {{"stolen", true}}));
    QUrl target = elsewhere.url(QStringLiteral("/steal"));
    // The redirect target names the host localhost, so a client that followed it would reach the
    // second server and send the key there.
    target.setHost(QStringLiteral("localhost"));
    for (int status : {301, 302, 303, 307, 308}) {
        provider.on("GET", "/v1/charges", Reply::redirect(target, status));
        const Outcome o = get(keyed(provider.url(QStringLiteral("/v1/charges"))));
        ASSERT_TRUE(o.error) << status;
        EXPECT_EQ(*o.error, RevenueHistoryError::http(status));
        EXPECT_FALSE(o.text.contains(QLatin1String(kKey)));
    }
    // One request per status, five in all.
    EXPECT_EQ(provider.requests().size(), 5);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(RevenueHTTP, NoCookiesNoCacheNoPlainHttpElsewhere) {
    FakeHttpServer server;
    server.on("GET", "/v2/projects",
              Reply::json(200, {{"items", nlohmann::json::array()}})
                  .withHeader("Set-Cookie", "session=abc; Path=/")
                  .withHeader("Cache-Control", "max-age=3600"));
    // The reply sets a cookie and allows caching for an hour; both reads must still succeed.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(get(keyed(server.url(QStringLiteral("/v2/projects")))).body);
    // The second identical request went to the network and carried no cookie.
    ASSERT_EQ(server.requests().size(), 2);
    // Header names are looked up in lower case; the cookie from the first reply is not sent back,
    // while the key still is.
    EXPECT_FALSE(server.requests()[1].hasHeader("cookie"));
    EXPECT_EQ(server.requests()[1].header("authorization"), QByteArray("Bearer ") + kKey);

    // A key is never sent over plain http to another computer.
    const Outcome refused = get(keyed(QUrl(QStringLiteral("http://example.com/v1/charges"))));
    EXPECT_EQ(refused.transport, NetworkError::Kind::refusedAddress);
    EXPECT_FALSE(refused.text.contains(QLatin1String(kKey)));

    // A transport failure passes through as the session's error.
    const Outcome down = get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:1/v1/charges"))));
    // Port 1 on loopback has nothing listening and this request carries no key; the connection
    // failure comes back as Kind::failed, not as a refusal.
    EXPECT_EQ(down.transport, NetworkError::Kind::failed);
    EXPECT_FALSE(down.body);
}
