// The built application started with the webhook relay options, against a fake
// relay on loopback, with the inbox and the secrets in the real Secret Service.
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/relay/RelayProtocol.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "../providers/AppProcess.h"
#include "../providers/RelayTestSupport.h"
#include "CliProcess.h"
#include "CliTraces.h"

using cli_test::Cli;
using cli_test::HeardNotices;
using cli_test::logOf;
using nlohmann::json;
using testing_support::FakeHttpServer;
using testing_support::TempDir;
using Reply = FakeHttpServer::Reply;

namespace {

// The fake relay hands out this fixed inbox key. Tests check that it shows up in authorization
// headers and never in output or logs.
const QString kInboxKey = QStringLiteral("relay-inbox-key-clitest-0001");
// The signing key has distinctive text, so a search of output and logs can prove it is absent.
const QString kShopifyKey = QStringLiteral("shpss_clitestrecognisablesigningkey0001");

// The maker's relay: makes one inbox, takes a source's secret, deletes a source
// or the whole inbox. `refusal` (an HTTP status) answers the source requests
// with the relay's error object instead.
struct FakeRelay {
    FakeHttpServer server;
    // Zero means the source and inbox requests succeed. Any other value becomes the HTTP status of
    // each such reply.
    int refusal = 0;
    // This text goes into the error object of refused replies. One test puts an escape byte here
    // to check what reaches the terminal.
    QString refusalText = QStringLiteral("secret refused");

    FakeRelay() {
        // Only one inbox exists: every later path sits under ibx_cli1, and the hooks map supplies
        // the webhook address printed for each source.
        server.on("POST", "/v1/inboxes",
                  Reply::json(200, {{"inbox", "ibx_cli1"},
                                    {"key", kInboxKey.toStdString()},
                                    {"hooks",
                                     {{"revenuecat", "https://relay.example/h/rc_cli1"},
                                      {"shopify", "https://relay.example/h/sh_cli1"}}}}));
        for (const char* source : {"revenuecat", "shopify"}) {
            const QString path = QStringLiteral("/v1/inboxes/ibx_cli1/sources/") + QLatin1String(source);
            // The handlers capture this and call answer() on each request, so changing refusal or
            // refusalText later affects routes that are already registered.
            server.on("PUT", path, [this](const FakeHttpServer::Request&) { return answer(); });
            server.on("DELETE", path, [this](const FakeHttpServer::Request&) { return answer(); });
        }
        // Deleting the whole inbox goes through the same answer(), so a refusal covers it too.
        server.on("DELETE", QStringLiteral("/v1/inboxes/ibx_cli1"),
                  [this](const FakeHttpServer::Request&) { return answer(); });
    }

    Reply answer() const {
        // Both the status and the error text are read from the fields at the moment of the
        // request.
        if (refusal) return Reply::json(refusal, {{"error", refusalText.toStdString()}});
        return Reply::json(200, {{"ok", true}});
    }

    QList<QPair<QString, QString>> environment() const {
        return {{QStringLiteral("BONK_BELL_RELAY_BASE"), base()}};
    }
    // The base is the fake server's root URL with a trailing slash, and the status line ends with
    // the same text.
    QString base() const { return server.url(QStringLiteral("/")).toString(); }

    // "METHOD path" of every request, in order.
    QStringList calls() const {
        QStringList out;
        // Turning requests into "METHOD path" strings lets a test compare the whole request
        // sequence in a single assertion.
        for (const auto& r : server.requests()) out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
        return out;
    }
};

// The connected sources as stored in the preferences.
QStringList storedSources(const TempDir& home) {
    // This reads the preferences file under the temporary home. A missing key counts as no
    // sources.
    Defaults prefs(home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
    return prefs.stringList(QStringLiteral("relay.sources")).value_or(QStringList());
}

// Runs --status and returns its Webhooks line, or an empty string when no such line is printed.
QString webhooksLine(const Cli& cli) {
    for (const QString& line : cli.run({QStringLiteral("--status")}).lines())
        if (line.startsWith(QStringLiteral("Webhooks: "))) return line;
    return {};
}

void forget(const QString& service) {
    // Removes both keychain entries the relay options write, under the given service.
    for (const char* account : {"relay", "relay.revenuecat"}) Keychain::remove(QString::fromLatin1(account), service);
}

} // namespace

// One home, one keychain service and one fake relay per test.
class CommandLineRelayTest : public ::testing::Test {
protected:
    // The entries live in the real Secret Service rather than in the temporary home, so each test
    // must clear them itself.
    void TearDown() override { forget(service); }

