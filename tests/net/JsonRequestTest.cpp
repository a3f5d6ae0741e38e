#include "net/JsonRequest.h"

#include <QNetworkRequest>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <gtest/gtest.h>

#include "base/JsonText.h"
#include "net/ApiSession.h"
#include "net/BaseAddress.h"
#include "support/EndlessReplyServer.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using testing_support::EndlessReplyServer;
using testing_support::FakeHttpServer;
using testing_support::LogCapture;
using testing_support::runTask;
using Reply = FakeHttpServer::Reply;
using nlohmann::json;

namespace {

// How a request ended, whatever it threw.
struct Outcome {
    std::optional<json> object;
    QString error; // "APIError", "ServerError", "NetworkError"
    int status = 0;
    QString message;
    NetworkError::Kind kind = NetworkError::Kind::failed;
};

template <typename T> Outcome outcomeOf(QCoro::Task<T>&& task) {
    Outcome o;
    try {
        if constexpr (std::is_same_v<T, json>)
            o.object = runTask(std::move(task));
        else
            runTask(std::move(task));
    } catch (const APIError& e) {
        o = {std::nullopt, QStringLiteral("APIError"), e.status, e.message};
    } catch (const ServerError& e) {
        o = {std::nullopt, QStringLiteral("ServerError"), e.status, e.errorDescription()};
    } catch (const NetworkError& e) {
        o = {std::nullopt, QStringLiteral("NetworkError"), 0, e.description(), e.kind()};
    }
    return o;
}

QUrl withHost(QUrl url, const QString& host) {
    url.setHost(host);
    return url;
}

} // namespace

