#include <set>

#include <gtest/gtest.h>

#include <QFile>

#include "support/TestSupport.h"
#include "WinCardPrinters.h"
#include "wincards/PNG.h"
#include "wincards/WinCardFont.h"
#include "wincards/WinCardRenderer.h"

using namespace WinCardRenderer;
namespace Colors = WinCardRenderer::Palette;

namespace {

struct Canvas {
    int width, height;
    Buffer pixels;
    Canvas(int w, int h) : width(w), height(h), pixels(std::size_t(w) * h * 4, 0) {}
    int draw(const QString& text, int x, int y, int scale, const std::optional<WinCardRect>& clip = {}) {
        return WinCardRenderer::draw(text, pixels, width, height, x, y, scale, Colors::ink, clip);
    }
    bool inked(int x, int y) const { return pixels[(std::size_t(y) * width + x) * 4 + 3] != 0; }
    // The smallest rectangle holding every pixel drawn so far.
    WinCardRect inkBox() const {
        int x0 = width, y0 = height, x1 = -1, y1 = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (inked(x, y)) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        return x1 < 0 ? WinCardRect{} : WinCardRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
};

RGB at(const Buffer& b, int x, int y) {
    const std::size_t i = (std::size_t(y) * WinCardSpec::width + x) * 4;
    return RGB(b[i], b[i + 1], b[i + 2]);
}

} // namespace

TEST(WinCardFont, HasEveryCharacterOfItsTableOnceAndDistinct) {
    QString expected = QStringLiteral(" ");
    for (char c = 'A'; c <= 'Z'; ++c)
        expected += QLatin1Char(c);
    for (char c = '0'; c <= '9'; ++c)
        expected += QLatin1Char(c);
    for (char c = 'a'; c <= 'z'; ++c)
        expected += QLatin1Char(c);
    expected += QStringLiteral("!$,.:-'/+?&@#()_%*\"\u20AC\u00A3\u00A5");
    QStringList keys;
    for (QChar c : expected)
        keys.append(QString(c));
    ASSERT_EQ(WinCardFont::characters(), keys);

    std::set<WinCardFont::Glyph> seen;
    for (const QString& key : keys) {
        const auto* glyph = WinCardFont::exact(key);
        ASSERT_NE(glyph, nullptr) << key.toStdString();
        const bool blank = std::all_of(glyph->begin(), glyph->end(), [](auto row) { return row == 0; });
        EXPECT_EQ(blank, key == QStringLiteral(" ")) << key.toStdString();
        EXPECT_TRUE(seen.insert(*glyph).second) << key.toStdString() << " looks like another glyph";
    }
    EXPECT_EQ(WinCardFont::exact(QStringLiteral("\u00E9")), nullptr);
    EXPECT_EQ(WinCardFont::exact(QStringLiteral("\t")), nullptr);
}

TEST(WinCardFont, TextWidthCountsUserPerceivedCharacters) {
    struct Case {
        QString text;
        int scale, width;
    };
    const Case cases[] = {
        {QString(), 4, 0},
        {QStringLiteral("A"), 4, 20},
        {QStringLiteral("AB"), 4, 44},
        {QStringLiteral("Congrats!"), 4, 212},
        {QStringLiteral("e\u0301"), 3, 15},              // e with a combining accent: one character
        {QStringLiteral("\U0001F1EB\U0001F1F7"), 2, 10}, // a flag: one character of two code points
        {QStringLiteral("\r\n"), 1, 5},
        {QStringLiteral("$1,234.56"), 6, 318},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textWidth(c.text, c.scale), c.width) << c.text.toStdString();
}

TEST(WinCardFont, DrawsTwoLettersInsideTheirCells) {
    Canvas canvas(100, 60);
    EXPECT_EQ(canvas.draw(QStringLiteral("AB"), 10, 20, 4), 48);
    // "A" has ink in its left column and "B" in its bottom row; nothing right of x 53.
    EXPECT_EQ(canvas.inkBox(), (WinCardRect{10, 20, 44, 28}));
    EXPECT_TRUE(canvas.inked(10, 47));
    EXPECT_FALSE(canvas.inked(30, 20)); // the gap column between the cells
    EXPECT_FALSE(canvas.inked(10, 20)); // A's rounded corner
}

TEST(WinCardFont, MissingCharactersKeepTheirCellBlankAndLowerCaseHasItsOwnGlyph) {
    auto picture = [](const QString& text) {
        Canvas c(200, 20);
        c.draw(text, 2, 2, 2);
        return c.pixels;
    };
    const Buffer spaced = picture(QStringLiteral("A B"));
    EXPECT_EQ(picture(QStringLiteral("A\u00E9B")), spaced);     // an accent the cleaning did not remove
    EXPECT_EQ(picture(QStringLiteral("A\U0001F600B")), spaced); // an emoji
    EXPECT_EQ(picture(QStringLiteral("Ae\u0301B")), spaced);    // a combined character
    EXPECT_NE(picture(QStringLiteral("a")), picture(QStringLiteral("A")));
    EXPECT_EQ(picture(QStringLiteral("\u0131")), picture(QStringLiteral("I"))); // dotless i: its upper case
}

TEST(WinCardFont, ClipsAtThePixelNotTheCharacter) {
    // Past the buffer's right edge: the "W" keeps its first two columns of pixels.
    Canvas edge(40, 30);
    edge.draw(QStringLiteral("W"), 38, 0, 4);
    EXPECT_EQ(edge.inkBox(), (WinCardRect{38, 0, 2, 24}));

    // Against a clip rectangle: inside it exactly the unclipped pixels, outside nothing.
    Canvas free(120, 60), cut(120, 60);
    const WinCardRect clip{13, 9, 37, 19};
    free.draw(QStringLiteral("HOW?"), 10, 5, 3);
    EXPECT_EQ(cut.draw(QStringLiteral("HOW?"), 10, 5, 3, clip), 26);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ(cut.inked(x, y), clip.contains(x, y) && free.inked(x, y)) << x << "," << y;
}

TEST(WinCardFont, PaperHasLightTopLeftAndShadedOtherCorners) {
    const Buffer b = paper();
    ASSERT_EQ(b.size(), 3240000u);
    EXPECT_EQ(at(b, 0, 0), Colors::outline);
    EXPECT_EQ(at(b, 20, 20), Colors::light);    // top-left corner of the edge band
    EXPECT_EQ(at(b, 1178, 20), Colors::shade);  // top-right
    EXPECT_EQ(at(b, 20, 652), Colors::shade);   // bottom-left
    EXPECT_EQ(at(b, 1178, 652), Colors::shade); // bottom-right
    EXPECT_EQ(at(b, 600, 300), Colors::paper);
    EXPECT_EQ(at(b, 530, 6), Colors::tape); // the tape over the top border
    EXPECT_EQ(at(b, 669, 27), Colors::tape);
    EXPECT_EQ(at(b, 529, 6), Colors::outline);
    EXPECT_EQ(at(b, 670, 10), Colors::outline);
    EXPECT_EQ(at(b, 600, 28), Colors::paper); // just below the tape
    for (std::size_t i = 3; i < b.size(); i += 4)
        ASSERT_EQ(b[i], 255);
}

// A sheet of every glyph at the scales the cards use, for a person to look at.
TEST(WinCardFont, SheetOfEveryGlyph) {
    const QStringList& chars = WinCardFont::characters();
    Buffer b = paper();
    int y = 40;
    for (const int scale : {3, 4, 7}) {
        const int perLine = (1100 / (6 * scale));
        for (qsizetype i = 0; i < chars.size(); i += perLine) {
            draw(chars.mid(i, perLine).join(QString()), b, 1200, 675, 50, y, scale, Colors::ink);
            y += 7 * scale + 2 * scale;
        }
        y += 10;
    }
    draw(QStringLiteral(
             "Acme Tools: $1,234.56 (+12%) jump quickly? app plan, grey pq 100 \u20AC/\u00A3/\u00A5"),
         b, 1200, 675, 50, y, 3, Colors::ink);
    Buffer raw;
    for (int row = 0; row < 675; ++row) {
        raw.push_back(0);
        raw.insert(raw.end(), b.begin() + row * 4800, b.begin() + (row + 1) * 4800);
    }
    QFile out(testing_support::artefactDir() + QStringLiteral("/wincards-font-sheet.png"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(PNG::data(1200, 675, raw));
}
