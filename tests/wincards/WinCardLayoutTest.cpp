/*
 * Checks the frames() layout step, which turns a card spec and an optional brand into the
 * rectangles and text runs of a 1200 by 675 card, along with fit() and rectangle intersection. The
 * helpers build opaque white logos, brands and specs with a fixed date, so each test differs only
 * in the fields it exercises. The expected numbers follow the font's width rule: n characters at
 * scale s take n*6*s - s pixels across and 7*s down, so the 11-character title at scale 8 is 520
 * by 56.
 */
#include <gtest/gtest.h>

#include "WinCardPrinters.h"
#include "wincards/WinCardRenderer.h"
#include "wincards/WinCardText.h"

using namespace WinCardRenderer;
using Kind = WinCardFrames::Kind;
using R = WinCardRect;

namespace {

// Every byte is 255, so the logo is opaque white and its buffer holds exactly w*h*4 bytes; the
// shortBytes case below drops one byte to break that count.
WinCardLogo logo(int w, int h, WinCardLogoBox box) {
    return WinCardLogo{w, h, box, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 255)};
}

WinCardBrand brand(std::optional<QString> name, std::optional<WinCardLogo> l = std::nullopt) {
    return WinCardBrand{std::move(name), std::move(l)};
}

// The two trailing optionals stay empty; tests that need a subtitle or an extra line assign those
// members afterwards.
WinCardSpec card(QString title, std::optional<QString> amount, QStringList lines) {
    return WinCardSpec{std::move(title),  QStringLiteral("Mar 5, 2026"),
                       std::move(amount), std::move(lines),
                       std::nullopt,      std::nullopt};
}

// A 300 by 300 logo fills the square box exactly, so the text column starts at x 400, 40 pixels
// right of the logo's edge at 360.
const WinCardBrand acmeSquare = brand(QStringLiteral("Acme"), logo(300, 300, WinCardLogoBox::square));
const QString title11 = QStringLiteral("First sale!");
const QString amount9 = QStringLiteral("$1,234.56");

} // namespace

// "Acme" at scale 10 is 4*60-10 = 230 wide, the divider ends at x 1140, 60 from the right edge,
// and the two lines at scale 4 sit 40 apart, so their union is 344+28-304 = 68 high.
TEST(WinCardLayout, SquareCardWithLines) {
    const auto f =
        frames(card(title11, amount9, {QStringLiteral("Pro plan"), QStringLiteral("Annual")}), acmeSquare);
    EXPECT_EQ(f.layout, Kind::square);
    EXPECT_EQ(f.logo, (R{60, 60, 300, 300}));
    EXPECT_EQ(f.nameText, (WinCardTextRun{QStringLiteral("Acme"), 10, R{400, 57, 230, 70}}));
    EXPECT_EQ(f.divider, (R{400, 144, 740, 4}));
    EXPECT_EQ(f.titleText, (WinCardTextRun{title11, 8, R{400, 172, 520, 56}}));
    EXPECT_EQ(f.amountText, (WinCardTextRun{amount9, 6, R{400, 246, 318, 42}}));
    ASSERT_EQ(f.lineTexts.size(), 2u);
    EXPECT_EQ(f.lineTexts[0], (WinCardTextRun{QStringLiteral("Pro plan"), 4, R{400, 304, 188, 28}}));
    EXPECT_EQ(f.lineTexts[1], (WinCardTextRun{QStringLiteral("Annual"), 4, R{400, 344, 140, 28}}));
    EXPECT_EQ(f.lines, (R{400, 304, 188, 68}));
    EXPECT_EQ(f.dateText, (WinCardTextRun{QStringLiteral("Mar 5, 2026"), 4, R{400, 567, 260, 28}}));
    // 132 by 168 at scale 6 is 22 by 28 cells, ending at y 632.
    EXPECT_EQ(f.monkey, (R{60, 464, 132, 168}));
    EXPECT_EQ(f.monkeyScale, 6);
    EXPECT_EQ(f.badge, (R{850, 585, 310, 52}));
    EXPECT_FALSE(f.note);
    EXPECT_FALSE(f.noteText);
    // Every text frame is its run's rectangle.
    EXPECT_EQ(f.name, f.nameText->rect);
    EXPECT_EQ(f.title, f.titleText->rect);
    EXPECT_EQ(f.amount, f.amountText->rect);
    EXPECT_EQ(f.date, f.dateText->rect);
}