TEST(GetJsonTest, AsksForTheSortedEncodedQueryWithTheHeaders) {
    FakeHttpServer server;
    server.on("GET", "/api/v1/charges", Reply::json(200, {{"data", json::array({1, 2})}}));
    const Outcome o =
        outcomeOf(getJSON(server.url(QStringLiteral("/api")), QStringLiteral("v1/charges"),
                          {{"b", "2"}, {"a", "1"}, {"created[gte]", "x y+z&w=1"}},
                          {{"Authorization", "Bearer sk_test_123"}, {"Stripe-Version", "2024-06-20"}}));
    ASSERT_TRUE(o.object) << o.message.toStdString();
    EXPECT_EQ(*o.object, json({{"data", {1, 2}}}));
    ASSERT_EQ(server.requests().size(), 1);
    const auto& r = server.requests()[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/v1/charges?a=1&b=2&created%5Bgte%5D=x%20y%2Bz%26w%3D1");
    EXPECT_EQ(r.query.queryItems(QUrl::FullyDecoded).last(),
              qMakePair(QStringLiteral("created[gte]"), QStringLiteral("x y+z&w=1")));
    EXPECT_EQ(r.header("authorization"), "Bearer sk_test_123");
    EXPECT_EQ(r.header("stripe-version"), "2024-06-20");
}

TEST(GetJsonTest, JoinsPathsAndKeepsSegmentsInsideThePath) {
    FakeHttpServer server;
    struct Case {
        QString base, path;
        QByteArray target;
    };
    const Case cases[] = {
        {QStringLiteral(""), QStringLiteral("v1/events"), "/v1/events"},
        {QStringLiteral("/"), QStringLiteral("v1/events"), "/v1/events"},
        {QStringLiteral("/api/"), QStringLiteral("/v1/events"), "/api/v1/events"},
        {QStringLiteral("/v1"), QStringLiteral("customers/") + pathSegment(QStringLiteral("a/b?c#d%")),
         "/v1/customers/a%2Fb%3Fc%23d%25"},
        {QStringLiteral("/v1"), QStringLiteral("odd?path#x"), "/v1/odd%3Fpath%23x"},
    };
    for (const Case& c : cases) {
        outcomeOf(getJSON(server.url(c.base), c.path));
        ASSERT_FALSE(server.requests().isEmpty());
        EXPECT_EQ(server.requests().last().target, c.target) << c.path.toStdString();
    }
    // An identifier that would climb out of its folder is not sent at all.
    const qsizetype sent = server.requests().size();
    for (const QString& id : {QStringLiteral(".."), QStringLiteral(".")}) {
        const Outcome o = outcomeOf(
            getJSON(server.url(QStringLiteral("/v1")), QStringLiteral("customers/") + pathSegment(id)));
        EXPECT_EQ(o.message, QStringLiteral("The request address is not valid."));
    }
    EXPECT_EQ(server.requests().size(), sent);
}

// Every status class, and bodies that are not what they should be: each ends as
// the object, an APIError with the provider's message, or a ServerError.
TEST(GetJsonTest, MapsEveryReplyToItsObjectOrError) {
    struct Case {
        int status;
        QByteArray body;
        QString error;
        QString message;
        json object;
    };
    const Case cases[] = {
        {200, R"({"has_more":false})", {}, {}, {{"has_more", false}}},
        {204, "", {}, {}, json::object()},
        {200, "[1,2]", {}, {}, json::object()},
        {200, "<html>captive portal</html>", {}, {}, json::object()},
        {200, "", {}, {}, json::object()},
        {200, R"({"truncated":)", {}, {}, json::object()},
        // Nested beyond the bound: refused before anything recurses over it.
        {200, "{\"a\":" + QByteArray(10000, '[') + QByteArray(10000, ']') + "}", {}, {}, json::object()},
        {404, R"({"error":{"message":"Gone"},"x":)" + QByteArray(300, '[') + QByteArray(300, ']') + "}", "APIError",
         "HTTP 404", {}},
        {404, R"({"error":{"message":"No such charge","detail":"d"}})", "APIError", "No such charge", {}},
        {400, R"({"error":{"message":5,"detail":"Bad date"},"message":"top"})", "APIError", "Bad date", {}},
        {401, R"({"error":"forbidden","message":"Invalid key"})", "APIError", "Invalid key", {}},
        {403, R"({"error":{"code":"x"},"message":["not text"]})", "APIError", "HTTP 403", {}},
        {422, "<html>nope</html>", "APIError", "HTTP 422", {}},
        {429, "", "APIError", "HTTP 429", {}},
        {418, "[]", "APIError", "HTTP 418", {}},
        {502,
         R"({"error":{"message":"upstream"}})",
         "ServerError",
         "The server had an error (HTTP 502).",
         {}},
        {500, "Internal error", "ServerError", "The server had an error (HTTP 500).", {}},
        {599, "", "ServerError", "The server had an error (HTTP 599).", {}},
    };
    FakeHttpServer server;
    for (const Case& c : cases) {
        server.on("GET", "/r", Reply::text(c.status, c.body, "application/json"));
        const Outcome o = outcomeOf(getJSON(server.url(), QStringLiteral("r")));
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(o.error, c.error);
        if (c.error.isEmpty()) {
            ASSERT_TRUE(o.object);
            EXPECT_EQ(*o.object, c.object);
        } else {
            EXPECT_EQ(o.status, c.status);
            EXPECT_EQ(o.message, c.message);
        }
    }
}

// A request carrying a key never follows a redirect, to another host or not: the
// 3xx is an error and the key reaches only the server it was meant for.
TEST(GetJsonTest, RefusesRedirectsAndTheKeyNeverLeaves) {
    FakeHttpServer provider;
    FakeHttpServer elsewhere;
    elsewhere.on("GET", "/steal", Reply::json(200, {{"stolen", true}}));
    for (int status : {301, 302, 303, 307, 308}) {
        const QUrl target = withHost(elsewhere.url(QStringLiteral("/steal")), QStringLiteral("localhost"));
        provider.on("GET", "/v1/events", Reply::redirect(target, status));
        const Outcome o = outcomeOf(getJSON(provider.url(), QStringLiteral("v1/events"), {},
                                            {{"Authorization", "Bearer rk_live_secret"}}));
        EXPECT_EQ(o.error, QStringLiteral("APIError")) << status;
        EXPECT_EQ(o.status, status);
        EXPECT_EQ(o.message, QStringLiteral("HTTP %1").arg(status));
    }
    ASSERT_EQ(provider.requests().size(), 5);
    EXPECT_EQ(provider.requests().last().header("authorization"), "Bearer rk_live_secret");
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(GetJsonTest, TransportFailuresEndAsNetworkErrorsWithAClearMessage) {
    FakeHttpServer server;
    Reply claimsTwoGigabytes = Reply::text(200, R"({"data":[)");
    claimsTwoGigabytes.claimedLength = 2LL * 1024 * 1024 * 1024;
    Reply resetMidBody = Reply::text(200, QByteArray(R"({"data":[)") + QByteArray(4000, ' ') + "]}");
    resetMidBody.resetAfterBytes = 100;
    Reply endless = Reply::text(200, QByteArray(9 * 1024 * 1024, ' '));
    endless.unframed = true;
    server.on("GET", "/big", claimsTwoGigabytes);
    server.on("GET", "/reset", resetMidBody);
    server.on("GET", "/endless", endless);

    struct Case {
        QString path;
        NetworkError::Kind kind;
        QString message;
    };
    const Case cases[] = {
        {QStringLiteral("big"), NetworkError::Kind::tooLarge,
         QStringLiteral("The reply was larger than 8 MiB, more than this app accepts.")},
        {QStringLiteral("endless"), NetworkError::Kind::tooLarge,
         QStringLiteral("The reply was larger than 8 MiB, more than this app accepts.")},
        {QStringLiteral("reset"), NetworkError::Kind::failed,
         QStringLiteral("The server closed the connection before the reply was complete.")},
    };
    for (const Case& c : cases) {
        const Outcome o = outcomeOf(getJSON(server.url(), c.path));
        EXPECT_EQ(o.error, QStringLiteral("NetworkError")) << c.path.toStdString();
        EXPECT_EQ(o.kind, c.kind) << c.path.toStdString();
        EXPECT_EQ(o.message, c.message) << c.path.toStdString();
    }

    // Nobody listening.
    QUrl closed;
    {
        FakeHttpServer gone;
        closed = gone.url();
    }
    const Outcome refused = outcomeOf(getJSON(closed, QStringLiteral("v1")));
    EXPECT_EQ(refused.kind, NetworkError::Kind::failed);
    EXPECT_EQ(refused.message, QStringLiteral("The server refused the connection."));
}

// A reply within the byte cap whose tree would hold more values than any real
// page is refused as too large, whatever kind of value it repeats; one at the
// bound is read. (8 MiB of "{}," built a tree of some 300 MB.)
TEST(GetJsonTest, ARepliesValuesAreBoundedLikeItsBytes) {
    constexpr qint64 cap = 8 * 1024 * 1024;
    // A JSON array of `unit` repeated to fill the cap, or `count` times.
    const auto arrayOf = [](const QByteArray& unit, qint64 count) {
        return "[" + (unit + ",").repeated(count - 1) + unit + "]";
    };
    const qint64 bound = qint64(JsonText::kMaxReplyValues);
    struct Case {
        const char* what;
        QByteArray body;
        bool refused;
    };
    const Case cases[] = {
        {"8 MiB of {}", arrayOf("{}", (cap - 2) / 3), true},
        {"8 MiB of 0", arrayOf("0", (cap - 2) / 2), true},
        {"8 MiB of members", "{\"a\":" + arrayOf("{\"b\":[]}", (cap - 8) / 9) + "}", true},
        {"the bound's worth of values", "{\"data\":" + arrayOf("0", bound - 2) + "}", false},
        {"one more", "{\"data\":" + arrayOf("0", bound - 1) + "}", true},
    };
    FakeHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.body.size(), cap);
        server.on("GET", "/many", Reply::text(200, c.body, "application/json"));
        const Outcome o = outcomeOf(getJSON(server.url(), QStringLiteral("many")));
        if (c.refused) {
            EXPECT_EQ(o.error, QStringLiteral("NetworkError"));
            EXPECT_EQ(o.kind, NetworkError::Kind::tooLarge);
            EXPECT_EQ(o.message, QStringLiteral("The reply was larger than this app accepts (more than 500,000 values)."));
        } else {
            ASSERT_TRUE(o.object) << o.message.toStdString();
            EXPECT_EQ(o.object->at("data").size(), std::size_t(bound - 2));
        }
    }
}

