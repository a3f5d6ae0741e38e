// The application itself, with a business that owns a live Stripe account
// whose history (on a fake Stripe) totals USD 950: after its first revenue
// read the business's milestones count, a $60 sale then slaps the combined
// $1k club and the business's own, and the next launch awards nothing again.
// A picture of the screen at the business's note goes to the artefact folder.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QUuid>

#include "businessdirectory/BusinessDirectory.h"
#include "ledger/SaleBook.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/AppProcess.h"
#include "providers/StripeTestSupport.h"
#include "providers/stripe/StripeAccounts.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

using nlohmann::json;
using testing_support::FakeHttpServer;
using testing_support::spinUntil;
using testing_support::TempDir;

namespace {

// A live charge as Stripe lists it, its refunds embedded.
json liveCharge(const std::string& id, qint64 created, std::int64_t cents) {
    json c = stripe_test::charge(id, created, nullptr, true);
    c["amount"] = cents;
    c["amount_captured"] = cents;
    c["refunds"] = {{"object", "list"}, {"data", json::array()}, {"has_more", false}};
    return c;
}

int count(const QString& text, const QString& what) {
    return static_cast<int>(text.count(what));
}

} // namespace

TEST(MilestoneBaselineEndToEnd, ABusinessGetsItsOwnThousandAfterItsHistoryIsReadAndOnlyOnce) {
    TempDir home;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString key = QStringLiteral("rk_live_51BaselineEndToEndKey");
    const QString service =
        QStringLiteral("com.bonkbell.test.baseline.%1").arg(QCoreApplication::applicationPid());
    const qint64 now = static_cast<qint64>(Clock::system().now().unix());
    const QString settingsPath = home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json"));

    // Stripe: the history the revenue read pages through, and what the sales watcher sees.
    FakeHttpServer stripe;
    stripe.on("GET", "/v1/account", stripe_test::Reply::json(200, stripe_test::fixture("account.json")));
    json newCharges = json::array();
    stripe.on("GET", "/v1/charges", [&](const FakeHttpServer::Request& r) {
        if (r.target.contains("created%5Blte%5D"))
            return stripe_test::Reply::json(
                200, stripe_test::list(json::array({liveCharge("ch_hist3", now - 2 * 86400, 50000),
                                                    liveCharge("ch_hist2", now - 30 * 86400, 30000),
                                                    liveCharge("ch_hist1", now - 400 * 86400, 15000)})));
        return stripe_test::Reply::json(200, stripe_test::list(newCharges));
    });
    stripe.on("GET", "/v1/refunds",
              stripe_test::Reply::json(200, stripe_test::list(json::array(), "/v1/refunds")));

    // A connected live account, its key in the keyring; notes that close by themselves.
    ASSERT_TRUE(Keychain::save(key, QStringLiteral("stripe.") + id, service));
    const BusinessSource source = BusinessSource::stripe(id);
    {
        Defaults settings(settingsPath);
        StripeAccount record{id, QStringLiteral("acct_1PixelPal0001"), QStringLiteral("PixelPal Stripe"),
                             false, StripeAccount::fingerprint(key)};
        settings.setData(StripeAccounts::preferencesKey,
                         QByteArray::fromStdString(json::array({record.toJson()}).dump()));
        settings.setInteger(QStringLiteral("stripe.") + id + QStringLiteral(".since"), now - 5);
        settings.setDouble(QStringLiteral("noteSeconds"), 3);
        settings.setBool(QStringLiteral("sound"), false);
        settings.setBool(QStringLiteral("shownSetup"), true);
        settings.setBool(QStringLiteral("salesWallOn"), false);
        // The whole account's ledger knows the same USD 950.
        LedgerState combined;
        combined.hadLiveSale = true;
        combined.totals = {{QStringLiteral("USD"), 950}};
        combined.achieved = {QStringLiteral("USD:100")};
        settings.setData(SaleBook::key(), QByteArray::fromStdString(combined.toJson().dump()));

        // PixelPal owns the account, with a logo.
        const QString businesses = home.file(QStringLiteral("data/Bonk Bell/Businesses"));
        BusinessDirectory directory(
            std::make_unique<FileBusinessProfilesPersistence>(businesses + "/profiles-v1.json"),
            businesses + "/Assets", settings);
        directory.refreshInventory({{source, QStringLiteral("PixelPal Stripe")}}, false);
        const auto pixel = directory.create(QStringLiteral("PixelPal"), source);
        ASSERT_TRUE(pixel);
        QImage logo(96, 96, QImage::Format_ARGB32);
        logo.fill(QColor(0xe2, 0x4a, 0x7a));
        ASSERT_TRUE(logo.save(home.file(QStringLiteral("logo.png"))));
        ASSERT_TRUE(directory.importLogo(home.file(QStringLiteral("logo.png")), *pixel));
    }

    e2e::AppProcess app(home, service, {{QStringLiteral("BONK_BELL_STRIPE_BASE"), stripe.url().toString()}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    auto logText = [&] { return app.logText(); };
    const QString installed = QStringLiteral("business PixelPal: milestones counted from revenue-history:");

    // At launch the history is not read yet; the first read comes with the 30-second clock.
    ASSERT_TRUE(spinUntil([&] { return logText().contains(installed); }, 75000)) << logText().toStdString();
    EXPECT_EQ(count(logText(), QStringLiteral("business PixelPal: no milestones of its own yet: ")), 1)
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("'s history has not been read")))
        << logText().toStdString();

    // A $60 sale: the combined $1k club, then PixelPal's own.
    newCharges = json::array({liveCharge("ch_sale60", now + 1, 6000)});
    const QString club = QStringLiteral("slap: sale $1k in all-time sales | Jenny Rosen | ");
    ASSERT_TRUE(spinUntil([&] { return count(logText(), club) == 2; }, 25000)) << logText().toStdString();
    // The business's note is up for three seconds from its impact: the picture
    // is taken once the screen shows its logo. It is for a person to look at,
    // and windows of tests running beside this one may cover the note, so it
    // is taken either way.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QImage shot;
        testing_support::spinUntil(
            [&] {
                shot = screen->grabWindow(0).toImage();
                int logo = 0;
                for (int y = 0; y < shot.height(); ++y)
                    for (int x = 0; x < shot.width(); ++x) logo += shot.pixel(x, y) == qRgb(0xe2, 0x4a, 0x7a);
                return logo >= 100;
            },
            10000);
        shot.save(testing_support::artefactDir() + QStringLiteral("/business-milestone-screen.png"));
    }
    app.stop();

    const QString first = logText();
    EXPECT_EQ(count(first, installed), 1) << first.toStdString();
    EXPECT_EQ(count(first, QStringLiteral("slap: ")), 2) << "no plain note beside the awards\n"
                                                         << first.toStdString();
    {
        Defaults settings(settingsPath);
        const LedgerState ledger = SaleBook::state(settings);
        ASSERT_TRUE(ledger.businessMilestones);
        ASSERT_EQ(ledger.businessMilestones->size(), 1);
        const BusinessMilestoneProgress p = ledger.businessMilestones->first();
        EXPECT_FALSE(p.requiresBaseline);
        EXPECT_EQ(p.totals, (CurrencyTotals{{QStringLiteral("USD"), 1010}}));
        EXPECT_TRUE(p.achieved.contains(QStringLiteral("USD:1000")));
        EXPECT_EQ(ledger.totals, (CurrencyTotals{{QStringLiteral("USD"), 1010}}));
    }

    // The next launch: the business is ready (nothing to say about it) and Stripe still lists
    // the sale, which the watcher has seen: a few polls later nothing was slapped.
    auto polls = [&] {
        int n = 0;
        for (const auto& r : stripe.requestsTo(QStringLiteral("/v1/charges")))
            n += r.target.contains("created%5Blte%5D") ? 0 : 1;
        return n;
    };
    const int before = polls();
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    ASSERT_TRUE(spinUntil([&] { return polls() >= before + 3; }, 20000)) << logText().toStdString();
    app.stop();
    Keychain::remove(QStringLiteral("stripe.") + id, service);
    const QString second = logText();
    EXPECT_FALSE(second.contains(QStringLiteral("business PixelPal"))) << second.toStdString();
    EXPECT_FALSE(second.contains(QStringLiteral("slap:"))) << second.toStdString();
}
