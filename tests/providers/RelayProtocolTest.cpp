// The relay's client: where it sends (and where it never sends the inbox key),
// what one request looks like on the wire, and what a reply turns into.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "net/ApiSession.h"
#include "platform/Defaults.h"
#include "providers/relay/RelayProtocol.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "RelayTestSupport.h"

using namespace relay_test;
using testing_support::FakeHttpServer;
using testing_support::LogCapture;
using testing_support::runTask;
using testing_support::TempDefaults;

namespace {

struct EnvGuard {
    explicit EnvGuard(const std::optional<QByteArray>& value) {
        if (value)
            qputenv("BONK_BELL_RELAY_BASE", *value);
        else
            qunsetenv("BONK_BELL_RELAY_BASE");
    }
    ~EnvGuard() { qunsetenv("BONK_BELL_RELAY_BASE"); }
};

} // namespace

TEST(RelayProtocolTest, BaseSelection) {
    const QUrl def = Relay::defaultBase();
    struct Case {
        const char* what;
        std::optional<QByteArray> env;
        std::optional<QString> setting;
        QUrl expected;
        bool logged;
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, std::nullopt, def, false},
        {"the setting", std::nullopt, QStringLiteral("https://relay.test.example/"),
         QUrl(QStringLiteral("https://relay.test.example/")), false},
        {"an empty variable counts as none", QByteArray(""), QStringLiteral("https://relay.test.example/"),
         QUrl(QStringLiteral("https://relay.test.example/")), false},
        {"the variable wins", QByteArray("http://127.0.0.1:8123"), QStringLiteral("https://relay.test.example/"),
         QUrl(QStringLiteral("http://127.0.0.1:8123")), false},
        {"an invalid variable: the default, never the setting", QByteArray("not a url at all"),
         QStringLiteral("https://relay.test.example/"), def, true},
        {"plain http elsewhere: the default", QByteArray("http://relay.evil.example/"), std::nullopt, def, true},
        {"a refused setting: the default", std::nullopt, QStringLiteral("ftp://relay.test.example/"), def, true},
        {"user info in the address", QByteArray("https://me:pw@relay.test.example/"), std::nullopt, def, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvGuard env(c.env);
        TempDefaults defaults;
        if (c.setting) defaults->setString(QStringLiteral("relay.base"), *c.setting);
        LogCapture logged;
        EXPECT_EQ(Relay::base(*defaults), c.expected);
        // Read before every request, logged once.
        EXPECT_EQ(Relay::base(*defaults), c.expected);
        EXPECT_EQ(logged.messages().size(), c.logged ? 1 : 0) << logged.messages().join(u'\n').toStdString();
        for (const QString& line : logged.messages()) EXPECT_FALSE(line.contains(QLatin1String("pw@")));
    }
}

