// The application itself, started with an account already connected and a
// fake Stripe on loopback, slaps a charge made after it started.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/stripe/StripeAccounts.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "StripeTestSupport.h"

using namespace stripe_test;
using testing_support::FakeHttpServer;
using testing_support::spinUntil;
using testing_support::TempDir;

TEST(StripeEndToEndTest, TheRunningApplicationSlapsANewCharge) {
    TempDir home;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString key = QStringLiteral("rk_test_51EndToEndRecognisableKey");
    const QString service = QStringLiteral("com.bonkbell.test.e2e.%1").arg(QCoreApplication::applicationPid());
    const qint64 now = static_cast<qint64>(Clock::system().now().unix());

    FakeHttpServer stripe;
    json account = fixture("account.json");
    stripe.on("GET", "/v1/account", Reply::json(200, account));
    json charges = json::array();
    stripe.on("GET", "/v1/charges", [&](const FakeHttpServer::Request&) { return Reply::json(200, list(charges)); });

    // The keychain and the settings as a connected account leaves them.
    ASSERT_TRUE(Keychain::save(key, QStringLiteral("stripe.") + id, service));
    {
        Defaults settings(home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
        StripeAccount record{id, QStringLiteral("acct_1ExampleShop01"), QStringLiteral("Bonk Test Shop"), true,
                             StripeAccount::fingerprint(key)};
        settings.setData(StripeAccounts::preferencesKey,
                         QByteArray::fromStdString(json::array({record.toJson()}).dump()));
        settings.setInteger(QStringLiteral("stripe.") + id + QStringLiteral(".since"), now - 5);
    }

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.file(QStringLiteral("state")));
    const QString logFile = home.file(QStringLiteral("BonkBell.log"));
    env.insert(QStringLiteral("BONK_BELL_LOG"), logFile);
    env.insert(QStringLiteral("BONK_BELL_KEYCHAIN_SERVICE"), service);
    env.insert(QStringLiteral("BONK_BELL_STRIPE_BASE"), stripe.url().toString());
    env.insert(QStringLiteral("BONK_BELL_POLL_SECONDS"), QStringLiteral("1"));
    env.remove(QStringLiteral("BONK_BELL_INBOX"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(BONKBELL_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted());

    auto logText = [&] {
        QFile f(logFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // Running and polling, with nothing to announce yet.
    ASSERT_TRUE(stripe.waitForRequests(1, 20000)) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("; Stripe connected, Paddle off; inbox "))) << logText().toStdString();

    charges = json::array({charge("ch_3PEndToEnd01", now + 1)});
    const bool slapped = spinUntil([&] { return logText().contains(QStringLiteral("slap: ")); }, 20000);
    app.terminate();
    app.waitForFinished(10000);
    Keychain::remove(QStringLiteral("stripe.") + id, service);

    ASSERT_TRUE(slapped) << logText().toStdString();
    const QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral("slap: sale [TEST] New sale! | Jenny Rosen | $19.99 \u00B7 Pixel Pack \u00B7 "
                                             "Stripe \u00B7 Bonk Test Shop")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("RecognisableKey")));
    QFile settings(home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    EXPECT_TRUE(stored.contains("ch_3PEndToEnd01"));
    EXPECT_FALSE(stored.contains("RecognisableKey"));
}
