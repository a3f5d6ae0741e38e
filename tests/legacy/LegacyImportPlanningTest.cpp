// The dry run of the legacy business import over folders read for real.
#include <gtest/gtest.h>

#include <limits>

#include "businesses/BusinessProfileError.h"
#include "businesses/BusinessProfilesPersistence.h"
#include "businesses/BusinessProfilesStore.h"
#include "legacy/LegacyBusinessMigration.h"
#include "support/LegacyFolder.h"
#include "support/TestSupport.h"

using namespace LegacyBusinessMigration;
using json = nlohmann::json;
using Kind = Conflict::Kind;
using testing_support::TempDir;

namespace {

// A Stripe account id in UUID form, used below for an account the inventory does not list.
const QString kAccount = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

// Builds one legacy business entry with the given id and source ids. The name is fixed because no
// test here depends on it.
json business(const std::string& id, const json& sources) {
    return {{"id", id}, {"name", "Acme Co."}, {"sourceIDs", sources}};
}

// Writes the legacy folder and reads it back, so the snapshot's fingerprint and hashes come from
// real files.
Snapshot snapshotOf(const TempDir& dir, const json& businesses, const QStringList& logos = {}) {
    testing_support::writeLegacyFolder(dir.path(), businesses, logos);
    return readSource(dir.path());
}

ExistingBusinessSource entry(const BusinessSource& source, const QString& name = QStringLiteral("Shop")) {
    return {source, name};
}

// A store in memory that commits plans as the directory does.
struct Target {
    BusinessProfilesStore store{std::make_unique<EphemeralBusinessProfilesPersistence>()};
    const BusinessProfilesDocument& document() const { return store.document(); }
    // ASSERT_TRUE in a void helper returns only from this helper, so a refused import marks the
    // test failed but does not stop the calling test.
    void commit(const Plan& plan) {
        ASSERT_TRUE(store.importLegacyProfiles(plan.profiles, plan.receipt, plan.expectedDocument,
                                               plan.expectedPersistedData, plan.defaultBusinessID));
    }
    Review dryRun(const Snapshot& snapshot, const QList<ExistingBusinessSource>& inventory = {}) const {
        return LegacyBusinessMigration::dryRun(snapshot, document(), store.persistedData(), inventory);
    }
};

// "stripe" maps to the Stripe source "legacy", "paddle" maps to Paddle, and the relay id maps to
// the matching webhook in the inventory. The test expects the plan to keep these sources in the
// legacy order.
TEST(LegacyImportPlanning, APlanKeepsTheSourcesInOrderAndMakesTheFirstBusinessTheDefault) {
    TempDir dir;
    const Snapshot snapshot =
        snapshotOf(dir, json::array({business("acme", {"stripe", "paddle", "relay:shopify:shop_1"})}), {"acme"});
    Target target;
    const auto shopify = BusinessSource::webhook(BusinessSource::WebhookProvider::shopify, QStringLiteral("shop_1"));
    const Review review = target.dryRun(snapshot, {entry(shopify)});
    ASSERT_TRUE(review.conflicts.isEmpty());
    ASSERT_TRUE(review.plan);
    const Plan& plan = *review.plan;
    ASSERT_EQ(plan.profiles.size(), 1);
    const BusinessProfile& p = plan.profiles[0];
    EXPECT_EQ(p.name, QStringLiteral("Acme Co."));
    EXPECT_EQ(p.sources, (QList<BusinessSource>{BusinessSource::stripe(QStringLiteral("legacy")),
                                                BusinessSource::paddle(), shopify}));
    EXPECT_EQ(p.sourceRevision, 0u);
    ASSERT_TRUE(p.brand.logoAssetID);
    EXPECT_FALSE(p.brand.usesLegacyBrand);
    EXPECT_EQ(plan.defaultBusinessID, p.id);
    EXPECT_FALSE(plan.isNoOp);
    // An ephemeral store that was never written has no stored bytes, so the plan expects none.
    EXPECT_FALSE(plan.expectedPersistedData);
    const LegacyBusinessImportReceipt& r = plan.receipt;
    EXPECT_EQ(r.importerVersion, 1);
    EXPECT_EQ(r.sourceFingerprint, snapshot.fingerprint);
    EXPECT_EQ(r.sourceProfileSHA256, sha256(snapshot.profileData));
    EXPECT_EQ(r.businessIDs.value(QStringLiteral("acme")), p.id);
    EXPECT_EQ(r.assetIDs.value(QStringLiteral("acme")), *p.brand.logoAssetID);
    EXPECT_EQ(r.logoSHA256ByLegacyID.value(QStringLiteral("acme")), sha256(snapshot.logos.value("acme")));
    EXPECT_EQ(r.sourceIDsByLegacyID.value(QStringLiteral("acme")),
              (QStringList{"stripe", "paddle", "relay:shopify:shop_1"}));
    EXPECT_EQ(r.resolvedSourcesByLegacyID.value(QStringLiteral("acme")), p.sources);
    // The receipt records the revision the target will have after the commit: the current one plus
    // one.
    EXPECT_EQ(r.committedRevision, target.document().revision + 1);
}

struct ConflictCase {
    const char* what;
    json sources;
    QList<ExistingBusinessSource> inventory;
    // A source given to a business created in the target before planning, so the legacy business
    // would claim a connection already owned.
    std::optional<BusinessSource> ownedByTarget;
    // Maps legacy source ids to existing sources. The case below that maps two ids to one webhook
    // reports only the second one as the duplicate.
    ContinuityMappings continuity;
    // An empty list means the case must produce a plan and no conflicts.
    QList<Conflict> expected; // empty: a plan
};

TEST(LegacyImportPlanning, ConflictsOfEveryKindAreAllReportedAtOnce) {
    const auto shopify = BusinessSource::webhook(BusinessSource::WebhookProvider::shopify, QStringLiteral("shop_1"));
    const auto conflict = [](Kind kind, const char* sourceID) {
        return Conflict{kind, QStringLiteral("acme"), QString::fromLatin1(sourceID)};
    };
    const QList<ConflictCase> cases{
        {"a Stripe id that is not a UUID", json::array({"stripe:acct_1"}), {}, {}, {},
         {conflict(Kind::unsupportedSource, "stripe:acct_1")}},
        {"an unknown id", json::array({"gumroad"}), {}, {}, {}, {conflict(Kind::unsupportedSource, "gumroad")}},
        {"a RevenueCat project of a bad form", json::array({"revenuecat:proj:x"}), {}, {}, {},
         {conflict(Kind::unsupportedSource, "revenuecat:proj:x")}},
        {"a webhook that is not configured", json::array({"relay:shopify:gone"}), {}, {}, {},
         {conflict(Kind::unavailableSource, "relay:shopify:gone")}},
        {"a Stripe account that is not configured plans", json::array({("stripe:" + kAccount).toStdString()}), {},
         {}, {}, {}},
        {"a connection a business owns", json::array({"paddle", "stripe"}), {entry(BusinessSource::paddle())},
         BusinessSource::paddle(), {}, {conflict(Kind::existingTarget, "paddle")}},
        {"two ids mapped to one webhook", json::array({"old-shop", "older-shop"}), {entry(shopify)}, {},
         {{"old-shop", shopify}, {"older-shop", shopify}}, {conflict(Kind::duplicateMapping, "older-shop")}},
        {"a mapping to a connection that is not a webhook", json::array({"old-paddle"}), {}, {},
         {{"old-paddle", BusinessSource::paddle()}}, {conflict(Kind::unsupportedSource, "old-paddle")}},
        {"every problem at once", json::array({"gumroad", "relay:shopify:gone", "paddle", "stripe:x"}),
         {entry(BusinessSource::paddle())}, BusinessSource::paddle(), {},
         {conflict(Kind::unsupportedSource, "gumroad"), conflict(Kind::unavailableSource, "relay:shopify:gone"),
          conflict(Kind::existingTarget, "paddle"), conflict(Kind::unsupportedSource, "stripe:x")}},
    };
    for (const ConflictCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Snapshot snapshot = snapshotOf(dir, json::array({business("acme", c.sources)}));
        BusinessProfilesStore store(std::make_unique<EphemeralBusinessProfilesPersistence>());
        // The owning business lists the source as its only connection.
        if (c.ownedByTarget) store.create(QStringLiteral("Current"), *c.ownedByTarget, {*c.ownedByTarget});
        const Review review =
            dryRun(snapshot, store.document(), store.persistedData(), c.inventory, c.continuity);
        EXPECT_EQ(review.conflicts, c.expected);
        EXPECT_EQ(review.plan.has_value(), c.expected.isEmpty());
    }
}

TEST(LegacyImportPlanning, ATargetWithBusinessesKeepsItsDefaultAndABusinessWithoutLogoGetsNoAsset) {
    TempDir dir;
    const Snapshot snapshot = snapshotOf(dir, testing_support::twoBusinesses(), {"acme"});
    BusinessProfilesStore store(std::make_unique<EphemeralBusinessProfilesPersistence>());
    // The inventory's first filing makes the default business.
    store.migrateIfNeeded(QList<ExistingBusinessSource>{entry(BusinessSource::whop())});
    const auto current = store.document().defaultBusinessID;
    ASSERT_TRUE(current);
    const Review review = dryRun(snapshot, store.document(), store.persistedData(), {});
    ASSERT_TRUE(review.plan);
    EXPECT_EQ(review.plan->defaultBusinessID, current);
    // The plan carries the exact stored bytes it was made against, so the commit can detect any
    // later change to them.
    EXPECT_EQ(review.plan->expectedPersistedData, store.persistedData());
    ASSERT_EQ(review.plan->profiles.size(), 2);
    const BusinessProfile& side = review.plan->profiles[1];
    // "side" has no logo in the folder, so it gets no asset id, and the receipt lists neither an
    // asset nor a logo hash for it.
    EXPECT_FALSE(side.brand.logoAssetID);
    EXPECT_EQ(side.zeroRevenueCurrency, QStringLiteral("EUR"));
    EXPECT_FALSE(review.plan->receipt.assetIDs.contains(QStringLiteral("side")));
    EXPECT_FALSE(review.plan->receipt.logoSHA256ByLegacyID.contains(QStringLiteral("side")));
}

TEST(LegacyImportPlanning, AnImportedFolderPlansNothingEvenWithARetiredBusinessButAChangedOneConflicts) {
    TempDir dir;
    const Snapshot snapshot = snapshotOf(dir, testing_support::twoBusinesses(), {"acme"});
    Target target;
    const Review first = target.dryRun(snapshot);
    ASSERT_TRUE(first.plan);
    target.commit(*first.plan);

    // Nothing to do: the same ids, the stored receipt unchanged.
    const Review again = target.dryRun(readSource(dir.path()));
    ASSERT_TRUE(again.plan);
    EXPECT_TRUE(again.plan->isNoOp);
    EXPECT_EQ(again.plan->receipt, target.document().legacyImportReceipt);
    ASSERT_EQ(again.plan->profiles.size(), 2);
    EXPECT_EQ(again.plan->profiles[0].id, first.plan->profiles[0].id);
    EXPECT_EQ(again.plan->profiles[1].id, first.plan->profiles[1].id);

    // A retired id: the second business was deleted after the import.
    target.store.remove(first.plan->profiles[1].id);
    const Review retired = target.dryRun(readSource(dir.path()));
    ASSERT_TRUE(retired.plan);
    EXPECT_TRUE(retired.plan->isNoOp);

    // A changed receipt: one byte of "profile.json" differs.
    QByteArray bytes = snapshot.profileData;
    // Changes one byte of the profile text, so the source hash no longer matches the stored
    // receipt. This gives a single changedReceipt conflict with no legacy or source id, and no
    // plan.
    bytes.replace("Side Project", "Side Projekt");
    testing_support::writeBytes(dir.file(QStringLiteral("profile.json")), bytes);
    const Review changed = target.dryRun(readSource(dir.path()));
    EXPECT_FALSE(changed.plan);
    EXPECT_EQ(changed.conflicts, (QList<Conflict>{{Kind::changedReceipt, std::nullopt, std::nullopt}}));
}

TEST(LegacyImportPlanning, AReceiptThatNoLongerMatchesItsFolderOrTargetFails) {
    TempDir dir;
    const Snapshot snapshot = snapshotOf(dir, testing_support::twoBusinesses(), {"acme"});
    Target target;
    const Review first = target.dryRun(snapshot);
    ASSERT_TRUE(first.plan);
    target.commit(*first.plan);

    // An imported business that vanished without being retired.
    BusinessProfilesDocument vanished = target.document();
    vanished.businesses.removeLast();
    EXPECT_THROW(
        {
            try {
                // The inner try checks the Failure value and rethrows, so EXPECT_THROW checks both
                // the type and the failure.
                dryRun(snapshot, vanished, std::nullopt, {});
            } catch (const Error& e) {
                EXPECT_EQ(e.failure(), Failure::conflict);
                throw;
            }
        },
        Error);
}

TEST(LegacyImportPlanning, PreliminaryChecksRefuseWhatNoReviewCanResolve) {
    TempDir dir;
    const Snapshot snapshot = snapshotOf(dir, json::array({business("acme", json::array({"paddle"}))}));
    // Returns the Failure of a thrown Error, or nullopt when the dry run returned normally.
    const auto failureOf = [&](const BusinessProfilesDocument& target, const QList<ExistingBusinessSource>& inv) {
        try {
            dryRun(snapshot, target, std::nullopt, inv);
        } catch (const Error& e) {
            return std::optional(e.failure());
        }
        return std::optional<Failure>();
    };
    // One connection listed twice.
    EXPECT_EQ(failureOf({}, {entry(BusinessSource::paddle()), entry(BusinessSource::paddle(), "Again")}),
              Failure::conflict);
    // A revision that cannot be raised.
    BusinessProfilesDocument full;
    // Raising the maximum revision by one would overflow, so planning refuses it.
    full.revision = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(failureOf(full, {}), Failure::conflict);
    // An invalid inventory source: the business model's own error.
    EXPECT_THROW(dryRun(snapshot, {}, std::nullopt, {entry(BusinessSource::stripe(QStringLiteral("nope")))}),
                 BusinessProfileError);
}

} // namespace
