// Stripe connects from the command line while the application launches and
// runs, two real processes over one settings file and one keyring (the real
// Secret Service of the test session), against a fake Stripe on loopback:
// every account a connect reports as added ends listed with its key, and a
// key stays as long as any account can name it.
#include <csignal>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/stripe/StripeAccounts.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "../providers/AppProcess.h"
#include "../providers/StripeTestSupport.h"
#include "CliProcess.h"
#include "CliTraces.h"

using stripe_test::fixture;
using stripe_test::json;
using stripe_test::list;
using stripe_test::Reply;
using testing_support::FakeHttpServer;
using testing_support::TempDir;

namespace {

// A restricted key of its own for each number.
QString keyNumbered(int n) { return QStringLiteral("rk_live_51RaceRecognisableKey%1").arg(n, 4, 10, QLatin1Char('0')); }

// Stripe as far as a connect goes: every key belongs to an account of its own,
// whose id comes from the key, and reads empty lists.
struct FakeStripe {
    FakeHttpServer server;

    FakeStripe() {
        server.on("GET", QStringLiteral("/v1/account"), [](const FakeHttpServer::Request& r) {
            const QByteArray hash = QCryptographicHash::hash(r.header("authorization"), QCryptographicHash::Sha256);
            json account = fixture("account.json");
            account["id"] = "acct_" + hash.toHex().left(16).toStdString();
            return Reply::json(200, account);
        });
        server.on("GET", QStringLiteral("/v1/charges"), Reply::json(200, list(json::array())));
        server.on("GET", QStringLiteral("/v1/invoices"), Reply::json(200, list(json::array(), "/v1/invoices")));
    }
};

// One installation: a home, a keyring service of its own (emptied at the end)
// and the fake Stripe.
struct Home {
    TempDir home;
    QString service = cli_test::testService("race");
    FakeStripe stripe;

    ~Home() {
        for (const QString& account : Keychain::accounts(service).value_or(QStringList()))
            Keychain::remove(account, service);
    }
    QList<QPair<QString, QString>> environment() const {
        return {{QStringLiteral("BONK_BELL_STRIPE_BASE"), stripe.server.url().toString()}};
    }
    cli_test::Cli cli() const { return cli_test::Cli{home, service, environment()}; }
    QString settingsPath() const { return home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")); }
    QList<StripeAccount> listed() const { return StripeAccounts::savedAccounts(Defaults(settingsPath())); }
    // The keyring items of Stripe accounts.
    QStringList stripeKeys() const {
        QStringList keys = Keychain::accounts(service).value_or(QStringList());
        keys.removeIf([](const QString& k) { return !k.startsWith(QStringLiteral("stripe.")); });
        keys.sort();
        return keys;
    }
    cli_test::Outcome add(int n) const { return cli().run({QStringLiteral("--add-stripe")}, keyNumbered(n).toUtf8() + '\n'); }
    QStringList stripeStatus() const { return cli().run({QStringLiteral("--stripe-status")}).lines(); }

    // Every listed account has its key, there are `count`, and no key of ours
    // stays that no account names.
    void expectEachAccountWithItsKeyAndNoOther(qsizetype count) const {
        QStringList named;
        for (const StripeAccount& a : listed()) {
            named << a.keychainAccount();
            EXPECT_TRUE(Keychain::read(a.keychainAccount(), service)) << "no key for " << a.id.toStdString();
        }
        named.sort();
        EXPECT_EQ(named.size(), count);
        EXPECT_EQ(stripeKeys(), named);
        for (const QString& line : stripeStatus())
            EXPECT_FALSE(line.contains(QStringLiteral("key unavailable"))) << line.toStdString();
    }
};

// An "--add-stripe" run that has stopped itself at `step` of its connect
// (BONK_BELL_CONNECT_STOP_AT), until resumed.
class StoppedConnect {
public:
    StoppedConnect(const Home& h, int n, const char* step) : home_(h) {
        QProcessEnvironment env = h.cli().environment();
        env.insert(QStringLiteral("BONK_BELL_CONNECT_STOP_AT"), QString::fromLatin1(step));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(BONKBELL_APP_BINARY), {QStringLiteral("--add-stripe")});
        stopped_ = process_.waitForStarted();
        process_.write(keyNumbered(n).toUtf8() + '\n');
        process_.closeWriteChannel();
        const QString line = QStringLiteral("stripe: connect: stopped at ") + QLatin1String(step);
        stopped_ = stopped_ && testing_support::spinUntil(
                                   [&] {
                                       return cli_test::logOf(h.home).contains(line) ||
                                              process_.state() == QProcess::NotRunning;
                                   },
                                   30000) &&
                   process_.state() == QProcess::Running;
    }
    ~StoppedConnect() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(10000);
    }
    bool stopped() const { return stopped_; }
    // Lets it go on and checks that it ended as a finished add does.
    void resume() {
        ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), SIGCONT), 0);
        ASSERT_TRUE(testing_support::spinUntil([&] { return process_.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0);
        EXPECT_TRUE(process_.readAllStandardOutput().startsWith("Stripe account added."));
    }

private:
    const Home& home_;
    QProcess process_;
    bool stopped_ = false;
};

} // namespace

