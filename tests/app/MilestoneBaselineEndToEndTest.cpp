// The application itself, with a business that owns a live Stripe account
// whose history (on a fake Stripe) totals USD 950: after its first revenue
// read the business's milestones count, a $60 sale then slaps the combined
// $1k club and the business's own, and the next launch awards nothing again.
// A picture of the screen at the business's note goes to the artefact folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QUuid>

#include "businessdirectory/BusinessDirectory.h"
#include "events/Inbox.h"
#include "ledger/SaleBook.h"
#include "ledger/SaleLedger.h"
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

// Stripe's account and its refunds (none) as the fake serves them.
void serveAccountWithoutRefunds(FakeHttpServer& stripe) {
    stripe.on("GET", "/v1/account", stripe_test::Reply::json(200, stripe_test::fixture("account.json")));
    stripe.on("GET", "/v1/refunds", stripe_test::Reply::json(200, stripe_test::list(json::array(), "/v1/refunds")));
}

// USD 950 of history (500 two days before `now`, 300 a month before, 150 more
// than a year before) for the revenue read; `newCharges` for the sales watcher.
void serveHistoryOf950(FakeHttpServer& stripe, qint64 now, const json& newCharges) {
    stripe.on("GET", "/v1/charges", [now, &newCharges](const FakeHttpServer::Request& r) {
        if (r.target.contains("created%5Blte%5D"))
            return stripe_test::Reply::json(
                200, stripe_test::list(json::array({liveCharge("ch_hist3", now - 2 * 86400, 50000),
                                                    liveCharge("ch_hist2", now - 30 * 86400, 30000),
                                                    liveCharge("ch_hist1", now - 400 * 86400, 15000)})));
        return stripe_test::Reply::json(200, stripe_test::list(newCharges));
    });
    serveAccountWithoutRefunds(stripe);
}

// A connected live Stripe account `id` in the settings, with its baseline
// just before `now`; quiet notes that close by themselves after
// `noteSeconds`. Its key goes to the keyring under `service`: false when it
// could not.
bool storeAccount(Defaults& settings, const QString& id, const QString& key, const QString& service, qint64 now,
                  double noteSeconds) {
    StripeAccount record{id, QStringLiteral("acct_1PixelPal0001"), QStringLiteral("PixelPal Stripe"), false,
                         StripeAccount::fingerprint(key)};
    settings.setData(StripeAccounts::preferencesKey, QByteArray::fromStdString(json::array({record.toJson()}).dump()));
    settings.setInteger(QStringLiteral("stripe.") + id + QStringLiteral(".since"), now - 5);
    settings.setDouble(QStringLiteral("noteSeconds"), noteSeconds);
    settings.setBool(QStringLiteral("sound"), false);
    settings.setBool(QStringLiteral("shownSetup"), true);
    settings.setBool(QStringLiteral("salesWallOn"), false);
    return Keychain::save(key, QStringLiteral("stripe.") + id, service);
}

// The business directory the application opens in `home`.
std::unique_ptr<BusinessDirectory> directoryIn(const TempDir& home, Defaults& settings) {
    const QString businesses = home.file(QStringLiteral("data/Bonk Bell/Businesses"));
    return std::make_unique<BusinessDirectory>(
        std::make_unique<FileBusinessProfilesPersistence>(businesses + "/profiles-v1.json"), businesses + "/Assets",
        settings);
}

// One run's home folder, keyring service, Stripe account id and start time.
struct Scene {
    explicit Scene(const char* name)
        : service(QStringLiteral("com.bonkbell.test.%1.%2").arg(QLatin1String(name)).arg(QCoreApplication::applicationPid())) {}
    TempDir home;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString service;
    const qint64 now = static_cast<qint64>(Clock::system().now().unix());
    const QString settingsPath = home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json"));
};

} // namespace