    TempDir home;
    // Member order matters: home, service and relay are built before cli, which takes their
    // values, and notices listens on the same service.
    const QString service = cli_test::testService("relay");
    FakeRelay relay;
    const Cli cli{home, service, relay.environment()};
    // Tests call take() after each command and expect 1 after a change that succeeded and 0 after
    // one that was refused.
    HeardNotices notices{service};
};

TEST_F(CommandLineRelayTest, RevenueCatWebhooksPrintTheAuthorizationTheRelayWasGiven) {

    // No input is piped here, because the RevenueCat setup makes its own authorization value
    // rather than reading one.
    const auto ready = cli.run({QStringLiteral("--relay-revenuecat")});
    ASSERT_EQ(ready.code, 0) << ready.out.toStdString();
    const auto auth = Keychain::read(QStringLiteral("relay.revenuecat"), service);
    ASSERT_TRUE(auth);
    // The value must be the prefix bbrcwh followed by exactly 43 characters from the URL-safe
    // alphabet.
    static const QRegularExpression form(QStringLiteral("^bbrcwh[A-Za-z0-9_-]{43}$"));
    EXPECT_TRUE(form.match(*auth).hasMatch()) << auth->toStdString();
    EXPECT_EQ(ready.lines(),
              (QStringList{QStringLiteral("RevenueCat webhook ready. In RevenueCat: Project settings \u2192 "
                                          "Integrations \u2192 Webhooks \u2192 + New webhook."),
                           QStringLiteral("  Webhook URL:                https://relay.example/h/rc_cli1"),
                           QStringLiteral("  Authorization header value: ") + *auth,
                           QStringLiteral("  Environment: Production and Sandbox. Events: all. Then press Send test "
                                          "event.")}));
    EXPECT_EQ(notices.take(), 1);

    // The relay made the inbox, then received exactly that value under the inbox key.
    ASSERT_EQ(relay.calls(), (QStringList{QStringLiteral("POST /v1/inboxes"),
                                          QStringLiteral("PUT /v1/inboxes/ibx_cli1/sources/revenuecat")}));
    // Index 1 is the PUT, since the call list above was asserted as POST then PUT.
    const auto& put = relay.server.requests().at(1);
    EXPECT_EQ(put.header("authorization"), "Bearer " + kInboxKey.toLatin1());
    EXPECT_EQ(json::parse(put.body.toStdString()), (json{{"secret", auth->toStdString()}}));
    // The inbox stored under the "relay" account must decode to the id and key the fake relay
    // handed out. An absent entry decodes from an empty string and fails the check below.
    const auto inbox = Relay::Inbox::decode(Keychain::read(QStringLiteral("relay"), service).value_or(QString()));
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->inbox, QStringLiteral("ibx_cli1"));
    EXPECT_EQ(inbox->key, kInboxKey);
    EXPECT_EQ(storedSources(home), QStringList{QStringLiteral("revenuecat")});
    // The status line lists the connected sources and ends with the relay's base address.
    EXPECT_EQ(webhooksLine(cli), QStringLiteral("Webhooks: revenuecat via ") + relay.base());

    // Printing the value is this option's purpose; logging it is not, nor the inbox key anywhere.
    EXPECT_FALSE(logOf(home).contains(*auth));
    EXPECT_FALSE(logOf(home).contains(kInboxKey));
    EXPECT_FALSE(ready.out.contains(kInboxKey));

    // Connected already: refused, nothing sent, the value kept.
    const auto again = cli.run({QStringLiteral("--relay-revenuecat")});
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.out, QStringLiteral("RevenueCat is already connected. Disconnect it before setting up a different "
                                        "connection.\n"));
    // Still two requests: the repeat setup is refused before anything is sent to the relay.
    EXPECT_EQ(relay.server.requests().size(), 2);
    EXPECT_EQ(Keychain::read(QStringLiteral("relay.revenuecat"), service), auth);
    EXPECT_EQ(notices.take(), 0);
}

