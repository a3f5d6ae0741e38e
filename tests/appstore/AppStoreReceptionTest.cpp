// The application's reception of a delivered App Store day, in process: a
// plain day goes through the ordinary road; a day split by business queues
// its awards before its branded notes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>

#include "AppStoreTestSupport.h"
#include "app/SaleRoad.h"
#include "app/PresenceProbe.h"
#include "appstore/AppStoreSalesWatcher.h"
#include "ledger/SaleBook.h"
#include "platform/Keychain.h"
#include "settings/Settings.h"
#include "settingswindow/QuietNotesSection.h"
#include "settingswindow/SettingsView.h"
#include "businessdirectory/BusinessDirectory.h"
#include "support/TestSupport.h"

using namespace AppStoreConnect;
using testing_support::TempDefaults;

namespace {

// Nobody at the screen: everything received stays in the queue to be read.
struct Away : PresenceProbe {
    // Any reason returned counts as nobody looking. Received notes then stay in the road's queue,
    // where the tests read them.
    std::optional<QString> whyNobodyLooking() const override { return QStringLiteral("screen locked"); }
};

// A SaleRoad wired to test services: a fixed clock, nobody present, a scheduler that never runs
// what it is given, and a no-op menu refresh. The queue changes only through direct calls.
struct Reception {
    TempDefaults defaults;
    FixedClock clock{*Rfc3339::parse(QStringLiteral("2025-01-05T17:00:00Z"))};
    Away away;
    std::unique_ptr<BusinessDirectory> directory = BusinessDirectory::ephemeral();
    std::unique_ptr<Settings> settings;
    std::unique_ptr<SaleRoad> road;

    Reception() {
        // Set before Settings is built, so refund notes start on.
        defaults->setBool(QStringLiteral("refundNotes"), true);
        settings = std::make_unique<Settings>(defaults.get());
        SaleRoad::Services s;
        s.clock = &clock;
        s.defaults = &defaults.get();
        s.presence = &away;
        s.after = [](double, std::function<void()>) {};
        s.refreshMenuTotal = [] {};
        road = std::make_unique<SaleRoad>(s, *settings);
        road->setBusinesses(directory.get());
    }
};

// Row a is APP1 with 3 units, and the refund is APP2 with -1 unit. When routes are given, the
// summary gets a fresh revision, as an assigned day would.
Summary day(const std::optional<Routes>& routes) {
    appstore_test::Row a;
    a.begin = QStringLiteral("01/04/2025");
    a.units = QStringLiteral("3");
    appstore_test::Row refund = a;
    refund.sku = QStringLiteral("APP2");
    refund.appleID = QStringLiteral("2002");
    refund.title = QStringLiteral("Other");
    refund.units = QStringLiteral("-1");
    refund.proceeds = QStringLiteral("3.49");
    Summary s = summarize(appstore_test::report({a, refund}), QStringLiteral("2025-01-04"), {}, routes, std::nullopt);
    if (routes) s.businessReportRevision = QUuid::createUuid();
    return s;
}

} // namespace

TEST(AppStoreReceptionTest, ADayWithoutBusinessPartsTakesTheOrdinaryRoad) {
    Reception r;
    r.road->receiveAppStoreReport(day(std::nullopt));
    // Two entries: the day's note, which is also its milestone as the first sale, then the refund.
    ASSERT_EQ(r.road->queue().size(), 2);
    // The first sale ever becomes its milestone note; the refund follows it.
    EXPECT_EQ(r.road->queue()[0].event.externalID, QStringLiteral("appstore-2025-01-04"));
    EXPECT_EQ(r.road->queue()[1].event.kind, QStringLiteral("refund"));
    EXPECT_EQ(r.road->queue()[1].event.source, QStringLiteral("appstore"));
    for (const auto& q : r.road->queue()) EXPECT_EQ(q.origin, SalesDeliveryOrigin::provider);

    r.road->setQueue({});
    // An empty Summary.
    r.road->receiveAppStoreReport(Summary{});
    EXPECT_TRUE(r.road->queue().isEmpty()) << "a day with nothing queues nothing";
}

