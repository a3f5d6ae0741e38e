// RevenueCat and Whop from the command line, each against its fake on
// loopback: a key piped in connects, shows in the status and is removed again;
// a refused key stores nothing; what the provider names is printed as plain
// text; and the command never polls.
#include <QUrl>

#include <gtest/gtest.h>

#include "base/Clock.h"
#include "base/Instant.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "providers/shops/ShopKind.h"
#include "support/FakeHttpServer.h"
#include "../providers/AppProcess.h"
#include "../providers/StripeTestSupport.h"
#include "CliConnections.h"

using cli_test::Installation;
using stripe_test::json;
using stripe_test::providerFixture;
using stripe_test::Reply;
using testing_support::FakeHttpServer;
using testing_support::spinUntil;

namespace {

const QString kRevenueCatKey = QStringLiteral("sk_CliRevenueCatRecognisable01");
const QString kWhopKey = QStringLiteral("apik_CliWhopRecognisable01");

bool bearer(const FakeHttpServer::Request& r, const QString& key) {
    return r.header("authorization") == "Bearer " + key.toUtf8();
}

// RevenueCat with the projects the key may see. The day's revenue is 12.5 at
// the key check and 99 at any later request, so a poll would show in the settings.
struct FakeRevenueCat {
    FakeHttpServer server;
    json projects = json::array();

    void project(const QString& id) {
        projects.push_back({{"id", id.toStdString()}, {"object", "project"}, {"name", "Banana"}});
        // The server may see the project's encoded segment decoded or not.
        for (const QString& form : {id, QString::fromLatin1(QUrl::toPercentEncoding(id))}) {
            const QString base = QStringLiteral("/v2/projects/") + form;
            server.on("GET", base + QStringLiteral("/metrics/revenue"), [this](const FakeHttpServer::Request& r) {
                if (!bearer(r, kRevenueCatKey)) return refused();
                const bool first = revenueRequests() == 1;
                return Reply::json(200, {{"value", first ? 12.5 : 99.0}, {"currency", "USD"}});
            });
            server.on("GET", base + QStringLiteral("/metrics/overview"), [](const FakeHttpServer::Request& r) {
                if (!bearer(r, kRevenueCatKey)) return refused();
                return Reply::json(200, {{"metrics", json::array({{{"id", "active_subscriptions"}, {"value", 3}}})}});
            });
        }
    }
    FakeRevenueCat() {
        server.on("GET", QStringLiteral("/v2/projects"), [this](const FakeHttpServer::Request& r) {
            if (!bearer(r, kRevenueCatKey)) return refused();
            return Reply::json(200, {{"items", projects}});
        });
    }
    static Reply refused() {
        return Reply::json(401, {{"type", "authentication_error"}, {"message", "Invalid API key."}});
    }
    qsizetype revenueRequests() const {
        qsizetype n = 0;
        for (const auto& r : server.requests())
            if (r.path.endsWith(QLatin1String("/metrics/revenue"))) ++n;
        return n;
    }
    QList<QPair<QString, QString>> environment() const {
        return {{QStringLiteral("BONK_BELL_RC_BASE"), server.url().toString()}};
    }
};

// Whop: the payments the key check lists (one paid just now, which a poll
// would remember) and the accounts the key belongs to.
struct FakeWhop {
    FakeHttpServer server;
    json accounts = {{"data", json::array({{{"id", "biz_cli1"}, {"title", "Banana Co."}, {"parent_account", nullptr}}})}};
    Reply refusal = Reply::json(200, json::object()); // used when its status is not 200

    FakeWhop() {
        server.on("GET", QStringLiteral("/payments"), [this](const FakeHttpServer::Request& r) {
            if (!bearer(r, kWhopKey)) return Reply::json(401, {{"error", {{"message", "Unauthorized"}}}});
            if (refusal.status != 200) return refusal;
            json payment = providerFixture("whop", "payment.json");
            payment["created_at"] = Rfc3339::formatFractional(Clock::system().now() + 1).toStdString();
            return Reply::json(200, {{"data", json::array({payment})}, {"page_info", {{"has_next_page", false}}}});
        });
        server.on("GET", QStringLiteral("/accounts"), [this](const FakeHttpServer::Request&) {
            return Reply::json(200, accounts);
        });
    }
    QList<QPair<QString, QString>> environment() const {
        return {{QStringLiteral("BONK_BELL_WHOP_BASE"), server.url().toString()}};
    }
};

} // namespace