// Lines that are all empty count as no lines: the block vanishes, and the freed right side gets
// the "Congrats!" note and the monkey at scale 9, 22 by 28 cells ending at x 1140.
TEST(WinCardLayout, SquareCardWithoutLinesGetsTheNoteAndBigMonkey) {
    const auto f = frames(card(title11, amount9, {QString(), QString()}), acmeSquare);
    EXPECT_EQ(f.name, (R{400, 60, 230, 70}));
    EXPECT_EQ(f.divider, (R{400, 146, 740, 4}));
    EXPECT_EQ(f.title, (R{400, 174, 520, 56}));
    EXPECT_EQ(f.amount, (R{400, 248, 318, 42}));
    EXPECT_TRUE(f.lineTexts.empty());
    EXPECT_FALSE(f.lines);
    EXPECT_EQ(f.note, (R{706, 370, 248, 56}));
    // The note pads its text by 18 pixels across and 14 down: 706+18 = 724, and 212+36 = 248 wide.
    EXPECT_EQ(f.noteText, (WinCardTextRun{QStringLiteral("Congrats!"), 4, R{724, 384, 212, 28}}));
    EXPECT_EQ(f.monkey, (R{942, 281, 198, 252}));
    EXPECT_EQ(f.monkeyScale, 9);
}

// 21 characters at scale 5 are 625 wide and reach x 1025, past the monkey's left edge at 942, so
// the monkey moves to 12 below the amount's bottom (248+35+12 = 295) and the note moves down the
// same 14 pixels.
TEST(WinCardLayout, LongAmountPushesMonkeyAndNoteBelowIt) {
    const auto f = frames(card(title11, QStringLiteral("$123,456,789,012.34 x"), {}), acmeSquare);
    EXPECT_EQ(f.amountText,
              (WinCardTextRun{QStringLiteral("$123,456,789,012.34 x"), 5, R{400, 248, 625, 35}}));
    EXPECT_EQ(f.monkey, (R{942, 295, 198, 252}));
    EXPECT_EQ(f.note, (R{706, 384, 248, 56}));

    // A full column would put the monkey's bottom below the date line: it rests on the line.
    WinCardSpec tall = card(title11, amount9, {});
    tall.subtitle = QStringLiteral("$10K club");
    tall.extra = QStringLiteral("+12% this week");
    const auto g = frames(tall, brand(QStringLiteral("Acme")));
    EXPECT_EQ(g.extra, (R{60, 364, 332, 28}));
    // 315+252 = 567, exactly the date's y.
    EXPECT_EQ(g.monkey, (R{942, 315, 198, 252}));
    EXPECT_EQ(g.note, (R{706, 404, 248, 56}));
}

// Forty characters at scale 3 are 717 wide, inside the 740-pixel column from x 400 to 1140.
TEST(WinCardLayout, NamesAreFittedOrCut) {
    const QString forty = QStringLiteral("Abcdefghij").repeated(4);
    const auto square = frames(card(title11, {}, {QStringLiteral("x")}),
                               brand(forty, logo(300, 300, WinCardLogoBox::square)));
    EXPECT_EQ(square.nameText, (WinCardTextRun{forty, 3, R{400, 82, 717, 21}}));

    // A 440-wide logo moves the column to x 540, leaving 600 pixels; 717 no longer fits, while 30
    // characters plus "..." take 33*18-3 = 591 and 34 characters would take 609.
    const auto wide =
        frames(card(title11, {}, {QStringLiteral("x")}), brand(forty, logo(440, 120, WinCardLogoBox::wide)));
    EXPECT_EQ(wide.layout, Kind::wide);
    EXPECT_EQ(wide.logo, (R{60, 60, 440, 120}));
    EXPECT_EQ(wide.nameText->text, forty.left(30) + QStringLiteral("..."));
    EXPECT_EQ(wide.nameText->scale, 3);
    EXPECT_EQ(wide.nameText->rect, (R{540, 82, 591, 21}));
    EXPECT_EQ(wide.divider, (R{540, 144, 600, 4}));
}

// fit tries the scales in order and takes the first at which the whole text fits, otherwise it
// cuts at the last scale. "Hello" is 29*s wide, so 203 fits scale 7 and 115 misses scale 4 by one
// pixel. A cut keeps as many whole characters as fit with "...": 17 at scale 1 take 101 of 102.
// When even "..." (17 pixels) does not fit, bare characters stay; a width of zero or less gives
// empty text; combining marks stay with their letter.
TEST(WinCardLayout, FitLadderAndCut) {
    struct Case {
        QString text;
        int maxWidth;
        std::vector<int> scales;
        QString shown;
        int scale;
    };
    const Case cases[] = {
        {QStringLiteral("Hello"), 1000, {8, 7, 6}, QStringLiteral("Hello"), 8},
        {QStringLiteral("Hello"), 29 * 7, {8, 7, 6}, QStringLiteral("Hello"), 7},
        {QStringLiteral("Hello"), 29 * 4 - 1, {4, 3}, QStringLiteral("Hello"), 3},
        {QStringLiteral("abcdefghijklmnopqrstuvwxyz"), 102, {1}, QStringLiteral("abcdefghijklmn..."), 1},
        {QStringLiteral("abcdefghijklmnopqrstuvwxyz"), 16, {1}, QStringLiteral("ab"), 1}, // no room for "..."
        {QStringLiteral("abcdefghijklmnopqrstuvwxyz"), 17, {1}, QStringLiteral("..."), 1},
        {QStringLiteral("abc"), 0, {1}, QString(), 1},
        {QStringLiteral("abc"), -20, {2}, QString(), 2},
        {QStringLiteral("e\u0301e\u0301e\u0301e\u0301"), 16, {1}, QStringLiteral("e\u0301e\u0301"), 1},
    };
    for (const auto& c : cases) {
        const auto [shown, scale] = fit(c.text, c.maxWidth, c.scales);
        EXPECT_EQ(shown, c.shown) << c.text.toStdString() << " in " << c.maxWidth;
        EXPECT_EQ(scale, c.scale) << c.text.toStdString() << " in " << c.maxWidth;
    }
}

