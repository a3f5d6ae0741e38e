// The application itself, started with a Polar account in the keychain and
// BONK_BELL_POLAR_BASE on a fake Polar, slaps an order created after it started
// and stores the order in its shop memory.
#include <QFile>

#include <gtest/gtest.h>

#include "base/Clock.h"
#include "base/Instant.h"
#include "platform/Keychain.h"
#include "providers/shops/ShopKind.h"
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

TEST(ShopEndToEndTest, TheRunningApplicationSlapsANewPolarOrder) {
    TempDir home;
    const QString token = QStringLiteral("polar_oat_endtoendrecognisablekey0");
    // The process ID keeps the keychain service of parallel runs apart.
    const QString service = QStringLiteral("com.bonkbell.test.e2e.polar.%1").arg(QCoreApplication::applicationPid());

    FakeHttpServer polar;
    // The handler captures items by reference and reads it on each request, so replacing items
    // later changes what the next poll sees.
    json items = json::array();
    polar.on("GET", "/v1/orders/", [&](const FakeHttpServer::Request&) {
        return Reply::json(200, {{"items", items}, {"pagination", {{"total_count", items.size()}, {"max_page", 1}}}});
    });
    // Token, no test host and no name.
    const ShopAccount account{token, false, std::nullopt};
    ASSERT_TRUE(Keychain::save(QString::fromUtf8(account.toJson()), QStringLiteral("polar"), service));

    // Started with the temp home, the test keychain service and the override.
    e2e::AppProcess app(home, service, {{QStringLiteral("BONK_BELL_POLAR_BASE"), polar.url().toString()}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    auto logText = [&] { return app.logText(); };
    // A first order request shows the application has loaded the account and begun polling.
    ASSERT_TRUE(polar.waitForRequests(1, 20000)) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("; Stripe off, Paddle off, RevenueCat off, relay off, App Store off, Polar connected, "
                                                  "Lemon Squeezy off, Dodo Payments off, Whop off; inbox ")))
        << logText().toStdString();
    // No baseline was stored: the application counts from its start.
    EXPECT_TRUE(logText().contains(QStringLiteral("polar: no baseline stored; announcing orders from now on")));

    // One order created a second after now and one long before the start; only the first may be
    // slapped, because the application counts from its start.
    json order = providerFixture("polar", "order.json");
    order["id"] = "ord_endtoend_0001";
    order["created_at"] = Rfc3339::formatFractional(Clock::system().now() + 1).toStdString();
    json old = providerFixture("polar", "order.json");
    old["id"] = "ord_before_start";
    old["created_at"] = "2026-01-01T00:00:00Z";
    items = json::array({order, old});
    const bool slapped = spinUntil([&] { return logText().contains(QStringLiteral("slap: ")); }, 20000);
    // Stopped and cleaned up before the asserts, so a failed assert leaves no process or keychain
    // entry behind.
    app.stop();
    Keychain::remove(QStringLiteral("polar"), service);

    ASSERT_TRUE(slapped) << logText().toStdString();
    const QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral("slap: sale New sale! | Ada Lovelace | $25.00 \u00B7 Banana Pro")))
        << text.toStdString();
    // Exactly one sale line: the order from before the start is never announced.
    EXPECT_EQ(text.count(QStringLiteral("slap: sale ")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("recognisablekey")));
    const auto first = polar.requestsTo(QStringLiteral("/v1/orders/")).at(0);
    EXPECT_EQ(first.header("authorization"), "Bearer " + token.toUtf8());
    // The settings file under the temp home holds the shop memory, and must not hold the token.
    QFile settings(home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    EXPECT_TRUE(stored.contains("polar.shop"));
    EXPECT_TRUE(stored.contains("polar.since"));
    EXPECT_FALSE(stored.contains("recognisablekey"));
}