// A chunked body that never ends is refused as too large once past the byte
// cap, and the transport takes no more than its read buffer from the server
// while this thread is busy: what the server could send before the client
// closed stays within a small multiple of the cap, whether this thread reads
// at once or only after the server could send no more. (Qt's connection
// thread read on without a bound: hundreds of MB before the refusal.)
TEST(GetJsonTest, AnEndlessReplyIsRefusedAndTakesLittleMoreThanTheCap) {
    constexpr qint64 cap = 8 * 1024 * 1024;
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "this thread busy" : "this thread free");
        EndlessReplyServer server;
        auto task = getJSON(server.url(), QStringLiteral("v1/account"));
        ASSERT_TRUE(server.waitForRequest());
        // Until the server has sent twelve caps' worth or could send no more.
        if (busy) server.waitUntilSentOrStalled(12 * cap);
        const Outcome o = outcomeOf(std::move(task));
        EXPECT_EQ(o.kind, NetworkError::Kind::tooLarge);
        EXPECT_EQ(o.message, QStringLiteral("The reply was larger than 8 MiB, more than this app accepts."));
        const qint64 sent = server.sentBeforeClose();
        EXPECT_GE(sent, cap);
        EXPECT_LE(sent, 2 * cap);
    }
}

// A certificate for 127.0.0.1 and its key, made for this test alone.
const char kLoopbackCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBjzCCATagAwIBAgIUcsreYw4VI4XUUbLCe8+ppMUUw+gwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxODA0MzcyMloYDzIxMjYxMTI0\n"
    "MDQzNzIyWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAAQU4EjqhAhDSipYLWvrwcLwc2dE/HeJuhbhDX/mjVTqX5qYLqdvaM3u\n"
    "FNNMFiHa9xpqLEOSRCjGScX08jmrt/yao2QwYjAdBgNVHQ4EFgQU9JVQx1i0itYP\n"
    "6z19X+GvtazEsj8wHwYDVR0jBBgwFoAU9JVQx1i0itYP6z19X+GvtazEsj8wDwYD\n"
    "VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC\n"
    "IHeg6emQe2cfzxig2uc7TqUaShRdMF8Xyo51DgV2/IASAiB4LqJYM2FSZ4khza0X\n"
    "gAI07Jv4Ogy1dP7XC+kncn4wEQ==\n"
    "-----END CERTIFICATE-----\n";
