// The daily report as a summary, app selection and business routing, and the
// texts of a day's note.
#include <gtest/gtest.h>

#include "AppStoreTestSupport.h"
#include "appstore/AppStoreConnect.h"
#include "base/FormatMoney.h"
#include "businesses/BusinessProfilesDocument.h"
#include "support/TestSupport.h"

using namespace AppStoreConnect;
using appstore_test::report;
using appstore_test::Row;

namespace {

// The day every summary here is asked for; rows must carry it as their begin date, written as
// "01/05/2025" or "1/5/2025", and event ids are built from it, as in "appstore-2025-01-05".
const QString kDay = QStringLiteral("2025-01-05");

// Renders the rows as report text with the shared test helper and summarizes that text for kDay.
// Leaving routes as std::nullopt makes no business shares at all, while an empty Routes makes one
// unassigned share.
Summary sum(const QList<Row>& rows, const AppSelection& apps = {}, const std::optional<Routes>& routes = {},
            const std::optional<std::set<QUuid>>& valid = {}) {
    return summarize(report(rows), kDay, apps, routes, valid);
}

// Builds a row that the tests count as a sale, with every other column left at Row's default.
// Proceeds are per unit, so three units at the default 0.70 add 2.10.
Row paid(const QString& title, const QString& units, const QString& proceeds = QStringLiteral("0.70"),
         const QString& currency = QStringLiteral("USD")) {
    Row r;
    r.title = title;
    r.units = units;
    r.proceeds = proceeds;
    r.currency = currency;
    return r;
}

// The arguments come in a different order from ReportApp's fields, which are id, title, sku,
// parent and the seen day; the seen day is left empty here.
ReportApp app(const QString& id, const QString& sku, const QString& parent = {}, const QString& title = {}) {
    return ReportApp{id, title, sku, parent, QString()};
}

} // namespace

// Empty text, bare line breaks and a lone header all give an empty day. Even an empty Routes,
// which otherwise makes an unassigned share, gives no business reports when nothing was sold.
TEST(ReportSummaryTest, EmptyTextAndHeaderOnlyGiveAnEmptyDay) {
    for (const QString& text : {QString(), QStringLiteral("\n\r\n"), appstore_test::reportHeader()}) {
        const Summary s = summarize(text, kDay, {}, Routes{}, std::nullopt);
        EXPECT_EQ(s.day, kDay);
        EXPECT_TRUE(s.isEmpty());
        EXPECT_TRUE(s.businessReports.isEmpty());
        EXPECT_EQ(s.eventID(), QStringLiteral("appstore-2025-01-05"));
    }
}

TEST(ReportSummaryTest, HeaderVariantsAndMissingColumns) {
    // Title case, trailing blanks, a column with a parenthesised suffix, CRLF.
    const QString header = QStringLiteral(
        "Product Type Identifier \tUnits (total)\tDeveloper Proceeds\tCurrency of Proceeds\tCustomer Price\t"
        "Title\tBegin Date\r\n1\t3\t0.70\tusd\t0.99\tPal\t01/05/2025\r\n");
    const Summary s = summarize(header, kDay, {}, std::nullopt, std::nullopt);
    // "Units (total)" is read as the units column and "usd" is keyed as "USD"; 3 units at 0.70
    // give 3 sales and proceeds of exactly 3 * 0.70.
    EXPECT_EQ(s.sales, 3);
    EXPECT_EQ(s.proceeds.value(QStringLiteral("USD")), 3 * 0.70);

    // Each header lacks one required column, and the error names that column in lower case.
    // "UnitsX" does not pass for units, and where both Units and Title are absent, units is the
    // column reported.
    const struct {
        QString header;
        const char* missing;
    } cases[] = {
        {QStringLiteral("Product Type Identifier\tUnits\tDeveloper Proceeds\tCurrency of Proceeds\tTitle\tBegin Date"),
         "customer price"},
        {QStringLiteral("Product Type Identifier\tDeveloper Proceeds\tCurrency of Proceeds\tCustomer Price\tBegin Date"),
         "units"},
        {QStringLiteral("Product Type Identifier\tUnitsX\tDeveloper Proceeds\tCurrency of Proceeds\tCustomer Price\t"
                        "Title\tBegin Date"),
         "units"},
    };
    for (const auto& c : cases) {
        try {
            // The header alone is enough to raise the error; no data row is needed.
            summarize(c.header + QStringLiteral("\n"), kDay, {}, std::nullopt, std::nullopt);
            ADD_FAILURE() << "no error for " << c.missing;
        } catch (const ReportError& e) {
            EXPECT_EQ(e, ReportError(ReportError::Kind::missingColumn, QString::fromLatin1(c.missing)));
        }
    }
}