TEST_F(CommandLineRelayTest, ShopifyAndRevenueCatShareOneInboxAndLeaveItOneByOne) {

    // The signing key is trimmed; it is never printed or logged.
    const auto shopify = cli.run({QStringLiteral("--relay-shopify")}, "  " + kShopifyKey.toLatin1() + " \n");
    ASSERT_EQ(shopify.code, 0) << shopify.out.toStdString();
    EXPECT_EQ(shopify.lines(),
              (QStringList{QStringLiteral("Shopify ready. In Shopify admin: Settings \u2192 Notifications \u2192 "
                                          "Webhooks \u2192 Create webhook."),
                           QStringLiteral("  Event: Order payment \u00B7 Format: JSON \u00B7 URL: "
                                          "https://relay.example/h/sh_cli1")}));
    EXPECT_EQ(notices.take(), 1);
    EXPECT_EQ(json::parse(relay.server.requests().last().body.toStdString()),
              (json{{"secret", kShopifyKey.toStdString()}}));
    // A Shopify setup must not create the RevenueCat authorization entry.
    EXPECT_EQ(Keychain::read(QStringLiteral("relay.revenuecat"), service), std::nullopt);
    EXPECT_EQ(webhooksLine(cli), QStringLiteral("Webhooks: shopify via ") + relay.base());

    ASSERT_EQ(cli.run({QStringLiteral("--relay-revenuecat")}).code, 0);
    EXPECT_EQ(notices.take(), 1);
    // The line lists revenuecat before shopify, even though shopify was connected first.
    EXPECT_EQ(webhooksLine(cli), QStringLiteral("Webhooks: revenuecat, shopify via ") + relay.base());
    EXPECT_EQ(storedSources(home), (QStringList{QStringLiteral("revenuecat"), QStringLiteral("shopify")}));

    // One source leaves: only it is removed at the relay; the other keeps the inbox.
    const auto first = cli.run({QStringLiteral("--relay-disconnect"), QStringLiteral("revenuecat")});
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.out, QStringLiteral("Disconnected.\n"));
    EXPECT_EQ(notices.take(), 1);
    EXPECT_EQ(Keychain::read(QStringLiteral("relay.revenuecat"), service), std::nullopt);
    // The shared inbox entry stays, because shopify still uses it.
    EXPECT_TRUE(Keychain::read(QStringLiteral("relay"), service).has_value());
    EXPECT_EQ(webhooksLine(cli), QStringLiteral("Webhooks: shopify via ") + relay.base());

    // The last one takes the whole inbox with it, here and at the relay.
    const auto last = cli.run({QStringLiteral("--relay-disconnect"), QStringLiteral("shopify")});
    EXPECT_EQ(last.code, 0);
    EXPECT_EQ(last.out, QStringLiteral("Disconnected.\n"));
    EXPECT_EQ(notices.take(), 1);
    EXPECT_EQ(Keychain::read(QStringLiteral("relay"), service), std::nullopt);
    EXPECT_TRUE(storedSources(home).isEmpty());
    EXPECT_EQ(webhooksLine(cli), QStringLiteral("Webhooks: not connected via ") + relay.base());

    EXPECT_EQ(relay.calls(), (QStringList{QStringLiteral("POST /v1/inboxes"),
                                          QStringLiteral("PUT /v1/inboxes/ibx_cli1/sources/shopify"),
                                          QStringLiteral("PUT /v1/inboxes/ibx_cli1/sources/revenuecat"),
                                          QStringLiteral("DELETE /v1/inboxes/ibx_cli1/sources/revenuecat"),
                                          QStringLiteral("DELETE /v1/inboxes/ibx_cli1")}));
    // mid(1) skips the inbox creation. Every later request must carry the inbox key as a bearer
    // token.
    for (const auto& r : relay.server.requests().mid(1))
        EXPECT_EQ(r.header("authorization"), "Bearer " + kInboxKey.toLatin1());
    EXPECT_FALSE(shopify.out.contains(kShopifyKey));
    EXPECT_FALSE(logOf(home).contains(kShopifyKey));

    // Nothing connected: still done, and nothing is sent.
    const auto none = cli.run({QStringLiteral("--relay-disconnect"), QStringLiteral("shopify")});
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, QStringLiteral("Disconnected.\n"));
    // Still five requests: disconnecting a source that is not connected sends nothing to the
    // relay.
    EXPECT_EQ(relay.server.requests().size(), 5);
    // A notice is still sent, even though nothing changed.
    EXPECT_EQ(notices.take(), 1);
}