// Eight lines at a 33-pixel pitch end at 304+7*33+21 = 556, above the date at 567; the eighth
// carries the ellipsis for the dropped ones and is 16*18-3 = 285 wide.
TEST(WinCardLayout, TooManyLinesAreDroppedWithAnEllipsis) {
    QStringList ten;
    for (int i = 1; i <= 10; ++i)
        ten.append(QStringLiteral("Detail line %1").arg(i));
    const auto f = frames(card(title11, QStringLiteral("$1,000,000"), ten), acmeSquare);
    // Room from y 304 down to the date: 275 pixels, pitch 33 at scale 3: 8 lines.
    ASSERT_EQ(f.lineTexts.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(f.lineTexts[k].scale, 3);
        EXPECT_EQ(f.lineTexts[k].rect.y, 304 + 33 * int(k));
    }
    EXPECT_EQ(f.lineTexts.back().text, QStringLiteral("Detail line 8..."));
    EXPECT_EQ(f.lineTexts[6].text, QStringLiteral("Detail line 7"));
    EXPECT_LE(f.lines->y + f.lines->h, 567);
    EXPECT_EQ(f.lines, (R{400, 304, 285, 252}));

    // A line too wide for the column at scale 4 takes every line down to 3 and is cut there.
    const auto wideLine =
        frames(card(title11, {}, {QStringLiteral("y").repeated(50), QStringLiteral("z")}), acmeSquare);
    // Fifty characters at scale 4 are 1196 wide; at scale 3 a cut of 41 characters takes 735 of
    // 740, leaving 38 letters plus "...". The short second line follows the first down to scale 3.
    EXPECT_EQ(wideLine.lineTexts[0].scale, 3);
    EXPECT_EQ(wideLine.lineTexts[0].text, QStringLiteral("y").repeated(38) + QStringLiteral("..."));
    EXPECT_EQ(wideLine.lineTexts[1].scale, 3);
}

// The subtitle starts 74 below the title's y, the 56-pixel title slot plus an 18-pixel gap, even
// though no title is drawn.
TEST(WinCardLayout, EmptyTitleKeepsItsRoom) {
    WinCardSpec spec = card(QString(), {}, {QStringLiteral("x")});
    spec.subtitle = QStringLiteral("$10K club");
    const auto f = frames(spec, acmeSquare);
    EXPECT_FALSE(f.title);
    EXPECT_FALSE(f.titleText);
    EXPECT_EQ(f.subtitle, (R{400, 172 + 74, 212, 28}));
}

// A missing brand, an empty brand and a name whose characters the font lacks all give the fallback
// layout, with no name, divider, logo or note and a text column at x 420.
TEST(WinCardLayout, FallbackCardHasTheBigMonkeyAndNoBrand) {
    for (const auto& b : {std::optional<WinCardBrand>{}, std::optional<WinCardBrand>{WinCardBrand{}},
                          std::optional<WinCardBrand>{brand(QStringLiteral("\u65E5\u672C"))}}) {
        const auto f = frames(card(title11, amount9, {}), b);
        EXPECT_EQ(f.layout, Kind::fallback);
        EXPECT_FALSE(f.name);
        EXPECT_FALSE(f.divider);
        EXPECT_FALSE(f.logo);
        EXPECT_FALSE(f.note);
        EXPECT_EQ(f.title, (R{420, 168, 520, 56}));
        EXPECT_EQ(f.amount, (R{420, 242, 318, 42}));
        EXPECT_EQ(f.monkey, (R{78, 150, 264, 336}));
        EXPECT_EQ(f.monkeyScale, 6);
        EXPECT_EQ(f.date, (R{420, 567, 260, 28}));
    }
}