TEST(CommandLineRevenueCatWhopTest, RevenueCatConnectsShowsInStatusAndDisconnects) {
    FakeRevenueCat rc;
    rc.project(QStringLiteral("projcli01"));
    Installation home("revenuecat", rc.environment(), {RevenueCatWatcher::keychainAccount});

    // No project given: the key's only project is found.
    const auto connected = home.run({QStringLiteral("--connect-revenuecat")}, cli_test::keyLine(kRevenueCatKey));
    EXPECT_EQ(connected.code, 0) << connected.out.toStdString();
    EXPECT_EQ(connected.out, QStringLiteral("RevenueCat connected (project projcli01).\n"));
    EXPECT_EQ(home.secret(RevenueCatWatcher::keychainAccount), kRevenueCatKey);
    EXPECT_TRUE(home.heard(1));
    {
        // The key check's figures are the baseline; no poll replaced them.
        const auto settings = home.settings();
        EXPECT_EQ(settings->stringValue(RevenueCatWatcher::projectKey), QStringLiteral("projcli01"));
        EXPECT_EQ(settings->doubleValue(RevenueCatWatcher::revenueKey), 12.5);
        EXPECT_EQ(settings->doubleValue(RevenueCatWatcher::subscriptionsKey), 3.0);
    }
    EXPECT_EQ(rc.revenueRequests(), 1);
    EXPECT_TRUE(home.status().contains(QStringLiteral("RevenueCat: connected (project projcli01)")));

    // A project given on the line is used as it is.
    rc.project(QStringLiteral("projcli02"));
    const auto chosen = home.run({QStringLiteral("--connect-revenuecat"), QStringLiteral("projcli02")}, cli_test::keyLine(kRevenueCatKey));
    EXPECT_EQ(chosen.code, 0) << chosen.out.toStdString();
    EXPECT_EQ(chosen.out, QStringLiteral("RevenueCat connected (project projcli02).\n"));
    EXPECT_EQ(rc.server.requestsTo(QStringLiteral("/v2/projects")).size(), 1);
    EXPECT_TRUE(home.status().contains(QStringLiteral("RevenueCat: connected (project projcli02)")));

    const auto removed = home.run({QStringLiteral("--disconnect"), QStringLiteral("revenuecat")});
    EXPECT_EQ(removed.code, 0);
    EXPECT_EQ(removed.out, QStringLiteral("Disconnected.\n"));
    EXPECT_EQ(home.secret(RevenueCatWatcher::keychainAccount), std::nullopt);
    EXPECT_EQ(home.status().mid(0, 8), cli_test::nothingConnected());
}

TEST(CommandLineRevenueCatWhopTest, RevenueCatConnectedFromTheCommandLineIsWatchedByTheRunningApplication) {
    FakeRevenueCat rc;
    rc.project(QStringLiteral("projcli01"));
    Installation home("revenuecatapp", rc.environment(), {RevenueCatWatcher::keychainAccount});
    e2e::AppProcess app(home.home, home.service, rc.environment());
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    EXPECT_TRUE(app.logText().contains(QStringLiteral(", RevenueCat off, "))) << app.logText().toStdString();

    const auto connected = home.run({QStringLiteral("--connect-revenuecat")}, cli_test::keyLine(kRevenueCatKey));
    EXPECT_EQ(connected.code, 0) << connected.out.toStdString();
    ASSERT_TRUE(spinUntil([&] { return app.logText().contains(QStringLiteral("keys changed from the command line; reloading")); },
                          20000))
        << app.logText().toStdString();
    // The application polls from the command line's baseline (12.5) and the day has grown to 99 since.
    const bool slapped = spinUntil([&] { return app.logText().contains(QStringLiteral("slap: ")); }, 20000);
    app.stop();
    ASSERT_TRUE(slapped) << app.logText().toStdString();
    EXPECT_TRUE(app.logText().contains(QStringLiteral("New revenue!"))) << app.logText().toStdString();
    EXPECT_FALSE(app.logText().contains(QStringLiteral("Recognisable")));
}

