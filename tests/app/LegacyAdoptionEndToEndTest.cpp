// An older build's revenue history, left in the user defaults, shown by the
// real revenue store and the Revenue window for a connection that a business
// owns, before Stripe has answered anything. Screenshots go to the artefact
// folder for a person to look at.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>

#include "app/BusinessWiring.h"
#include "app/ConnectionInventory.h"
#include "app/RevenueWiring.h"
#include "businessdirectory/BusinessDirectory.h"
#include "legacy/LegacyRevenueCacheAdoption.h"
#include "revenue/RevenueStore.h"
#include "revenuewindow/RevenueView.h"
#include "revenuewindow/RevenueWindowController.h"
#include "support/FakeHttpServer.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"

using namespace LegacyRevenueCacheAdoption;
using testing_support::FakeHttpServer;
using testing_support::spinUntil;

namespace {

const QString kAccount = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString kStripeID = QStringLiteral("stripe:") + kAccount;
const Decimal kAllTime = *Decimal::parse(QStringLiteral("4321.5"));

// One Stripe account, read from whatever base address the inventory hands in.
struct OneStripeAccount : StripeConnections {
    QList<Account> accounts() const override { return {{kAccount, QStringLiteral("Main shop")}}; }
    QList<RevenueConnection> revenueConnections(const QUrl& base) const override {
        return {RevenueConnection(kStripeID, QStringLiteral("Main shop"), QStringLiteral("acct_main"),
                                  RevenueConnection::Stripe{QStringLiteral("rk_live_main"), base})};
    }
    bool hasLiveAccount() const override { return true; }
};

struct NoReceiver : InventoryReceiver {
    void refreshInventory(const QList<ExistingBusinessSource>&) override {}
};

QString labelsOf(QWidget* widget) {
    QStringList texts;
    for (QLabel* label : widget->findChildren<QLabel*>())
        texts << label->text();
    return texts.join(QLatin1Char('|'));
}

class LegacyAdoptionEndToEnd : public testing_support::OwnDisplayTest {};

TEST_F(LegacyAdoptionEndToEnd, AdoptedHistoryShowsInTheStoreAndTheWindowWithoutAskingStripe) {
    if (parent) return;
    FakeHttpServer stripe;
    // Whatever the window's own refresh asks is held unanswered: the figures on screen are the adopted ones.
    stripe.on("GET", QStringLiteral("/v1/charges"), [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Reply::json(200, {{"data", nlohmann::json::array()}, {"has_more", false}})
            .hold();
    });
    qputenv("BONK_BELL_STRIPE_BASE", stripe.url().toString().toUtf8());

    testing_support::TempDefaults defaults;
    const Instant asOf = Instant::fromUnix(1765872000); // 2025-12-16 08:00 UTC
    FixedClock clock(asOf + 3600);

    // The business that owns the Stripe connection.
    std::unique_ptr<BusinessDirectory> directory = BusinessDirectory::ephemeral();
    directory->refreshInventory({{BusinessSource::stripe(kAccount), QStringLiteral("Main shop")}}, false);
    ASSERT_TRUE(directory->create(QStringLiteral("Acme"), BusinessSource::stripe(kAccount)));
    OneStripeAccount account;
    DirectoryOwnership ownership(*directory);
    NoReceiver receiver;
    ConnectionInventory::Parts parts;
    parts.stripe = &account;
    parts.businesses = &ownership;
    parts.businessImport = &receiver;
    ConnectionInventory inventory(parts, *defaults);
    ASSERT_EQ(inventory.legacyRevenueCacheMappings().size(), 1);

    // What the older build left: its history of this account under the account's scope.
    const QList<RevenueConnection> connections = inventory.revenueConnections();
    ASSERT_EQ(connections.size(), 1);
    const RevenueConnection& connection = connections[0];
    RevenueSourceSnapshot old;
    old.id = kStripeID;
    old.name = QStringLiteral("Main shop");
    old.totals = RevenuePeriodTotals{CurrencyAmounts{{QStringLiteral("USD"), Decimal(25)}},
                                     CurrencyAmounts{{QStringLiteral("USD"), Decimal(140)}},
                                     CurrencyAmounts{{QStringLiteral("USD"), Decimal(610)}},
                                     CurrencyAmounts{{QStringLiteral("USD"), kAllTime}}};
    old.coverage = RevenueCoverage::complete;
    old.fetchedAt = asOf;
    defaults->setData(
        legacyHistoryKey,
        encodeHistoryCache(
            {{kStripeID, {RevenueStore::scope(connection, kStripeID), RevenueWindow(asOf), old}}}));

    RevenueWiring wiring([&] { return inventory.revenueConnections(); },
                         [&] { return inventory.legacyRevenueCacheMappings(); }, *defaults, clock,
                         directory.get(), {});

    // The store reports the adopted figure at once; nothing has been asked of Stripe.
    const RevenueSnapshot& snapshot = wiring.store().snapshot();
    ASSERT_EQ(snapshot.sources.size(), 1);
    EXPECT_EQ(snapshot.sources[0].id, kStripeID);
    ASSERT_TRUE(snapshot.sources[0].totals && snapshot.sources[0].totals->allTime);
    EXPECT_EQ(snapshot.sources[0].totals->allTime->value(QStringLiteral("USD")), kAllTime);
    EXPECT_EQ(snapshot.sources[0].coverage, RevenueCoverage::stale);
    EXPECT_FALSE(wiring.store().legacyAdoptionHeld());
    EXPECT_TRUE(stripe.requests().isEmpty());
    ASSERT_TRUE(defaults->dataValue(archiveKey));
    EXPECT_EQ(decodeArchive(*defaults->dataValue(archiveKey)).contexts.size(), 1);
    // The tray's all-time figure too (no recurring figures were kept).
    ASSERT_EQ(wiring.menuFigures().size(), 1);
    EXPECT_EQ(wiring.menuFigures()[0].metric, MenuBarMetric::allTime);
    EXPECT_EQ(wiring.menuFigures()[0].amounts, (MenuFigure::Amounts{{QStringLiteral("USD"), kAllTime}}));

    // The window shows it on the connection's row as saved totals while the window's own read waits on
    // Stripe. The all-time tile stays empty: saved figures never make up a period total.
    wiring.show();
    QWidget* window = wiring.controller().window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([&] { return window->isVisible() && wiring.controller().view(); }));
    QWidget* figures = wiring.controller().view()->figures();
    ASSERT_TRUE(
        spinUntil([&] { return figures->findChildren<QWidget*>(QStringLiteral("row")).size() == 1; }));
    QWidget* row = figures->findChildren<QWidget*>(QStringLiteral("row"))[0];
    EXPECT_TRUE(spinUntil([&] { return labelsOf(row).contains(QStringLiteral("USD 4321.50")); }))
        << labelsOf(row).toStdString();
    EXPECT_TRUE(labelsOf(row).contains(QStringLiteral("Saved totals"))) << labelsOf(row).toStdString();
    QWidget* tile = figures->findChild<QWidget*>(QStringLiteral("tile_allTime"));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(labelsOf(tile), QStringLiteral("All Time|\u2014"));
    EXPECT_EQ(stripe.heldCount(), stripe.requests().size()) << "no request of Stripe was answered";
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, 10000));
    const QRect frame = window->frameGeometry();
    const QImage shot =
        window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    ASSERT_TRUE(
        shot.save(testing_support::artefactDir() + QStringLiteral("/revenue-window-adopted-history.png")));

    // A second store over the same defaults (the next launch) adopts nothing new and shows the same.
    const QByteArray archive = *defaults->dataValue(archiveKey);
    DefaultsCacheStorage storage(*defaults);
    RevenueStore again([&] { return inventory.revenueConnections(); }, storage, RevenueHTTP::get, clock,
                       [&] { return inventory.legacyRevenueCacheMappings(); },
                       [&](RevenueCacheStorage& s, const QList<Evidence>& e) { return adopt(s, e, clock); });
    ASSERT_EQ(again.snapshot().sources.size(), 1);
    EXPECT_EQ(again.snapshot().sources[0].totals->allTime, snapshot.sources[0].totals->allTime);
    EXPECT_EQ(*defaults->dataValue(archiveKey), archive);
    qunsetenv("BONK_BELL_STRIPE_BASE");
}

} // namespace
