// A connect from the command line killed (SIGKILL) after each of its two
// writes, for every provider that keeps a baseline: whenever the new key is in
// the keychain, the baseline beside it is the new one, so the next launch never
// announces a sale from before the connection. The application started after
// such a kill does not slap a Paddle sale made while Paddle was disconnected.
#include <csignal>
#include <functional>
#include <string>
#include <tuple>

#include <QProcess>

#include <gtest/gtest.h>

#include "base/Clock.h"
#include "base/Instant.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/stripe/StripeAccounts.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "../providers/AppProcess.h"
#include "../providers/StripeTestSupport.h"
#include "CliProcess.h"
#include "CliTraces.h"

using stripe_test::json;
using stripe_test::providerFixture;
using stripe_test::Reply;
using testing_support::FakeHttpServer;
using testing_support::TempDir;

namespace {

constexpr double kWeek = 7 * 24 * 3600;

// One provider's connect: its option and secret, the fake that accepts the
// key, the keychain item that makes it live, the baseline an earlier
// connection left behind, and whether the stored baseline is the new one.
struct Provider {
    const char* name; // as it names itself in the log ("paddle: connect: ...")
    QStringList args;
    QByteArray secret;
    QString account;
    const char* baseVariable;
    std::function<void(FakeHttpServer&)> accept;
    std::function<void(Defaults&, double now)> leaveOld;
    std::function<bool(const Defaults&, double connectStarted)> isNew;
};

// A "<kind>.since" baseline of a shop or of the original Stripe account.
std::function<void(Defaults&, double)> oldSince(const QString& key) {
    return [key](Defaults& d, double now) { d.setDouble(key, now - kWeek); };
}
std::function<bool(const Defaults&, double)> newSince(const QString& key) {
    return [key](const Defaults& d, double started) { return d.doubleValue(key) >= std::floor(started); };
}

Provider shop(const char* name, const char* variable, const QString& path, json page) {
    const QString kind = QString::fromLatin1(name);
    return {name,
            {QStringLiteral("--connect-") + kind},
            QByteArray(name) + "_killedtestrecognisable0\n",
            kind,
            variable,
            [path, page](FakeHttpServer& s) { s.on("GET", path, Reply::json(200, page)); },
            oldSince(kind + QStringLiteral(".since")),
            newSince(kind + QStringLiteral(".since"))};
}

const QList<Provider>& providers() {
    static const QList<Provider> all = [] {
        QList<Provider> p;
        p.append({"paddle",
                  {QStringLiteral("--connect-paddle")},
                  "pdl_sdbx_apikey_01hv8killedrecognisablekey0000\n",
                  QStringLiteral("paddle"),
                  "BONK_BELL_PADDLE_BASE",
                  // The connect's baseline lists one sale completed before it.
                  [](FakeHttpServer& s) {
                      json sale = providerFixture("paddle", "transaction.json");
                      sale["id"] = "txn_01listedattheconnect0001";
                      s.on("GET", "/transactions", Reply::json(200, {{"data", json::array({sale})}}));
                  },
                  [](Defaults& d, double now) {
                      d.setDouble(QStringLiteral("paddle.since"), now - kWeek);
                      d.setDouble(QStringLiteral("paddle.cursor"), now - kWeek);
                  },
                  [](const Defaults& d, double) {
                      return d.dictionaryValue(QStringLiteral("paddle.seen"))
                          .value_or(json::object())
                          .contains("txn_01listedattheconnect0001");
                  }});
        p.append({"revenuecat",
                  {QStringLiteral("--connect-revenuecat")},
                  "sk_CliKilledRecognisable01\n",
                  QStringLiteral("revenuecat"),
                  "BONK_BELL_RC_BASE",
                  [](FakeHttpServer& s) {
                      s.on("GET", "/v2/projects",
                           Reply::json(200, {{"items", json::array({{{"id", "projkill1"}, {"object", "project"},
                                                                     {"name", "Banana"}}})}}));
                      s.on("GET", "/v2/projects/projkill1/metrics/revenue",
                           Reply::json(200, {{"value", 12.5}, {"currency", "USD"}}));
                      s.on("GET", "/v2/projects/projkill1/metrics/overview",
                           Reply::json(200, {{"metrics", json::array({{{"id", "active_subscriptions"}, {"value", 3}}})}}));
                  },
                  // The same project connected earlier today, when the day had taken nothing yet.
                  [](Defaults& d, double now) {
                      d.setString(QStringLiteral("rc.project"), QStringLiteral("projkill1"));
                      d.setString(QStringLiteral("rc.day"), Rfc3339::format(Instant::fromUnix(now)).left(10));
                      d.setDouble(QStringLiteral("rc.revenue"), 0);
                      d.setDouble(QStringLiteral("rc.subs"), 0);
                  },
                  [](const Defaults& d, double) { return d.doubleValue(QStringLiteral("rc.revenue")) == 12.5; }});
        p.append(shop("polar", "BONK_BELL_POLAR_BASE", QStringLiteral("/v1/orders/"),
                      {{"items", json::array()}, {"pagination", {{"total_count", 0}, {"max_page", 1}}}}));
        p.append(shop("lemon", "BONK_BELL_LEMON_BASE", QStringLiteral("/v1/orders"),
                      {{"data", json::array()}, {"links", json::object()}}));
        p.append(shop("dodo", "BONK_BELL_DODO_BASE", QStringLiteral("/payments"), {{"items", json::array()}}));
        Provider whop = shop("whop", "BONK_BELL_WHOP_BASE", QStringLiteral("/payments"),
                             {{"data", json::array()}, {"page_info", {{"has_next_page", false}}}});
        whop.secret = "apik_CliKilledRecognisable01\n";
        p.append(whop);
        p.append({"stripe",
                  {QStringLiteral("--connect-stripe")},
                  "rk_live_51CliKilledRecognisable\n",
                  QStringLiteral("stripe"),
                  "BONK_BELL_STRIPE_BASE",
                  [](FakeHttpServer& s) {
                      json account = stripe_test::fixture("account.json");
                      account["id"] = "acct_killed0001";
                      s.on("GET", "/v1/account", Reply::json(200, account));
                      // The connect's baseline lists one sale made before it.
                      s.on("GET", "/v1/charges",
                           Reply::json(200, stripe_test::list(json::array(
                                                {stripe_test::charge("ch_listedattheconnect01", 1700000000, nullptr, true)}))));
                      s.on("GET", "/v1/invoices", Reply::json(200, {{"data", json::array()}, {"has_more", false}}));
                  },
                  oldSince(QStringLiteral("stripe.since")),
                  [](const Defaults& d, double) {
                      return d.stringList(QStringLiteral("stripe.seen")).value_or(QStringList()) ==
                                 QStringList{"ch_listedattheconnect01"} &&
                             d.integerValue(QStringLiteral("stripe.since")) == 1700000000;
                  }});
        p.append({"relay",
                  {QStringLiteral("--relay-shopify")},
                  "shpss_killedrecognisablesigningkey0001\n",
                  QStringLiteral("relay"),
                  "BONK_BELL_RELAY_BASE",
                  [](FakeHttpServer& s) {
                      s.on("POST", "/v1/inboxes",
                           Reply::json(200, {{"inbox", "ibx_killed1"},
                                             {"key", "relay-inbox-key-killed-0001"},
                                             {"hooks", {{"shopify", "https://relay.example/h/sh_killed1"}}}}));
                      s.on("PUT", "/v1/inboxes/ibx_killed1/sources/shopify", Reply::json(200, {{"ok", true}}));
                  },
                  // What an earlier inbox had acknowledged and seen.
                  [](Defaults& d, double) {
                      d.setString(QStringLiteral("relay.ack"), QStringLiteral("evt_old_inbox_41"));
                      d.setStringList(QStringLiteral("relay.seen"), {QStringLiteral("evt_old_inbox_41")});
                  },
                  [](const Defaults& d, double) {
                      return !d.hasStoredValue(QStringLiteral("relay.ack")) &&
                             d.stringList(QStringLiteral("relay.seen")) == QStringList();
                  }});
        return p;
    }();
    return all;
}

const Provider& provider(const std::string& name) {
    for (const Provider& p : providers())
        if (name == p.name) return p;
    throw std::invalid_argument(name);
}

QString settingsPath(const TempDir& home) { return home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")); }

// Runs the connect with BONK_BELL_CONNECT_STOP_AT=`step` and kills it (kill -9)
// once it has stopped itself there.
void connectKilledAt(const cli_test::Cli& cli, const Provider& p, const QString& step) {
    QProcessEnvironment env = cli.environment();
    env.insert(QStringLiteral("BONK_BELL_CONNECT_STOP_AT"), step);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral(BONKBELL_APP_BINARY), p.args);
    ASSERT_TRUE(process.waitForStarted());
    process.write(p.secret);
    process.closeWriteChannel();
    const QString line = QLatin1String(p.name) + QStringLiteral(": connect: stopped at ") + step;
    const bool stopped = testing_support::spinUntil(
        [&] { return cli_test::logOf(cli.home).contains(line) || process.state() == QProcess::NotRunning; }, 30000);
    ASSERT_TRUE(stopped && process.state() == QProcess::Running) << cli_test::logOf(cli.home).toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGKILL), 0);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(process.exitCode(), SIGKILL);
}