// A connect held just after it saved its key (a slow network) while the
// application launches: the launch's sweep leaves the key alone, and once the
// connect goes on its account is listed with its key, in the next launch too.
TEST(StripeConnectRace, AConnectStoppedAfterItsKeyKeepsItAcrossALaunch) {
    Home h;
    StoppedConnect connect(h, 1, "key");
    ASSERT_TRUE(connect.stopped()) << cli_test::logOf(h.home).toStdString();
    ASSERT_EQ(h.stripeKeys().size(), 1);
    {
        e2e::AppProcess app(h.home, h.service, h.environment());
        ASSERT_TRUE(app.start()) << app.logText().toStdString();
        EXPECT_EQ(h.stripeKeys().size(), 1) << "the launch removed the key of a connect under way\n"
                                            << app.logText().toStdString();
        connect.resume();
        app.stop();
    }
    h.expectEachAccountWithItsKeyAndNoOther(1);
    e2e::AppProcess again(h.home, h.service, h.environment());
    ASSERT_TRUE(again.start()) << again.logText().toStdString();
    again.stop();
    h.expectEachAccountWithItsKeyAndNoOther(1);
}

// A connect that read the list before another process listed an account, and
// writes its own after: both stay listed. Here the other is a second connect
// that ends while the first is held, while the application runs and reloads
// the list on each connect's notice.
TEST(StripeConnectRace, AConnectThatReadTheListEarlierKeepsTheAccountsAddedMeanwhile) {
    Home h;
    e2e::AppProcess app(h.home, h.service, h.environment());
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    StoppedConnect held(h, 1, "key");
    ASSERT_TRUE(held.stopped()) << cli_test::logOf(h.home).toStdString();
    const cli_test::Outcome other = h.add(2);
    EXPECT_EQ(other.code, 0) << other.out.toStdString();
    held.resume();
    app.stop();
    h.expectEachAccountWithItsKeyAndNoOther(2);
}

// Connects racing launches: each round starts a connect and, a little later
// or earlier each time, the application. Whatever the order of their steps,
// every connect's account ends listed with its key and no other key stays.
TEST(StripeConnectRace, ConnectsRacingLaunchesAllEndListedWithTheirKeys) {
    Home h;
    const int rounds = 6;
    for (int n = 0; n < rounds; ++n) {
        SCOPED_TRACE(n);
        e2e::AppProcess app(h.home, h.service, h.environment());
        QProcess connect;
        connect.setProcessEnvironment(h.cli().environment());
        connect.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const auto startConnect = [&] {
            connect.start(QStringLiteral(BONKBELL_APP_BINARY), {QStringLiteral("--add-stripe")});
            ASSERT_TRUE(connect.waitForStarted());
            connect.write(keyNumbered(n).toUtf8() + '\n');
            connect.closeWriteChannel();
        };
        // Half the rounds start the connect first; the gap grows each round.
        const int gapMs = 120 * (n / 2);
        if (n % 2 == 0) startConnect();
        testing_support::spinUntil([] { return false; }, gapMs);
        ASSERT_TRUE(app.start()) << app.logText().toStdString();
        if (n % 2 == 1) startConnect();
        ASSERT_TRUE(testing_support::spinUntil([&] { return connect.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(connect.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(connect.exitCode(), 0);
        EXPECT_TRUE(connect.readAllStandardOutput().startsWith("Stripe account added."));
        app.stop();
    }
    h.expectEachAccountWithItsKeyAndNoOther(rounds);
}

// One stray comma in the settings file (a hand edit of "noteSeconds"): the
// launch moves the file aside and starts from empty settings, and the Stripe
// key stays in the keyring, at that launch and the next; the mended file
// brings the account back with its key.
TEST(StripeConnectRace, ADamagedSettingsFileKeepsTheStripeKey) {
    Home h;
    ASSERT_EQ(h.add(1).code, 0);
    ASSERT_EQ(h.stripeKeys().size(), 1);
    const QByteArray good = testing_support::fileBytes(h.settingsPath());
    QByteArray damaged = good.trimmed();
    damaged.insert(damaged.size() - 1, ",");
    {
        QFile file(h.settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
    }
    for (int launch = 0; launch < 2; ++launch) {
        e2e::AppProcess app(h.home, h.service, h.environment());
        ASSERT_TRUE(app.start()) << app.logText().toStdString();
        app.stop();
        EXPECT_TRUE(QFile::exists(h.settingsPath() + QStringLiteral(".damaged")));
        EXPECT_EQ(h.stripeKeys().size(), 1) << "launch " << launch << "\n" << app.logText().toStdString();
    }
    // The user mends the file and puts it back.
    ASSERT_TRUE(QFile::remove(h.settingsPath() + QStringLiteral(".damaged")));
    {
        QFile file(h.settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(good);
    }
    h.expectEachAccountWithItsKeyAndNoOther(1);
}

// One account record this version cannot read (another version's): the
// launch removes no key, neither the readable account's nor that record's,
// and the record stays in the list as it was.
TEST(StripeConnectRace, AnUnreadableAccountRecordKeepsEveryKey) {
    Home h;
    ASSERT_EQ(h.add(1).code, 0);
    ASSERT_EQ(h.add(2).code, 0);
    const QStringList keys = h.stripeKeys();
    ASSERT_EQ(keys.size(), 2);
    QByteArray stored;
    {
        Defaults settings(h.settingsPath());
        json records = json::parse(settings.dataValue(StripeAccounts::preferencesKey).value_or(QByteArray()).toStdString());
        ASSERT_EQ(records.size(), 2u);
        records[1]["testMode"] = "no";
        stored = QByteArray::fromStdString(records.dump());
        settings.setData(StripeAccounts::preferencesKey, stored);
    }
    e2e::AppProcess app(h.home, h.service, h.environment());
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    app.stop();
    EXPECT_EQ(h.stripeKeys(), keys) << app.logText().toStdString();
    EXPECT_EQ(Defaults(h.settingsPath()).dataValue(StripeAccounts::preferencesKey), stored);
    EXPECT_EQ(h.listed().size(), 1) << "the readable account stays usable";
}
