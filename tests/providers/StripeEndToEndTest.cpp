// The application itself, started with an account already connected and a
// fake Stripe on loopback, slaps a charge made after it started.
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/stripe/StripeAccounts.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "AppProcess.h"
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

    e2e::AppProcess app(home, service, {{QStringLiteral("BONK_BELL_STRIPE_BASE"), stripe.url().toString()}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    auto logText = [&] { return app.logText(); };

    // Running and polling, with nothing to announce yet.
    ASSERT_TRUE(stripe.waitForRequests(1, 20000)) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("; Stripe connected, Paddle off, RevenueCat off, relay off, App Store off, "
                                                  "Polar off, Lemon Squeezy off, Dodo Payments off, Whop off; inbox "))) << logText().toStdString();

    charges = json::array({charge("ch_3PEndToEnd01", now + 1)});
    const bool slapped = spinUntil([&] { return logText().contains(QStringLiteral("slap: ")); }, 20000);
    app.stop();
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