TEST(CommandLineRevenueCatWhopTest, ARefusedRevenueCatKeyFailsAndStoresNothing) {
    FakeRevenueCat rc;
    rc.project(QStringLiteral("projcli01"));
    rc.project(QStringLiteral("projcli02"));
    Installation home("revenuecatrefused", rc.environment(), {RevenueCatWatcher::keychainAccount});
    struct Case {
        QString key;
        QString project;
        QString printed;
        bool asksRevenueCat;
    };
    const QList<Case> cases{
        {QStringLiteral("rk_CliWrongKindRecognisable"), {},
         QStringLiteral("Use a RevenueCat secret API key (V2). It starts with sk_."), false},
        {QStringLiteral("sk_CliRevokedRecognisable"), QStringLiteral("projcli01"),
         QStringLiteral("RevenueCat didn't accept this key. Check it's a V2 secret key that hasn't been deleted."), true},
        {kRevenueCatKey, {},
         QStringLiteral("Enter your project ID. It's in the RevenueCat dashboard address: "
                        "app.revenuecat.com/projects/<this part>/\u2026"),
         true},
        {kRevenueCatKey, QStringLiteral("projnone"), QStringLiteral("RevenueCat can't find that project ID."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " " + c.project.toStdString());
        const auto before = rc.server.requests().size();
        QStringList args{QStringLiteral("--connect-revenuecat")};
        if (!c.project.isEmpty()) args << c.project;
        const auto result = home.run(args, cli_test::keyLine(c.key));
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, c.printed + QStringLiteral("\n"));
        EXPECT_EQ(rc.server.requests().size() > before, c.asksRevenueCat);
        EXPECT_EQ(home.secret(RevenueCatWatcher::keychainAccount), std::nullopt);
        EXPECT_FALSE(home.settings()->hasStoredValue(RevenueCatWatcher::projectKey));
    }
    EXPECT_EQ(home.status().mid(0, 8), cli_test::nothingConnected());
    // None of them told the application to reload; the next change does.
    EXPECT_EQ(home.run({QStringLiteral("--disconnect"), QStringLiteral("revenuecat")}).code, 0);
    EXPECT_TRUE(home.heard(1));
}

TEST(CommandLineRevenueCatWhopTest, ARevenueCatProjectNamedByTheServerIsShownAsPlainText) {
    FakeRevenueCat rc;
    const QString project = QStringLiteral("proj\x1b]0;owned\x07" "cli\x1b[2J");
    rc.project(project);
    Installation home("revenuecatname", rc.environment(), {RevenueCatWatcher::keychainAccount});

    const auto connected = home.run({QStringLiteral("--connect-revenuecat")}, cli_test::keyLine(kRevenueCatKey));
    EXPECT_EQ(connected.code, 0) << connected.out.toStdString();
    EXPECT_EQ(connected.out, QStringLiteral("RevenueCat connected (project proj ]0;owned cli [2J).\n"));
    const auto status = home.run({QStringLiteral("--status")});
    EXPECT_FALSE(cli_test::hasControlCharacters(status.out));
    EXPECT_TRUE(status.lines().contains(QStringLiteral("RevenueCat: connected (project proj ]0;owned cli [2J)")))
        << status.out.toStdString();
}

