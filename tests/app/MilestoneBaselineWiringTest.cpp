// A business's own milestones in the running parts: the real revenue store
// reads a Stripe account's history from a fake Stripe, the wiring installs the
// business's baseline when the read ends, and a sale then queues the combined
// award and the business's own, branded with its name and logo on the note
// and on its win card. Pictures go to the artefact folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "app/SaleRoad.h"
#include "app/MilestoneBaselineWiring.h"
#include "app/PresenceProbe.h"
#include "businessdirectory/BusinessDirectory.h"
#include "ledger/SaleBook.h"
#include "notes/NoteController.h"
#include "platform/Defaults.h"
#include "platform/Layer.h"
#include "platform/Timeline.h"
#include "providers/stripe/StripeAccount.h"
#include "revenue/RevenueStore.h"
#include "settings/Settings.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "wincards/WinCardRenderer.h"

using testing_support::FakeHttpServer;
using testing_support::TempDefaults;

namespace {

const QString kAccount = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kSource = QStringLiteral("stripe:") + kAccount;
const Instant kNow = Instant::fromUnix(1772625600); // 2026-03-04 12:00 UTC

struct Away : PresenceProbe {
    std::optional<QString> whyNobodyLooking() const override { return QStringLiteral("test"); }
};

nlohmann::json charge(const char* id, Instant created, std::int64_t cents) {
    return {{"id", id},
            {"object", "charge"},
            {"created", std::int64_t(created.unix())},
            {"status", "succeeded"},
            {"paid", true},
            {"captured", true},
            {"livemode", true},
            {"amount", cents},
            {"amount_captured", cents},
            {"amount_refunded", 0},
            {"currency", "usd"},
            {"refunds", {{"data", nlohmann::json::array()}, {"has_more", false}}}};
}

} // namespace