// A fake Paddle listing one completed sale `id`, billed and last updated at `at`.
void serveOneSale(FakeHttpServer& paddle, const std::string& id, double at) {
    json sale = providerFixture("paddle", "transaction.json");
    sale["id"] = id;
    const std::string time = Rfc3339::formatFractional(Instant::fromUnix(at)).toStdString();
    sale["billed_at"] = time;
    sale["updated_at"] = time;
    json page = providerFixture("paddle", "transactions.json");
    page["data"] = json::array({sale});
    paddle.on("GET", "/transactions", Reply::json(200, page));
    paddle.on("GET", "/customers/ctm_01hv6y1jedq4p1n0yqn5ba3ky4",
              Reply::json(200, providerFixture("paddle", "customer.json")));
}

// The log of the application started in `home` once it checked Paddle twice
// (a check stores what it took as new before it asks about past-due
// transactions or the next check begins: either is a second request); none
// when it did not. The Paddle key goes from the keychain afterwards.
std::optional<QString> logOfTwoChecks(const TempDir& home, const QString& service,
                                      const QList<QPair<QString, QString>>& environment, const FakeHttpServer& paddle) {
    const qsizetype checks = paddle.requestsTo(QStringLiteral("/transactions")).size();
    e2e::AppProcess app(home, service, environment);
    const bool launched = app.start();
    const bool checked =
        launched && testing_support::spinUntil(
                        [&] { return paddle.requestsTo(QStringLiteral("/transactions")).size() >= checks + 2; }, 30000);
    app.stop();
    Keychain::remove(QStringLiteral("paddle"), service);
    if (!launched || !checked) {
        ADD_FAILURE() << (launched ? "no two checks" : "not launched") << "\n" << app.logText().toStdString();
        return std::nullopt;
    }
    return app.logText();
}