// Without a logo the name runs at scale 12, 4*72-12 = 276 by 84, and the divider spans the full
// width from 60 to 1140; without lines the title and amount move to the left margin.
TEST(WinCardLayout, NameOnlyCards) {
    const auto withLines =
        frames(card(title11, amount9, {QStringLiteral("x")}), brand(QStringLiteral("Acme")));
    EXPECT_EQ(withLines.layout, Kind::nameOnly);
    EXPECT_EQ(withLines.nameText, (WinCardTextRun{QStringLiteral("Acme"), 12, R{60, 60, 276, 84}}));
    EXPECT_EQ(withLines.divider, (R{60, 168, 1080, 4}));
    EXPECT_EQ(withLines.title, (R{220, 196, 520, 56}));
    EXPECT_EQ(withLines.monkey, (R{60, 464, 132, 168}));

    const auto noLines = frames(card(title11, amount9, {}), brand(QStringLiteral("Acme")));
    EXPECT_EQ(noLines.name, (R{60, 60, 276, 84}));
    EXPECT_EQ(noLines.divider, (R{60, 160, 1080, 4}));
    EXPECT_EQ(noLines.title, (R{60, 188, 520, 56}));
    EXPECT_EQ(noLines.amount, (R{60, 262, 318, 42}));
    EXPECT_EQ(noLines.monkeyScale, 9);
}

// In these cases a logo is kept when it fits its box, 300 by 300 square or 440 by 200 wide, and
// fills one of its sides; a square logo is centred on the other side, so 300 by 200 sits at y
// 60+(300-200)/2 = 110 and 150 by 300 at x 135. Otherwise, including zero width or a short buffer,
// the card drops to the name-only layout.
TEST(WinCardLayout, LogosMustFitTheirBox) {
    struct Case {
        WinCardLogo logo;
        Kind kind;
        std::optional<WinCardRect> frame;
    };
    WinCardLogo shortBytes = logo(300, 300, WinCardLogoBox::square);
    shortBytes.rgba.pop_back();
    const Case cases[] = {
        {logo(300, 200, WinCardLogoBox::square), Kind::square, R{60, 110, 300, 200}},
        {logo(150, 300, WinCardLogoBox::square), Kind::square, R{135, 60, 150, 300}},
        {logo(299, 300, WinCardLogoBox::square), Kind::square, R{60, 60, 299, 300}},
        {logo(200, 200, WinCardLogoBox::square), Kind::nameOnly, std::nullopt},
        {logo(440, 200, WinCardLogoBox::square), Kind::nameOnly, std::nullopt},
        {logo(300, 200, WinCardLogoBox::wide), Kind::wide, R{60, 60, 300, 200}},
        {logo(441, 200, WinCardLogoBox::wide), Kind::nameOnly, std::nullopt},
        {logo(0, 200, WinCardLogoBox::wide), Kind::nameOnly, std::nullopt},
        {shortBytes, Kind::nameOnly, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto f = frames(card(title11, {}, {}), brand(QStringLiteral("Acme"), c.logo));
        EXPECT_EQ(f.layout, c.kind) << c.logo.width << "x" << c.logo.height;
        EXPECT_EQ(f.logo, c.frame) << c.logo.width << "x" << c.logo.height;
    }
}

// Rectangles are half-open: a covers x 0..9, so one starting at x 10 only touches it, and a
// zero-width rectangle meets nothing.
TEST(WinCardLayout, RectanglesThatOnlyTouchDoNotIntersect) {
    const R a{0, 0, 10, 10};
    EXPECT_TRUE(a.intersects(R{9, 9, 5, 5}));
    EXPECT_FALSE(a.intersects(R{10, 0, 5, 5}));
    EXPECT_FALSE(a.intersects(R{0, 10, 5, 5}));
    EXPECT_FALSE(a.intersects(R{2, 2, 0, 5}));
}

// A card's texts may come from an inbox file: the card drawn from megabyte
// fields is the one their first characters give.
TEST(WinCardLayout, LongFieldsDrawAsTheirStart) {
    // Every text field and the brand name get the same long text, and the whole PNG must equal the
    // one drawn from the 500-character prefix that WinCardText::prefix keeps.
    const auto drawn = [](const QString& text) {
        const WinCardSpec spec{text, text, text, {text, text}, text, std::nullopt};
        return png(spec, brand(text));
    };
    // The second text mixes stacked combining marks, an emoji and a precomposed letter, so the
    // prefix falls among characters of several code points.
    for (const QString& text : {QString(900'000, QLatin1Char('W')),
                                QStringLiteral("Vie\u0323\u0302t \U0001F680 caf\u00E9 ").repeated(60'000)}) {
        EXPECT_EQ(drawn(text), drawn(WinCardText::prefix(text, 500)));
    }
}
