/*
 * Checks how MoneyCardFace turns MoneyCardFacts and a MoneyCardChoice into what the card shows,
 * then how MoneyCardView lays that out. The face tests build facts by hand around a fixed instant:
 * MRR in two currencies and an all-time line. Money is formatted as code, space and amount, in the
 * en_US locale on a UTC calendar, so every text can be compared exactly. Hover is tested through
 * MoneyCardHover directly and through synthetic mouse events on the view's chart. The view tests
 * run over the fixture model and cover text styles, the centred big figure, cutting of long texts
 * and ellipses on tiles, saving images as artefacts.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>

#include "base/Decimal.h"
#include "base/ShownText.h"
#include "moneycard/MoneyCardFace.h"
#include "moneycard/MoneyCardView.h"
#include "moneycard/MoneyCardFixture.h"
#include "platform/TextStyles.h"
#include "support/LongTexts.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"

namespace {

// Dereferences the parse result, so only literals that parse are passed in this file.
Decimal dec(const char* text) { return *Decimal::parse(std::string_view(text)); }

CurrencyAmounts amounts(std::initializer_list<std::pair<const char*, const char*>> list) {
    CurrencyAmounts map;
    for (const auto& [code, amount] : list) map.insert(QString::fromLatin1(code), dec(amount));
    return map;
}

// 2026-12-16 12:00 UTC, and days before it.
const Instant kToday = Instant::fromUnix(1797422400);
// Whole days of 86400 seconds, so daysAgo(1) is exactly one day earlier at the same time of day.
Instant daysAgo(int days) { return kToday - days * 86400.0; }

QString money(const Decimal& amount, const QString& currency) {
    return currency + QLatin1Char(' ') + amount.toString();
}

// One calendar, built on first use and shared, so days begin at UTC midnight in every face.
const Calendar& utc() {
    static const Calendar calendar(QStringLiteral("UTC"));
    return calendar;
}

// An empty choice leaves series, currency and hover to the face's defaults.
MoneyCardFace face(const MoneyCardFacts& facts, MoneyCardChoice choice = {}) {
    return MoneyCardFace::of(facts, choice, money, QStringLiteral("en_US"), utc());
}

// MRR of 100 USD a month ago, 120 USD yesterday and 126 USD today; the same in EUR at half.
MoneyCardFacts content() {
    // The values make round changes. MRR of 126 against 100 a month ago is +26%, and against 120
    // yesterday it is +5%. All time falls from 1000 to 900, which is -10%. ARR has an empty
    // current map and no points.
    MoneyCardFacts facts;
    facts.hasContent = true;
    facts.scopeName = QStringLiteral("All businesses");
    facts.currencies = {QStringLiteral("EUR"), QStringLiteral("USD")};
    const QList<MoneyPoint> mrr = {{daysAgo(30), amounts({{"USD", "100"}, {"EUR", "50"}})},
                                   {daysAgo(1), amounts({{"USD", "120"}, {"EUR", "60"}})},
                                   {kToday, amounts({{"USD", "126"}, {"EUR", "63"}})}};
    facts.points.insert(MoneyCardSeries::mrr, mrr);
    facts.current.insert(MoneyCardSeries::mrr, amounts({{"USD", "126"}, {"EUR", "63"}}));
    facts.current.insert(MoneyCardSeries::arr, CurrencyAmounts());
    facts.points.insert(MoneyCardSeries::allTime, {{daysAgo(31), amounts({{"USD", "1000"}})},
                                                   {daysAgo(1), amounts({{"USD", "900"}})},
                                                   {kToday, amounts({{"USD", "900"}})}});
    facts.current.insert(MoneyCardSeries::allTime, amounts({{"USD", "900"}}));
    return facts;
}

TEST(MoneyCardFace, WithoutContentOnlyTheHeaderTheEmptyLinesAndTheHintRemain) {
    MoneyCardFacts facts;
    facts.scopeName = QStringLiteral("All businesses");
    facts.emptyStateLines = {QStringLiteral("Connect a sales source to see your numbers here.")};
    const MoneyCardFace f = face(facts);
    EXPECT_EQ(f.header.title, "All businesses");
    EXPECT_FALSE(f.hasContent);
    EXPECT_EQ(f.emptyLines, facts.emptyStateLines);
    EXPECT_TRUE(f.tiles.isEmpty());
    EXPECT_EQ(f.chart, MoneyCardFace::Chart::none);
    // The hint is a fixed text on the type, the same with or without content.
    EXPECT_EQ(MoneyCardFace::hint, "Hover his head \u00b7 click it to pin \u00b7 Esc or \u2715 closes a pinned card");
}

TEST(MoneyCardFace, OneBusinessIsATitleTwoArePickedWithAllBusinessesFirst) {
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    struct Case {
        QList<MoneyCardFacts::Business> businesses;
        std::optional<QUuid> selected;
        bool canEdit;
        std::optional<QString> title;
        QStringList choices;
        int chosen;
    };
    // With no businesses or one, the header is a title and there is no picker. With two or more,
    // the picker starts with All businesses and marks the selected business (index 2 for the
    // second). Names, markup included, are kept as given.
    const QList<Case> cases = {
        {{}, std::nullopt, true, QStringLiteral("All businesses"), {}, 0},
        {{{a, QStringLiteral("Lemonade")}}, a, true, QStringLiteral("Lemonade"), {}, 0},
        {{{a, QStringLiteral("Lemonade")}, {b, QStringLiteral("<b>Tea</b>")}}, std::nullopt, true, std::nullopt,
         {QStringLiteral("All businesses"), QStringLiteral("Lemonade"), QStringLiteral("<b>Tea</b>")}, 0},
        {{{a, QStringLiteral("Lemonade")}, {b, QStringLiteral("Tea")}}, b, false, std::nullopt,
         {QStringLiteral("All businesses"), QStringLiteral("Lemonade"), QStringLiteral("Tea")}, 2},
    };
    for (const Case& c : cases) {
        MoneyCardFacts facts = content();
        facts.businesses = c.businesses;
        facts.selectedBusinessID = c.selected;
        facts.canEdit = c.canEdit;
        // scopeName follows the expected title, so the title cases check that the face uses it;
        // for picker cases any name will do.
        facts.scopeName = c.title.value_or(QStringLiteral("Tea"));
        const MoneyCardFace::Header h = face(facts).header;
        EXPECT_EQ(h.title, c.title);
        EXPECT_EQ(h.choices, c.choices);
        EXPECT_EQ(h.chosen, c.chosen);
        if (!c.title) {
            // The picker is enabled only when the facts allow editing. It has one id per choice,
            // and the first, for All businesses, is empty.
            EXPECT_EQ(h.enabled, c.canEdit);
            EXPECT_EQ(h.ids.first(), std::nullopt);
            EXPECT_EQ(h.ids.size(), c.choices.size());
        }
    }
}

TEST(MoneyCardFace, TheCurrencyPickerMovesTilesChartAndReadOutTogether) {
    struct Case {
        QStringList currencies;
        QString chosen;
        std::optional<QString> shown;
        QStringList picker;
        QString mrrChange;
    };
    // A single currency gives no picker. With two, the first listed is shown unless another one is
    // chosen.
    const QList<Case> cases = {
        {{"USD"}, "", "USD", {}, "+26% vs last month"},
        {{"EUR", "USD"}, "", "EUR", {"EUR", "USD"}, "+26% vs last month"},
        {{"EUR", "USD"}, "USD", "USD", {"EUR", "USD"}, "+26% vs last month"},
        // A chosen code that went away falls back without being forgotten.
        {{"EUR", "USD"}, "GBP", "EUR", {"EUR", "USD"}, "+26% vs last month"},
    };
    for (const Case& c : cases) {
        MoneyCardFacts facts = content();
        facts.currencies = c.currencies;
        MoneyCardChoice choice;
        choice.chosenCurrency = c.chosen;
        // Hovering today's point makes the read-out the day and its amount in the shown currency:
        // 126 for USD, 63 for EUR.
        choice.hovered = facts.points[MoneyCardSeries::mrr].last();
        const MoneyCardFace f = face(facts, choice);
        EXPECT_EQ(f.shownCurrency, c.shown);
        EXPECT_EQ(f.currencyChoices, c.picker);
        ASSERT_EQ(f.tiles.size(), 3);
        // The tiles list every currency, whichever is shown; the read-out follows the choice.
        EXPECT_EQ(f.tiles[0].amounts, (QStringList{"EUR 63", "USD 126"}));
        ASSERT_FALSE(f.tiles[0].changes.isEmpty());
        // The change is +26% in either currency, because the EUR figures are the USD figures
        // halved.
        EXPECT_EQ(f.tiles[0].changes[0].text, c.mrrChange);
        EXPECT_EQ(f.readOut, "Dec 16 \u00b7 " + money(c.shown == "USD" ? dec("126") : dec("63"), *c.shown));
    }
}

// A currency with no value in the chosen line gives way to one with values,
// whether it came first or was chosen; the choice is kept for the lines it has.
TEST(MoneyCardFace, TheShownCurrencyIsOneWithValuesInTheChosenLine) {
    MoneyCardFacts facts = content();
    // MRR and all time in dollars only; one sale, in euros.
    facts.points.insert(MoneyCardSeries::mrr, {{daysAgo(30), amounts({{"USD", "100"}})},
                                               {kToday, amounts({{"USD", "126"}})}});
    facts.current.insert(MoneyCardSeries::mrr, amounts({{"USD", "126"}}));
    // Yesterday has no sales and today has a EUR 9 sale, so only EUR has values in daily sales.
    facts.points.insert(MoneyCardSeries::dailySales, {{daysAgo(1), CurrencyAmounts()},
                                                      {kToday, amounts({{"EUR", "9"}})}});
    struct Case {
        MoneyCardSeries series;
        QString chosen;
        std::optional<QString> shown;
    };
    // MRR and all time hold only USD, and daily sales only EUR, so a chosen code without values in
    // the line gives way. ARR has values in no currency, so the first listed code, EUR, stays.
    const QList<Case> cases = {
        {MoneyCardSeries::mrr, "", "USD"},
        {MoneyCardSeries::mrr, "EUR", "USD"},
        {MoneyCardSeries::allTime, "", "USD"},
        {MoneyCardSeries::dailySales, "", "EUR"},
        {MoneyCardSeries::dailySales, "USD", "EUR"},
        // ARR has no figure in any currency: the rule stands.
        {MoneyCardSeries::arr, "", "EUR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.series.rawValue().toStdString() + " chosen " + c.chosen.toStdString());
        // ARR is reset to no points on each round.
        facts.points.insert(MoneyCardSeries::arr, {});
        MoneyCardChoice choice;
        choice.series = c.series;
        choice.chosenCurrency = c.chosen;
        const MoneyCardFace f = face(facts, choice);
        EXPECT_EQ(f.shownCurrency, c.shown);
        EXPECT_EQ(f.currencyChoices, (QStringList{"EUR", "USD"}));
    }
    // With the default choice, the MRR line charts and compares in USD: 126 against 100 is +26%.
    MoneyCardChoice mrr;
    const MoneyCardFace f = face(facts, mrr);
    EXPECT_EQ(f.chart, MoneyCardFace::Chart::chart);
    ASSERT_EQ(f.tiles[0].changes.size(), 1);
    EXPECT_EQ(f.tiles[0].changes[0].text, "+26% vs last month");
}

TEST(MoneyCardFace, TilesShowDashesChangesInColourAndNoYesterdayForAllTime) {
    MoneyCardFacts facts = content();
    facts.currencies = {QStringLiteral("USD")};
    const MoneyCardFace f = face(facts);
    ASSERT_EQ(f.tiles.size(), 3);
    EXPECT_EQ(f.tiles[0].title, "MRR");
    // The MRR tile carries two changes, vs last month and vs yesterday. 126 against 120 gives +5%,
    // which is not negative.
    ASSERT_EQ(f.tiles[0].changes.size(), 2);
    EXPECT_EQ(f.tiles[0].changes[1].text, "+5% vs yesterday");
    EXPECT_FALSE(f.tiles[0].changes[1].negative);
    EXPECT_EQ(f.tiles[1].title, "ARR");
    EXPECT_TRUE(f.tiles[1].amounts.isEmpty()); // an empty map shows "—"
    // The all-time tile has no yesterday change, only the month one: 900 against 1000 is -10%,
    // flagged negative.
    EXPECT_EQ(f.tiles[2].title, "All time");
    ASSERT_EQ(f.tiles[2].changes.size(), 1);
    EXPECT_EQ(f.tiles[2].changes[0].text, "-10% vs last month");
    EXPECT_TRUE(f.tiles[2].changes[0].negative);

    // With no currencies at all, there are no tile changes, the read-out is the range alone and
    // the chart is a placeholder, even though points exist.
    MoneyCardFacts noCurrency = content();
    noCurrency.currencies.clear();
    const MoneyCardFace bare = face(noCurrency);
    for (const auto& tile : bare.tiles) EXPECT_TRUE(tile.changes.isEmpty()) << tile.title.toStdString();
    EXPECT_EQ(bare.readOut, "Last 6 months");
    EXPECT_EQ(bare.chart, MoneyCardFace::Chart::placeholder);
}

TEST(MoneyCardFace, EachChartPlaceholder) {
    const QList<MoneyPoint> onePoint = {{kToday, amounts({{"USD", "126"}})}};
    const QList<MoneyPoint> quietDays = {{daysAgo(2), amounts({{"USD", "0"}})}, {daysAgo(1), CurrencyAmounts()},
                                         {kToday, amounts({{"USD", "0"}})}};
    const QList<MoneyPoint> oneSale = {{daysAgo(1), CurrencyAmounts()}, {kToday, amounts({{"USD", "9.5"}})}};
    struct Case {
        MoneyCardSeries series;
        QList<MoneyPoint> points;
        std::optional<CurrencyAmounts> current;
        MoneyCardFace::Chart chart;
        QString text;
    };
    // One MRR point with a current figure shows a big figure. No points, or no current figure,
    // gives the placeholder that asks to open Revenue. Daily sales with only zero or empty days,
    // or with none, give the no-sales placeholder. One non-zero sale is enough for a chart.
    const QList<Case> cases = {
        {MoneyCardSeries::mrr, onePoint, amounts({{"USD", "126"}}), MoneyCardFace::Chart::figure, "USD 126"},
        {MoneyCardSeries::mrr, {}, amounts({{"EUR", "3"}}), MoneyCardFace::Chart::placeholder,
         "Nothing to chart yet. Open Revenue to load your figures."},
        {MoneyCardSeries::mrr, onePoint, std::nullopt, MoneyCardFace::Chart::placeholder,
         "Nothing to chart yet. Open Revenue to load your figures."},
        {MoneyCardSeries::dailySales, quietDays, std::nullopt, MoneyCardFace::Chart::placeholder,
         "No sales seen in the last 6 months."},
        {MoneyCardSeries::dailySales, oneSale, std::nullopt, MoneyCardFace::Chart::chart, ""},
        {MoneyCardSeries::dailySales, {}, std::nullopt, MoneyCardFace::Chart::placeholder,
         "No sales seen in the last 6 months."},
    };
    for (const Case& c : cases) {
        MoneyCardFacts facts = content();
        facts.currencies = {QStringLiteral("USD")};
        facts.points.insert(c.series, c.points);
        // Replaces the fixture's current figure for this line with the case's own, even when that
        // is nullopt.
        facts.current.insert(c.series, c.current);
        MoneyCardChoice choice;
        choice.series = c.series;
        const MoneyCardFace f = face(facts, choice);
        EXPECT_EQ(f.chart, c.chart) << c.series.rawValue().toStdString() << " " << c.text.toStdString();
        EXPECT_EQ(f.chartText, c.text);
        // Bars appear only for a daily sales chart.
        EXPECT_EQ(f.bars, c.chart == MoneyCardFace::Chart::chart && c.series == MoneyCardSeries::dailySales);
    }
}

TEST(MoneyCardFace, DailySalesReadOutCarriesTheYesterdayChange) {
    MoneyCardFacts facts = content();
    facts.currencies = {QStringLiteral("USD")};
    facts.points.insert(MoneyCardSeries::dailySales,
                        {{daysAgo(1), amounts({{"USD", "10"}})}, {kToday, amounts({{"USD", "15"}})}});
    MoneyCardChoice choice;
    choice.series = MoneyCardSeries::dailySales;
    // Yesterday's 10 against today's 15 gives +50%, appended to the range.
    EXPECT_EQ(face(facts, choice).readOut, "Last 6 months, by day \u00b7 +50% vs yesterday");
    facts.currencies.clear();
    // With no currencies the change is dropped and only the range stays.
    EXPECT_EQ(face(facts, choice).readOut, "Last 6 months, by day");
}

TEST(MoneyCardHover, TheEarliestOfEquallyNearPointsWins) {
    const QList<MoneyPoint> points = {{daysAgo(2), {}}, {daysAgo(1), {}}, {kToday, {}}};
    // Exactly midway between the first two points is 43200 seconds from each, and the tie goes to
    // the earlier one, index 0; one second later index 1 is nearer.
    EXPECT_EQ(MoneyCardHover::nearest(points, daysAgo(1) - 43200), 0); // midway between the first two
    EXPECT_EQ(MoneyCardHover::nearest(points, daysAgo(1) - 43199), 1);
    // Far past the last point, the last point still wins; no points give no index.
    EXPECT_EQ(MoneyCardHover::nearest(points, kToday + 999999), 2);
    EXPECT_EQ(MoneyCardHover::nearest({}, kToday), std::nullopt);
}

TEST(MoneyCardView, HoverFollowsThePointerAndClearsOnLeavingOrSwitchingLines) {
    moneycard_test::MoneyCardFixture fixture;
    int closes = 0;
    MoneyCardView view(*fixture.model, money, [&closes] { ++closes; });
    // Sized to its hint so the chart gets room.
    view.resize(view.sizeHint());
    ASSERT_TRUE(view.face().hasContent);
    ASSERT_EQ(view.face().chart, MoneyCardFace::Chart::chart);
    EXPECT_EQ(view.face().readOut, "Last 6 months");
    EXPECT_EQ(view.face().tiles[0].amounts, QStringList{"USD 638"});

    MoneyCardChart* chart = view.chart();
    // The chart's width is fixed so that xOf maps days to known positions.
    chart->resize(372, MoneyCardChart::height);
    const QList<MoneyPoint> points = view.face().points;
    ASSERT_GE(points.size(), 10);
    // Sends a synthetic move at height 60 straight to the chart, without the window system.
    const auto move = [chart](double x) {
        QMouseEvent event(QEvent::MouseMove, QPointF(x, 60), chart->mapToGlobal(QPointF(x, 60)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(chart, &event);
    };
    // A pointer 0.2 to the right of a point's x picks that point, and the read-out ends in its USD
    // amount.
    move(chart->xOf(points[5].day) + 0.2);
    EXPECT_EQ(view.choice().hovered, points[5]);
    EXPECT_TRUE(view.face().readOut.endsWith(" \u00b7 USD " + points[5].amounts.value("USD").toString()))
        << view.face().readOut.toStdString();

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(chart, &leave);
    // Leaving the chart clears the hover and restores the range read-out.
    EXPECT_EQ(view.choice().hovered, std::nullopt);
    EXPECT_EQ(view.face().readOut, "Last 6 months");

    move(chart->xOf(points[5].day));
    ASSERT_TRUE(view.choice().hovered);
    // Switching lines clears a hover set on the old line.
    view.setSeries(MoneyCardSeries::dailySales);
    EXPECT_EQ(view.choice().hovered, std::nullopt);
    EXPECT_TRUE(view.face().readOut.startsWith("Last 6 months, by day"));
    EXPECT_TRUE(view.face().bars);

    // The close button is found by its object name and clicked through the meta-object, which runs
    // the view's close callback once.
    view.findChild<QWidget*>(QStringLiteral("close"))->metaObject()->invokeMethod(
        view.findChild<QWidget*>(QStringLiteral("close")), "click");
    EXPECT_EQ(closes, 1);
}

// The card over a real model: dollar MRR and one sale in euros. The MRR chart,
// its tiles' changes and the shared card are in dollars, not a flat line of
// euro zeros; the daily sales show the euro sale.
TEST(MoneyCardView, OneEuroSaleLeavesTheDollarMrrChartInDollars) {
    moneycard_test::MoneyCardFixture fixture;
    // A single EUR 19 sale an hour before kNow, loaded into the model before the view reads it.
    fixture.ledger.sales = {LedgerSale{QStringLiteral("eur1"), moneycard_test::kNow - 3600, 19.0, QStringLiteral("EUR"),
                                       std::nullopt, QStringLiteral("stripe"), 1, false, std::nullopt}};
    fixture.model->reloadLedger();
    MoneyCardView view(*fixture.model, money, [] {});
    view.refresh();
    ASSERT_EQ(view.face().currencyChoices, (QStringList{"EUR", "USD"}));
    EXPECT_EQ(view.face().shownCurrency, "USD");
    EXPECT_EQ(view.face().chart, MoneyCardFace::Chart::chart);
    ASSERT_TRUE(view.shareSpec());
    EXPECT_TRUE(view.face().tiles[0].changes.value(0).text.endsWith("vs last month"));
    double highest = 0;
    for (const MoneyPoint& p : view.face().points)
        highest = std::max(highest, MoneyCardMath::toDouble(MoneyCardHover::amount(p, *view.face().shownCurrency)));
    // The highest USD point is at least 600, so the MRR chart is in dollars rather than a flat
    // line of euro zeros.
    EXPECT_GE(highest, 600);
    view.setSeries(MoneyCardSeries::dailySales);
    // Daily sales hold only the euro sale, so the shown currency turns to EUR there.
    EXPECT_EQ(view.face().shownCurrency, "EUR");
    EXPECT_EQ(view.face().chart, MoneyCardFace::Chart::chart);
}

// Each text of the card in its named style and tone; the big figure and its
// note centred as one leading-aligned stack in the chart's place.
TEST(MoneyCardView, TextsTakeTheirNamedStylesAndTheFigureIsCentred) {
    using TextStyles::Style;
    using TextStyles::Tone;
    // Only labels that would be visible in the view count, so a hidden label with the same text is
    // skipped.
    const auto find = [](const QWidget& view, const QString& text) -> QLabel* {
        for (QLabel* l : view.findChildren<QLabel*>())
            if (l->text() == text && l->isVisibleTo(&view)) return l;
        return nullptr;
    };
    // Sizes are compared by point size. Bold is required for headlines and where asked. Tone is
    // compared by alpha only.
    const auto expectStyle = [&](const QWidget& view, const QString& text, Style style, Tone tone, bool bold = false) {
        SCOPED_TRACE(text.toStdString());
        const QLabel* l = find(view, text);
        ASSERT_NE(l, nullptr);
        EXPECT_DOUBLE_EQ(l->font().pointSizeF(), TextStyles::font(style).pointSizeF());
        EXPECT_EQ(l->font().bold(), bold || style == Style::headline);
        EXPECT_EQ(l->palette().color(QPalette::WindowText).alpha(), TextStyles::color(l, tone).alpha());
    };

    moneycard_test::MoneyCardFixture fixture;
    MoneyCardView chart(*fixture.model, money, [] {});
    chart.resize(chart.sizeHint());
    // The qualified call runs the base widget's show, whatever show the view itself may declare.
    chart.QWidget::show();
    ASSERT_TRUE(testing_support::settleLayout(&chart));
    ASSERT_EQ(chart.face().chart, MoneyCardFace::Chart::chart);
    expectStyle(chart, QStringLiteral("All businesses"), Style::headline, Tone::primary);
    expectStyle(chart, QStringLiteral("MRR"), Style::caption, Tone::secondary);
    expectStyle(chart, QStringLiteral("USD 638"), Style::callout, Tone::primary, true);
    expectStyle(chart, chart.face().tiles[0].changes.value(0).text, Style::caption2, Tone::primary);
    expectStyle(chart, QStringLiteral("Last 6 months"), Style::caption, Tone::secondary);
    ASSERT_TRUE(chart.face().rangeText);
    expectStyle(chart, *chart.face().rangeText, Style::caption2, Tone::secondary);
    expectStyle(chart, MoneyCardFace::hint, Style::caption2, Tone::tertiary);
    // Switching to all time shows the nothing-to-chart line in the chart's place.
    chart.setSeries(MoneyCardSeries::allTime);
    expectStyle(chart, MoneyCardFace::nothingToChartLine, Style::caption, Tone::secondary);

    // Today's MRR alone: the big figure and "History builds from today.".
    money_test::MemoryStorage empty;
    // A model over empty storage and no ledger, sharing the fixture's store, has today's MRR but
    // no history, so its face is the big figure.
    MoneyCardModel fresh(fixture.store, *fixture.directory, [] { return QList<RevenueConnection>(); }, empty,
                         RevenueHTTP::get, [] { return moneycard_test::kNow; }, [] { return LedgerState(); });
    MoneyCardView figure(fresh, money, [] {});
    figure.resize(figure.sizeHint());
    figure.QWidget::show();
    ASSERT_TRUE(testing_support::settleLayout(&figure));
    ASSERT_EQ(figure.face().chart, MoneyCardFace::Chart::figure);
    expectStyle(figure, MoneyCardFace::historyBuildsLine, Style::caption, Tone::secondary);
    const QLabel* amount = nullptr;
    // The big figure is told from the tile by its larger title2 size, because both read "USD 638".
    for (QLabel* l : figure.findChildren<QLabel*>())
        if (l->text() == QStringLiteral("USD 638") && l->font().pointSizeF() == TextStyles::font(Style::title2).pointSizeF())
            amount = l;
    const QLabel* note = find(figure, MoneyCardFace::historyBuildsLine);
    ASSERT_NE(amount, nullptr); // the tile shows the same text in the callout style
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(amount->font().bold());
    EXPECT_EQ(amount->palette().color(QPalette::WindowText).alpha(), TextStyles::color(amount, Tone::primary).alpha());
    const QWidget* frame = amount->parentWidget();
    ASSERT_EQ(note->parentWidget(), frame);
    // The stack's frame is at least as tall as the chart, so the card keeps its height.
    EXPECT_GE(frame->height(), MoneyCardChart::height);
    EXPECT_EQ(amount->x(), note->x()); // leading-aligned
    // Each line as tall as its text, so the gap between them is the stack's own.
    EXPECT_EQ(amount->height(), amount->sizeHint().height());
    EXPECT_EQ(note->height(), note->sizeHint().height());
    const QRect stack = amount->geometry().united(note->geometry());
    // The stack is centred on both axes, to within two pixels.
    EXPECT_NEAR(stack.center().y(), frame->rect().center().y(), 2);
    EXPECT_NEAR(stack.center().x(), frame->rect().center().x(), 2);
    // QRect::bottom is the top plus the height minus one, so 4 means four empty pixels. For
    // example, an amount at y 50 with height 30 has bottom 79, and the note starts at 84.
    EXPECT_EQ(note->y() - amount->geometry().bottom() - 1, 4);
    figure.grab().save(testing_support::artefactDir() + QStringLiteral("/moneycard-figure.png"));
    // Back to MRR and resized, so that the chart artefact shows the chart.
    chart.setSeries(MoneyCardSeries::mrr);
    chart.resize(chart.sizeHint());
    ASSERT_TRUE(testing_support::settleLayout(&chart));
    chart.grab().save(testing_support::artefactDir() + QStringLiteral("/moneycard-chart.png"));
}

// Business names come from the user and older files, currency codes from the
// providers and the inbox, and a label lays out all it holds: a long one is cut
// before any widget of the card sees it.
TEST(MoneyCardView, LongNamesAndCodesAreCutBeforeAnyWidgetHoldsThem) {
    moneycard_test::MoneyCardFixture fixture;
    // Text of 900,000 characters, far past ShownText::maxCharacters.
    const QString text = testing_support::wordsOfLength(900'000);
    const BusinessSource stripe = BusinessSource::stripe(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    fixture.directory->refreshInventory({{stripe, QStringLiteral("Stripe")}}, false);
    const auto named = fixture.directory->create(text, stripe);
    ASSERT_TRUE(named && fixture.directory->select(named));
    // One sale whose currency code is the long text and one in USD; each sale id is the first
    // eight characters of its code.
    for (const QString& code : {text, QStringLiteral("USD")})
        fixture.ledger.sales.append(LedgerSale{code.left(8), moneycard_test::kNow - 3600, 19.0, code, std::nullopt,
                                               stripe.revenueSourceID(), 1, false, std::nullopt});
    fixture.model->reloadLedger();
    // Run with one business, which gives a title, and with two, which gives a picker, so both
    // header forms are cut.
    for (int businesses : {1, 2}) {
        if (businesses == 2) fixture.directory->create(text + QStringLiteral(" 2"), std::nullopt);
        MoneyCardView view(*fixture.model, money, [] {});
        view.refresh();
        view.setSeries(MoneyCardSeries::dailySales);
        ASSERT_EQ(view.face().currencyChoices.size(), 2) << businesses;
        // The face keeps the long code whole; only the widgets hold the cut text.
        ASSERT_GT(testing_support::longest(view.face().currencyChoices), ShownText::maxCharacters) << businesses;
        const QStringList shown = testing_support::widgetTexts(view);
        EXPECT_LE(testing_support::longest(shown), ShownText::maxCharacters) << businesses;
        // The business name appears exactly as ShownText::cut gives it.
        EXPECT_TRUE(shown.contains(ShownText::cut(text))) << businesses;
        view.grab().save(testing_support::artefactDir() + QStringLiteral("/money-card-long-texts-%1.png").arg(businesses));
    }
}

// A tile's figure keeps one line: too long for its tile even at its least
// size, it ends in "…", and the whole figure is its tooltip and the name a
// screen reader reads; figures that fit carry no tooltip.
TEST(MoneyCardView, AFigureTooLongForItsTileEndsInAnEllipsisAndKeepsItsWholeText) {
    moneycard_test::MoneyCardFixture fixture;
    // Today's MRR far larger than a third of the card can show.
    fixture.store.publish(RecurringSnapshot{{RecurringSourceSnapshot{
        QStringLiteral("stripe"), QStringLiteral("Shop"),
        CurrencyAmounts{{QStringLiteral("USD"), money_test::dec("123456789012345678901234.56")}},
        RevenueCoverage::complete, std::nullopt, moneycard_test::kNow - 600, std::nullopt}}});
    // Three rounds of events let the published snapshot reach the model before the view is built.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    MoneyCardView view(*fixture.model, money, [] {});
    view.refresh();
    view.resize(view.sizeHint());
    view.QWidget::show();
    ASSERT_TRUE(testing_support::settleLayout(&view));
    // A label matches if it shows the whole amount, or carries it as its tooltip once cut.
    const auto byText = [&](const QString& whole) -> const QLabel* {
        for (const QLabel* l : view.findChildren<QLabel*>())
            if (l->isVisibleTo(&view) && (l->text() == whole || l->toolTip() == whole)) return l;
        return nullptr;
    };
    int cut = 0;
    for (const MoneyCardFace::Tile& tile : view.face().tiles)
        for (const QString& amount : tile.amounts) {
            SCOPED_TRACE(amount.toStdString());
            const QLabel* l = byText(amount);
            ASSERT_NE(l, nullptr) << "no label shows it whole or names it in its tooltip";
            // Less than two line spacings of the callout font: the figure keeps to one line.
            EXPECT_LT(l->height(), 2 * QFontMetrics(TextStyles::font(TextStyles::Style::callout)).lineSpacing());
            EXPECT_EQ(l->accessibleName(), amount);
            if (l->text() == amount) {
                // A figure that fits carries no tooltip.
                EXPECT_TRUE(l->toolTip().isEmpty());
                continue;
            }
            ++cut;
            EXPECT_TRUE(l->text().endsWith(QChar(0x2026))) << l->text().toStdString();
            // The cut text, ellipsis included, fits within the label's content width.
            EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->contentsRect().width());
        }
    // The huge figure forces at least one tile to cut its amount.
    EXPECT_GT(cut, 0);
    view.grab().save(testing_support::artefactDir() + QStringLiteral("/money-card-long-figure.png"));
}

} // namespace

