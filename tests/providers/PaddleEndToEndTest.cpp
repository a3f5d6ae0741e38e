// The application itself, started with a Paddle key in the keychain and
// BONK_BELL_PADDLE_BASE on a fake Paddle, slaps a sale completed after it started.
#include <QFile>

#include <gtest/gtest.h>

#include "base/Clock.h"
#include "base/Instant.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "AppProcess.h"
#include "StripeTestSupport.h"

using stripe_test::json;
using stripe_test::providerFixture;
using stripe_test::Reply;
using testing_support::FakeHttpServer;
using testing_support::spinUntil;
using testing_support::TempDir;

TEST(PaddleEndToEndTest, TheRunningApplicationSlapsANewPaddleSale) {
    TempDir home;
    const QString key = QStringLiteral("pdl_sdbx_apikey_01hv8endtoendrecognisablekey0");
    const QString service = QStringLiteral("com.bonkbell.test.e2e.paddle.%1").arg(QCoreApplication::applicationPid());
    const double now = Clock::system().now().unix();

    FakeHttpServer paddle;
    json rows = json::array();
    paddle.on("GET", "/transactions", [&](const FakeHttpServer::Request& r) {
        json page = providerFixture("paddle", "transactions.json");
        if (r.query.queryItemValue(QStringLiteral("status")) == QLatin1String("completed")) page["data"] = rows;
        return Reply::json(200, page);
    });
    paddle.on("GET", "/customers/ctm_01hv6y1jedq4p1n0yqn5ba3ky4",
              Reply::json(200, providerFixture("paddle", "customer.json")));
    ASSERT_TRUE(Keychain::save(key, QStringLiteral("paddle"), service));

    e2e::AppProcess app(home, service, {{QStringLiteral("BONK_BELL_PADDLE_BASE"), paddle.url().toString()}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    auto logText = [&] { return app.logText(); };
    ASSERT_TRUE(paddle.waitForRequests(1, 20000)) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("; Stripe off, Paddle connected, RevenueCat off, relay off, App Store off, "
                                                  "Polar off, Lemon Squeezy off, Dodo Payments off, Whop off; inbox "))) << logText().toStdString();

    json sale = providerFixture("paddle", "transaction.json");
    sale["id"] = "txn_01endtoend0000000000000001";
    const std::string at = Rfc3339::formatFractional(Instant::fromUnix(now + 1)).toStdString();
    sale["billed_at"] = at;
    sale["updated_at"] = at;
    rows = json::array({sale});
    const bool slapped = spinUntil([&] { return logText().contains(QStringLiteral("slap: ")); }, 20000);
    app.stop();
    Keychain::remove(QStringLiteral("paddle"), service);

    ASSERT_TRUE(slapped) << logText().toStdString();
    const QString text = logText();
    EXPECT_TRUE(text.contains(
        QStringLiteral("slap: sale [TEST] New subscriber! | Sam Miller | $27.88 to you \u00B7 AeroEdit Pro")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("recognisablekey")));
    const auto first = paddle.requestsTo(QStringLiteral("/transactions")).at(0);
    EXPECT_EQ(first.header("authorization"), "Bearer " + key.toUtf8());
    QFile settings(home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    EXPECT_TRUE(stored.contains("txn_01endtoend0000000000000001"));
    EXPECT_FALSE(stored.contains("recognisablekey"));
}
