// The built application started with arguments: the option table, the status
// lines, the missing-secret and usage errors, and connections made against
// fake providers on loopback with keys in the real Secret Service.
#include <algorithm>
#include <vector>

#include <QFile>

#include <gtest/gtest.h>

#include "base/KeyText.h"
#include "cli/CommandLine.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "support/FakeHttpServer.h"
#include "support/KeyCharacters.h"
#include "support/TestSupport.h"
#include "../providers/StripeTestSupport.h"
#include "CliConnections.h"
#include "CliProcess.h"

using cli_test::Cli;
using stripe_test::json;
using stripe_test::providerFixture;
using stripe_test::Reply;
using testing_support::FakeHttpServer;
using testing_support::KeyCharacter;
using testing_support::keyBlanks;
using testing_support::KeyRefusal;
using testing_support::keyRefusals;
using testing_support::TempDir;

namespace {

// Builds the Secret Service name from the given word and this test process's ID, so each test and
// each concurrent run keeps its own keychain entries; for example, serviceFor("status") in process
// 4321 gives "com.bonkbell.test.cli.status.4321".
QString serviceFor(const char* what) {
    return QStringLiteral("com.bonkbell.test.cli.%1.%2").arg(QLatin1String(what)).arg(QCoreApplication::applicationPid());
}

// The first eight status lines expected when no provider is connected. The status and shop tests
// compare it against lines.mid(0, 8).
const QStringList& kNothingConnected = cli_test::nothingConnected();

} // namespace

// Trailing words after --status are ignored rather than treated as a usage error. The output is
// the eight provider lines plus a ninth Webhooks line.
TEST(CommandLineTest, StatusWithoutADisplayPrintsEveryConnection) {
    TempDir home;
    const Cli cli{home, serviceFor("status"), {}};
    const auto result = cli.run({QStringLiteral("--status"), QStringLiteral("extra"), QStringLiteral("words")});
    EXPECT_EQ(result.code, 0) << result.out.toStdString();
    const QStringList lines = result.lines();
    // ASSERT rather than EXPECT, so that lines.at(8) below is never read past the end.
    ASSERT_EQ(lines.size(), 9) << result.out.toStdString();
    EXPECT_EQ(lines.mid(0, 8), kNothingConnected);
    EXPECT_TRUE(lines.at(8).startsWith(QStringLiteral("Webhooks: not connected via https://"))) << lines.at(8).toStdString();
}

TEST(CommandLineTest, AnOptionOutsideTheTablePrintsTheUsageLine) {
    TempDir home;
    const Cli cli{home, serviceFor("usage"), {}};
    // Each entry misses "--status" in one way: case, a single dash, no dash, an unknown name, an
    // attached value, or an empty argument. All of them must exit 2 and print exactly the usage
    // line.
    for (const char* option : {"--STATUS", "-status", "status", "--bogus", "--status=1", ""}) {
        SCOPED_TRACE(option);
        const auto result = cli.run({QString::fromLatin1(option)});
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.out, CLI::usageLine() + QStringLiteral("\n"));
    }
    // Only fragments of the usage line are checked: its start, two middle pieces (one with the
    // U+2026 ellipsis) and its end.
    EXPECT_TRUE(CLI::usageLine().startsWith(QStringLiteral("Usage: BonkBell --connect-stripe | --add-stripe | ")));
    EXPECT_TRUE(CLI::usageLine().contains(QStringLiteral("--appstore-apps [all | <apple-id>,\u2026] | ")));
    EXPECT_TRUE(CLI::usageLine().contains(QStringLiteral(" | --disconnect stripe [connection-id] | --disconnect paddle|")));
    EXPECT_TRUE(CLI::usageLine().endsWith(QStringLiteral(" | --relay-base [url] | --status")));
}