TEST_F(CommandLineRelayTest, ADisconnectStandsWhenTheRelayCannotBeReached) {
    ASSERT_EQ(cli.run({QStringLiteral("--relay-shopify")}, kShopifyKey.toLatin1() + "\n").code, 0);

    // From here every source and inbox request gets a 503, so the deletion at the relay fails.
    relay.refusal = 503;
    const auto removed = cli.run({QStringLiteral("--relay-disconnect"), QStringLiteral("shopify")});
    // The local disconnect succeeds anyway. The relay's failure shows only in the log line checked
    // at the end.
    EXPECT_EQ(removed.code, 0);
    EXPECT_EQ(removed.out, QStringLiteral("Disconnected.\n"));
    // With shopify as the only source, the last request is the deletion of the whole inbox.
    EXPECT_EQ(relay.calls().last(), QStringLiteral("DELETE /v1/inboxes/ibx_cli1"));
    EXPECT_EQ(Keychain::read(QStringLiteral("relay"), service), std::nullopt);
    EXPECT_EQ(webhooksLine(cli), QStringLiteral("Webhooks: not connected via ") + relay.base());
    EXPECT_TRUE(logOf(home).contains(QStringLiteral("relay: couldn't remove shopify on the relay (")));
}

TEST_F(CommandLineRelayTest, ARefusedSetupExitsOneAndConnectsNothing) {
    const QString notShopify = QStringLiteral("That doesn't look like Shopify's webhook signing key. It's the long "
                                              "code shown under Settings \u2192 Notifications \u2192 Webhooks in your "
                                              "Shopify admin.");

    // Keys that cannot be Shopify's are refused before the relay hears of them.
    for (const QByteArray& key : {QByteArray("shpss_012345678"), QByteArray("shpss_01234 56789abcdef")}) {
        SCOPED_TRACE(key.toStdString());
        const auto result = cli.run({QStringLiteral("--relay-shopify")}, key + "\n");
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, notShopify + QStringLiteral("\n"));
    }
    EXPECT_TRUE(relay.server.requests().isEmpty());

    // The relay refuses the secret; its words reach the terminal as plain text.
    relay.refusal = 400;
    // The escape byte in the refusal text must not reach the terminal. The expected output shows
    // it replaced by a space, with the rest of the text kept.
    relay.refusalText = QStringLiteral("secret\x1b[31m refused");
    const auto refused = cli.run({QStringLiteral("--relay-shopify")}, kShopifyKey.toLatin1() + "\n");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, QStringLiteral("The Bonk Bell relay said: secret [31m refused\n"));
    // The RevenueCat setup is refused the same way, since the refusal covers each source PUT.
    const auto refusedRC = cli.run({QStringLiteral("--relay-revenuecat")});
    EXPECT_EQ(refusedRC.code, 1);
    EXPECT_EQ(refusedRC.out, QStringLiteral("The Bonk Bell relay said: secret [31m refused\n"));
    // A failed setup must not show the generated value in its output.
    EXPECT_FALSE(refusedRC.out.contains(QStringLiteral("bbrcwh")));
    // The value made for the refused setup waits in the keychain until the next
    // RevenueCat setup replaces it; nothing shows it while RevenueCat is not connected.
    EXPECT_TRUE(Keychain::read(QStringLiteral("relay.revenuecat"), service).has_value());
    EXPECT_EQ(notices.take(), 0);

    // No source is connected; the inbox the relay made stays for the next try,
    // which sends only the secret.
    EXPECT_TRUE(storedSources(home).isEmpty());
    EXPECT_EQ(webhooksLine(cli), QStringLiteral("Webhooks: not connected via ") + relay.base());
    EXPECT_TRUE(Keychain::read(QStringLiteral("relay"), service).has_value());
    relay.refusal = 0;
    // The retry reuses the stored inbox: only one POST appears across all the setups in this test.
    ASSERT_EQ(cli.run({QStringLiteral("--relay-shopify")}, kShopifyKey.toLatin1() + "\n").code, 0);
    EXPECT_EQ(relay.calls().count(QStringLiteral("POST /v1/inboxes")), 1);
    EXPECT_EQ(notices.take(), 1);

    // An unreachable relay: nothing made, nothing stored.
    TempDir other;
    const QString otherService = cli_test::testService("relayoff");
    // A second home and service keep this check apart from the fixture's state. Nothing answers at
    // this base, as the "Couldn't reach" output asserted below shows.
    const Cli offline{other, otherService, {{QStringLiteral("BONK_BELL_RELAY_BASE"), QStringLiteral("http://127.0.0.1:9/")}}};
    HeardNotices otherNotices(otherService);
    for (const QStringList& args : {QStringList{QStringLiteral("--relay-revenuecat")},
                                    QStringList{QStringLiteral("--relay-shopify")}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        // The same input goes to both runs, so only the option differs.
        const auto result = offline.run(args, kShopifyKey.toLatin1() + "\n");
        EXPECT_EQ(result.code, 1);
        EXPECT_TRUE(result.out.startsWith(QStringLiteral("Couldn't reach the Bonk Bell relay: "))) << result.out.toStdString();
        // A single line means the failure is reported in one sentence.
        EXPECT_EQ(result.lines().size(), 1);
    }
    EXPECT_EQ(otherNotices.take(), 0);
    EXPECT_EQ(Keychain::read(QStringLiteral("relay"), otherService), std::nullopt);
    EXPECT_TRUE(storedSources(other).isEmpty());
    // TearDown only clears the fixture's service, so this one is cleared here.
    forget(otherService);
}