const char kLoopbackKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQghC2tY/j3+Jdx+byv\n"
    "FqZaKKXnVOONZ7aZdiTDXbSNi1ShRANCAAQU4EjqhAhDSipYLWvrwcLwc2dE/HeJ\n"
    "uhbhDX/mjVTqX5qYLqdvaM3uFNNMFiHa9xpqLEOSRCjGScX08jmrt/ya\n"
    "-----END PRIVATE KEY-----\n";

// Every request goes over HTTP/1.1, where Qt reads a reply from the server no
// faster than it is read, also from a server that offers HTTP/2: Qt's HTTP/2
// grants the server more window as data arrives, read or not, so an endless
// reply there would be held back by nothing but the byte cap.
TEST(GetJsonTest, HttpsGoesOverHttp11WhereHttp2IsOffered) {
    const QSslCertificate certificate{QByteArray(kLoopbackCertificate)};
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);

    QSslServer server;
    QSslConfiguration offer = trusting;
    offer.setLocalCertificate(certificate);
    offer.setPrivateKey(QSslKey(QByteArray(kLoopbackKey), QSsl::Ec));
    offer.setAllowedNextProtocols({"h2", "http/1.1"});
    server.setSslConfiguration(offer);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray chosen; // the protocol agreed in the handshake, if any
    QByteArray requestLine;
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&] {
        auto* socket = qobject_cast<QSslSocket*>(server.nextPendingConnection());
        chosen = socket->sslConfiguration().nextNegotiatedProtocol();
        if (chosen == "h2") {
            socket->disconnectFromHost();
            return;
        }
        auto head = std::make_shared<QByteArray>();
        const auto answer = [socket, head, &requestLine] {
            *head += socket->readAll();
            if (!head->contains("\r\n\r\n")) return;
            requestLine = head->left(head->indexOf("\r\n"));
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                          "Connection: close\r\n\r\n{}");
            socket->disconnectFromHost();
        };
        QObject::connect(socket, &QIODevice::readyRead, socket, answer);
        answer();
    });

    QUrl url(QStringLiteral("https://127.0.0.1/"));
    url.setPort(server.serverPort());
    const Outcome o = outcomeOf(getJSON(url, QStringLiteral("v1/account")));
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_NE(chosen, QByteArray("h2"));
    EXPECT_EQ(requestLine, QByteArray("GET /v1/account HTTP/1.1"));
    ASSERT_TRUE(o.object) << o.message.toStdString();
    EXPECT_EQ(*o.object, json::object());
}