TEST(CommandLineRevenueCatWhopTest, WhopConnectsWithItsAccountNameAndDisconnects) {
    FakeWhop whop;
    whop.accounts["data"][0]["title"] = "Banana\x1b]0;owned\x07 Co.\x1b[2J";
    Installation home("whop", whop.environment(), {QStringLiteral("whop")});

    struct Case {
        QStringList args;
        QString printed;
        QString status;
        bool testHost;
    };
    const QList<Case> cases{
        {{QStringLiteral("--connect-whop")}, QStringLiteral("Whop connected (live), Banana ]0;owned Co. [2J."),
         QStringLiteral("Whop: connected (live), Banana ]0;owned Co. [2J"), false},
        {{QStringLiteral("--connect-whop"), QStringLiteral("test")},
         QStringLiteral("Whop connected (sandbox), Banana ]0;owned Co. [2J."),
         QStringLiteral("Whop: connected (sandbox), Banana ]0;owned Co. [2J"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const auto connected = home.run(c.args, cli_test::keyLine(kWhopKey));
        EXPECT_EQ(connected.code, 0) << connected.out.toStdString();
        EXPECT_EQ(connected.out, c.printed + QStringLiteral("\n"));
        const auto stored = ShopAccount::fromJson(home.secret(QStringLiteral("whop")).value_or(QString()).toUtf8());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->token, kWhopKey);
        EXPECT_EQ(stored->testHost, c.testHost);
        EXPECT_EQ(stored->name, QStringLiteral("Banana ]0;owned Co. [2J"));
        const auto status = home.run({QStringLiteral("--status")});
        EXPECT_FALSE(cli_test::hasControlCharacters(status.out));
        EXPECT_TRUE(status.lines().contains(c.status)) << status.out.toStdString();
        // The connect set the baseline; no poll came to remember the new payment.
        const auto settings = home.settings();
        EXPECT_TRUE(settings->hasStoredValue(QStringLiteral("whop.since")));
        EXPECT_FALSE(settings->hasStoredValue(QStringLiteral("whop.shop")));
    }
    EXPECT_TRUE(cli_test::onlyKeyChecks(whop.server, QStringLiteral("/payments"),
                                        {{QStringLiteral("first"), QStringLiteral("1")}}));

    // An account without a readable name connects all the same.
    whop.accounts = {{"data", json::array()}};
    const auto unnamed = home.run({QStringLiteral("--connect-whop")}, cli_test::keyLine(kWhopKey));
    EXPECT_EQ(unnamed.code, 0);
    EXPECT_EQ(unnamed.out, QStringLiteral("Whop connected (live).\n"));
    EXPECT_TRUE(home.status().contains(QStringLiteral("Whop: connected (live)")));

    const auto removed = home.run({QStringLiteral("--disconnect"), QStringLiteral("whop")});
    EXPECT_EQ(removed.code, 0);
    EXPECT_EQ(removed.out, QStringLiteral("Disconnected.\n"));
    EXPECT_EQ(home.secret(QStringLiteral("whop")), std::nullopt);
    EXPECT_EQ(home.status().mid(0, 8), cli_test::nothingConnected());
}

TEST(CommandLineRevenueCatWhopTest, ARefusedWhopKeyFailsAndStoresNothing) {
    FakeWhop whop;
    Installation home("whoprefused", whop.environment(), {QStringLiteral("whop")});
    struct Case {
        QString key;
        Reply refusal;
        QString printed;
        bool asksWhop;
    };
    const QList<Case> cases{
        {QStringLiteral("   "), Reply::json(200, json::object()), QStringLiteral("Paste the key first."), false},
        {QStringLiteral("apik_CliRevokedRecognisable"), Reply::json(200, json::object()),
         QStringLiteral("Whop didn't accept this key. It may have been deleted or expired."), true},
        {kWhopKey, Reply::json(403, {{"error", {{"message", "Forbidden"}}}}),
         QStringLiteral("This key can't read payment:basic:read. Edit the key and allow that, then paste it again."), true},
        {kWhopKey, Reply::json(422, {{"error", {{"message", "Bad\x1b]0;owned\x07 request\x1b[2J"}}}}),
         QStringLiteral("Whop said: Bad ]0;owned request [2J"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed.toStdString());
        whop.refusal = c.refusal;
        const auto before = whop.server.requests().size();
        const auto result = home.run({QStringLiteral("--connect-whop")}, cli_test::keyLine(c.key));
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, c.printed + QStringLiteral("\n"));
        EXPECT_FALSE(result.out.contains(QStringLiteral("Recognisable")));
        EXPECT_EQ(whop.server.requests().size() > before, c.asksWhop);
        EXPECT_EQ(home.secret(QStringLiteral("whop")), std::nullopt);
        EXPECT_FALSE(home.settings()->hasStoredValue(QStringLiteral("whop.since")));
    }
    EXPECT_EQ(home.status().mid(0, 8), cli_test::nothingConnected());
    EXPECT_EQ(home.run({QStringLiteral("--disconnect"), QStringLiteral("whop")}).code, 0);
    EXPECT_TRUE(home.heard(1));
}
