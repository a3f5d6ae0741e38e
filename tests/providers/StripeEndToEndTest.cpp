// The application itself, started with an account already connected and a
// fake Stripe on loopback, slaps a charge made after it started, and counts
// only money taken: an authorisation released is neither a sale nor a refund.
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include "ledger/SaleBook.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/stripe/StripeAccounts.h"
#include "revenue/RevenueCacheEntries.h"
#include "revenue/RevenueCacheStorage.h"
#include "revenue/RevenueStore.h"
#include "settings/RefundPrefs.h"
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

// A live account whose history holds a sale of 500, an authorisation of 400
// released and 120 captured of 140: its revenue read completes and counts
// the 620 taken. While the application runs, an authorisation of 250 made
// and then released is slapped neither as a sale nor as a refund; the refund
// of a charge beside it, in the same reply, is.
TEST(StripeEndToEndTest, AReleasedAuthorisationIsNeitherASaleNorARefund) {
    TempDir home;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString key = QStringLiteral("rk_live_51ReleasedAuthorisationKey");
    const QString service = QStringLiteral("com.bonkbell.test.e2e.released.%1").arg(QCoreApplication::applicationPid());
    const qint64 now = static_cast<qint64>(Clock::system().now().unix());
    const QString settingsPath = home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json"));

    const auto live = [](const char* id, qint64 created, qint64 amount, qint64 captured, json refunds = json::array()) {
        return authorised(id, created, amount, captured, std::move(refunds), true);
    };
    const json history = json::array(
        {live("ch_hist_sale", now - 2 * 86400, 50000, 50000),
         live("ch_hist_held", now - 3 * 86400, 40000, 0,
              json::array({refund("re_hist_held", "ch_hist_held", 40000, now - 3 * 86400 + 600)})),
         live("ch_hist_part", now - 4 * 86400, 14000, 12000,
              json::array({refund("re_hist_rest", "ch_hist_part", 2000, now - 4 * 86400 + 600)}))});
    // What the sales watcher lists: a charge from before the connection (not
    // a sale) that will be refunded, and an authorisation that will be released.
    const json before = live("ch_before", now - 3600, 1999, 1999);
    json charges = json::array({live("ch_held", now + 1, 25000, 0), before});

    FakeHttpServer stripe;
    stripe.on("GET", "/v1/account", Reply::json(200, fixture("account.json")));
    stripe.on("GET", "/v1/charges", [&](const FakeHttpServer::Request& r) {
        if (r.target.contains("created%5Blte%5D")) return Reply::json(200, list(history));
        return Reply::json(200, list(charges));
    });
    for (const char* path : {"/v1/invoices", "/v1/refunds", "/v1/subscriptions"})
        stripe.on("GET", path, Reply::json(200, list(json::array(), path)));

    ASSERT_TRUE(Keychain::save(key, QStringLiteral("stripe.") + id, service));
    {
        Defaults settings(settingsPath);
        StripeAccount record{id, QStringLiteral("acct_1ExampleShop01"), QStringLiteral("Bonk Live Shop"), false,
                             StripeAccount::fingerprint(key)};
        settings.setData(StripeAccounts::preferencesKey,
                         QByteArray::fromStdString(json::array({record.toJson()}).dump()));
        settings.setInteger(QStringLiteral("stripe.") + id + QStringLiteral(".since"), now - 5);
        settings.setBool(RefundPrefs::key(), true);
        settings.setDouble(QStringLiteral("noteSeconds"), 1);
        settings.setBool(QStringLiteral("sound"), false);
        settings.setBool(QStringLiteral("shownSetup"), true);
        settings.setBool(QStringLiteral("salesWallOn"), false);
    }

    e2e::AppProcess app(home, service, {{QStringLiteral("BONK_BELL_STRIPE_BASE"), stripe.url().toString()}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    auto logText = [&] { return app.logText(); };
    auto polls = [&] {
        int n = 0;
        for (const auto& r : stripe.requestsTo(QStringLiteral("/v1/charges")))
            n += r.target.contains("created%5Blte%5D") ? 0 : 1;
        return n;
    };
    // Two polls: the refund notes have taken in what the account holds.
    ASSERT_TRUE(spinUntil([&] { return polls() >= 2; }, 20000)) << logText().toStdString();

    // The authorisation is released; the charge beside it is refunded.
    json refunded = live("ch_before", now - 3600, 1999, 1999,
                         json::array({refund("re_before", "ch_before", 1000, now + 2)}));
    charges = json::array({live("ch_held", now + 1, 25000, 0,
                                json::array({refund("re_held", "ch_held", 25000, now + 2)})),
                           refunded});
    const QString cameBack = QStringLiteral("slap: refund Came back | Jenny Rosen | $10.00");
    const bool noted = spinUntil([&] { return logText().contains(cameBack); }, 20000);

    // The history is read with the 30-second clock and kept as the saved figures.
    std::optional<RevenueSourceSnapshot> read;
    spinUntil(
        [&] {
            Defaults settings(settingsPath);
            DefaultsCacheStorage storage(settings);
            const auto bytes = storage.data(RevenueStore::historyKey);
            if (!bytes) return false;
            const auto cache = LegacyRevenueCacheAdoption::decodeHistoryCache(*bytes);
            for (const auto& entry : cache)
                if (entry.source.id == QStringLiteral("stripe:") + id) read = entry.source;
            return read.has_value();
        },
        90000);
    app.stop();
    Keychain::remove(QStringLiteral("stripe.") + id, service);

    const QString text = logText();
    ASSERT_TRUE(noted) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("slap: ")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("$250.00"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("WARN revenue"))) << text.toStdString();
    ASSERT_TRUE(read) << text.toStdString();
    EXPECT_EQ(read->coverage, RevenueCoverage::complete);
    ASSERT_TRUE(read->totals && read->totals->allTime);
    EXPECT_EQ(read->totals->allTime->value(QStringLiteral("USD")), Decimal(620));
    Defaults settings(settingsPath);
    // Nothing was booked as a sale.
    EXPECT_TRUE(SaleBook::state(settings).totals.isEmpty());
}