TEST(RelayProtocolTest, SendStatusAndBody) {
    struct Case {
        const char* what;
        Reply reply;
        int status;      // thrown APIError's status; 0: none
        int server = 0;  // thrown ServerError's status
        QString message; // the APIError's message
        json body = json::object();
    };
    const Case cases[] = {
        {"404 with an error text", Reply::json(404, {{"error", "no such inbox"}}), 404, 0,
         QStringLiteral("no such inbox")},
        {"404 with no body", Reply::text(404, ""), 404, 0, QStringLiteral("HTTP 404")},
        {"400 with a nested error", Reply::json(400, {{"error", {{"message", "x"}}}}), 400, 0,
         QStringLiteral("HTTP 400")},
        {"503 whatever its body", Reply::json(503, {{"error", "busy"}}), 0, 503, {}},
        {"200 with an array", Reply::text(200, "[1,2]", "application/json"), 0, 0, {}},
        {"200 with no JSON", Reply::text(200, "<html>"), 0, 0, {}},
        {"200 with an object", Reply::json(200, {{"ack", 3}}), 0, 0, {}, {{"ack", 3}}},
        {"a redirect is not followed", Reply::redirect(QUrl(QStringLiteral("http://127.0.0.1:9/x"))), 302, 0,
         QStringLiteral("HTTP 302")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttpServer server;
        server.on("GET", "/v1/inboxes/ibx/events", c.reply);
        try {
            const json body = runTask(Relay::send(server.url(), "GET", QStringLiteral("v1/inboxes/ibx/events")));
            EXPECT_EQ(c.status + c.server, 0);
            EXPECT_EQ(body, c.body);
        } catch (const APIError& e) {
            EXPECT_EQ(e.status, c.status);
            EXPECT_EQ(e.message, c.message);
        } catch (const ServerError& e) {
            EXPECT_EQ(e.status, c.server);
        }
    }
}

TEST(RelayProtocolTest, RequestsOnTheWire) {
    FakeHttpServer server;
    server.on("POST", "/v1/inboxes", Reply::json(200, inboxReply()));
    server.on("PUT", "/v1/inboxes/ibx_1/sources/shopify", Reply::json(200, {}));
    server.on("GET", "/v1/inboxes/ibx_1/events", events(json::array(), 0));
    runTask(Relay::send(server.url(), "POST", QStringLiteral("v1/inboxes")));
    runTask(Relay::send(server.url(), "PUT", QStringLiteral("v1/inboxes/ibx_1/sources/shopify"), {},
                        json{{"secret", "s3cret"}}, QStringLiteral("k1")));
    runTask(Relay::send(server.url(), "GET", QStringLiteral("v1/inboxes/ibx_1/events"), {}, std::nullopt,
                        QStringLiteral("k1")));
    runTask(Relay::send(server.url(), "GET", QStringLiteral("v1/inboxes/ibx_1/events"),
                        {{QStringLiteral("ack"), QStringLiteral("17")}}, std::nullopt, QStringLiteral("k1")));
    const auto& r = server.requests();
    ASSERT_EQ(r.size(), 4);
    EXPECT_FALSE(r[0].hasHeader("authorization"));
    EXPECT_FALSE(r[0].hasHeader("content-type"));
    EXPECT_TRUE(r[0].body.isEmpty());
    EXPECT_EQ(r[1].header("authorization"), "Bearer k1");
    EXPECT_EQ(r[1].header("content-type"), "application/json");
    EXPECT_EQ(json::parse(r[1].body.toStdString()), (json{{"secret", "s3cret"}}));
    EXPECT_EQ(r[2].target, "/v1/inboxes/ibx_1/events");
    EXPECT_EQ(r[3].target, "/v1/inboxes/ibx_1/events?ack=17");
}

TEST(RelayProtocolTest, InboxRecords) {
    const QUrl at(QStringLiteral("http://127.0.0.1:8080"));
    const auto inbox = Relay::Inbox::fromReply(inboxReply(), at);
    ASSERT_TRUE(inbox);
    const auto back = Relay::Inbox::decode(inbox->encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inbox, QStringLiteral("ibx_1"));
    EXPECT_EQ(back->base, at);
    EXPECT_EQ(back->hooks.at(QStringLiteral("shopify")), QStringLiteral("https://relay.example/h/s1"));
    // Made before the address was stored: the public relay.
    json old = inboxReply();
    EXPECT_EQ(Relay::Inbox::decode(QString::fromStdString(old.dump()))->base, Relay::defaultBase());

    struct Case {
        const char* what;
        json reply;
    };
    const Case refused[] = {
        {"no key", {{"inbox", "ibx"}, {"hooks", json::object()}}},
        {"hooks not an object", {{"inbox", "ibx"}, {"key", "k"}, {"hooks", json::array()}}},
        {"a hook that is no text", {{"inbox", "ibx"}, {"key", "k"}, {"hooks", {{"shopify", 1}}}}},
        {"an id that climbs the path", {{"inbox", "../admin"}, {"key", "k"}, {"hooks", json::object()}}},
        {"an id with a slash", {{"inbox", "a/b"}, {"key", "k"}, {"hooks", json::object()}}},
        {"an id with a query", {{"inbox", "a?x=1"}, {"key", "k"}, {"hooks", json::object()}}},
        {"an empty id", {{"inbox", ""}, {"key", "k"}, {"hooks", json::object()}}},
        {"an id as a number", {{"inbox", 12}, {"key", "k"}, {"hooks", json::object()}}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Relay::Inbox::fromReply(c.reply, at));
    }
    json stored = inboxReply();
    stored["base"] = "http://relay.evil.example/";
    EXPECT_FALSE(Relay::Inbox::decode(QString::fromStdString(stored.dump())));
    EXPECT_FALSE(Relay::Inbox::decode(QStringLiteral("not json")));
}

TEST(RelayProtocolTest, RandomTokens) {
    const auto a = Relay::randomToken();
    const auto b = Relay::randomToken();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    EXPECT_TRUE(form.match(*a).hasMatch()) << a->toStdString();
}
