// The application itself with a RevenueCat key and a fake RevenueCat
// (BONK_BELL_RC_BASE): while the relay's RevenueCat source is connected the
// watcher's notes are dropped with a log line; once the command line's reload
// notice has taken that source away, the next growth slaps.
#include <gtest/gtest.h>

#include "base/Clock.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "platform/ReloadNotice.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "AppProcess.h"
#include "StripeTestSupport.h"

using stripe_test::json;
using stripe_test::Reply;
using testing_support::FakeHttpServer;
using testing_support::spinUntil;
using testing_support::TempDir;

TEST(RevenueCatEndToEndTest, NotesWaitForTheRelaysRevenueCatSourceToGo) {
    TempDir home;
    const QString key = QStringLiteral("sk_endToEndRecognisableKey");
    const QString service = QStringLiteral("com.bonkbell.test.e2e.revenuecat.%1").arg(QCoreApplication::applicationPid());

    FakeHttpServer rc;
    double revenue = 10;
    double subscriptions = 3;
    rc.on("GET", "/v2/projects/proj1/metrics/revenue", [&](const FakeHttpServer::Request&) {
        return Reply::json(200, {{"value", revenue}, {"currency", "USD"}});
    });
    rc.on("GET", "/v2/projects/proj1/metrics/overview", [&](const FakeHttpServer::Request&) {
        return Reply::json(200, {{"metrics", json::array({{{"id", "active_subscriptions"}, {"value", subscriptions}}})}});
    });
    FakeHttpServer relay;
    relay.on("GET", "/v1/inboxes/ibx_1/events",
             Reply::json(200, {{"events", json::array()}, {"ack", 0}, {"more", false}}));

    ASSERT_TRUE(Keychain::save(key, QStringLiteral("revenuecat"), service));
    const json inbox{{"base", relay.url(QStringLiteral("/")).toString().toStdString()},
                     {"hooks", {{"revenuecat", "https://relay.example/h/r1"}}},
                     {"inbox", "ibx_1"},
                     {"key", "relay-inbox-key-0001"}};
    ASSERT_TRUE(Keychain::save(QString::fromStdString(inbox.dump()), QStringLiteral("relay"), service));
    Defaults settings(home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
    settings.setString(RevenueCatWatcher::projectKey, QStringLiteral("proj1"));
    settings.setString(RevenueCatWatcher::dayKey, RevenueCatWatcher::utcDay(Clock::system().now()));
    settings.setDouble(RevenueCatWatcher::revenueKey, 10);
    settings.setDouble(RevenueCatWatcher::subscriptionsKey, 3);
    settings.setStringList(QStringLiteral("relay.sources"), {QStringLiteral("revenuecat")});

    e2e::AppProcess app(home, service, {{QStringLiteral("BONK_BELL_RC_BASE"), rc.url().toString()}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    auto logText = [&] { return app.logText(); };
    // The watcher's first poll has read both figures once it asked for the
    // overview (the revenue store reads other paths of the same server).
    const QString overview = QStringLiteral("/v2/projects/proj1/metrics/overview");
    ASSERT_TRUE(spinUntil([&] { return !rc.requestsTo(overview).isEmpty(); }, 20000)) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("; Stripe off, Paddle off, RevenueCat connected, relay revenuecat, ")))
        << logText().toStdString();

    revenue = 25.50;
    subscriptions = 5;
    const QString skipped =
        QStringLiteral("revenuecat: key note skipped (2 new subscribers!); the webhooks slap each purchase");
    ASSERT_TRUE(spinUntil([&] { return logText().contains(skipped); }, 20000)) << logText().toStdString();

    // The command line takes the relay's source away and tells the application.
    Keychain::remove(QStringLiteral("relay"), service);
    settings.setStringList(QStringLiteral("relay.sources"), {});
    ASSERT_TRUE(ReloadNotice::post(service + QStringLiteral(".reload")));
    ASSERT_TRUE(spinUntil([&] { return logText().contains(QStringLiteral("keys changed from the command line; reloading")); },
                          20000))
        << logText().toStdString();
    revenue = 30;
    subscriptions = 6;
    const bool slapped = spinUntil([&] { return logText().contains(QStringLiteral("slap: ")); }, 20000);
    app.stop();
    Keychain::remove(QStringLiteral("revenuecat"), service);

    ASSERT_TRUE(slapped) << logText().toStdString();
    const QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral("slap: sale New subscriber! | +$4.50 | RevenueCat \u00B7 $30.00 today")))
        << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("slap: sale ")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("RecognisableKey")));
}
