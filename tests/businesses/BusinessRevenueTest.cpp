/*
 * Checks how BusinessRevenue narrows an account-wide revenue or recurring snapshot to one
 * business, and how it gathers the entries that no single business owns. Each test builds a
 * BusinessProfile from its sources, an inventory of listed connections and some snapshot entries,
 * then compares each row's id, name, coverage and message, in order, with an expected list. The
 * helpers give every entry complete coverage and the name "entry <id>". A row that keeps that name
 * therefore shows the entry passed through, while a row named after a listing or after the
 * business is a replacement row.
 */
#include <gtest/gtest.h>

#include "businesses/BusinessRevenue.h"

namespace {

// Because kAcct is UUID-shaped, the stripe source built from it is keyed "stripe:" plus this text,
// unlike the bare "stripe" key of the legacy source.
const QString kAcct = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kHook = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
// The expected business-wide row ids spell kShop in upper case and without braces.
const QUuid kShop = QUuid::fromString(QStringLiteral("{16FD2706-8BAF-433B-82EB-8C7FADA847DA}"));
const QUuid kOther = QUuid::fromString(QStringLiteral("{886313E1-3B8A-5372-9B90-0C9AEE199E5D}"));

// Only id, name and sources are set. The name matters because it is what a row falls back to when
// no listing names its source.
BusinessProfile business(const QUuid& id, const QString& name, QList<BusinessSource> sources) {
    BusinessProfile b;
    b.id = id;
    b.name = name;
    b.sources = std::move(sources);
    return b;
}

// Leaving sourceProjectID empty models a RevenueCat entry that names no project, and the history
// cases expect such an entry to match no RevenueCat source.
RevenueSourceSnapshot entry(const QString& id, std::optional<QString> project = std::nullopt) {
    RevenueSourceSnapshot e;
    e.id = id;
    e.name = QStringLiteral("entry ") + id;
    e.coverage = RevenueCoverage::complete;
    e.sourceProjectID = std::move(project);
    return e;
}

RecurringSourceSnapshot recurringEntry(const QString& id, std::optional<QString> project = std::nullopt) {
    RecurringSourceSnapshot e;
    e.id = id;
    e.name = QStringLiteral("entry ") + id;
    e.coverage = RevenueCoverage::complete;
    e.sourceProjectID = std::move(project);
    return e;
}

ExistingBusinessSource listed(const BusinessSource& s, const QString& name) { return {s, name}; }

// Shown keeps only the four compared fields, so revenue and recurring entries can both be checked
// by expectShown.
struct Shown {
    QString id;
    QString name;
    RevenueCoverage coverage;
    std::optional<QString> message;
};

QList<Shown> shown(const QList<RevenueSourceSnapshot>& entries) {
    QList<Shown> out;
    for (const auto& e : entries) out.append({e.id, e.name, e.coverage, e.message});
    return out;
}
QList<Shown> shown(const QList<RecurringSourceSnapshot>& entries) {
    QList<Shown> out;
    for (const auto& e : entries) out.append({e.id, e.name, e.coverage, e.message});
    return out;
}

// ASSERT_EQ returns from this helper, not from the whole test, before indexing past the shorter
// list. Each field mismatch then reports the case label and the row index.
void expectShown(const QList<Shown>& got, const QList<Shown>& want, const char* label) {
    ASSERT_EQ(got.size(), want.size()) << label;
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << label << " #" << i;
        EXPECT_EQ(got[i].name, want[i].name) << label << " #" << i;
        EXPECT_EQ(got[i].coverage, want[i].coverage) << label << " #" << i;
        EXPECT_EQ(got[i].message, want[i].message) << label << " #" << i;
    }
}

// This is the message expected whenever a listed source cannot be paired with exactly one entry,
// or when its listing is not unique.
const QString kUnavailable =
    QStringLiteral("This business source is unavailable or its project could not be identified uniquely.");
const QString kNoRecurring = QStringLiteral("This business source has no uniquely identified recurring snapshot.");

} // namespace

