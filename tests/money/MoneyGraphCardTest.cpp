/*
 * Tests MoneyGraphCard's layout helpers (axis ticks, compact labels, the plot rectangle, text
 * fitting and the date range), its spec builder, and the RGBA buffer and PNG it renders. Pixel
 * tests read single pixels or runs of one color along a row and compare them with positions
 * derived from the layout numbers noted beside each test. dailyPoints makes money points that go
 * through spec, while lineSpec builds a spec by hand, bypassing spec. GoldenCards writes whole
 * PNGs to the artefact directory and compares their SHA-256 digests.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "base/Sha256.h"
#include "money/MoneyGraphCard.h"
#include "money/MoneyTestSupport.h"
#include "support/TestSupport.h"

using namespace money_test;
using namespace MoneyGraphCard;
using WinCardRenderer::Buffer;
using WinCardRenderer::RGB;
namespace Colors = WinCardRenderer::Palette;

namespace {

// Row stride of the buffer: at reads pixel (x, y) at byte (y × W + x) × 4.
constexpr int W = WinCardSpec::width;

const Calendar& utc() {
    static const Calendar c(QStringLiteral("UTC"));
    return c;
}

Instant noon(const QString& day) { return *MoneyCardMath::date(day); }

// Takes the first three of the pixel's four bytes as red, green and blue; the fourth is ignored.
RGB at(const Buffer& b, int x, int y) {
    const std::uint8_t* p = b.data() + (std::size_t(y) * W + x) * 4;
    return RGB(p[0], p[1], p[2]);
}

// The runs of `color` along one row between x0 and x1: (start, length).
QList<std::pair<int, int>> runs(const Buffer& b, int y, int x0, int x1, RGB color) {
    QList<std::pair<int, int>> out;
    for (int x = x0; x < x1; ++x) {
        if (!(at(b, x, y) == color)) continue;
        // A pixel of the color extends the last run only when it directly follows it; after any
        // gap a new run starts.
        if (!out.isEmpty() && out.last().first + out.last().second == x)
            ++out.last().second;
        else
            out.append({x, 1});
    }
    return out;
}

// Daily points from 2026-06-19 on, one per day, with the given values.
QList<MoneyPoint> dailyPoints(const QList<double>& values) {
    QList<MoneyPoint> points;
    Instant day = noon(QStringLiteral("2026-06-19"));
    for (double v : values) {
        CurrencyAmounts amounts;
        // A zero becomes a day with no amounts at all rather than a USD 0 entry.
        if (v != 0) amounts.insert(QStringLiteral("USD"), Decimal::fromDouble(v));
        points.append(MoneyPoint{day, amounts});
        day = day + 86400;
    }
    return points;
}

// A hand-made line spec of the given values, one a day.
MoneyGraphCardSpec lineSpec(const QList<double>& values) {
    // The texts are fixed and do not follow the values, so only the plot varies between specs.
    MoneyGraphCardSpec s;
    s.text = WinCardSpec{QStringLiteral("MRR"), QStringLiteral("Jun 19 - Dec 16, 2026"), QStringLiteral("USD 1.00"),
                         {QStringLiteral("Monthly recurring revenue")}, std::nullopt, std::nullopt};
    s.spoken = QStringLiteral("MRR");
    Instant day = noon(QStringLiteral("2026-06-19"));
    for (double v : values) {
        s.values.append(MoneyGraphValue{day, v});
        day = day + 86400;
    }
    return s;
}

// The pictures stay behind after the run for inspection; the ASSERT leaves this function early
// when the file cannot be opened.
void save(const QByteArray& png, const QString& name) {
    QFile f(testing_support::artefactDir() + u'/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(png);
}

} // namespace

// Ticks start at 0 and rise in round steps to the first tick at or above the largest value: 1234
// steps by 500 to 1500, 5 by 1, 1000 by 200, and 98765432 by 20,000,000 to 100,000,000. No values,
// all zeros or only negatives give {0, 1}.
TEST(MoneyGraphCard, Ticks) {
    struct Case {
        QList<double> values;
        QList<double> ticks;
    };
    const Case cases[] = {
        {{3, 1234, 7}, {0, 500, 1000, 1500}},
        {{}, {0, 1}},
        {{0, 0}, {0, 1}},
        {{-5}, {0, 1}},
        {{5}, {0, 1, 2, 3, 4, 5}},
        {{1000}, {0, 200, 400, 600, 800, 1000}},
        {{98765432}, {0, 20000000, 40000000, 60000000, 80000000, 100000000}},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::ticks(c.values), c.ticks) << c.values.size();
}

// Below 1000 a value is shown with at most one decimal, 0.25 rounding up to 0.3; thousands take
// "k" and millions "M", dropping a zero decimal, so 1000 is "1k" and 1250 is "1.3k".
TEST(MoneyGraphCard, CompactLabels) {
    const std::pair<double, const char*> cases[] = {
        {0, "0"},     {500, "500"},       {999, "999"},     {1000, "1k"},   {1234, "1.2k"},
        {1250, "1.3k"}, {1500, "1.5k"},   {2500000, "2.5M"}, {0.25, "0.3"}, {12.5, "12.5"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(detail::compact(value), QString::fromLatin1(text)) << value;
}

// The left edge grows with the widest tick label, 118 for "1.5k" and 82 for "1", while the right
// edge is 1140 in both (118 + 1022, 82 + 1058); the second argument becomes the top.
TEST(MoneyGraphCard, PlotRectLeavesRoomForTheWidestLabel) {
    EXPECT_EQ(detail::plotRect(detail::ticks({1234}), 229), (WinCardRect{118, 229, 1022, 267}));
    EXPECT_EQ(detail::plotRect({0, 1}, 480), (WinCardRect{82, 480, 1058, 40}));
}

// A scale-3 line holds 60 characters, so 61 is cut to 57 characters plus "...", 60 in all. At
// width 30 and scale 2 the result is two bare characters with no dots, and a negative width gives
// an empty string.
TEST(MoneyGraphCard, FitCutsLongTexts) {
    const QString sixty(61, u'A'); // one character wider than a line holds at scale 3
    struct Case {
        QString text;
        int maxWidth;
        int scale;
        QString fitted;
    };
    const Case cases[] = {
        {QStringLiteral("short"), 1080, 3, QStringLiteral("short")},
        {sixty, 1080, 3, QString(57, u'A') + QStringLiteral("...")},
        {sixty, 30, 2, QStringLiteral("AA")},
        {sixty, -100, 1, QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::fit(c.text, c.maxWidth, c.scale), c.fitted) << c.maxWidth;
}

// Days are taken in the calendar's zone: one day shows a single date, the same year shows it once
// at the end, and different years give each end its own year, joined by a hyphen.
TEST(MoneyGraphCard, DateRange) {
    const Calendar berlin(QStringLiteral("Europe/Berlin"));
    struct Case {
        const char* first;
        const char* last;
        const Calendar* calendar;
        const char* text;
    };
    const Case cases[] = {
        {"2026-12-04T08:00:00Z", "2026-12-04T20:00:00Z", &utc(), "Dec 4, 2026"},
        {"2026-06-05T12:00:00Z", "2026-12-04T12:00:00Z", &utc(), "Jun 5 - Dec 4, 2026"},
        {"2025-12-05T12:00:00Z", "2026-06-03T12:00:00Z", &utc(), "Dec 5, 2025 - Jun 3, 2026"},
        // New Year's Eve in UTC is already New Year in Berlin.
        {"2026-12-31T23:30:00Z", "2027-01-01T00:30:00Z", &berlin, "Jan 1, 2027"},
        {"2026-12-31T22:30:00Z", "2026-12-31T23:30:00Z", &utc(), "Dec 31, 2026"},
        {"2026-12-31T22:30:00Z", "2026-12-31T23:30:00Z", &berlin, "Dec 31, 2026 - Jan 1, 2027"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rangeText(*Rfc3339::parse(c.first), *Rfc3339::parse(c.last), *c.calendar), QString::fromLatin1(c.text))
            << c.first;
}

// One MRR point is not enough to draw, while one positive daily-sales day is; all-zero daily sales
// give nothing, and all-time sales draw even when all zero.
TEST(MoneyGraphCard, SpecOnlyWhenThereIsSomethingToDraw) {
    const auto one = dailyPoints({5});
    EXPECT_EQ(spec(MoneyCardSeries::mrr, "USD", one, std::nullopt, utc()), std::nullopt);
    EXPECT_NE(spec(MoneyCardSeries::dailySales, "USD", one, std::nullopt, utc()), std::nullopt);
    EXPECT_EQ(spec(MoneyCardSeries::dailySales, "USD", dailyPoints({0, 0, 0}), std::nullopt, utc()), std::nullopt);
    EXPECT_EQ(spec(MoneyCardSeries::arr, "USD", {}, std::nullopt, utc()), std::nullopt);
    EXPECT_NE(spec(MoneyCardSeries::allTime, "USD", dailyPoints({0, 0}), std::nullopt, utc()), std::nullopt);
}

// Jun 19 is exactly a month before the last day, Jul 19, so 80 to 100 gives "+25% vs last month".
// The amount text uses the current figure of 101.5 to two decimals when it holds the card's
// currency.
TEST(MoneyGraphCard, SpecTexts) {
    QList<MoneyPoint> mrr = dailyPoints(QList<double>(31, 80.0));
    mrr.last().amounts[QStringLiteral("USD")] = dec("100");
    const auto line = spec(MoneyCardSeries::mrr, "USD", mrr, CurrencyAmounts{{"USD", dec("101.5")}}, utc());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, (WinCardSpec{QStringLiteral("MRR"),
                                       QStringLiteral("Jun 19 - Jul 19, 2026"),
                                       QStringLiteral("USD 101.50"),
                                       {QStringLiteral("Monthly recurring revenue"), QStringLiteral("+25% vs last month")},
                                       std::nullopt,
                                       std::nullopt}));
    EXPECT_EQ(line->spoken, QStringLiteral("MRR"));
    EXPECT_FALSE(line->bars);
    EXPECT_EQ(line->values.first(), (MoneyGraphValue{noon(QStringLiteral("2026-06-19")), 80}));
    // Without a current figure, the last point's.
    EXPECT_EQ(spec(MoneyCardSeries::arr, "USD", mrr, CurrencyAmounts{{"EUR", dec("1")}}, utc())->text.amountText,
              QStringLiteral("USD 100.00"));

    // 0 + 3 + 1.25 + 2.5 = 6.75 in total; yesterday's 1.25 to today's 2.5 is +100%.
    const auto daily = spec(MoneyCardSeries::dailySales, "USD", dailyPoints({0, 3, 1.25, 2.5}), std::nullopt, utc());
    ASSERT_TRUE(daily);
    EXPECT_EQ(daily->text.amountText, QStringLiteral("USD 6.75"));
    EXPECT_EQ(daily->text.lines,
              (QStringList{QStringLiteral("Sales by day, last 6 months"), QStringLiteral("Today +100% vs yesterday")}));
    EXPECT_EQ(daily->spoken, QStringLiteral("daily sales"));
    EXPECT_TRUE(daily->bars);
    EXPECT_EQ(spec(MoneyCardSeries::allTime, "USD", dailyPoints({1, 2}), std::nullopt, utc())->text.lines,
              QStringList{QStringLiteral("All-time sales")});
}

// 180 daily values up to 1234 in the 1022-pixel plot from x 118: slot 5.68,
// bars 4 pixels wide, each in its own slot.
TEST(MoneyGraphCard, BarsOfHalfAYear) {
    QList<double> values;
    // A single spike of 1234 sets the ticks to 1500; the other days run from 100 to 279.
    for (int i = 0; i < 180; ++i) values.append(i == 90 ? 1234 : 100 + i);
    const auto s = spec(MoneyCardSeries::dailySales, "USD", dailyPoints(values), std::nullopt, utc());
    ASSERT_TRUE(s);
    const Buffer b = pixels(*s, std::nullopt, utc());
    // Row 495 lies just above the baseline at 496, where every bar of a positive day shows ink.
    const auto bars = runs(b, 495, 118, 1140, Colors::ink);
    ASSERT_EQ(bars.size(), 180);
    for (int i = 0; i < 180; ++i) {
        // Each bar starts at its slot, 118 + round(i × 1022 / 180): i = 1 starts at 124.
        EXPECT_EQ(bars[i].first, 118 + int(std::round(i * 1022.0 / 180))) << i;
        EXPECT_EQ(bars[i].second, 4) << i;
    }
    EXPECT_EQ(at(b, 496, 496), Colors::shade); // the baseline over the chart
}

TEST(MoneyGraphCard, OnePositiveDayIsOneBar) {
    // In these tests each bar is its slot width rounded down, less one pixel: slot 1022 gives 1021
    // here, as 102.2 gives 101 below and 5.68 gives 4 above.
    const auto wide = spec(MoneyCardSeries::dailySales, "USD", dailyPoints({1234}), std::nullopt, utc());
    EXPECT_EQ(runs(pixels(*wide, std::nullopt, utc()), 495, 110, 1180, Colors::ink),
              (QList<std::pair<int, int>>{{118, 1021}}));
    QList<double> values(10, 0.0);
    values[6] = 1234;
    const auto slot = spec(MoneyCardSeries::dailySales, "USD", dailyPoints(values), std::nullopt, utc());
    // slot 102.2: the seventh slot starts at 118 + 613.
    EXPECT_EQ(runs(pixels(*slot, std::nullopt, utc()), 495, 110, 1180, Colors::ink),
              (QList<std::pair<int, int>>{{731, 101}}));
}

TEST(MoneyGraphCard, TwoPointsDrawALineAcrossThePlot) {
    const Buffer b = pixels(lineSpec({1234, 1234}), std::nullopt, utc());
    // Top at 229 (title, amount row, caption), plot 118..1140 wide, bottom 496;
    // 1234 of 1500 stands at 496 - round(1234 / 1500 x 267) = 276.
    for (int x : {118, 600, 1140}) {
        EXPECT_EQ(at(b, x, 274), Colors::ink) << x;
        EXPECT_EQ(at(b, x, 277), Colors::ink) << x;
        EXPECT_EQ(at(b, x, 278), RGB(236, 200, 58)) << x;
    }
    EXPECT_EQ(at(b, 117, 276), Colors::paper);
    EXPECT_EQ(at(b, 1141, 276), Colors::paper);
}

TEST(MoneyGraphCard, ZerosLieOnTheBaseline) {
    // With ticks {0, 1} the zeros sit on the bottom: line rows 494 and 495, baseline 496 over
    // them, nothing at 493.
    const Buffer b = pixels(lineSpec({0, 0, 0}), std::nullopt, utc());
    for (int x : {82, 700, 1139}) { // labels "0" and "1": the plot starts at 82
        EXPECT_EQ(at(b, x, 494), Colors::ink) << x;
        EXPECT_EQ(at(b, x, 495), Colors::ink) << x;
        EXPECT_EQ(at(b, x, 496), Colors::shade) << x; // the baseline is drawn last
        EXPECT_EQ(at(b, x, 493), Colors::paper) << x;
    }
}

// The brand name pushes the title down 49 rows, 60 to 109, with its pixels otherwise identical.
TEST(MoneyGraphCard, TheProductNameMovesTheTitleDown) {
    const auto s = lineSpec({1, 2});
    const Buffer plain = pixels(s, std::nullopt, utc());
    const Buffer named = pixels(s, WinCardBrand{QStringLiteral("Acme"), std::nullopt}, utc());
    // "MRR" at scale 8 is 136 x 56 pixels.
    for (int y = 0; y < 56; ++y)
        for (int x = 60; x < 196; ++x) ASSERT_EQ(at(plain, x, 60 + y), at(named, x, 109 + y)) << x << "," << y;
    EXPECT_EQ(at(plain, 60, 60), Colors::ink); // the M's corner
    EXPECT_EQ(at(named, 60, 109), Colors::ink);
}

// With a normal amount the change line alters the card; with a huge amount the same line would run
// past the edge, so it is dropped and both cards match pixel for pixel.
TEST(MoneyGraphCard, AChangeLineThatWouldPassTheEdgeIsLeftOut) {
    auto withChange = lineSpec({1, 2});
    withChange.text.lines.append(QStringLiteral("+25% vs last month"));
    auto without = lineSpec({1, 2});
    EXPECT_NE(pixels(withChange, std::nullopt, utc()), pixels(without, std::nullopt, utc()));
    const QString huge = QStringLiteral("USD 1234567890123456789012345678.00");
    withChange.text.amountText = huge;
    without.text.amountText = huge;
    EXPECT_EQ(pixels(withChange, std::nullopt, utc()), pixels(without, std::nullopt, utc()));
}

// Whole cards, byte for byte. Change these digests only on purpose, after
// looking at the pictures the test leaves behind.
TEST(MoneyGraphCard, GoldenCards) {
    const Calendar newYork(QStringLiteral("America/New_York"));
    QList<double> mrr;
    // A repeatable ramp with a nine-day ripple and a drop of 80 after day 120.
    for (int i = 0; i < 181; ++i) mrr.append(900 + i * 2.0 + (i % 9) * 15.0 - (i > 120 ? 80 : 0));
    QList<MoneyPoint> mrrPoints = dailyPoints(mrr);
    QList<double> sales;
    // 37 shares no factor with 11, so every day whose index is a multiple of 11 has no sales; the
    // rest range from 0.99 to 96.99.
    for (int i = 0; i < 181; ++i) sales.append((i * 37) % 11 == 0 ? 0 : ((i * 53) % 97) + 0.99);
    struct Case {
        QString file;
        MoneyCardSeries series;
        QList<MoneyPoint> points;
        std::optional<WinCardBrand> brand;
        const char* sha256;
    };
    const Case cases[] = {
        {QStringLiteral("money-chart-line.png"), MoneyCardSeries::mrr, mrrPoints,
         WinCardBrand{QStringLiteral("Acme Tools"), std::nullopt},
         "b7e798543e7fe65796f4070e6b37d0b962058795769dbac051899b8e33f13485"},
        {QStringLiteral("money-chart-bars.png"), MoneyCardSeries::dailySales, dailyPoints(sales), std::nullopt,
         "e8dfedb967406a19df865486c1b29745b0bf9d7f3d858826dbed42c1d0538938"},
    };
    for (const auto& c : cases) {
        // New York's calendar decides the days the range text and axis show.
        const auto s = spec(c.series, "USD", c.points, std::nullopt, newYork);
        ASSERT_TRUE(s) << c.file.toStdString();
        const QByteArray file = png(*s, c.brand, newYork);
        // Saved before the digest check, so a mismatching card is still there to look at.
        save(file, c.file);
        EXPECT_EQ(sha256Hex(file).toStdString(), c.sha256) << c.file.toStdString();
    }
}