TEST(MilestoneBaselineWiring, AfterTheFirstReadABusinessSaleIsBrandedAsItsOwnMilestone) {
    testing_support::LogCapture logs;
    TempDefaults defaults;
    FixedClock clock(kNow);
    // USD 950 of history: 500 two days ago, 300 a month ago, 150 more than a year ago.
    FakeHttpServer stripe;
    stripe.on("GET", QStringLiteral("/v1/charges"), [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Reply::json(
            200, {{"data", nlohmann::json::array({charge("ch_3", kNow - 2 * 86400.0, 50000),
                                                  charge("ch_2", kNow - 30 * 86400.0, 30000),
                                                  charge("ch_1", kNow - 400 * 86400.0, 15000)})},
                  {"has_more", false}});
    });
    const QList<RevenueConnection> connections{RevenueConnection(
        kSource, QStringLiteral("PixelPal Stripe"), QStringLiteral("acct_pixel"),
        RevenueConnection::Stripe{QStringLiteral("rk_live_pixel"), stripe.url(QStringLiteral("/"))})};
    DefaultsCacheStorage storage(*defaults);
    RevenueStore store([&] { return connections; }, storage, RevenueHTTP::get, clock);
    store.setCalendar([] { return QTimeZone::utc(); });

    // PixelPal owns the account and has a logo.
    std::unique_ptr<BusinessDirectory> directory = BusinessDirectory::ephemeral();
    const BusinessSource source = BusinessSource::stripe(kAccount);
    directory->refreshInventory({{source, QStringLiteral("PixelPal Stripe")}}, false);
    const auto pixel = directory->create(QStringLiteral("PixelPal"), source);
    ASSERT_TRUE(pixel);
    testing_support::TempDir dir;
    QImage logo(64, 64, QImage::Format_ARGB32);
    logo.fill(QColor(0x2a, 0x7a, 0xe2));
    ASSERT_TRUE(logo.save(dir.file(QStringLiteral("logo.png"))));
    ASSERT_TRUE(directory->importLogo(dir.file(QStringLiteral("logo.png")), *pixel));

    // The whole account's ledger knows the same USD 950.
    LedgerState combined;
    combined.hadLiveSale = true;
    combined.totals = {{QStringLiteral("USD"), 950}};
    combined.achieved = {QStringLiteral("USD:100")};
    defaults->setData(SaleBook::key(), QByteArray::fromStdString(combined.toJson().dump()));

    Away away;
    SaleRoad::Services services;
    services.clock = &clock;
    services.defaults = &defaults.get();
    services.presence = &away; // the notes wait in the queue
    services.after = [](double, std::function<void()>) {};
    services.currentBrand = [] { return std::optional<WinCardBrand>(); };
    Settings roadSettings(defaults.get());
    SaleRoad road(services, roadSettings);
    road.setBusinesses(directory.get());
    MilestoneBaselineWiring wiring(
        store, *directory, [&](const BusinessProfile& b) { return road.milestoneSources(b); }, {}, defaults.get());

    // At launch nothing is read: the business says why, once.
    ASSERT_TRUE(testing_support::spinUntil(
        [&] { return !logs.matching(QStringLiteral("business PixelPal")).isEmpty(); }));
    EXPECT_EQ(logs.matching(QStringLiteral("business PixelPal")),
              QStringList{
                  QStringLiteral("business PixelPal: no milestones of its own yet: PixelPal Stripe's history "
                                 "has not been read (History has not been loaded.)")});

    testing_support::runTask(store.refresh());
    ASSERT_TRUE(testing_support::spinUntil([&] {
        return SaleBook::businessStatus(*pixel, {kSource}, 1, *defaults) == BusinessMilestoneStatus::ready;
    }));
    const QStringList said = logs.matching(QStringLiteral("business PixelPal"));
    ASSERT_EQ(said.size(), 2);
    EXPECT_TRUE(
        said[1].startsWith(QStringLiteral("business PixelPal: milestones counted from revenue-history:")))
        << said[1].toStdString();

    // A $60 sale: the combined $1k club and PixelPal's own, in that order.
    MonkeyEvent sale{QStringLiteral("sale"), QStringLiteral("New sale!")};
    sale.at = Rfc3339::format(kNow + 60);
    sale.amount = 60;
    sale.currency = QStringLiteral("usd");
    sale.who = QStringLiteral("Jenny Rosen");
    sale.source = kSource;
    sale.externalID = kSource + QStringLiteral(":ch_4");
    road.receive({sale}, SalesDeliveryOrigin::provider);
    ASSERT_EQ(road.queue().size(), 2);
    const SaleRoad::QueuedEvent all = road.queue()[0];
    const SaleRoad::QueuedEvent own = road.queue()[1];
    EXPECT_EQ(all.event.winTitle, QStringLiteral("$1k club"));
    ASSERT_TRUE(all.presentation);
    EXPECT_EQ(all.presentation->label, QStringLiteral("All businesses"));
    EXPECT_EQ(own.event.winTitle, QStringLiteral("$1k club"));
    EXPECT_EQ(own.event.winSubtitle, QStringLiteral("$1,000 in all-time sales"));
    ASSERT_TRUE(own.presentation && own.presentation->brand);
    EXPECT_EQ(own.presentation->label, QStringLiteral("PixelPal"));
    EXPECT_EQ(own.presentation->brand->name, QStringLiteral("PixelPal"));
    ASSERT_TRUE(own.presentation->brand->logo);

    // The note as it shows, and the win card it shares, carry PixelPal's name and logo.
    Settings settings(defaults.get());
    NoteController notes(settings);
    notes.show(own.event, std::nullopt, 0, own.presentation, {});
    ASSERT_EQ(notes.frozenBrand(), own.presentation->brand);
    ASSERT_TRUE(notes.canShare());
    const QImage card = QImage::fromData(WinCardRenderer::png(notes.cardSpec(false), notes.frozenBrand()));
    const QImage plain = QImage::fromData(WinCardRenderer::png(notes.cardSpec(false), std::nullopt));
    ASSERT_EQ(card.size(), QSize(1200, 675));
    EXPECT_NE(card, plain) << "the brand is on the card";
    ASSERT_TRUE(testing_support::spinUntil([&] { return notes.panel() && notes.hitView(); }));
    // The picture shows the note once it has landed.
    ASSERT_TRUE(testing_support::spinUntil([&] { return !notes.note()->treeIsAnimating(Timeline::main().now()); }, 10000));
    EXPECT_TRUE(notes.hitView()->grab().save(testing_support::artefactDir() +
                                             QStringLiteral("/business-milestone-note.png")));
    EXPECT_TRUE(card.save(testing_support::artefactDir() + QStringLiteral("/business-milestone-card.png")));
    notes.close(QStringLiteral("test"));
    road.setBusinesses(nullptr);
}

// The baseline marks a history's sales seen under the ids the sales watcher
// gives their notes; any other id would let a late note of a counted sale
// count again for its business.
TEST(MilestoneBaselineWiring, TheHistorysSalesAreSeenUnderTheIdsTheirNotesCarry) {
    for (const QString& id : {StripeAccount::legacyID, kAccount}) {
        StripeAccount account;
        account.id = id;
        EXPECT_EQ(MilestoneBaselineWiring::stripeEventID(account.sourceID(), QStringLiteral("ch_1")),
                  account.eventID(QStringLiteral("ch_1")))
            << id.toStdString();
    }
    EXPECT_EQ(MilestoneBaselineWiring::stripeEventID(QStringLiteral("paddle"), QStringLiteral("txn_1")),
              QStringLiteral("txn_1"));
}