using Param = std::tuple<std::string, std::string>;

class ConnectKilled : public testing::TestWithParam<Param> {};

TEST_P(ConnectKilled, AfterThisWriteNeverLeavesTheNewKeyWithTheOldBaseline) {
    const Provider& p = provider(std::get<0>(GetParam()));
    const QString step = QString::fromStdString(std::get<1>(GetParam()));
    TempDir home;
    const QString service = cli_test::testService("killed");
    FakeHttpServer server;
    p.accept(server);
    // The relay's address is a root ending in "/", the providers' a bare host.
    const QString base = server.url(p.account == QLatin1String("relay") ? QStringLiteral("/") : QString()).toString();
    const cli_test::Cli cli{home, service, {{QString::fromLatin1(p.baseVariable), base}}};
    const double started = Clock::system().now().unix();
    {
        Defaults old(settingsPath(home));
        p.leaveOld(old, started);
    }

    connectKilledAt(cli, p, step);
    if (HasFatalFailure()) return;
    const std::optional<QString> key = Keychain::read(p.account, service);
    Keychain::remove(p.account, service);
    Keychain::remove(QStringLiteral("relay.revenuecat"), service);
    const Defaults after(settingsPath(home));
    const bool fresh = p.isNew(after, started);
    if (step == QLatin1String("baseline")) {
        // Killed between the two: the key that was live before (none) stays, with the new baseline.
        EXPECT_FALSE(key);
        EXPECT_TRUE(fresh);
    } else {
        ASSERT_TRUE(key);
        EXPECT_TRUE(fresh);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProvider, ConnectKilled,
                         testing::Combine(testing::Values("paddle", "revenuecat", "polar", "lemon", "dodo", "whop",
                                                          "stripe", "relay"),
                                          testing::Values("baseline", "key")),
                         [](const testing::TestParamInfo<Param>& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param);
                         });