TEST(CommandLineTest, AMissingSecretOrArgumentIsAUsageError) {
    TempDir home;
    const Cli cli{home, serviceFor("missing"), {}};
    // One invocation: its arguments, the bytes piped to stdin, and the single line it must print.
    struct Case {
        QStringList args;
        QByteArray input;
        QString printed;
    };
    const QString pipe = QStringLiteral("Pipe the key in on stdin.");
    const QString appStoreUsage = QStringLiteral(
        "Usage: BonkBell --connect-appstore <issuer-id> <key-id> <vendor-number> < AuthKey_<key-id>.p8");
    // Several rows pin reading rules. Only the first stdin line is read, so an empty first line
    // counts as missing even if more lines follow, and a lone "\r\n" is empty too.
    // --connect-appstore needs exactly three positional arguments, so two or four print its usage.
    // A key line of 64 KiB + 1 bytes and a .p8 of 1 MiB + 1 bytes are both refused.
    const QList<Case> cases{
        {{QStringLiteral("--connect-paddle")}, {}, pipe},
        {{QStringLiteral("--connect-paddle")}, "\nsecond-line-never-read\n", pipe},
        {{QStringLiteral("--connect-stripe")}, "\r\n", pipe},
        {{QStringLiteral("--add-stripe")}, {}, pipe},
        {{QStringLiteral("--connect-revenuecat"), QStringLiteral("proj")}, {}, pipe},
        {{QStringLiteral("--connect-whop"), QStringLiteral("test")}, {}, pipe},
        {{QStringLiteral("--connect-lemon")}, {}, pipe},
        {{QStringLiteral("--replace-stripe")}, "sk_test_x\n",
         QStringLiteral("Usage: --replace-stripe <connection-id> with the new restricted key on stdin.")},
        {{QStringLiteral("--relay-shopify")}, {}, QStringLiteral("Pipe the webhook signing key in on stdin.")},
        {{QStringLiteral("--connect-appstore"), QStringLiteral("a"), QStringLiteral("b")}, "key", appStoreUsage},
        {{QStringLiteral("--connect-appstore"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
          QStringLiteral("d")}, "key", appStoreUsage},
        {{QStringLiteral("--connect-appstore"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, {},
         QStringLiteral("Pipe the .p8 file in on stdin.")},
        {{QStringLiteral("--connect-paddle")}, QByteArray(64 * 1024 + 1, 'k') + "\n",
         QStringLiteral("That is longer than a key can be (64 KiB on one line).")},
        {{QStringLiteral("--connect-appstore"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
         QByteArray(1024 * 1024 + 1, 'k'), QStringLiteral("That file is larger than a .p8 key can be (1 MiB).")},
        {{QStringLiteral("--disconnect")}, {},
         QStringLiteral("Say which: --disconnect stripe | paddle | revenuecat | appstore | polar | lemon | dodo | whop")},
        {{QStringLiteral("--disconnect"), QStringLiteral("relay")}, {},
         QStringLiteral("Say which: --disconnect stripe | paddle | revenuecat | appstore | polar | lemon | dodo | whop")},
        {{QStringLiteral("--disconnect"), QStringLiteral("stripe")}, {},
         QStringLiteral("No Stripe connection with that ID. Use --stripe-status to list connections.")},
        {{QStringLiteral("--relay-disconnect"), QStringLiteral("RevenueCat")}, {},
         QStringLiteral("Say which: --relay-disconnect revenuecat | shopify")},
        {{QStringLiteral("--stripe-status"), QStringLiteral("nope")}, {}, QStringLiteral("No Stripe connection with that ID.")},
        {{QStringLiteral("--relay-base"), QStringLiteral("http://relay.example.com/")}, {},
         QStringLiteral("The relay address must be https, or http to this computer.")},
        {{QStringLiteral("--appstore-report"), QStringLiteral("2024-2-3")}, {},
         QStringLiteral("App Store isn't connected. Run --connect-appstore first.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        // Every case runs against the same home, so a refused case must leave nothing behind for
        // the next one.
        const auto result = cli.run(c.args, c.input);
        EXPECT_EQ(result.out, c.printed + QStringLiteral("\n"));
        // Only the --appstore-report case is a runtime failure (exit 1), since its arguments are
        // valid but nothing is connected. Every other case is a usage error (exit 2).
        EXPECT_EQ(result.code, c.printed.startsWith(QStringLiteral("App Store isn't")) ? 1 : 2);
    }
    // The refused relay address was not stored.
    const auto status = cli.run({QStringLiteral("--status")});
    EXPECT_TRUE(status.out.contains(QStringLiteral("Webhooks: not connected via https://"))) << status.out.toStdString();
}

TEST(CommandLineTest, APaddleKeyConnectsShowsInStatusAndDisconnects) {
    TempDir home;
    const QString service = serviceFor("paddle");
    FakeHttpServer paddle;
    // Switches the fake Paddle between refusing the key with 403 and accepting it, so the same key
    // can be tried twice.
    bool refuse = true;
    paddle.on("GET", "/transactions", [&](const FakeHttpServer::Request&) {
        // The error detail embeds ESC and BEL control characters; the check below requires that no
        // ESC reaches the printed output.
        if (refuse) return Reply::json(403, {{"error", {{"type", "request_error"}, {"code", "forbidden"},
                                                        {"detail", "You aren't permitted\x1b]0;x\x07 here."}}}});
        // A fixture page with its data emptied, so the connection check sees an accepted key with
        // no transactions.
        json page = providerFixture("paddle", "transactions.json");
        page["data"] = json::array();
        return Reply::json(200, page);
    });
    // The environment variable points the Paddle client at the loopback fake instead of the real
    // host.
    const Cli cli{home, service, {{QStringLiteral("BONK_BELL_PADDLE_BASE"), paddle.url().toString()}}};
    // The "recognisablekey" fragment is what the leak checks search for in output and in the log.
    const QByteArray key = "pdl_sdbx_apikey_01hv8clitestrecognisablekey000\n";

    const auto refused = cli.run({QStringLiteral("--connect-paddle")}, key);
    EXPECT_EQ(refused.code, 1) << refused.out.toStdString();
    EXPECT_FALSE(refused.out.contains(QChar(0x1b)));
    EXPECT_FALSE(refused.out.contains(QStringLiteral("recognisablekey")));
    // A refused key must not be stored under this test's service.
    EXPECT_EQ(Keychain::read(QStringLiteral("paddle"), service), std::nullopt);

    refuse = false;
    const auto connected = cli.run({QStringLiteral("--connect-paddle")}, key);
    EXPECT_EQ(connected.code, 0) << connected.out.toStdString();
    EXPECT_EQ(connected.out, QStringLiteral("Paddle connected (sandbox).\n"));
    // Recorded right after the connect, to prove later that no further poll reached the fake.
    const auto probes = paddle.requestsTo(QStringLiteral("/transactions")).size();
    EXPECT_TRUE(cli.run({QStringLiteral("--status")}).lines().contains(QStringLiteral("Paddle: connected (sandbox)")));
    // The command line stopped the watcher's loop before it ended: no poll came after the check.
    ASSERT_TRUE(paddle.waitForEndedClients());
    EXPECT_EQ(paddle.requestsTo(QStringLiteral("/transactions")).size(), probes);

    const auto removed = cli.run({QStringLiteral("--disconnect"), QStringLiteral("paddle")});
    EXPECT_EQ(removed.code, 0);
    EXPECT_EQ(removed.out, QStringLiteral("Disconnected.\n"));
    EXPECT_TRUE(cli.run({QStringLiteral("--status")}).lines().contains(QStringLiteral("Paddle: not connected")));
    // Disconnecting also deletes the keychain entry, not just the status line.
    EXPECT_EQ(Keychain::read(QStringLiteral("paddle"), service), std::nullopt);
    QFile log(home.file(QStringLiteral("BonkBell.log")));
    // The log may not exist; it is only searched for the key fragment when it can be opened.
    if (log.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(log.readAll().contains("recognisablekey"));
    }
}

TEST(CommandLineTest, AShopConnectsOnItsTestHostOnlyForTheExactWord) {
    TempDir home;
    const QString service = serviceFor("polar");
    FakeHttpServer polar;
    polar.on("GET", "/v1/orders/", [&](const FakeHttpServer::Request&) {
        // An empty first page with a total count of zero is enough for the connect check to
        // succeed.
        return Reply::json(200, {{"items", json::array()}, {"pagination", {{"total_count", 0}, {"max_page", 1}}}});
    });
    const Cli cli{home, service, {{QStringLiteral("BONK_BELL_POLAR_BASE"), polar.url().toString()}}};
    struct Case {
        const char* word;
        QString printed;
        QString status;
    };
    // Only the exact lowercase word "test" selects the sandbox; "TEST" connects live. The second
    // pass replaces the first connection, and status then reports live.
    for (const Case& c : {Case{"test", QStringLiteral("Polar connected (sandbox)."), QStringLiteral("Polar: connected (sandbox)")},
                          Case{"TEST", QStringLiteral("Polar connected (live)."), QStringLiteral("Polar: connected (live)")}}) {
        SCOPED_TRACE(c.word);
        const auto result = cli.run({QStringLiteral("--connect-polar"), QString::fromLatin1(c.word)},
                                    "polar_oat_clitestrecognisable0\n");
        EXPECT_EQ(result.code, 0) << result.out.toStdString();
        EXPECT_EQ(result.out, c.printed + QStringLiteral("\n"));
        EXPECT_TRUE(cli.run({QStringLiteral("--status")}).lines().contains(c.status));
    }
    // Cleans up the Polar connection and confirms status shows it gone.
    EXPECT_EQ(cli.run({QStringLiteral("--disconnect"), QStringLiteral("polar")}).code, 0);
    EXPECT_TRUE(cli.run({QStringLiteral("--status")}).lines().contains(QStringLiteral("Polar: not connected")));
}

TEST(CommandLineTest, TheRelayAddressIsStoredOnlyWhenItCanCarryKeys) {
    TempDir home;
    const Cli cli{home, serviceFor("relaybase"), {}};
    const auto set = cli.run({QStringLiteral("--relay-base"), QStringLiteral("http://127.0.0.1:9/")});
    EXPECT_EQ(set.code, 0);
    EXPECT_EQ(set.out, QStringLiteral("Relay: http://127.0.0.1:9/\n"));
    // The stored address shows in status, while Webhooks still reports not connected.
    EXPECT_TRUE(cli.run({QStringLiteral("--status")}).lines().contains(
        QStringLiteral("Webhooks: not connected via http://127.0.0.1:9/")));
    // --relay-base with no URL clears the stored address; the reply shows an https default.
    const auto cleared = cli.run({QStringLiteral("--relay-base")});
    EXPECT_EQ(cleared.code, 0);
    EXPECT_TRUE(cleared.out.startsWith(QStringLiteral("Relay: https://"))) << cleared.out.toStdString();
}

TEST(CommandLineTest, AFirstConnectionIsCountedOnceAndTheProcessWaitsForThePing) {
    TempDir home;
    FakeHttpServer polar;
    polar.on("GET", "/v1/orders/", [&](const FakeHttpServer::Request&) {
        return Reply::json(200, {{"items", json::array()}, {"pagination", {{"total_count", 0}, {"max_page", 1}}}});
    });
    FakeHttpServer ping;
    bool answer = true;
    // When answer is false, the 204 is held and not sent until releaseAll(), which simulates a
    // ping that never gets a reply.
    ping.on("POST", "/api/ping", [&](const FakeHttpServer::Request&) {
        return answer ? Reply::text(204, {}) : Reply::text(204, {}).hold();
    });
    // The ping endpoint is the fake's URL with the /api/ping path, handed to the process through
    // BONK_BELL_PING_ENDPOINT.
    QUrl endpoint = ping.url();
    endpoint.setPath(QStringLiteral("/api/ping"));
    const Cli cli{home, serviceFor("ping"),
                  {{QStringLiteral("BONK_BELL_POLAR_BASE"), polar.url().toString()},
                   {QStringLiteral("BONK_BELL_PING_ENDPOINT"), endpoint.toString()}}};
    const QByteArray key = "polar_oat_clipingrecognisable0\n";

    ASSERT_EQ(cli.run({QStringLiteral("--connect-polar")}, key).code, 0);
    // The first successful connection in a fresh home sends exactly one ping.
    ASSERT_EQ(ping.requests().size(), 1);
    const json body = json::parse(ping.requests().at(0).body.toStdString());
    EXPECT_EQ(body["event"], "provider_connected");
    EXPECT_EQ(body["providers_connected"], 1);
    // The body has exactly four keys; only event and providers_connected are checked by value.
    EXPECT_EQ(body.size(), 4u);
    // Once per installation.
    ASSERT_EQ(cli.run({QStringLiteral("--connect-polar")}, key).code, 0);
    EXPECT_EQ(ping.requests().size(), 1);

    // A ping that is never answered ends at its bound, and the command still exits.
    TempDir other;
    // A new home makes this a first connection again, so a ping is sent. It reuses the same
    // environment overrides through cli.extra.
    const Cli silent{other, serviceFor("pingsilent"), cli.extra};
    answer = false;
    // The 60000 passed to run bounds how long the process is waited for. The connect must still
    // exit 0 even though the held ping never gets a reply.
    const auto result = silent.run({QStringLiteral("--connect-polar")}, key, 60000);
    EXPECT_EQ(result.code, 0) << result.out.toStdString();
    EXPECT_EQ(ping.requests().size(), 2);
    // Lets the held reply go before the fake server is destroyed.
    ping.releaseAll();

    // Switched off: nothing is sent.
    TempDir off;
    {
        // Writes sendUsageCounts=false into the third home's config file before any process runs.
        // The block ends so that prefs is gone before the command reads the same file.
        Defaults prefs(off.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
        prefs.setBool(QStringLiteral("sendUsageCounts"), false);
    }
    const Cli quiet{off, serviceFor("pingoff"), cli.extra};
    EXPECT_EQ(quiet.run({QStringLiteral("--connect-polar")}, key).code, 0);
    // The count stays at two, so nothing was posted with counting switched off.
    EXPECT_EQ(ping.requests().size(), 2);
    // The three Polar connections stay in the real keychain until removed here, one entry per
    // service.
    for (const char* service : {"ping", "pingsilent", "pingoff"}) Keychain::remove(QStringLiteral("polar"), serviceFor(service));
}

TEST(CommandLineTest, DodoNamesItsTestHostTestModeAndLemonIgnoresTheWord) {
    TempDir home;
    const QString service = serviceFor("shops");
    FakeHttpServer dodo;
    // Dodo and Lemon each get a canned empty list, so their connect checks succeed.
    dodo.on("GET", "/payments", Reply::json(200, {{"items", json::array()}}));
    FakeHttpServer lemon;
    lemon.on("GET", "/v1/orders", Reply::json(200, {{"data", json::array()}, {"links", json::object()}}));
    const Cli cli{home, service,
                  {{QStringLiteral("BONK_BELL_DODO_BASE"), dodo.url().toString()},
                   {QStringLiteral("BONK_BELL_LEMON_BASE"), lemon.url().toString()}}};
    // For Dodo the word "test" is reported as "test mode", not "sandbox".
    const auto d = cli.run({QStringLiteral("--connect-dodo"), QStringLiteral("test")}, "dodo_clitestrecognisable\n");
    EXPECT_EQ(d.code, 0) << d.out.toStdString();
    EXPECT_EQ(d.out, QStringLiteral("Dodo Payments connected (test mode).\n"));
    // Lemon takes the same word, but its message names no mode and instead warns about the key's
    // scope.
    const auto l = cli.run({QStringLiteral("--connect-lemon"), QStringLiteral("test")}, "lemon_clitestrecognisable\n");
    EXPECT_EQ(l.code, 0) << l.out.toStdString();
    EXPECT_EQ(l.out, QStringLiteral("Lemon Squeezy connected. Test-mode orders are grey. This key isn't limited to "
                                    "reading; Bonk Bell only lists orders.\n"));
    const QStringList status = cli.run({QStringLiteral("--status")}).lines();
    EXPECT_TRUE(status.contains(QStringLiteral("Dodo Payments: connected (test mode)")));
    EXPECT_TRUE(status.contains(QStringLiteral("Lemon Squeezy: connected")));
    for (const char* shop : {"dodo", "lemon"})
        EXPECT_EQ(cli.run({QStringLiteral("--disconnect"), QString::fromLatin1(shop)}).code, 0);
    // After both disconnects, the first eight status lines are back to the nothing-connected list.
    EXPECT_EQ(cli.run({QStringLiteral("--status")}).lines().mid(0, 8), kNothingConnected);
}

// A key piped in with a line break inside (a line feed ends the key's line and
// another follows; the other six line breaks survive the one line read), or
// with a tab, NUL or another control character inside, is refused by every
// connect option before anything is sent, with the sentence that says what is
// wrong with the key, as the other refusals of what was piped in are. Around
// the key a line break or a tab is trimmed, and the key is sent.
TEST(CommandLineTest, AKeyWithALineBreakOrControlCharacterInsideIsRefusedBeforeAnythingIsSent) {
    TempDir home;
    FakeHttpServer provider;
    const QString base = provider.url().toString();
    QList<QPair<QString, QString>> bases;
    // Every provider and the relay point at one fake, so a request from any option would show up
    // in provider.requests().
    for (const char* name : {"BONK_BELL_STRIPE_BASE", "BONK_BELL_PADDLE_BASE", "BONK_BELL_RC_BASE",
                             "BONK_BELL_POLAR_BASE", "BONK_BELL_LEMON_BASE", "BONK_BELL_DODO_BASE",
                             "BONK_BELL_WHOP_BASE", "BONK_BELL_RELAY_BASE"})
        bases.append({QString::fromLatin1(name), base});
    const Cli cli{home, serviceFor("linebreak"), bases};
    // The '|' in each key marks where the refused character is placed.
    const struct {
        QStringList args;
        QString key; // the halves of a key the line break is put between
    } options[] = {
        {{QStringLiteral("--add-stripe")}, QStringLiteral("rk_live_51Wrapped|Key0001")},
        {{QStringLiteral("--connect-stripe")}, QStringLiteral("rk_test_51Wrapped|Key0002")},
        {{QStringLiteral("--replace-stripe"), QStringLiteral("some-id")}, QStringLiteral("rk_test_51Wrapped|Key0003")},
        {{QStringLiteral("--connect-paddle")}, QStringLiteral("pdl_live_apikey_01hv8|wrapped")},
        {{QStringLiteral("--connect-revenuecat"), QStringLiteral("proj1")}, QStringLiteral("sk_wrapped|key")},
        {{QStringLiteral("--connect-polar")}, QStringLiteral("polar_oat_wrapped|token")},
        {{QStringLiteral("--connect-lemon")}, QStringLiteral("lemon.wrapped|key")},
        {{QStringLiteral("--connect-dodo")}, QStringLiteral("dodo-wrapped|key")},
        {{QStringLiteral("--connect-whop")}, QStringLiteral("whop-wrapped|key")},
        {{QStringLiteral("--relay-shopify")}, QStringLiteral("shpss_recognisableCli|SigningKey01")},
    };
    const std::vector<KeyRefusal> refusals = keyRefusals();
    // Every option meets a character and every character an option, the line
    // ended by "\n" or by "\r\n".
    const std::size_t rows = std::max(std::size(options), refusals.size());
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& option = options[i % std::size(options)];
        const KeyRefusal& r = refusals[i % refusals.size()];
        SCOPED_TRACE(option.args.join(QLatin1Char(' ')).toStdString() + " " + r.inside.name);
        const QByteArray input =
            QString(option.key).replace(QLatin1Char('|'), r.inside.c).toUtf8() + (i % 2 ? "\r\n" : "\n");
        const auto result = cli.run(option.args, input);
        EXPECT_EQ(result.out, r.sentence + QLatin1Char('\n'));
        EXPECT_EQ(result.code, 2);
    }
    // No refused row may have reached the network.
    EXPECT_TRUE(provider.requests().isEmpty());

    // Around the key: before it and after it on its line (a line feed: an
    // empty line after the key's), and the key goes out trimmed.
    int sent = 0;
    for (const KeyCharacter& around : keyBlanks()) {
        SCOPED_TRACE(around.name);
        const QByteArray key = QStringLiteral("rk_live_51Around%1").arg(++sent, 4, 10, QLatin1Char('0')).toUtf8();
        // A line feed cannot wrap the key on one line, so it follows the key as an empty second
        // line. Every other blank wraps the key on both sides before "\r\n".
        const QByteArray input =
            around.c == QLatin1Char('\n') ? key + "\n\n" : around.utf8() + key + around.utf8() + "\r\n";
        const auto result = cli.run({QStringLiteral("--add-stripe")}, input);
        // Exit 1 rather than 2: the key was accepted as input and sent, and the connect then fails
        // against a fake with no handler registered.
        EXPECT_EQ(result.code, 1) << result.out.toStdString();
        // Exactly one request per trimmed key, so none was refused before sending.
        ASSERT_EQ(provider.requests().size(), sent);
        // The Authorization header carries the key with the surrounding blanks removed.
        EXPECT_EQ(provider.requests().last().header("authorization"), "Bearer " + key);
    }
}