TEST_F(CommandLineRelayTest, AWebhookAddressTheRelayDidNotGiveIsAQuestionMark) {
    // Registering this reply after the constructor's gives an inbox with an empty hooks map, so
    // the relay supplies no webhook addresses.
    relay.server.on("POST", "/v1/inboxes",
                    Reply::json(200, {{"inbox", "ibx_cli1"}, {"key", kInboxKey.toStdString()}, {"hooks", json::object()}}));
    const auto revenueCat = cli.run({QStringLiteral("--relay-revenuecat")});
    EXPECT_EQ(revenueCat.code, 0) << revenueCat.out.toStdString();
    // The setup still succeeds and prints the same number of lines; only the address becomes a
    // question mark.
    ASSERT_EQ(revenueCat.lines().size(), 4);
    EXPECT_EQ(revenueCat.lines().at(1), QStringLiteral("  Webhook URL:                ?"));
    const auto shopify = cli.run({QStringLiteral("--relay-shopify")}, kShopifyKey.toLatin1() + "\n");
    EXPECT_EQ(shopify.code, 0) << shopify.out.toStdString();
    ASSERT_EQ(shopify.lines().size(), 2);
    EXPECT_EQ(shopify.lines().at(1), QStringLiteral("  Event: Order payment \u00B7 Format: JSON \u00B7 URL: ?"));
    EXPECT_EQ(notices.take(), 2);
}

// This test has no fixture: the application runs alongside the command line, and its relay watcher
// must pick up the inbox the command line creates.
TEST(CommandLineRelayEndToEndTest, AWebhookSetUpFromTheCommandLineReachesTheRunningApplication) {
    TempDir home;
    const QString service = cli_test::testService("relaye2e");
    FakeRelay relay;
    const QString eventsPath = QStringLiteral("/v1/inboxes/ibx_cli1/events");
    json waiting = json::array();
    // Because waiting is captured by reference, each poll answers with whatever the array holds at
    // that moment, with its size as the second argument.
    relay.server.on("GET", eventsPath, [&](const FakeHttpServer::Request&) {
        return relay_test::events(waiting, static_cast<qint64>(waiting.size()));
    });

    e2e::AppProcess app(home, service, relay.environment());
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    // Before the setup the application logs "relay off", since nothing is connected yet.
    EXPECT_TRUE(app.logText().contains(QStringLiteral("relay off"))) << app.logText().toStdString();

    const Cli cli{home, service, relay.environment()};
    const auto ready = cli.run({QStringLiteral("--relay-shopify")}, kShopifyKey.toLatin1() + "\n");
    EXPECT_EQ(ready.code, 0) << ready.out.toStdString();
    const bool reloaded = testing_support::spinUntil(
        [&] { return app.logText().contains(QStringLiteral("keys changed from the command line; reloading")); }, 20000);
    // The application's relay watcher polls the inbox the command line made.
    const bool polled = reloaded && testing_support::spinUntil(
                                        [&] { return !relay.server.requestsTo(eventsPath).isEmpty(); }, 20000);
    waiting = json::array({relay_test::order("evt_cli_e2e_0001")});
    const bool slapped =
        polled && testing_support::spinUntil([&] { return app.logText().contains(QStringLiteral("slap: ")); }, 20000);
    // Stopping the application and clearing the keychain before asserting means a failed assertion
    // leaves no process and no entry behind.
    app.stop();
    forget(service);
    const QString text = app.logText();
    ASSERT_TRUE(reloaded) << text.toStdString();
    ASSERT_TRUE(polled) << text.toStdString();
    ASSERT_TRUE(slapped) << text.toStdString();
    // The expected text comes from the order built by relay_test::order and queued in waiting
    // above.
    EXPECT_TRUE(text.contains(QStringLiteral("slap: sale New order! | Ada | $25.00 \u00B7 Mug"))) << text.toStdString();
    for (const auto& r : relay.server.requestsTo(eventsPath))
        EXPECT_EQ(r.header("authorization"), "Bearer " + kInboxKey.toLatin1());
    EXPECT_FALSE(text.contains(kShopifyKey));
    EXPECT_FALSE(text.contains(kInboxKey));
}
