/*
 * Drives StatusItem against a fake view and fake screen geometry, so each test can read back the
 * title, tooltip, image and image position it set, and count title writes and notch queries. The
 * fixture pins the clock, gives each test its own temporary defaults and feeds the item the ledger
 * from SaleBook, so sell() followed by refreshMenuTotal() shows up in the title. The menuBarMetric
 * default picks the figure shown, and revenue metrics come from a figures source a test installs.
 * Fit checks against the notch are queued on the event loop, or driven by hand through fitMenuBar.
 */
#include <gtest/gtest.h>

#include <QMenu>

#include "base/FormatMoney.h"
#include "base/ShownText.h"
#include "tray/MenuRevenue.h"
#include "events/MonkeyEvent.h"
#include "settings/Settings.h"
#include "revenue/RevenueStore.h"
#include "tray/StatusItem.h"
#include "ledger/SaleBook.h"
#include "platform/ScreenGeometry.h"
#include "platform/StatusItemView.h"
#include "support/TestSupport.h"

using testing_support::TempDefaults;

namespace {

// Records every value the item pushes; titleWidth charges 7 points per character and showsTitle
// answers the wide flag, so a test can make a tray that draws no text.
class FakeView : public StatusItemView {
public:
    void setImage(const QImage& pixels, double ppp) override {
        image = pixels;
        pointsPerPixel = ppp;
    }
    QString title() const override { return title_; }
    void setTitle(const QString& t) override {
        title_ = t;
        // Counts writes so a test can see that an unchanged title is not set again.
        ++titleSets;
    }
    ImagePosition imagePosition() const override { return position; }
    void setImagePosition(ImagePosition p) override { position = p; }
    QString toolTip() const override { return tip; }
    void setToolTip(const QString& t) override { tip = t; }
    void setMenu(QMenu*) override {}
    // Returns nullopt until a test sets where.
    std::optional<QRectF> frame() const override { return where; }
    double titleWidth(const QString& t) const override { return 7.0 * t.size(); }
    bool showsTitle(const QString&) const override { return wide; }

    QImage image;
    double pointsPerPixel = 0;
    QString title_;
    int titleSets = 0;
    ImagePosition position = ImagePosition::imageOnly;
    QString tip;
    std::optional<QRectF> where;
    bool wide = true;
};

// Screen geometry whose notch edge a test sets; asked counts notchEnd calls and is mutable because
// that override is const.
class FakeScreens : public ScreenGeometry {
public:
    std::optional<double> notchEnd(const QRectF&) const override {
        ++asked;
        return notch;
    }
    bool drawn(const QRectF&) const override { return isDrawn; }
    std::optional<double> notch;
    bool isDrawn = true;
    mutable int asked = 0;
};

// Members are built in declaration order, so the defaults come before the Settings that read them,
// and the view, screens and clock come before the item that holds them.
struct Fixture {
    TempDefaults defaults;
    Settings settings{*defaults};
    FakeView view;
    FakeScreens screens;
    // sell() stamps events with this clock, so recorded sales fall on the day the item treats as
    // today.
    FixedClock clock{Instant::fromUnix(1772384700)};
    StatusItem item{&view, settings, screens, clock};