TEST(AppStoreReceptionTest, ADaySplitByBusinessQueuesAwardsBeforeBrandedNotes) {
    Reception r;
    // create() returns an optional ID. Only APP1 is routed to it, so APP2's part and its refund
    // stay unassigned.
    const auto shop = r.directory->create(QStringLiteral("Pixel Shop"), QList<BusinessSource>{});
    ASSERT_TRUE(shop);
    r.road->receiveAppStoreReport(day(Routes{{QStringLiteral("sku:APP1"), *shop}}));
    QStringList labels;
    // "-" marks entries without a presentation, such as the combined award.
    for (const auto& q : r.road->queue()) labels << (q.presentation ? q.presentation->label.value_or(QString()) : QStringLiteral("-"));
    ASSERT_GE(r.road->queue().size(), 4) << labels.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(r.road->queue()[0].event.winTitle.has_value()) << "the combined first sale";
    // Awards come first. The last three entries are the branded notes: the shop's part, the
    // unassigned part, and its refund.
    EXPECT_EQ(labels.mid(labels.size() - 3),
              (QStringList{QStringLiteral("Pixel Shop"), QStringLiteral("Unassigned"), QStringLiteral("Unassigned")}));
    EXPECT_EQ(r.road->queue().last().event.kind, QStringLiteral("refund"));
    for (const auto& q : r.road->queue()) EXPECT_EQ(q.origin, SalesDeliveryOrigin::provider);
}

TEST(AppStoreReceptionTest, ABusinessTakingAppStoreSalesCountsThemUnderTheAssignmentRevision) {
    const QUuid assigned = QUuid::createUuid(), owner = QUuid::createUuid(), other = QUuid::createUuid();
    const QUuid revision = QUuid::createUuid();
    Credentials c;
    c.issuerID = QStringLiteral("57246542-96fe-1a63-e053-0824d011072a");
    c.keyID = QStringLiteral("2X9R4HXF34");
    c.vendorNumber = QStringLiteral("85412345");
    c.privateKey = QStringLiteral("KEY");
    c.businessForApp = Routes{{QStringLiteral("sku:APP1"), assigned}};
    c.businessReportRevision = revision;
    // These credentials carry the assignment and the revision. The watcher reads them while it is
    // built, so the keychain entry can be removed right after.
    ASSERT_TRUE(Keychain::save(QString::fromUtf8(c.encode()), AppStoreSalesWatcher::keychainAccount));
    Reception r;
    AppStoreSalesWatcher::Options o;
    o.autostart = false;
    o.defaults = &r.defaults.get();
    // Autostart is off and the base is loopback, so this test makes no request.
    o.base = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    AppStoreSalesWatcher watcher([](const Summary&) {}, [] { return std::nullopt; }, o);
    Keychain::remove(AppStoreSalesWatcher::keychainAccount);
    r.road->setAppStore(&watcher);

    const auto profile = [](QUuid id, QList<BusinessSource> sources) {
        return BusinessProfile{id, QStringLiteral("B"), sources, BusinessBrandReference::empty(), 1, std::nullopt};
    };
    const BusinessProfile byAssignment = profile(assigned, {BusinessSource::stripe(QStringLiteral("legacy"))});
    const BusinessProfile byOwnership = profile(owner, {BusinessSource::appStore()});
    const BusinessProfile neither = profile(other, {BusinessSource::stripe(QStringLiteral("legacy"))});
    // A business counts App Store sales under the watcher's revision either through the assignment
    // or by owning the App Store source; byAssignment has only a stripe source. neither keeps just
    // its stripe source.
    EXPECT_EQ(r.road->milestoneSources(byAssignment), SaleBook::appStoreScopeSources(byAssignment, revision));
    EXPECT_EQ(r.road->milestoneSources(byOwnership), SaleBook::appStoreScopeSources(byOwnership, revision));
    EXPECT_EQ(r.road->milestoneSources(neither), QStringList{QStringLiteral("stripe")});
    // Without a watcher the assignment is unknown, so byAssignment falls back to its own sources.
    r.road->setAppStore(nullptr);
    EXPECT_EQ(r.road->milestoneSources(byAssignment), QStringList{QStringLiteral("stripe")});
}

// The report reads "refundNotes" at each delivery: the Settings window's
// quiet-notes switch is followed from the next report on.
TEST(AppStoreReceptionTest, RefundNotesFollowTheSettingsWindowsSwitch) {
    Reception r;
    // A second Settings over the same defaults, as the Settings window would hold.
    Settings settings(r.defaults.get());
    settings.setRefundNotes(false);
    // Counts the refund entries in the queue; each comparison adds 0 or 1.
    const auto refunds = [&r] {
        int n = 0;
        for (const auto& q : r.road->queue()) n += q.event.kind == QStringLiteral("refund");
        return n;
    };
    r.road->receiveAppStoreReport(day(std::nullopt));
    EXPECT_EQ(refunds(), 0);

    SettingsSources sources;
    sources.settings = &settings;
    SettingsView view(sources, r.clock);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The click turns refund notes back on through the window, so the next report queues one
    // refund.
    view.quietNotesSection()->refundSwitch()->click();
    r.road->receiveAppStoreReport(day(std::nullopt));
    EXPECT_EQ(refunds(), 1);
}
