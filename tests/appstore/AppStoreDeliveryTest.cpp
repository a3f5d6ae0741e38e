// A delivered report split by business: branded notes, refund notes, ledger
// records and milestone awards.
#include <gtest/gtest.h>

#include "AppStoreTestSupport.h"
#include "appstore/AppStoreReportDelivery.h"
#include "ledger/SaleBook.h"
#include "ledger/ScopedMilestones.h"
#include "support/TestSupport.h"

using namespace AppStoreConnect;
using AppStoreReportDelivery::Delivery;
using testing_support::TempDefaults;

namespace {

// The reported day. The IDs of the notes and awards below are built from it, as
// "appstore-2025-01-04" followed by "-" and a business ID.
const QString kDay = QStringLiteral("2025-01-04");
const QUuid kShop = QUuid::fromString(QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100"));
// split() routes APP2 here, but the profiles that deliver() passes leave this business out. It
// stands for a business deleted after the assignment was made.
const QUuid kGone = QUuid::fromString(QStringLiteral("99999999-0b0a-4908-8706-050403020100"));
const QUuid kRevision = QUuid::fromString(QStringLiteral("abcdefab-1234-4321-8888-abcdefabcdef"));

// A function-local static, so the reference handed to record() stays valid across calls.
const Calendar& utc() {
    static const Calendar calendar(QStringLiteral("UTC"), QStringLiteral("en_US"));
    return calendar;
}

// The only profile that deliver() passes to record(), so kShop is the one business that can be
// named and branded. It lists the App Store as its source.
BusinessProfile shop() {
    return BusinessProfile{kShop, QStringLiteral("Pixel Shop"), {BusinessSource::appStore()}, BusinessBrandReference::empty(),
                           4, std::nullopt};
}

// A day with a share for the shop and one for a business since deleted,
// which also had a refund.
Summary split() {
    // Row a keeps the default SKU APP1, so the route below sends its 200 units to the shop. Rows b
    // and refund are copied from a and moved to APP2, which routes to kGone.
    appstore_test::Row a;
    a.begin = QStringLiteral("01/04/2025");
    a.units = QStringLiteral("200");
    a.proceeds = QStringLiteral("1.00");
    appstore_test::Row b = a;
    b.sku = QStringLiteral("APP2");
    b.appleID = QStringLiteral("2002");
    b.title = QStringLiteral("Other");
    b.units = QStringLiteral("1");
    appstore_test::Row refund = b;
    refund.units = QStringLiteral("-1");
    refund.proceeds = QStringLiteral("3.49");
    Summary s = summarize(appstore_test::report({a, b, refund}), kDay, {},
                          Routes{{QStringLiteral("sku:APP1"), kShop}, {QStringLiteral("sku:APP2"), kGone}}, std::nullopt);
    s.businessReportRevision = kRevision;
    return s;
}

// Appends " brand" to the profile name, which is why the shop's note carries "Pixel Shop brand".
std::optional<WinCardBrand> brandOf(const BusinessProfile& b) { return WinCardBrand{b.name + QStringLiteral(" brand"), std::nullopt}; }

// Refund notes are on by default, and the revision defaults to the one split() stamps on the
// summary, so business milestones can count.
Delivery deliver(const Summary& s, Defaults& d, bool refunds = true, std::optional<QUuid> revision = kRevision) {
    return AppStoreReportDelivery::record(*note(s), s.businessReports, revision, {shop()}, refunds, brandOf, d, utc());
}

// The shop's milestones count once its progress is verified.
void verifyShop(Defaults& d) {
    // Reads the ledger from d and installs a verified baseline for kShop over its App Store scope
    // sources under kRevision. It then writes the state back under SaleBook::key, where record()
    // reads it through the same Defaults.
    LedgerState state = SaleBook::state(d);
    ScopedMilestones::installVerifiedBaseline(kShop, SaleBook::appStoreScopeSources(shop(), kRevision), LedgerState{},
                                              QStringLiteral("proof"), 4, state);
    d.setData(SaleBook::key(), QByteArray::fromStdString(state.toJson().dump()));
}

} // namespace

TEST(AppStoreDeliveryTest, BusinessPartsBecomeBrandedNotesAndAwards) {
    TempDefaults d;
    verifyShop(*d);
    const Summary s = split();
    ASSERT_EQ(s.businessReports.size(), 2);
    const Delivery first = deliver(s, *d);
    // The notes come in this order: the shop's part, the kGone part, then the refund row of APP2.
    ASSERT_EQ(first.notes.size(), 3);
    EXPECT_EQ(first.notes[0].presentation, (NotePresentationSnapshot{WinCardBrand{QStringLiteral("Pixel Shop brand"), {}},
                                                                     QStringLiteral("Pixel Shop")}));
    EXPECT_EQ(first.notes[0].event.externalID, QStringLiteral("appstore-2025-01-04-") + kShop.toString(QUuid::WithoutBraces));
    EXPECT_EQ(first.notes[1].presentation, (NotePresentationSnapshot{std::nullopt, QStringLiteral("Unassigned")}));
    // The summary still names the deleted business; the note cannot brand it.
    EXPECT_EQ(first.notes[1].event.externalID, QStringLiteral("appstore-2025-01-04-") + kGone.toString(QUuid::WithoutBraces));
    EXPECT_EQ(first.notes[2].event.kind, QStringLiteral("refund"));
    EXPECT_EQ(first.notes[2].event.source, QStringLiteral("appstore"));
    EXPECT_EQ(first.notes[2].presentation, first.notes[1].presentation);

    // The combined award's ID is the day alone. The shop's award repeats its note's ID and
    // presentation, so the two can be matched.
    ASSERT_EQ(first.awards.size(), 2) << "one combined milestone, one for the shop";
    EXPECT_TRUE(first.awards[0].milestone.scope.isCombined());
    EXPECT_EQ(first.awards[0].event.externalID, QStringLiteral("appstore-2025-01-04"));
    EXPECT_EQ(first.awards[0].presentation, std::nullopt);
    const auto& business = first.awards.last();
    EXPECT_EQ(business.milestone.scope, MilestoneScope::business(kShop));
    EXPECT_EQ(business.event.externalID, first.notes[0].event.externalID);
    EXPECT_EQ(business.presentation, first.notes[0].presentation);

    // The same day again: the same notes, no awards.
    const Delivery again = deliver(s, *d);
    // The second delivery goes through the same Defaults d. The notes come out again, but no
    // milestone is crossed a second time.
    EXPECT_EQ(again.notes.size(), 3);
    EXPECT_TRUE(again.awards.isEmpty());
}

TEST(AppStoreDeliveryTest, WithoutARevisionOnlyCombinedMilestonesAreAwarded) {
    TempDefaults d;
    verifyShop(*d);
    // Refunds off and no revision. Only combined-scope awards come out, and none carries a
    // presentation.
    const Delivery out = deliver(split(), *d, false, std::nullopt);
    ASSERT_EQ(out.notes.size(), 2) << "refunds off: one note per part";
    ASSERT_FALSE(out.awards.isEmpty());
    for (const auto& award : out.awards) {
        EXPECT_TRUE(award.milestone.scope.isCombined());
        EXPECT_EQ(award.presentation, std::nullopt);
    }
    // Even without a revision, the shop's note is still labelled from its profile.
    EXPECT_EQ(out.notes[0].presentation.label, QStringLiteral("Pixel Shop"));
}

TEST(AppStoreDeliveryTest, APartWithoutANoteContributesNothing) {
    TempDefaults d;
    Summary s = split();
    // A part with no sales, scoped "unassigned". record() makes no note for it, so only the shop's
    // note remains.
    Summary quiet;
    quiet.day = kDay;
    quiet.scopeID = QStringLiteral("unassigned");
    s.businessReports = {s.businessReports[0], ScopedSummary{std::nullopt, quiet}};
    const Delivery out = deliver(s, *d);
    ASSERT_EQ(out.notes.size(), 1);
    EXPECT_EQ(out.notes[0].presentation.label, QStringLiteral("Pixel Shop"));
}

TEST(AppStoreDeliveryTest, RefundNotesFollowTheSwitch) {
    const Summary s = split();
    // With the switch off, no refund notes are built. With it on, the single refund row of split()
    // gives one, named after its app title.
    EXPECT_TRUE(AppStoreReportDelivery::refunds(s, false).isEmpty());
    const auto refunds = AppStoreReportDelivery::refunds(s, true);
    ASSERT_EQ(refunds.size(), 1);
    EXPECT_EQ(refunds[0].kind, QStringLiteral("refund"));
    EXPECT_EQ(refunds[0].source, QStringLiteral("appstore"));
    EXPECT_EQ(refunds[0].who, QStringLiteral("Other"));
}

TEST(AppStoreDeliveryTest, OnlyBrandedProviderAppStoreNotesKeepTheirPlaceOnWake) {
    MonkeyEvent appstore;
    appstore.source = QStringLiteral("appstore");
    MonkeyEvent stripe;
    stripe.source = QStringLiteral("stripe");
    const NotePresentationSnapshot brand{std::nullopt, QStringLiteral("Pixel Shop")};
    using AppStoreReportDelivery::keepsOnWake;
    // All three conditions are needed: source "appstore", a presentation, and provider origin.
    // Dropping any one of them gives false.
    EXPECT_TRUE(keepsOnWake(appstore, brand, SalesDeliveryOrigin::provider));
    EXPECT_FALSE(keepsOnWake(appstore, std::nullopt, SalesDeliveryOrigin::provider));
    EXPECT_FALSE(keepsOnWake(appstore, brand, SalesDeliveryOrigin::inbox));
    EXPECT_FALSE(keepsOnWake(stripe, brand, SalesDeliveryOrigin::provider));
}