    Fixture() {
        // The ledger is read again at each refresh, so sales recorded after construction are seen.
        item.setLedgerSource([this] { return SaleBook::state(*defaults); });
    }
    // Records a sale event through the fixture clock; the id becomes its external ID, so each call
    // within a test passes a different one.
    void sell(double amount, const char* currency, const char* id) {
        MonkeyEvent::NowOptions o;
        o.amount = amount;
        o.currency = QString::fromLatin1(currency);
        o.externalID = QString::fromLatin1(id);
        SaleBook::record(MonkeyEvent::now(QStringLiteral("sale"), QStringLiteral("New sale!"), o, clock), *defaults);
    }
};

TEST(StatusItem, TheIconIsTheHeadAtOneAndAHalfPointsPerPixel) {
    Fixture f;
    // build sets the 15×10 head image at 1.5 points per pixel along with the default tooltip.
    f.item.build();
    EXPECT_EQ(f.view.image.size(), QSize(15, 10));
    EXPECT_EQ(f.view.pointsPerPixel, 1.5);
    EXPECT_EQ(f.view.tip, QStringLiteral("Bonk Bell"));
}

TEST(StatusItem, TodaysTotalShowsInTitleAndTooltip) {
    Fixture f;
    // Each refresh reads menuBarMetric again, so changing the default is enough to switch figures.
    f.defaults->setString(QStringLiteral("menuBarMetric"), QStringLiteral("today"));
    f.item.refreshMenuTotal();
    EXPECT_EQ(f.view.title(), QString()) << "nothing sold yet";
    EXPECT_EQ(f.view.tip, QStringLiteral("Bonk Bell"));

    // The codes differ only in case, yet the two sales merge into one $50.00 total below.
    f.sell(49, "usd", "a");
    f.sell(1, "USD", "b");
    f.item.refreshMenuTotal();
    EXPECT_EQ(f.view.title(), QStringLiteral("$50.00"));
    EXPECT_EQ(f.view.tip, QStringLiteral("Today's sales"));
    // A shown title moves the image to the leading position; with no title it goes back to image
    // only.
    EXPECT_EQ(f.view.position, StatusItemView::ImagePosition::imageLeading);

    f.sell(9, "EUR", "c");
    f.item.refreshMenuTotal();
    // A second currency turns the title into Mixed, and the tooltip says why.
    EXPECT_EQ(f.view.title(), QStringLiteral("Mixed"));
    EXPECT_EQ(f.view.tip, QStringLiteral("Today's sales are in more than one currency, so the menu shows Mixed."));

    // The environment text replaces the title but leaves the tooltip as it was; it is unset right
    // after, so later refreshes show the real figure.
    qputenv("BONKBELL_TEST_TITLE", "A much longer test title");
    f.item.refreshMenuTotal();
    qunsetenv("BONKBELL_TEST_TITLE");
    EXPECT_EQ(f.view.title(), QStringLiteral("A much longer test title"));
    EXPECT_EQ(f.view.tip, QStringLiteral("Today's sales are in more than one currency, so the menu shows Mixed."));

    // Off, and a value that names no figure, show nothing.
    for (const char* raw : {"off", "weekly"}) {
        f.defaults->setString(QStringLiteral("menuBarMetric"), QString::fromLatin1(raw));
        f.item.refreshMenuTotal();
        EXPECT_EQ(f.view.title(), QString()) << raw;
        EXPECT_EQ(f.view.tip, QStringLiteral("Bonk Bell")) << raw;
        EXPECT_EQ(f.view.position, StatusItemView::ImagePosition::imageOnly);
    }
}

// When the tray draws no title, the tooltip appends it after the metric name, unless the tooltip
// already says Mixed or already lists the amounts.
TEST(StatusItem, WhereTheTrayDrawsNoTitleTheTooltipCarriesIt) {
    Fixture f;
    f.view.wide = false;
    f.defaults->setString(QStringLiteral("menuBarMetric"), QStringLiteral("today"));
    f.sell(49, "USD", "a");
    f.item.refreshMenuTotal();
    EXPECT_EQ(f.view.title(), QStringLiteral("$49.00")) << "kept for trays that draw it";
    EXPECT_EQ(f.view.tip, QStringLiteral("Today's sales: $49.00"));

    qputenv("BONKBELL_TEST_TITLE", "Test title");
    f.item.refreshMenuTotal();
    qunsetenv("BONKBELL_TEST_TITLE");
    // The override text is what the tooltip carries.
    EXPECT_EQ(f.view.tip, QStringLiteral("Today's sales: Test title"));

    f.sell(9, "EUR", "b");
    f.item.refreshMenuTotal();
    EXPECT_EQ(f.view.tip, QStringLiteral("Today's sales are in more than one currency, so the menu shows Mixed."))
        << "the text says Mixed already";

    f.defaults->setString(QStringLiteral("menuBarMetric"), QStringLiteral("mrr"));
    // For the MRR metric the item reads this figures source at each refresh instead of the ledger.
    f.item.setFiguresSource([] { return QList<MenuFigure>{{MenuBarMetric::mrr, {{"USD", Decimal(50)}}, std::nullopt}}; });
    f.item.refreshMenuTotal();
    EXPECT_EQ(f.view.tip, QStringLiteral("MRR: $50.00")) << "the amounts are there already";
}

// Without a figures source MRR shows no title and the no-figure tooltip; with one, the item picks
// the figure whose metric matches the setting, here the second.
TEST(StatusItem, RevenueMetricsReadTheFigures) {
    Fixture f;
    f.defaults->setString(QStringLiteral("menuBarMetric"), QStringLiteral("mrr"));
    f.item.refreshMenuTotal();
    EXPECT_EQ(f.view.title(), QString());
    EXPECT_EQ(f.view.tip, QStringLiteral("No MRR to show yet. Open Revenue for details."));

    f.item.setFiguresSource([] {
        return QList<MenuFigure>{{MenuBarMetric::allTime, {{"USD", Decimal(900)}}, std::nullopt},
                                 {MenuBarMetric::mrr, {{"USD", Decimal(50)}}, std::nullopt}};
    });
    f.item.refreshMenuTotal();
    EXPECT_EQ(f.view.title(), QStringLiteral("$50.00 MRR"));
    EXPECT_EQ(f.view.tip, QStringLiteral("MRR: $50.00"));
    // The title write count before a refresh with an unchanged figure, which must not write again.
    const int sets = f.view.titleSets;
    f.item.refreshMenuTotal();
    EXPECT_EQ(f.view.titleSets, sets) << "an equal title is not set again";
}

// Seeds the defaults with a saved recurring cache for two accounts, builds a RevenueStore over
// them and expects the MRR title to be their sum: 30 + 100.50 = 130.50 USD.
TEST(StatusItem, TheMRRFigureIsTheRevenueStoresMRR) {
    Fixture f;
    f.defaults->setString(QStringLiteral("menuBarMetric"), QStringLiteral("mrr"));
    const RevenueConnection stripe(QStringLiteral("stripe:a"), QStringLiteral("Acme"), QStringLiteral("acct_a"),
                                   RevenueConnection::Stripe{QStringLiteral("rk_live_a"), QUrl(QStringLiteral("https://api.stripe.com/"))});
    const RevenueConnection other(QStringLiteral("stripe:b"), QStringLiteral("Beta"), QStringLiteral("acct_b"),
                                  RevenueConnection::Stripe{QStringLiteral("rk_live_b"), QUrl(QStringLiteral("https://api.stripe.com/"))});
    // Saved MRR of both accounts, read an hour ago.
    QMap<QString, LegacyRevenueCacheAdoption::RecurringEntry> saved;
    // Each entry is keyed by connection id, scoped by RevenueStore::scope and fetched one hour
    // before the fixed clock.
    for (const auto& [c, mrr] : {std::pair{stripe, "30"}, std::pair{other, "100.50"}})
        saved.insert(c.id, {RevenueStore::scope(c),
                            RecurringSourceSnapshot{c.id, c.name, CurrencyAmounts{{"USD", *Decimal::parse(std::string_view(mrr))}},
                                                    RevenueCoverage::complete, std::nullopt, f.clock.now() - 3600,
                                                    std::nullopt}});
    DefaultsCacheStorage storage(*f.defaults);
    // The legacy encoding is stored under the store's recurring key before the store is built.
    storage.set(LegacyRevenueCacheAdoption::encodeRecurringCache(saved), RevenueStore::recurringKey);
    RevenueStore store([&] { return QList<RevenueConnection>{stripe, other}; }, storage, RevenueHTTP::Request(), f.clock);
    // The lambda captures the store by reference, so the store must outlive every refresh in this
    // test.
    f.item.setFiguresSource([&] { return MenuRevenue::figures(store.snapshot(), store.recurring()); });
    f.item.refreshMenuTotal();
    EXPECT_EQ(f.view.title(), QStringLiteral("$130.50 MRR"));
}

// Five refreshes queue a single fit check; once the event loop runs it, the screens were asked
// once, and with no notch the title stays full.
TEST(StatusItem, ManyRefreshesMakeOneFitCheckAndNoNotchChangesNothing) {
    Fixture f;
    f.view.where = QRectF(1800, 0, 22, 22);
    f.defaults->setString(QStringLiteral("menuBarMetric"), QStringLiteral("today"));
    f.sell(5, "USD", "a");
    for (int i = 0; i < 5; ++i) f.item.refreshMenuTotal();
    // Set by a refresh and cleared when the queued check has run.
    EXPECT_TRUE(f.item.fitQueued);
    // Runs the event loop until the queued check is done.
    ASSERT_TRUE(testing_support::spinUntil([&] { return !f.item.fitQueued; }));
    EXPECT_EQ(f.screens.asked, 1);
    EXPECT_FALSE(f.item.compact);
    EXPECT_EQ(f.item.noRoomAt, std::nullopt);
    EXPECT_EQ(f.view.title(), QStringLiteral("$5.00"));
}

// A notch at x=1000 inside the title frame at 990–1050 puts the item in compact mode, icon only,
// with the amount moved to the tooltip.
TEST(StatusItem, ATitleBehindTheNotchGoesCompactAndComesBackOnRetry) {
    Fixture f;
    f.screens.notch = 1000;
    f.view.where = QRectF(990, 0, 60, 22);
    f.defaults->setString(QStringLiteral("menuBarMetric"), QStringLiteral("today"));
    f.sell(5, "USD", "a");
    f.item.refreshMenuTotal();
    // Called directly rather than through the queued check.
    f.item.fitMenuBar(40);
    EXPECT_TRUE(f.item.compact);
    // Compact mode records when it began; the retry below is measured from this time.
    EXPECT_EQ(f.item.compactSince, f.clock.now());
    EXPECT_EQ(f.view.title(), QString()) << "compact: the icon only";
    EXPECT_EQ(f.view.position, StatusItemView::ImagePosition::imageOnly);
    EXPECT_EQ(f.view.tip, QStringLiteral("Today's sales: $5.00"));
    // The next check records the icon-only position.
    f.view.where = QRectF(1030, 0, 22, 22);
    // While compact, the next check stores the icon-only frame's x in noRoomAt.
    f.item.fitMenuBar(40);
    EXPECT_EQ(f.item.noRoomAt, 1030.0);
    // Long compact: the next check retries the full title.
    f.clock.advance(StatusItem::retryEvery());
    f.item.fitMenuBar(40);
    EXPECT_FALSE(f.item.compact);
    EXPECT_EQ(f.item.noRoomAt, std::nullopt);
    EXPECT_EQ(f.view.title(), QStringLiteral("$5.00"));
}

// A currency code comes from the providers and the inbox: a long one is cut
// before the tray measures the title, draws it or puts it in the tooltip.
TEST(StatusItem, ALongCurrencyCodeIsCutBeforeTheTrayMeasuresIt) {
    Fixture f;
    f.defaults->setString(QStringLiteral("menuBarMetric"), QStringLiteral("today"));
    f.view.wide = false;
    // A 900,000-character code.
    const QString code = QString(900'000, QLatin1Char('X'));
    MonkeyEvent::NowOptions o;
    o.amount = 49;
    o.currency = code;
    o.externalID = QStringLiteral("a");
    SaleBook::record(MonkeyEvent::now(QStringLiteral("sale"), QStringLiteral("New sale!"), o, f.clock), *f.defaults);
    f.item.refreshMenuTotal();
    // The expected title is formatMoney followed by ShownText::cut.
    EXPECT_EQ(f.view.title(), ShownText::cut(formatMoney(49.0, code)));
    // The tooltip reuses the cut title, not the raw code.
    EXPECT_EQ(f.view.tip, QStringLiteral("Today's sales: ") + f.view.title());
}

} // namespace