TEST(BusinessRevenue, HistoryTakesOnlyUniquelyMatchedEntries) {
    const BusinessSource stripe = BusinessSource::stripe(kAcct);
    const BusinessSource legacy = BusinessSource::stripe(QStringLiteral("legacy"));
    const BusinessSource rcA = BusinessSource::revenueCat(QStringLiteral("projA"));
    const BusinessSource rcB = BusinessSource::revenueCat(QStringLiteral("projB"));
    const BusinessSource shopify = BusinessSource::webhook(BusinessSource::WebhookProvider::shopify, kHook);
    // The window only has to come back unchanged in each result; its instant plays no other part.
    const RevenueWindow window(Instant::fromUnix(1775046896));
    const QString stripeID = QStringLiteral("stripe:") + kAcct;

    // Each case gives the business's sources, the inventory, the snapshot entries and the rows
    // expected in source order. Several situations yield an unavailable row: a listing that
    // appears twice, a RevenueCat entry with the wrong project or with none, or an entry repeated
    // in the snapshot. A missing listing makes the row's name fall back to "Shop". A webhook is
    // never complete, and no sources or a repeated source collapse to a single "business:" row. In
    // "two projects, one entry", rcA takes the only entry, so rcB gets the id "unavailable:" plus
    // its key.
    struct Case {
        const char* label;
        QList<BusinessSource> sources;
        QList<ExistingBusinessSource> inventory;
        QList<RevenueSourceSnapshot> entries;
        QList<Shown> want;
    } cases[] = {
        {"stripe listed once", {stripe}, {listed(stripe, "Acme")}, {entry(stripeID)},
         {{stripeID, "entry " + stripeID, RevenueCoverage::complete, std::nullopt}}},
        {"stripe listed twice", {stripe}, {listed(stripe, "Acme"), listed(stripe, "Acme 2")}, {entry(stripeID)},
         {{stripeID, "Acme", RevenueCoverage::unavailable, kUnavailable}}},
        {"stripe not listed", {stripe}, {}, {entry(stripeID)},
         {{stripeID, "Shop", RevenueCoverage::unavailable, kUnavailable}}},
        {"legacy stripe is plain stripe", {legacy}, {listed(legacy, "Old key")}, {entry("stripe")},
         {{"stripe", "entry stripe", RevenueCoverage::complete, std::nullopt}}},
        {"revenuecat of another project", {rcA}, {listed(rcA, "App A")}, {entry("revenuecat", QStringLiteral("projB"))},
         {{"revenuecat", "App A", RevenueCoverage::unavailable, kUnavailable}}},
        {"revenuecat without project", {rcA}, {listed(rcA, "App A")}, {entry("revenuecat")},
         {{"revenuecat", "App A", RevenueCoverage::unavailable, kUnavailable}}},
        {"two projects, one entry", {rcA, rcB}, {listed(rcA, "App A"), listed(rcB, "App B")},
         {entry("revenuecat", QStringLiteral("projA"))},
         {{"revenuecat", "entry revenuecat", RevenueCoverage::complete, std::nullopt},
          {"unavailable:revenuecat:projB", "App B", RevenueCoverage::unavailable, kUnavailable}}},
        {"paddle present", {BusinessSource::paddle()}, {listed(BusinessSource::paddle(), "Paddle")},
         {entry("paddle")}, {{"paddle", "entry paddle", RevenueCoverage::complete, std::nullopt}}},
        {"paddle twice in snapshot", {BusinessSource::paddle()}, {listed(BusinessSource::paddle(), "Paddle")},
         {entry("paddle"), entry("paddle")}, {{"paddle", "Paddle", RevenueCoverage::unavailable, kUnavailable}}},
        {"shopify webhook", {shopify}, {listed(shopify, "Store")}, {entry("relay:shopify:" + kHook)},
         {{"relay:shopify:" + kHook, "Store", RevenueCoverage::unavailable,
           QStringLiteral("Webhooks contain new events only; complete past sales and refunds are unavailable for "
                          "this connection.")}}},
        {"no sources", {}, {}, {entry(stripeID)},
         {{"business:16FD2706-8BAF-433B-82EB-8C7FADA847DA", "Shop", RevenueCoverage::unavailable,
           QStringLiteral("Choose uniquely assigned connections in Connect Sales to load this business.")}}},
        {"a source listed twice", {stripe, stripe}, {listed(stripe, "Acme")}, {entry(stripeID)},
         {{"business:16FD2706-8BAF-433B-82EB-8C7FADA847DA", "Shop", RevenueCoverage::unavailable,
           QStringLiteral("Choose uniquely assigned connections in Connect Sales to load this business.")}}},
    };
    // Every case uses kShop named "Shop", which is where the fallback names and the "business:"
    // ids in the table come from.
    for (const Case& c : cases) {
        const RevenueSnapshot result =
            BusinessRevenue::history(RevenueSnapshot(c.entries, window), business(kShop, "Shop", c.sources), c.inventory);
        expectShown(shown(result.sources), c.want, c.label);
        EXPECT_EQ(result.window, window) << c.label;
    }
}