// A reply that ends short of its framing (the length its head announced, the
// last chunk, the end of a packed stream) is a network error wherever it is
// cut and however the connection ends, never a success with what came. Qt
// reads a packed reply that it unpacks itself to the connection's end, and can
// finish a chunked one without an error when the end arrives with its data.
TEST(GetJsonTest, ABodyCutShortIsANetworkErrorWhereverItEnds) {
    const QByteArray plain = QByteArray(R"({"data":[)") + QByteArray(4000, ' ') + "]}";
    // The same body, gzip-packed.
    const QByteArray packed = QByteArray::fromHex("1f8b0800000000000203edc1310d00200c00302b6432b0b2702c41021f997764f0b4bd"
                                                  "b1eb54cc1c000000c077ab1ffb848f84ab0f0000");
    FakeHttpServer server;
    int route = 0;
    for (const bool gzip : {false, true}) {
        const QByteArray body = gzip ? packed : plain;
        for (const bool chunked : {false, true}) {
            // Cuts fall inside the data, before a chunked body's last chunk.
            const qint64 whole = chunked ? QByteArray::number(body.size(), 16).size() + 2 + body.size() : body.size();
            for (const bool reset : {false, true}) {
                for (const qint64 cut : {qint64(0), qint64(1), whole / 2, whole - 1}) {
                    Reply reply = Reply::text(200, body, "application/json");
                    if (gzip) reply.withHeader("Content-Encoding", "gzip");
                    reply.chunked = chunked;
                    (reset ? reply.resetAfterBytes : reply.closeAfterBytes) = cut;
                    const QString path = QStringLiteral("/cut%1").arg(++route);
                    server.on("GET", path, reply);
                    const Outcome o = outcomeOf(getJSON(server.url(), path.mid(1)));
                    SCOPED_TRACE(testing::Message() << (gzip ? "gzip, " : "") << (chunked ? "chunked, " : "with a length, ")
                                                    << (reset ? "reset after " : "closed after ") << cut << " of "
                                                    << whole << " bytes");
                    EXPECT_EQ(o.error, QStringLiteral("NetworkError"));
                    EXPECT_EQ(o.kind, NetworkError::Kind::failed);
                    EXPECT_EQ(o.message,
                              QStringLiteral("The server closed the connection before the reply was complete."));
                }
            }
        }
    }
}

// Replies come packed only as asked ("gzip, deflate"), and each whole one is
// unpacked; a stream that is not what its coding says is an error.
TEST(GetJsonTest, UnpacksTheCodingsItAsksFor) {
    struct Case {
        const char* coding;
        const char* hex;
        QString error;
    };
    const Case cases[] = {
        {"gzip", "1f8b0800000000000203ab564a492c4954b28a36d4318aad05008e5898080e000000", {}},
        {"deflate", "789cab564a492c4954b28a36d4318aad050021880458", {}},
        {"deflate", "ab564a492c4954b28a36d4318aad0500", {}}, // bare DEFLATE, as some servers send it
        {"identity", "7b2264617461223a5b312c325d7d", {}},
        {"gzip", "1f8b0800000000000203ffffffffffffffffffffff", "The reply could not be unpacked."},
        {"br", "0b068000", "The reply came in an encoding this app does not read."},
    };
    FakeHttpServer server;
    int route = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coding);
        SCOPED_TRACE(c.hex);
        const QString path = QStringLiteral("/coded%1").arg(++route);
        server.on("GET", path,
                  Reply::text(200, QByteArray::fromHex(c.hex), "application/json").withHeader("Content-Encoding", c.coding));
        const Outcome o = outcomeOf(getJSON(server.url(), path.mid(1)));
        EXPECT_EQ(server.requests().last().header("accept-encoding"), "gzip, deflate");
        if (c.error.isEmpty()) {
            ASSERT_TRUE(o.object) << o.message.toStdString();
            EXPECT_EQ(*o.object, json({{"data", {1, 2}}}));
        } else {
            EXPECT_EQ(o.error, QStringLiteral("NetworkError"));
            EXPECT_EQ(o.message, c.error);
        }
    }
}