// A home, a keyring service and a fake Paddle serving one sale `id` billed
// `ago` seconds before the test began, as both Paddle tests below need them.
struct KilledPaddle {
    const Provider& p = provider("paddle");
    TempDir home;
    const QString service = cli_test::testService("killed");
    const double started = Clock::system().now().unix();
    FakeHttpServer paddle;
    QList<QPair<QString, QString>> environment;

    KilledPaddle(const std::string& id, double ago) {
        serveOneSale(paddle, id, started - ago);
        environment = {{QStringLiteral("BONK_BELL_PADDLE_BASE"), paddle.url().toString()}};
    }
    cli_test::Cli cli() const { return cli_test::Cli{home, service, environment}; }
};

// What a user sees: the application started after the kill does not slap a
// sale Paddle took while it was disconnected.
TEST(ConnectKilledPaddle, TheNextLaunchDoesNotSlapASaleFromBeforeTheConnection) {
    KilledPaddle k("txn_01killedwhiledisconnected01", 3600);
    {
        Defaults old(settingsPath(k.home));
        k.p.leaveOld(old, k.started);
    }

    connectKilledAt(k.cli(), k.p, QStringLiteral("key"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Keychain::read(k.p.account, k.service));
    const auto log = logOfTwoChecks(k.home, k.service, k.environment, k.paddle);
    ASSERT_TRUE(log);
    EXPECT_FALSE(log->contains(QStringLiteral("slap: "))) << log->toStdString();
    // Listed as completed when the connect took its baseline: seen, never announced.
    const Defaults after(settingsPath(k.home));
    EXPECT_TRUE(after.dictionaryValue(QStringLiteral("paddle.seen")).value_or(json::object()).contains(
        "txn_01killedwhiledisconnected01"));
}

// A connect killed between its two writes leaves the old key with the new
// baseline: the application started after it does not slap a second time the
// sale the old connection announced just before the connect.
TEST(ConnectKilledPaddle, TheOldKeyWithTheNewBaselineDoesNotSlapASaleItHadAnnounced) {
    KilledPaddle k("txn_01announcedbytheoldkey0001", 30);
    // The old connection: its key, and the sale it announced at its last check.
    const QString oldKey = QStringLiteral("pdl_sdbx_apikey_01hv8theoldconnectionskey000");
    ASSERT_TRUE(Keychain::save(oldKey, k.p.account, k.service));
    {
        Defaults old(settingsPath(k.home));
        old.setDouble(QStringLiteral("paddle.since"), k.started - kWeek);
        old.setDouble(QStringLiteral("paddle.cursor"), k.started - 30);
        old.set(QStringLiteral("paddle.seen"), json{{"txn_01announcedbytheoldkey0001", k.started - 30}});
    }

    connectKilledAt(k.cli(), k.p, QStringLiteral("baseline"));
    if (HasFatalFailure()) return;
    ASSERT_EQ(Keychain::read(k.p.account, k.service), oldKey);
    const auto log = logOfTwoChecks(k.home, k.service, k.environment, k.paddle);
    ASSERT_TRUE(log);
    EXPECT_FALSE(log->contains(QStringLiteral("slap: "))) << log->toStdString();
}

// The ids of the Stripe accounts whose baseline ("stripe.<id>.since") is stored.
QStringList stripeBaselines(const TempDir& home) {
    QStringList ids;
    const auto stored = Defaults::decodeFile(testing_support::fileBytes(settingsPath(home)));
    if (!stored) return ids;
    for (const auto& [name, value] : stored->items()) {
        const QString key = QString::fromStdString(name);
        if (key.startsWith(QStringLiteral("stripe.")) && key.endsWith(QStringLiteral(".since")) && key.count(u'.') == 2)
            ids << key.mid(7, key.size() - 13);
    }
    return ids;
}

// "--add-stripe" killed after it saved the new account's key, before the list
// of accounts named it: the next launch finds a key of its own that no account
// names and removes it with the account's settings, so the keyring holds
// nothing the user cannot see and remove. Killed after its baseline, before
// its key, it leaves the account's settings ("stripe.<id>.since",
// ".refundMemory") with no key to find them by: they go too. The list stays
// as it was: no account.
TEST(ConnectKilledStripe, WhatAnAddedAccountNoAccountNamesLeftIsGoneAfterTheNextLaunch) {
    for (const QString& step : {QStringLiteral("key"), QStringLiteral("baseline")}) {
        SCOPED_TRACE(step.toStdString());
        Provider p = provider("stripe");
        p.args = {QStringLiteral("--add-stripe")};
        TempDir home;
        const QString service = cli_test::testService("killed");
        FakeHttpServer server;
        p.accept(server);
        const QList<QPair<QString, QString>> environment{
            {QStringLiteral("BONK_BELL_STRIPE_BASE"), server.url().toString()}};

        connectKilledAt(cli_test::Cli{home, service, environment}, p, step);
        if (HasFatalFailure()) return;
        const QStringList added = stripeBaselines(home);
        ASSERT_EQ(added.size(), 1);
        const QString account = QStringLiteral("stripe.") + added.first();
        if (step == QLatin1String("key")) {
            ASSERT_TRUE(Keychain::read(account, service)) << "the kill came after the key was saved";
        } else {
            ASSERT_FALSE(Keychain::read(account, service)) << "the kill came before the key was saved";
            ASSERT_TRUE(Defaults(settingsPath(home)).hasStoredValue(account + QStringLiteral(".refundMemory")));
        }
        EXPECT_TRUE(StripeAccounts::savedAccounts(Defaults(settingsPath(home))).isEmpty());

        e2e::AppProcess app(home, service, environment);
        const bool launched = app.start();
        const std::optional<QString> left = Keychain::read(account, service);
        app.stop();
        Keychain::remove(account, service);
        ASSERT_TRUE(launched) << app.logText().toStdString();
        EXPECT_FALSE(left) << app.logText().toStdString();
        EXPECT_TRUE(stripeBaselines(home).isEmpty()) << app.logText().toStdString();
        const Defaults after(settingsPath(home));
        EXPECT_TRUE(StripeAccounts::savedAccounts(after).isEmpty());
        for (const char* name : {".since", ".seen", ".refundMemory"})
            EXPECT_FALSE(after.hasStoredValue(account + QLatin1String(name))) << name;
    }
}

} // namespace