TEST(ReportSummaryTest, EveryRowMustBeOfTheDayAskedFor) {
    Row other = paid(QStringLiteral("B"), QStringLiteral("1"));
    other.begin = QStringLiteral("01/04/2025");
    Row shortDate = paid(QStringLiteral("C"), QStringLiteral("1"));
    shortDate.begin = QStringLiteral("1/5/2025");
    // A date without leading zeros still names the day.
    EXPECT_EQ(sum({shortDate}).sales, 1);
    // One row of another day makes the whole report fail, even beside a good row, and the error
    // carries that row's date text as written.
    try {
        sum({paid(QStringLiteral("A"), QStringLiteral("5")), other});
        ADD_FAILURE();
    } catch (const ReportError& e) {
        EXPECT_EQ(e, ReportError(ReportError::Kind::wrongDay, QStringLiteral("01/04/2025")));
    }
    // A blank begin date is an error too.
    Row blank = paid(QStringLiteral("D"), QStringLiteral("1"));
    blank.begin = QString();
    EXPECT_THROW(sum({blank}), ReportError);
}

TEST(ReportSummaryTest, EachKindOfRowCountsWhereItBelongs) {
    // Zero proceeds and zero price make a download. Its 5 units go to downloads and
    // downloadTitles, not to sales or any currency total.
    Row freeApp = paid(QStringLiteral("Free"), QStringLiteral("5"), QStringLiteral("0"));
    freeApp.price = QStringLiteral("0");
    // The same free row typed IA1 is not a download; its 2 units join the update's 12 in
    // ignoredUnits.
    Row freeIap = freeApp;
    freeIap.type = QStringLiteral("IA1");
    freeIap.units = QStringLiteral("2");
    Row update = paid(QStringLiteral("Upd"), QStringLiteral("12"));
    update.type = QStringLiteral("7");
    // A subscription row marked Renewal counts as 2 renewals, yet its 2 * 4.00 goes into both
    // proceeds and saleProceeds.
    Row renewal = paid(QStringLiteral("Sub"), QStringLiteral("2"), QStringLiteral("4.00"));
    renewal.type = QStringLiteral("IAY");
    renewal.subscription = QStringLiteral("Renewal");
    // Negative units make a refund. Proceeds fall by 1 * 3.49 although the proceeds column is
    // positive, and the refund row stores the count as 1.
    Row refund = paid(QStringLiteral("Pro"), QStringLiteral("-1"), QStringLiteral("3.49"));
    refund.price = QStringLiteral("4.99");
    // An unknown type is counted as a sale, and two such rows list "ZZ" only once in unknownTypes.
    Row unknown = paid(QStringLiteral("Odd"), QStringLiteral("1"), QStringLiteral("1.00"));
    unknown.type = QStringLiteral("ZZ");
    Row unknown2 = unknown;
    // The thousands separator is read, so "1,234" is 1234 units and 123.40 in proceeds.
    Row thousands = paid(QStringLiteral("Big"), QStringLiteral("1,234"), QStringLiteral("0.10"));

    const Summary s = sum({paid(QStringLiteral("Pal"), QStringLiteral("3"), QStringLiteral("0.70"), QStringLiteral("usd")),
                           freeApp, freeIap, update, renewal, refund, unknown, unknown2, thousands});
    // Sales are Pal's 3, one from each unknown row and Big's 1234; the renewal is counted apart.
    EXPECT_EQ(s.sales, 3 + 1 + 1 + 1234);
    EXPECT_EQ(s.renewals, 2);
    EXPECT_EQ(s.refunds, 1);
    EXPECT_EQ(s.downloads, 5);
    EXPECT_EQ(s.downloadTitles, QStringList{QStringLiteral("Free")});
    EXPECT_EQ(s.ignoredUnits, 2 + 12);
    EXPECT_EQ(s.unknownTypes, QStringList{QStringLiteral("ZZ")});
    EXPECT_DOUBLE_EQ(s.proceeds.value(QStringLiteral("USD")), 3 * 0.70 + 2 * 4.00 - 3.49 + 2 * 1.00 + 1234 * 0.10);
    EXPECT_DOUBLE_EQ(s.saleProceeds.value(QStringLiteral("USD")), 3 * 0.70 + 2 * 4.00 + 2 * 1.00 + 1234 * 0.10);
    // unitsByCurrency holds every paid unit, the refund's 1 included, while saleUnits leaves the
    // refund out. Neither holds free or ignored units.
    EXPECT_EQ(s.unitsByCurrency.value(QStringLiteral("USD")), 3 + 2 + 1 + 2 + 1234);
    EXPECT_EQ(s.saleUnits.value(QStringLiteral("USD")), 3 + 2 + 2 + 1234);
    ASSERT_EQ(s.refundRows.size(), 1);
    EXPECT_EQ(s.refundRows[0].title, QStringLiteral("Pro"));
    EXPECT_EQ(s.refundRows[0].units, 1);
    EXPECT_DOUBLE_EQ(s.refundRows[0].proceeds, 3.49);
    EXPECT_EQ(s.refundRows[0].currency, QStringLiteral("USD"));
    // Refunded titles are not listed, and Big comes first because it has the most units.
    EXPECT_FALSE(s.titles.contains(QStringLiteral("Pro")));
    EXPECT_EQ(s.titles.first(), QStringLiteral("Big"));

    // Without a subscription column every paid row is a sale.
    const QString noSubscription = QStringLiteral(
        "Product Type Identifier\tUnits\tDeveloper Proceeds\tCurrency of Proceeds\tCustomer Price\tTitle\tBegin Date\n"
        "IAY\t2\t4\tUSD\t4.99\tSub\t01/05/2025\n");
    const Summary t = summarize(noSubscription, kDay, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(t.sales, 2);
    EXPECT_EQ(t.renewals, 0);
}

// Units of 1e300 or inf and proceeds of nan or 1e12 each make their row unreadable, so 4 rows are
// left out and only E's 2 units count. F's units "x" read as 0, so F is neither unreadable nor a
// title.
TEST(ReportSummaryTest, NumbersOutOfRangeLeaveTheirRowOut) {
    const Summary s = sum({paid(QStringLiteral("A"), QStringLiteral("1e300")), paid(QStringLiteral("B"), QStringLiteral("inf")),
                           paid(QStringLiteral("C"), QStringLiteral("1"), QStringLiteral("nan")),
                           paid(QStringLiteral("D"), QStringLiteral("2"), QStringLiteral("1e12")),
                           paid(QStringLiteral("E"), QStringLiteral("2")), paid(QStringLiteral("F"), QStringLiteral("x"))});
    EXPECT_EQ(s.sales, 2);
    EXPECT_EQ(s.unreadableRows, 4);
    EXPECT_EQ(s.titles, QStringList{QStringLiteral("E")});
    EXPECT_EQ(s.ignoredUnits, 0) << "units that are no number read 0";
}

TEST(ReportSummaryTest, TitlesByUnitsThenByCodePoints) {
    // Titles with more units come first, so Zed's 5 leads, and the two 3-unit titles follow in
    // code point order, "a" before "b".
    const Summary s = sum({paid(QStringLiteral("b"), QStringLiteral("3")), paid(QStringLiteral("Zed"), QStringLiteral("5")),
                           paid(QStringLiteral("a"), QStringLiteral("3")), paid(QStringLiteral("\U0001F600"), QStringLiteral("1")),
                           paid(QStringLiteral("\uFB01x"), QStringLiteral("1"))});
    // U+1F600 sorts after U+FB01 by code point, though its UTF-16 form sorts first.
    EXPECT_EQ(s.titles, (QStringList{QStringLiteral("Zed"), QStringLiteral("a"), QStringLiteral("b"),
                                     QStringLiteral("\uFB01x"), QStringLiteral("\U0001F600")}));
    // Canonically equivalent titles are one title.
    const Summary e = sum({paid(QStringLiteral("Cafe\u0301"), QStringLiteral("1")), paid(QStringLiteral("Caf\u00E9"), QStringLiteral("1"))});
    // The two spellings merge into one title, shown in its precomposed form.
    EXPECT_EQ(e.titles, QStringList{QStringLiteral("Caf\u00E9")});
}

TEST(ReportSummaryTest, SelectionByIdBringsInAppPurchasesOfItsSku) {
    Row appRow = paid(QStringLiteral("Pal"), QStringLiteral("2"));
    Row iap = paid(QStringLiteral("Pal Gems"), QStringLiteral("3"));
    iap.type = QStringLiteral("IA1");
    iap.sku = QStringLiteral("GEMS");
    iap.appleID = QStringLiteral("2001");
    iap.parent = QStringLiteral("APP1");
    Row other = paid(QStringLiteral("Other"), QStringLiteral("-4"));
    other.sku = QStringLiteral("APP2");
    other.appleID = QStringLiteral("3001");
    // Choosing id 1001 takes in the plain row's 2 units and, through that app's SKU, the 3 units
    // of the in-app purchase whose parent is APP1, for 5 sales. The unchosen app's -4 units show
    // in otherAppUnits as 4.
    const Summary s = sum({iap, appRow, other}, selection({QStringLiteral("1001")}, {}));
    EXPECT_EQ(s.sales, 5);
    EXPECT_EQ(s.otherAppUnits, 4);
    ASSERT_EQ(s.apps.size(), 3) << "every app of the report is listed, chosen or not";
    // The listed record takes its id, SKU, parent and title from the report row, and its seen day
    // stays empty.
    EXPECT_EQ(s.apps[0], app(QStringLiteral("2001"), QStringLiteral("GEMS"), QStringLiteral("APP1"), QStringLiteral("Pal Gems")));
}

TEST(ReportSummaryTest, BusinessSharesFollowTheRoutesAndFallBackToUnassigned) {
    const QUuid shop = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    const QUuid deleted = QUuid::createUuid();
    Row a = paid(QStringLiteral("Pal"), QStringLiteral("2"));
    Row iap = paid(QStringLiteral("Gems"), QStringLiteral("1"));
    iap.type = QStringLiteral("IA1");
    iap.appleID = QStringLiteral("2001");
    iap.sku = QStringLiteral("GEMS");
    iap.parent = QStringLiteral("APP1");
    Row b = paid(QStringLiteral("Other"), QStringLiteral("4"));
    b.sku = QStringLiteral("APP2");
    b.appleID = QStringLiteral("3001");
    Row c = paid(QStringLiteral("Third"), QStringLiteral("1"));
    c.sku = QStringLiteral("APP3");
    c.appleID = QStringLiteral("4001");
    // Assigned by id before its SKU was known: its in-app purchases follow.
    const Routes routes{{QStringLiteral("id:1001"), shop}, {QStringLiteral("sku:APP2"), deleted}};
    // Only shop is a valid business, so the route to the deleted id is dropped. Other (4) and
    // Third (1) make the unassigned share of 5, while Pal (2) and its in-app purchase (1), both
    // reached through id 1001, make shop's 3 across 2 apps.
    const Summary s = sum({b, a, iap, c}, {}, routes, std::set<QUuid>{shop});
    ASSERT_EQ(s.businessReports.size(), 2);
    // The unassigned share comes first, with no business id, and its scope is appended to the
    // day's event id.
    EXPECT_EQ(s.businessReports[0].businessID, std::nullopt);
    EXPECT_EQ(s.businessReports[0].summary.scopeID, QStringLiteral("unassigned"));
    EXPECT_EQ(s.businessReports[0].summary.sales, 5);
    EXPECT_EQ(s.businessReports[0].summary.eventID(), QStringLiteral("appstore-2025-01-05-unassigned"));
    EXPECT_EQ(s.businessReports[1].businessID, shop);
    // A business share's scope id is its UUID without braces.
    EXPECT_EQ(s.businessReports[1].summary.scopeID, QStringLiteral("11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(s.businessReports[1].summary.sales, 3);
    EXPECT_EQ(s.businessReports[1].summary.apps.size(), 2);
    // The shares still add up to the day's total of 8.
    EXPECT_EQ(s.sales, 8);

    // An empty assignment puts everything in one unassigned share; no assignment makes no shares.
    const Summary empty = sum({a, b}, {}, Routes{});
    ASSERT_EQ(empty.businessReports.size(), 1);
    EXPECT_EQ(empty.businessReports[0].summary.sales, 6);
    EXPECT_TRUE(sum({a, b}).businessReports.isEmpty());
}

TEST(ReportSummaryTest, AppRecordsSelectionAndPicking) {
    // The branding key prefers the parent's SKU, then the app's own SKU, then "id:" with the id;
    // an app with neither an id nor a SKU has no key.
    EXPECT_EQ(app(QStringLiteral("9"), QStringLiteral("IAP7"), QStringLiteral("APP1")).brandingKey(), QStringLiteral("sku:APP1"));
    EXPECT_EQ(app(QStringLiteral("9"), QStringLiteral("APP1")).brandingKey(), QStringLiteral("sku:APP1"));
    EXPECT_EQ(app(QStringLiteral("123"), QString()).brandingKey(), QStringLiteral("id:123"));
    EXPECT_EQ(app(QString(), QString()).brandingKey(), std::nullopt);

    // Two apps, one with SKU A and one with no SKU, plus two in-app purchases whose parents are A
    // and B.
    const QList<ReportApp> seen{app(QStringLiteral("1"), QStringLiteral("A")), app(QStringLiteral("2"), QStringLiteral("A-IAP"), QStringLiteral("A")),
                                app(QStringLiteral("3"), QStringLiteral("B-IAP"), QStringLiteral("B")), app(QStringLiteral("4"), QString())};
    // Choosing no ids means every app.
    EXPECT_TRUE(selection({}, seen).isEveryApp());
    // The selection keeps the chosen ids and adds the SKUs of the chosen apps that have one; app 4
    // has none, so only A is added.
    EXPECT_EQ(selection({QStringLiteral("1"), QStringLiteral("4")}, seen), (AppSelection{{QStringLiteral("1"), QStringLiteral("4")}, {QStringLiteral("A")}}));
    // Id 2 is not chosen itself but is included because its parent SKU A is.
    EXPECT_TRUE(selection({QStringLiteral("1")}, seen).includes(QStringLiteral("2"), QStringLiteral("A")));
    EXPECT_FALSE(selection({QStringLiteral("1")}, seen).includes(QStringLiteral("3"), QStringLiteral("B")));
    // The in-app purchase of A is left out because A is listed; the one of B stays, since B is not
    // among the seen apps.
    EXPECT_EQ(pickable(seen), (QList<ReportApp>{seen[0], seen[2], seen[3]}));

    QList<ReportApp> merged = mergeApps(seen, {ReportApp{QStringLiteral("1"), QStringLiteral("New"), QString(), QString(), QString()},
                                               ReportApp{QStringLiteral("5"), QStringLiteral("Five"), QStringLiteral("F"), QString(), QString()}},
                                        kDay);
    // App 1 takes the new title but keeps SKU A, because the incoming SKU is empty, and is stamped
    // with the day. App 2, absent from this report, keeps an empty seen day, and app 5 is appended
    // with the day.
    ASSERT_EQ(merged.size(), 5);
    EXPECT_EQ(merged[0], (ReportApp{QStringLiteral("1"), QStringLiteral("New"), QStringLiteral("A"), QString(), kDay}));
    EXPECT_EQ(merged[1].seen, QString());
    EXPECT_EQ(merged[4].seen, kDay);

    // An earlier day's report never moves "seen" back nor renames; it fills what was empty.
    const QString earlier = QStringLiteral("2020-01-01");
    ASSERT_TRUE(earlier < kDay);
    const QList<ReportApp> older = mergeApps(merged, {ReportApp{QStringLiteral("1"), QStringLiteral("Old"), QStringLiteral("Z"), QStringLiteral("P"), QString()},
                                                      ReportApp{QStringLiteral("4"), QStringLiteral("Four"), QString(), QString(), QString()}},
                                             earlier);
    // App 1 keeps its title, SKU and seen day but gains the parent P it lacked. App 4, whose title
    // and seen day were empty, takes "Four" and the earlier day.
    EXPECT_EQ(older[0], (ReportApp{QStringLiteral("1"), QStringLiteral("New"), QStringLiteral("A"), QStringLiteral("P"), kDay}));
    EXPECT_EQ(older[3], (ReportApp{QStringLiteral("4"), QStringLiteral("Four"), QString(), QString(), earlier}));

    const QUuid x = QUuid::createUuid(), y = QUuid::createUuid();
    const Routes byID{{QStringLiteral("id:123"), x}};
    // A route by id is carried over to the app's SKU key.
    EXPECT_EQ(routingTable(byID, {app(QStringLiteral("123"), QStringLiteral("APP1"))}).at(QStringLiteral("sku:APP1")), x);
    const Routes both{{QStringLiteral("id:123"), x}, {QStringLiteral("sku:APP1"), y}};
    // An explicit SKU route wins over one carried over from the id.
    EXPECT_EQ(routingTable(both, {app(QStringLiteral("123"), QStringLiteral("APP1"))}).at(QStringLiteral("sku:APP1")), y);
    // App 77 is routed through its parent's SKU, APP1.
    EXPECT_EQ(business(app(QStringLiteral("77"), QStringLiteral("G"), QStringLiteral("APP1")), both), y);
    // When the branding key has no route, the route of the app's id is used; with neither, there
    // is no business.
    EXPECT_EQ(business(app(QStringLiteral("123"), QStringLiteral("G"), QStringLiteral("NOPE")), byID), x);
    EXPECT_EQ(business(app(QStringLiteral("5"), QStringLiteral("G"), QStringLiteral("NOPE")), byID), std::nullopt);
}

TEST(ReportSummaryTest, RevenueCatBesideAnAppStoreBusiness) {
    BusinessProfilesDocument doc;
    BusinessProfile one;
    one.id = QUuid::createUuid();
    one.name = QStringLiteral("One");
    one.sources = {BusinessSource::revenueCat(QStringLiteral("proj1"))};
    doc.businesses = {one};
    // With no routes at all, the one business, which has a RevenueCat source, counts as taking App
    // Store sales.
    EXPECT_TRUE(revenueCatBeside(doc, {}, {}, std::nullopt)) << "the only business takes App Store sales";
    const QList<ReportApp> seen{app(QStringLiteral("1"), QStringLiteral("A"))};
    // Once routes exist, the business takes App Store sales only when a seen app is routed to it,
    // and app A is routed elsewhere here.
    EXPECT_FALSE(revenueCatBeside(doc, {}, seen, Routes{{QStringLiteral("sku:OTHER"), one.id}}));
    EXPECT_TRUE(revenueCatBeside(doc, {}, seen, Routes{{QStringLiteral("sku:A"), one.id}}));
    // A is routed to it but left out of a selection that holds only id 9, so it does not count.
    EXPECT_FALSE(revenueCatBeside(doc, {QStringLiteral("9")}, seen, Routes{{QStringLiteral("sku:A"), one.id}}));
}

TEST(ReportSummaryTest, NoteTexts) {
    Summary s;
    s.day = kDay;
    s.sales = 3;
    s.renewals = 1;
    s.refunds = 1;
    s.downloads = 2;
    s.titles = {QStringLiteral("A"), QStringLiteral("B")};
    s.proceeds = {{QStringLiteral("USD"), 5.5}};
    s.unitsByCurrency = {{QStringLiteral("USD"), 5}};
    // GBP's zero sale proceeds make no ledger part.
    s.saleProceeds = {{QStringLiteral("USD"), 6.0}, {QStringLiteral("EUR"), 2.0}, {QStringLiteral("GBP"), 0}};
    s.saleUnits = {{QStringLiteral("USD"), 4}};
    const QString money = formatMoney(5.5, QStringLiteral("USD"));
    const auto e = note(s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, QStringLiteral("mobile_sale"));
    // With sales, the kind is mobile_sale and the headline ends with "!".
    EXPECT_EQ(e->headline, QStringLiteral("App Store yesterday!"));
    // The who line names the sales and the net proceeds, 5.5, not the 8.0 of sale proceeds.
    EXPECT_EQ(e->who, QStringLiteral("3 sales \u00B7 ") + money + QStringLiteral(" to you"));
    // Renewals, refunds and downloads go in the detail line, ahead of the titles.
    EXPECT_EQ(e->detail, QStringLiteral("1 renewal \u00B7 1 refund \u00B7 2 downloads \u00B7 A \u00B7 B"));
    EXPECT_EQ(e->source, QStringLiteral("appstore"));
    EXPECT_EQ(e->externalID, QStringLiteral("appstore-2025-01-05"));
    // The note's units are the sale units, 4, rather than the 3 sales or the 5 units of all
    // currencies.
    EXPECT_EQ(e->units, 4);
    EXPECT_EQ(e->aggregate, true);
    EXPECT_EQ(e->ledgerDay, kDay);
    EXPECT_EQ(e->test, false);
    ASSERT_TRUE(e->moneyParts);
    // There is one part per currency with sale proceeds, in currency code order, and each id is
    // the event id plus the code. EUR has no sale units and is given 1, and both parts carry A,
    // the first title.
    EXPECT_EQ(*e->moneyParts,
              (QList<LedgerPart>{{QStringLiteral("appstore-2025-01-05-EUR"), 2.0, QStringLiteral("EUR"), 1, QStringLiteral("A")},
                                 {QStringLiteral("appstore-2025-01-05-USD"), 6.0, QStringLiteral("USD"), 4, QStringLiteral("A")}}));

    Summary refunds;
    refunds.day = kDay;
    refunds.refunds = 2;
    refunds.proceeds = {{QStringLiteral("USD"), -7}};
    // A day of refunds only is a plain summary without "!". Its who line shows the negative
    // proceeds, and with no sale proceeds there are no money parts.
    const auto r = note(refunds);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, QStringLiteral("summary"));
    EXPECT_EQ(r->headline, QStringLiteral("App Store yesterday"));
    EXPECT_EQ(r->who, QStringLiteral("2 refunds \u00B7 ") + formatMoney(-7, QStringLiteral("USD")) + QStringLiteral(" to you"));
    EXPECT_EQ(r->moneyParts, std::nullopt);

    Summary renewals;
    renewals.renewals = 3;
    renewals.titles = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")};
    // Renewals without sales make a mobile_renewal note that counts the 3 renewals. Of the five
    // titles, two are named and the other three are counted.
    EXPECT_EQ(note(renewals)->kind, QStringLiteral("mobile_renewal"));
    EXPECT_EQ(note(renewals)->units, 3);
    EXPECT_EQ(note(renewals)->detail, QStringLiteral("1 \u00B7 2 \u00B7 3 more"));

    Summary downloads;
    downloads.downloads = 4;
    downloads.downloadTitles = {QStringLiteral("a\nb"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f")};
    // Downloads alone make an onboarding note built from the download titles, with no aggregate
    // flag set.
    const auto d = note(downloads);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, QStringLiteral("onboarding"));
    EXPECT_EQ(d->who, QStringLiteral("4 downloads"));
    EXPECT_EQ(d->detail, QStringLiteral("a b \u00B7 c \u00B7 3 more")) << "a title's line break is plain text";
    EXPECT_EQ(d->aggregate, std::nullopt);
    // A summary with nothing in it gives no note.
    EXPECT_EQ(note(Summary{}), std::nullopt);
}

TEST(ReportSummaryTest, ADayThatNetsToZeroShowsZero) {
    // 0.30 in, 0.10 and 0.20 back: the doubles sum a few crumbs below zero.
    Row refundOne = paid(QStringLiteral("B"), QStringLiteral("-1"), QStringLiteral("0.10"));
    Row refundTwo = paid(QStringLiteral("C"), QStringLiteral("-1"), QStringLiteral("0.20"));
    const Summary s = sum({paid(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("0.30")), refundOne, refundTwo});
    const QString zero = formatMoney(0, QStringLiteral("USD"));
    // A sum a little below zero still shows as a plain zero amount.
    EXPECT_EQ(money(s), zero);
    // describe lists the refunds, while the note's who line below names only the sale.
    EXPECT_EQ(describe(s), QStringLiteral("1 sale \u00B7 2 refunds \u00B7 ") + zero);
    const auto e = note(s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->who, QStringLiteral("1 sale \u00B7 ") + zero + QStringLiteral(" to you"));
}

TEST(ReportSummaryTest, MoneyAndDescribe) {
    const auto m = [](const char* code, double v) { return formatMoney(v, QString::fromLatin1(code)); };
    // Currencies with more units come first, EUR before USD at 10 units each, then GBP with 2.
    // After three currencies the rest are only counted, here JPY as "1 more", and a currency with
    // no units entry is still shown.
    const struct {
        QMap<QString, double> proceeds;
        QMap<QString, qint64> units;
        QString text;
    } cases[] = {
        {{}, {}, QString()},
        {{{QStringLiteral("USD"), 1}, {QStringLiteral("EUR"), 2}, {QStringLiteral("GBP"), 3}, {QStringLiteral("JPY"), 4}},
         {{QStringLiteral("USD"), 10}, {QStringLiteral("EUR"), 10}, {QStringLiteral("GBP"), 2}, {QStringLiteral("JPY"), 1}},
         m("EUR", 2) + QStringLiteral(" + ") + m("USD", 1) + QStringLiteral(" + ") + m("GBP", 3) + QStringLiteral(" + 1 more")},
        {{{QStringLiteral("CAD"), 1}}, {}, m("CAD", 1)},
    };
    for (const auto& c : cases) {
        Summary s;
        s.proceeds = c.proceeds;
        s.unitsByCurrency = c.units;
        EXPECT_EQ(money(s), c.text);
    }

    Summary nothing;
    // An empty day reads "no purchases".
    EXPECT_EQ(describe(nothing), QStringLiteral("no purchases"));
    nothing.ignoredUnits = 12;
    nothing.otherAppUnits = 3;
    // Ignored units and units of apps not chosen are each appended in parentheses.
    EXPECT_EQ(describe(nothing),
              QStringLiteral("no purchases (12 updates and re-downloads not slapped) (3 units of apps not chosen left out)"));
    Summary one;
    one.sales = 1;
    one.proceeds = {{QStringLiteral("USD"), 0.7}};
    one.ignoredUnits = 1;
    // A count of one takes the singular form, in the ignored-units note too.
    EXPECT_EQ(describe(one), QStringLiteral("1 sale \u00B7 ") + m("USD", 0.7) + QStringLiteral(" (1 update or re-download not slapped)"));
    Summary dl;
    dl.downloads = 1;
    // Downloads follow the no-purchases text.
    EXPECT_EQ(describe(dl), QStringLiteral("no purchases \u00B7 1 download"));
    // Zero takes the plural.
    EXPECT_EQ(plural(0, QStringLiteral("sale")), QStringLiteral("0 sales"));
    EXPECT_EQ(plural(1, QStringLiteral("sale")), QStringLiteral("1 sale"));
}