// Recurring rows also follow source order. Paddle and whop are unsupported even when, as for
// paddle, a recurring entry exists. The webhook is unavailable with its own message, and stripe
// passes its entry through. Whop is not listed, so its name falls back to "Shop".
TEST(BusinessRevenue, RecurringHasNoFiguresForSalesOnlyConnections) {
    const BusinessSource stripe = BusinessSource::stripe(kAcct);
    const BusinessSource shopify = BusinessSource::webhook(BusinessSource::WebhookProvider::shopify, kHook);
    const QString stripeID = QStringLiteral("stripe:") + kAcct;
    const QList<BusinessSource> sources{BusinessSource::paddle(), shopify, stripe, BusinessSource::whop()};
    const QList<ExistingBusinessSource> inventory{listed(BusinessSource::paddle(), "Paddle"), listed(shopify, "Store"),
                                                  listed(stripe, "Acme")};
    RecurringSnapshot snapshot;
    snapshot.sources = {recurringEntry("paddle"), recurringEntry(stripeID)};
    const RecurringSnapshot result = BusinessRevenue::recurring(snapshot, business(kShop, "Shop", sources), inventory);
    const QString unsupported =
        QStringLiteral("Recurring revenue is not available for this connection; its sales are not MRR.");
    expectShown(shown(result.sources),
                {{"paddle", "Paddle", RevenueCoverage::unsupported, unsupported},
                 {"relay:shopify:" + kHook, "Store", RevenueCoverage::unavailable,
                  QStringLiteral("Webhooks cannot provide a complete recurring-revenue snapshot.")},
                 {stripeID, "entry " + stripeID, RevenueCoverage::complete, std::nullopt},
                 {"whop", "Shop", RevenueCoverage::unsupported, unsupported}},
                "mixed");

    // With no recurring entries, a stripe source listed once takes the listing's name and the
    // no-recurring message instead of the sales-history one.
    snapshot.sources = {};
    expectShown(shown(BusinessRevenue::recurring(snapshot, business(kShop, "Shop", {stripe}), inventory).sources),
                {{stripeID, "Acme", RevenueCoverage::unavailable, kNoRecurring}}, "stripe missing");
}

// Both businesses claim the stripe account, so its entry counts as unowned. The projA RevenueCat
// entry belongs only to Shop and paddle only to Other, so both are dropped. The project-less
// RevenueCat entry and polar match no source, so they remain.
TEST(BusinessRevenue, UnassignedKeepsWhatNoSingleBusinessOwns) {
    const BusinessSource stripe = BusinessSource::stripe(kAcct);
    const BusinessSource rcA = BusinessSource::revenueCat(QStringLiteral("projA"));
    const QString stripeID = QStringLiteral("stripe:") + kAcct;
    const QList<BusinessProfile> businesses{business(kShop, "Shop", {stripe, rcA}),
                                            business(kOther, "Other", {stripe, BusinessSource::paddle()})};
    const QList<RevenueSourceSnapshot> entries{entry(stripeID), entry("revenuecat", QStringLiteral("projA")),
                                               entry("revenuecat"), entry("paddle"), entry("polar")};
    const RevenueWindow window(Instant::fromUnix(1775046896));
    // The run is repeated with an empty inventory and with a listing, to show that the inventory
    // does not change which entries are unassigned.
    for (const auto& inventory : {QList<ExistingBusinessSource>{}, QList<ExistingBusinessSource>{listed(stripe, "x")}}) {
        const RevenueSnapshot result =
            BusinessRevenue::unassignedHistory(RevenueSnapshot(entries, window), businesses, inventory);
        QStringList ids;
        for (const auto& e : result.sources) ids << e.id;
        // Claimed by two, a RevenueCat entry without a project, and one nobody claims.
        EXPECT_EQ(ids, (QStringList{stripeID, "revenuecat", "polar"}));
    }
    RecurringSnapshot recurring;
    recurring.sources = {recurringEntry("paddle"), recurringEntry("revenuecat", QStringLiteral("projA"))};
    // Both recurring entries have exactly one owner, so nothing is left over.
    EXPECT_TRUE(BusinessRevenue::unassignedRecurring(recurring, businesses, {}).sources.isEmpty());
    // Each business's own answer is still decided by its own sources.
    EXPECT_EQ(BusinessRevenue::history(RevenueSnapshot(entries, window), businesses[0],
                                       {listed(stripe, "Acme"), listed(rcA, "App")})
                  .sources[0]
                  .coverage,
              RevenueCoverage::complete);
}