// A time-out and a cancel are told apart, and neither waits for the held reply.
TEST(GetJsonTest, TimeOutIsReportedApartFromCancel) {
    FakeHttpServer server;
    server.on("GET", "/slow", Reply::json(200, json::object()).hold());
    server.on("GET", "/slower", Reply::json(200, json::object()).hold());

    // On a busy machine 50 ms can run out before the request has reached the
    // server, so what it saw of this one is not counted.
    HttpOptions quick;
    quick.timeoutMs = 50;
    const Outcome timedOut =
        outcomeOf(ApiSession::send(QNetworkRequest(server.url(QStringLiteral("/slower"))), "GET", {}, quick));
    EXPECT_EQ(timedOut.kind, NetworkError::Kind::timedOut);
    EXPECT_EQ(timedOut.message, QStringLiteral("The request timed out."));

    CancelToken token;
    auto task = getJSON(server.url(), QStringLiteral("slow"), {}, {}, token);
    ASSERT_TRUE(testing_support::spinUntil([&] { return server.requestsTo(QStringLiteral("/slow")).size() == 1; }));
    token.cancel();
    const Outcome cancelled = outcomeOf(std::move(task));
    EXPECT_EQ(cancelled.kind, NetworkError::Kind::cancelled);
    EXPECT_EQ(cancelled.message, QStringLiteral("The request was cancelled."));
    server.releaseAll(); // to clients that are gone: nothing breaks

    // A token cancelled beforehand sends nothing.
    const Outcome early = outcomeOf(getJSON(server.url(), QStringLiteral("slow"), {}, {}, token));
    EXPECT_EQ(early.kind, NetworkError::Kind::cancelled);
    EXPECT_EQ(server.requestsTo(QStringLiteral("/slow")).size(), 1);
}

TEST(BaseAddressTest, OnlyHttpsOrLoopbackHttpMayCarryAKey) {
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://api.stripe.com", true},
        {"https://api.paddle.com/v1/", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.5.6.7", true},
        {"http://localhost:3000/api", true},
        {"http://[::1]:9000", true},
        {"http://api.stripe.com", false},
        {"http://localhost.example.com", false},
        {"http://10.0.0.1", false},
        {"ftp://127.0.0.1", false},
        {"https://user:pass@api.stripe.com", false},
        {"https://", false},
        {"api.stripe.com", false},
        {"", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BaseAddress::isAllowed(QUrl(QString::fromLatin1(c.address))), c.allowed) << c.address;
}

TEST(BaseAddressTest, ARefusedAddressIsLoggedAndNeverContacted) {
    LogCapture logged;
    EXPECT_EQ(BaseAddress::checked(QStringLiteral("http://user:pw@example.com/v1"),
                                   QStringLiteral("BONK_BELL_STRIPE_BASE")),
              std::nullopt);
    EXPECT_EQ(BaseAddress::checked(QStringLiteral(" https://api.example.com "), QStringLiteral("x")),
              QUrl(QStringLiteral("https://api.example.com")));

    qputenv("BONKBELL_TEST_BASE", "");
    EXPECT_EQ(BaseAddress::fromEnvironment("BONKBELL_TEST_BASE", QUrl(QStringLiteral("https://fallback"))),
              std::nullopt);
    EXPECT_EQ(
        BaseAddress::fromEnvironment("BONKBELL_TEST_BASE", QUrl(QStringLiteral("https://fallback")), false),
        QUrl(QStringLiteral("https://fallback")));
    qunsetenv("BONKBELL_TEST_BASE");
    EXPECT_EQ(BaseAddress::fromEnvironment("BONKBELL_TEST_BASE", QUrl(QStringLiteral("https://fallback"))),
              QUrl(QStringLiteral("https://fallback")));

    // The request itself is refused before anything is sent.
    const Outcome o = outcomeOf(getJSON(QUrl(QStringLiteral("http://203.0.113.9")), QStringLiteral("v1"), {},
                                        {{"Authorization", "k"}}));
    EXPECT_EQ(o.kind, NetworkError::Kind::refusedAddress);

    EXPECT_EQ(logged.messages(),
              QStringList(
                  {QStringLiteral("WARN BONK_BELL_STRIPE_BASE: refused the address 'http://example.com/v1': "
                                  "only https, or http to this computer, may carry a key"),
                   QStringLiteral("WARN BONKBELL_TEST_BASE: refused the address '': only https, or http to "
                                  "this computer, may carry a key"),
                   QStringLiteral("WARN refused to send a request to 'http://203.0.113.9/v1': only https, or "
                                  "http to this computer, may carry a key")}));
}
