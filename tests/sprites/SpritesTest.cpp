/*
 * Checks the built-in pixel art and how it is turned into images. A Sprite is a list of QString
 * rows, one letter per pixel. Palette letters map to colours, and '.' is transparent. The tests
 * cover each sprite's size and letters, the rows where the poses differ from idle, opacity at and
 * past the edges, palette order, the vine's row pattern, and nearest-neighbour drawing at whole
 * and fractional scales.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "sprites/Sprites.h"

namespace {

// One row of the size table: a name for SCOPED_TRACE, the accessor that returns the sprite by
// reference, and the expected width and height in sprite pixels.
struct SpriteSize {
    const char* name;
    const Sprite& (*sprite)();
    int width;
    int height;
};

TEST(Sprites, BuiltInArtHasItsSizeAndEqualRows) {
    const SpriteSize cases[] = {
        {"idle", Sprites::idle, 22, 28},   {"blink", Sprites::blink, 22, 28},
        {"slap", Sprites::slap, 22, 28},   {"menuIcon", Sprites::menuIcon, 15, 10},
        {"coin", Sprites::coin, 8, 8},     {"sad", Sprites::sad, 8, 8},
        {"star", Sprites::star, 9, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Sprite& s = c.sprite();
        EXPECT_EQ(Sprites::width(s), c.width);
        EXPECT_EQ(Sprites::height(s), c.height);
        // Every row must have the full width, not just the first, so width() cannot hide a short
        // row.
        for (const QString& row : s) EXPECT_EQ(row.size(), c.width);
        // Every letter of the built-in art is in the palette.
        for (const QString& row : s) {
            for (QChar ch : row) {
                // '.' marks a transparent pixel and needs no palette entry; every other letter
                // must have one.
                if (ch == '.') continue;
                EXPECT_TRUE(Palette::colors().contains(ch)) << ch.toLatin1();
            }
        }
        const QImage img = Sprites::image(s);
        EXPECT_EQ(img.size(), QSize(c.width, c.height));
    }
}

TEST(Sprites, PosesDifferFromIdleOnlyWhereTheyShould) {
    // Returns the indices of rows that differ. It walks a's rows and indexes b with them; idle,
    // blink and slap all have 28 rows, so this stays in range.
    auto differingRows = [](const Sprite& a, const Sprite& b) {
        QList<int> rows;
        for (int i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) rows << i;
        return rows;
    };
    // Blinking changes only rows 5 and 6; slapping changes rows 8 and 9, then 12 through 22.
    EXPECT_EQ(differingRows(Sprites::idle(), Sprites::blink()), (QList<int>{5, 6}));
    EXPECT_EQ(differingRows(Sprites::idle(), Sprites::slap()),
              (QList<int>{8, 9, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}));
    // The slapping hand is where the note lands.
    EXPECT_EQ(Sprites::pixel(Sprites::slap(), 1, 13), QChar('t'));
    EXPECT_EQ(Sprites::pixel(Sprites::slap(), 2, 14), QChar('t'));
    // slapHand is in sprite-pixel units: x 1.5 falls between the 't' pixels at columns 1 and 2
    // checked above.
    EXPECT_EQ(Sprites::slapHand, QPointF(1.5, 14));
    // The gripping hand straddles the vine's centre line.
    EXPECT_EQ(Sprites::vineCenterX, 18);
    EXPECT_TRUE(Sprites::isOpaque(Sprites::idle(), 16, 0));
    EXPECT_TRUE(Sprites::isOpaque(Sprites::idle(), 19, 0));
    // The bottom row is fully transparent, which is why (10, 27) below is not a hit.
    EXPECT_EQ(Sprites::idle().last(), QString(22, '.'));
}

// Column 22 and row 28 are one past the 22 x 28 idle sprite, and negative indices are also
// outside; all of these must answer false rather than index out of range.
TEST(Sprites, IsOpaqueAnswersFalseOutsideTheSprite) {
    struct Case {
        int col, row;
        bool opaque;
    } cases[] = {
        {16, 0, true}, {0, 0, false}, {22, 5, false}, {-1, 5, false},
        {5, 28, false}, {5, -1, false}, {7, 5, true}, {10, 27, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sprites::isOpaque(Sprites::idle(), c.col, c.row), c.opaque) << c.col << "," << c.row;
}

TEST(Sprites, ImageCarriesPaletteColoursAndTransparency) {
    const QImage img = Sprites::image(Sprites::idle());
    EXPECT_EQ(img.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(img.pixelColor(7, 5), QColor(255, 255, 255, 255));
    // Pixel (0, 0) is '.': premultiplied, all four channels are zero, so the raw pixel value is 0.
    EXPECT_EQ(img.pixel(0, 0), 0u); // transparent black
    EXPECT_EQ(img.pixelColor(16, 0), QColor(58, 32, 14));  // D
    EXPECT_EQ(img.pixelColor(17, 1), QColor(198, 146, 96)); // t
    EXPECT_EQ(img.pixelColor(8, 5), QColor(20, 20, 20));    // K
}

TEST(Sprites, RaggedRowsAndUnknownLettersAreTransparentInTheImage) {
    const Sprite ragged{QStringLiteral("DD"), QStringLiteral("D")};
    const QImage img = Sprites::image(ragged);
    // The image width comes from the longest row: "DD" over "D" gives 2 x 2, and the missing cell
    // stays transparent.
    EXPECT_EQ(img.size(), QSize(2, 2));
    EXPECT_EQ(img.pixelColor(1, 0), QColor(58, 32, 14));
    EXPECT_EQ(img.pixel(1, 1), 0u);
    EXPECT_FALSE(Sprites::isOpaque(ragged, 1, 1));

    // "R" belongs to another palette: transparent here, but still a hit.
    const Sprite red{QStringLiteral("R")};
    EXPECT_EQ(Sprites::image(red).pixel(0, 0), 0u);
    // isOpaque is true for any letter other than '.', even one this palette does not colour.
    EXPECT_TRUE(Sprites::isOpaque(red, 0, 0));
}

TEST(Sprites, PaletteHoldsTheFifteenColoursInOrder) {
    const auto& e = Palette::colors().entries();
    // entries() keeps insertion order, so the letters joined in order spell the palette sequence;
    // find returns nothing for an absent letter.
    ASSERT_EQ(e.size(), 15u);
    QString letters;
    for (const auto& [l, c] : e) letters += l;
    EXPECT_EQ(letters, QStringLiteral("DBbTtKWPGgLYyOS"));
    EXPECT_EQ(*Palette::colors().find('T'), (Rgb{236, 190, 140}));
    EXPECT_EQ(*Palette::colors().find('S'), (Rgb{255, 246, 190}));
    EXPECT_FALSE(Palette::colors().find('R'));
}

TEST(Sprites, VineFollowsItsRowRule) {
    // A zero or negative length gives an empty vine.
    EXPECT_TRUE(Sprites::vine(0).isEmpty());
    EXPECT_TRUE(Sprites::vine(-3).isEmpty());
    const Sprite thirteen{".gG.", ".GG.", ".Gg.", ".gG.", "LGG.", "LGg.", ".gG.",
                          ".GG.", ".Gg.", ".gG.", ".GG.", ".GgL", ".gGL"};
    EXPECT_EQ(Sprites::vine(13), thirteen);

    const Sprite forty = Sprites::vine(40);
    ASSERT_EQ(forty.size(), 40);
    QList<int> left, right;
    for (int y = 0; y < 40; ++y) {
        EXPECT_EQ(forty[y].size(), 4);
        // A leaf is an 'L' in the outer column: column 0 on the left, column 3 on the right.
        if (forty[y][0] == 'L') left << y;
        if (forty[y][3] == 'L') right << y;
    }
    EXPECT_EQ(left, (QList<int>{4, 5, 17, 18, 30, 31}));
    EXPECT_EQ(right, (QList<int>{11, 12, 28, 29}));
}

TEST(Sprites, DrawsCrispAtIntegerAndFractionalScales) {
    // pointSize is the sprite size times the scale, unrounded: 15 x 10 at 1.5 gives 22.5 x 15.
    EXPECT_EQ(Sprites::pointSize(Sprites::menuIcon(), 1.5), QSizeF(22.5, 15));

    // Integer scale: every sprite pixel becomes a 4 x 4 block of its colour.
    const QImage four = Sprites::scaledImage(Sprites::coin(), 4);
    ASSERT_EQ(four.size(), QSize(32, 32));
    const QImage one = Sprites::image(Sprites::coin());
    // At scale 4, canvas pixel (x, y) must equal sprite pixel (x/4, y/4); for example, (13, 6)
    // maps back to (3, 1).
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(QColor(four.pixel(x, y)), QColor(one.pixelColor(x / 4, y / 4).rgba()))
                << x << "," << y;

    // Fractional scale: no blended colours appear (interpolation is off).
    const QImage half = Sprites::scaledImage(Sprites::idle(), 2.5);
    // 22 x 2.5 = 55 and 28 x 2.5 = 70.
    EXPECT_EQ(half.size(), QSize(55, 70));
    for (int y = 0; y < half.height(); ++y)
        for (int x = 0; x < half.width(); ++x) {
            const QRgb p = half.pixel(x, y);
            // Any pixel that is not fully transparent must be fully opaque and exactly a palette
            // colour; smoothing would blend neighbours and fail this.
            if (qAlpha(p) == 0) continue;
            ASSERT_EQ(qAlpha(p), 255) << x << "," << y;
            bool known = false;
            for (const auto& [l, c] : Palette::colors().entries())
                known = known || (qRed(p) == c.r && qGreen(p) == c.g && qBlue(p) == c.b);
            ASSERT_TRUE(known) << x << "," << y;
        }

    // Drawing through a painter at an offset lands the top-left pixel there.
    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        // At offset (3, 5) and scale 2, sprite pixel (1, 0) covers canvas 5..6 by 5..6, (1, 1)
        // starts at (5, 7), and (2, 1) starts at (7, 7).
        Sprites::draw(p, Sprites::sad(), QPointF(3, 5), 2);
    }
    EXPECT_EQ(qAlpha(canvas.pixel(3, 5)), 0);                   // "." corner
    EXPECT_EQ(QColor(canvas.pixel(5, 5)), QColor(58, 32, 14));  // D at (1,0)
    EXPECT_EQ(QColor(canvas.pixel(6, 6)), QColor(58, 32, 14));
    EXPECT_EQ(QColor(canvas.pixel(5, 7)), QColor(236, 190, 140)); // T at (1,1)
    EXPECT_EQ(QColor(canvas.pixel(7, 7)), QColor(20, 20, 20));    // K at (2,1)
}

} // namespace