TEST(MilestoneBaselineEndToEnd, ABusinessGetsItsOwnThousandAfterItsHistoryIsReadAndOnlyOnce) {
    const Scene scene("baseline");
    const auto& [home, id, service, now, settingsPath] = scene;
    const QString key = QStringLiteral("rk_live_51BaselineEndToEndKey");

    // Stripe: the history the revenue read pages through, and what the sales watcher sees.
    FakeHttpServer stripe;
    json newCharges = json::array();
    serveHistoryOf950(stripe, now, newCharges);

    // A connected live account, its key in the keyring; notes that close by themselves.
    const BusinessSource source = BusinessSource::stripe(id);
    {
        Defaults settings(settingsPath);
        ASSERT_TRUE(storeAccount(settings, id, key, service, now, 3));
        // The whole account's ledger knows the same USD 950.
        LedgerState combined;
        combined.hadLiveSale = true;
        combined.totals = {{QStringLiteral("USD"), 950}};
        combined.achieved = {QStringLiteral("USD:100")};
        settings.setData(SaleBook::key(), QByteArray::fromStdString(combined.toJson().dump()));

        // PixelPal owns the account, with a logo.
        const auto directory = directoryIn(home, settings);
        directory->refreshInventory({{source, QStringLiteral("PixelPal Stripe")}}, false);
        const auto pixel = directory->create(QStringLiteral("PixelPal"), source);
        ASSERT_TRUE(pixel);
        QImage logo(96, 96, QImage::Format_ARGB32);
        logo.fill(QColor(0xe2, 0x4a, 0x7a));
        ASSERT_TRUE(logo.save(home.file(QStringLiteral("logo.png"))));
        ASSERT_TRUE(directory->importLogo(home.file(QStringLiteral("logo.png")), *pixel));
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

// A business at USD 999.00 from 150 sales of 6.66, read a page of a hundred
// at a time: after its baseline is installed, the oldest of those sales
// replayed through the inbox counts for the whole account (a plain note),
// never again for the business, which stays at 999.00 without a club.
TEST(MilestoneBaselineEndToEnd, AnOldSaleReplayedThroughTheInboxCountsOnceForItsBusiness) {
    const Scene scene("replay");
    const auto& [home, id, service, now, settingsPath] = scene;
    const QString key = QStringLiteral("rk_live_51BaselineReplayKey");
    const QString inbox = home.file(QStringLiteral("inbox"));
    ASSERT_TRUE(QDir().mkpath(inbox));

    // 150 charges a day apart, newest first, served as Stripe pages them.
    QList<json> pages{json::array(), json::array()};
    for (int i = 149; i >= 0; --i)
        pages[i >= 50 ? 0 : 1].push_back(
            liveCharge(QStringLiteral("ch_replay%1").arg(i, 3, 10, QLatin1Char('0')).toStdString(),
                       now - 3600 - (149 - i) * 86400LL, 666));
    FakeHttpServer stripe;
    stripe.on("GET", "/v1/charges", [&](const FakeHttpServer::Request& r) {
        if (!r.target.contains("created%5Blte%5D"))
            return stripe_test::Reply::json(200, stripe_test::list(json::array()));
        const bool second = r.query.hasQueryItem(QStringLiteral("starting_after"));
        json page = stripe_test::list(pages[second ? 1 : 0]);
        page["has_more"] = !second;
        return stripe_test::Reply::json(200, page);
    });
    serveAccountWithoutRefunds(stripe);
    const BusinessSource source = BusinessSource::stripe(id);
    {
        Defaults settings(settingsPath);
        ASSERT_TRUE(storeAccount(settings, id, key, service, now, 1));
        settings.setData(SaleBook::key(), QByteArray::fromStdString(SaleLedger::freshState(true).toJson().dump()));
        const auto directory = directoryIn(home, settings);
        directory->refreshInventory({{source, QStringLiteral("PixelPal Stripe")}}, false);
        ASSERT_TRUE(directory->create(QStringLiteral("PixelPal"), source));
    }

    e2e::AppProcess app(home, service,
                        {{QStringLiteral("BONK_BELL_STRIPE_BASE"), stripe.url().toString()},
                         {QStringLiteral("BONK_BELL_INBOX"), inbox}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    const QString installed = QStringLiteral("business PixelPal: milestones counted from revenue-history:");
    ASSERT_TRUE(spinUntil([&] { return app.logText().contains(installed); }, 75000)) << app.logText().toStdString();

    MonkeyEvent replay{QStringLiteral("sale"), QStringLiteral("New sale!")};
    replay.at = Rfc3339::format(Clock::system().now());
    replay.amount = 6.66;
    replay.currency = QStringLiteral("usd");
    replay.who = QStringLiteral("Jenny Rosen");
    replay.source = QStringLiteral("stripe:") + id;
    replay.externalID = QStringLiteral("stripe:") + id + QStringLiteral(":ch_replay000");
    Inbox::drop(replay, inbox);
    ASSERT_TRUE(spinUntil([&] { return app.logText().contains(QStringLiteral("slap: ")); }, 30000))
        << app.logText().toStdString();
    app.stop();
    Keychain::remove(QStringLiteral("stripe.") + id, service);

    const QString log = app.logText();
    EXPECT_FALSE(log.contains(QStringLiteral("$1k"))) << log.toStdString();
    EXPECT_EQ(count(log, QStringLiteral("slap: sale New sale! | Jenny Rosen")), 1) << log.toStdString();
    Defaults settings(settingsPath);
    const LedgerState ledger = SaleBook::state(settings);
    ASSERT_TRUE(ledger.businessMilestones && ledger.businessMilestones->size() == 1);
    const BusinessMilestoneProgress p = ledger.businessMilestones->first();
    EXPECT_FALSE(p.requiresBaseline);
    EXPECT_EQ(p.totals, (CurrencyTotals{{QStringLiteral("USD"), 999}}));
    EXPECT_FALSE(p.achieved.contains(QStringLiteral("USD:1000")));
}

// A Stripe account disconnected and added again (a key rotation done the
// long way): the business keeps the removed connection beside the new one,
// whose history holds the same USD 950 of charges. At the next launch the
// business counts again from the connected account, each charge once, and a
// $60 sale brings its own $1k club beside the combined one.
TEST(MilestoneBaselineEndToEnd, ABusinessCountsAgainAfterItsAccountIsDisconnectedAndAddedAgain) {
    const Scene scene("readded");
    const auto& [home, id, service, now, settingsPath] = scene;
    const QString key = QStringLiteral("rk_live_51BaselineReaddedKey");
    const QString removed = QUuid::createUuid().toString(QUuid::WithoutBraces);

    FakeHttpServer stripe;
    json newCharges = json::array();
    serveHistoryOf950(stripe, now, newCharges);

    const BusinessSource gone = BusinessSource::stripe(removed);
    const BusinessSource source = BusinessSource::stripe(id);
    {
        // Only the account added again is connected.
        Defaults settings(settingsPath);
        ASSERT_TRUE(storeAccount(settings, id, key, service, now, 3));
        // PixelPal counted USD 950 from the removed connection alone; it now
        // holds the new one beside it.
        const auto directory = directoryIn(home, settings);
        directory->refreshInventory({{gone, QStringLiteral("PixelPal Stripe")}, {source, QStringLiteral("PixelPal Stripe")}},
                                    false);
        const auto pixel = directory->create(QStringLiteral("PixelPal"), QList<BusinessSource>{gone, source});
        ASSERT_TRUE(pixel);
        LedgerState counted;
        counted.hadLiveSale = true;
        counted.totals = {{QStringLiteral("USD"), 950}};
        counted.achieved = {QStringLiteral("USD:100")};
        settings.setData(SaleBook::key(), QByteArray::fromStdString(counted.toJson().dump()));
        ASSERT_TRUE(SaleBook::installVerifiedBaseline(*pixel, {gone.revenueSourceID()}, counted,
                                                      QStringLiteral("revenue-history:earlier"), 1, settings));
        directory->refreshInventory({{source, QStringLiteral("PixelPal Stripe")}}, false);
        ASSERT_EQ(directory->businesses().first().sources, (QList<BusinessSource>{gone, source}));
    }

    e2e::AppProcess app(home, service, {{QStringLiteral("BONK_BELL_STRIPE_BASE"), stripe.url().toString()}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    auto logText = [&] { return app.logText(); };
    const QString installed = QStringLiteral("business PixelPal: milestones counted from revenue-history:");
    ASSERT_TRUE(spinUntil([&] { return logText().contains(installed); }, 75000)) << logText().toStdString();

    newCharges = json::array({liveCharge("ch_sale60", now + 1, 6000)});
    const QString club = QStringLiteral("slap: sale $1k in all-time sales | Jenny Rosen | ");
    ASSERT_TRUE(spinUntil([&] { return count(logText(), club) == 2; }, 25000)) << logText().toStdString();
    app.stop();
    Keychain::remove(QStringLiteral("stripe.") + id, service);

    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("has no sales history to read"))) << log.toStdString();
    Defaults settings(settingsPath);
    const LedgerState ledger = SaleBook::state(settings);
    ASSERT_TRUE(ledger.businessMilestones && ledger.businessMilestones->size() == 1);
    const BusinessMilestoneProgress p = ledger.businessMilestones->first();
    EXPECT_FALSE(p.requiresBaseline);
    EXPECT_EQ(p.totals, (CurrencyTotals{{QStringLiteral("USD"), 1010}})) << "each charge once";
    EXPECT_TRUE(p.achieved.contains(QStringLiteral("USD:1000")));
}
