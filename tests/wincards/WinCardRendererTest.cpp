/*
 * Tests the finished card: pixels() yields a 1200 by 675 RGBA buffer and png() encodes it, and the
 * PNG is checked against its own inflated rows, Qt's decoder and the file tool. Further tests
 * cover logo blending, the monkey's colours, the badge and whole-card digests. The helpers build
 * logos with soft or hard edges and two specs, one with lines and one with a subtitle and extra.
 * setOutfitOverlay changes global state that later renders read, so tests that set it hold an
 * OutfitReset that clears it on every exit.
 */
#include <set>

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include "PngTestSupport.h"
#include "base/Sha256.h"
#include "stage/OutfitSprites.h"
#include "support/TestSupport.h"
#include "WinCardPrinters.h"
#include "wincards/WinCardRenderer.h"

using namespace WinCardRenderer;
namespace Colors = WinCardRenderer::Palette;

namespace {

// Pixel (x, y) starts at byte (y*W + x)*4 of a buffer.
constexpr int W = 1200, H = 675;

RGB at(const Buffer& b, int x, int y) {
    const std::size_t i = (std::size_t(y) * W + x) * 4;
    return RGB(b[i], b[i + 1], b[i + 2]);
}

// A round badge-like logo with soft, premultiplied edges, fitted to its box.
WinCardLogo roundLogo(int size) {
    WinCardLogo logo{size, size, WinCardLogoBox::square,
                     std::vector<std::uint8_t>(std::size_t(size) * size * 4)};
    const double r = size / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double d = std::hypot(x + 0.5 - r, y + 0.5 - r);
            const int a = d < r - 8 ? 255 : d < r ? int(255 * (r - d) / 8) : 0;
            const bool ring = d > r * 0.55 && d < r * 0.75;
            const int red = ring ? 240 : 40, green = ring ? 90 : 110, blue = ring ? 40 : 200;
            std::uint8_t* p = logo.rgba.data() + (std::size_t(y) * size + x) * 4;
            p[0] = std::uint8_t(red * a / 255), p[1] = std::uint8_t(green * a / 255),
            p[2] = std::uint8_t(blue * a / 255), p[3] = std::uint8_t(a);
        }
    return logo;
}

// A wordmark-like wide logo: dark bars on a transparent ground, 440 x `h`.
WinCardLogo wideLogo(int h) {
    WinCardLogo logo{440, h, WinCardLogoBox::wide, std::vector<std::uint8_t>(std::size_t(440) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 440; ++x) {
            const bool ink = (x / 22) % 2 == 0 && y > h / 5 && y < h - h / 5 - (x % 66);
            const bool edge = x < 6 || y < 6 || x >= 434 || y >= h - 6;
            std::uint8_t* p = logo.rgba.data() + (std::size_t(y) * 440 + x) * 4;
            if (edge)
                p[0] = 20, p[1] = 60, p[2] = 160, p[3] = 255;
            else if (ink)
                p[0] = 30, p[1] = 30, p[2] = 30, p[3] = 255;
        }
    return logo;
}

// Field for field what the JSON in the first test parses to.
WinCardSpec saleCard() {
    return WinCardSpec{QStringLiteral("New best day!"),
                       QStringLiteral("Mar 5, 2026"),
                       QStringLiteral("$1,234.56"),
                       {QStringLiteral("42 sales today"), QStringLiteral("Pro plan, yearly")},
                       std::nullopt,
                       std::nullopt};
}

// No lines, but the two trailing fields are set, so the card draws its subtitle and extra text.
WinCardSpec clubCard() {
    return WinCardSpec{QStringLiteral("Milestone"),  QStringLiteral("Mar 5, 2026"),
                       QStringLiteral("$10,000.00"), {},
                       QStringLiteral("$10K club"),  QStringLiteral("in 14 months")};
}

// A failing ASSERT here returns only from this helper, and the calling test goes on.
void save(const QByteArray& png, const char* name) {
    QFile f(testing_support::artefactDir() + QLatin1Char('/') + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(png);
}

// Each row is prefixed with PNG filter type 0, the form the encoder's compressed data must inflate
// to.
std::vector<std::uint8_t> rawRows(const Buffer& b) {
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < H; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), b.begin() + y * W * 4, b.begin() + (y + 1) * W * 4);
    }
    return raw;
}

// The colours found in a rectangle of the card.
std::set<std::tuple<int, int, int>> colorsIn(const Buffer& b, const WinCardRect& r) {
    std::set<std::tuple<int, int, int>> out;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            const RGB c = at(b, x, y);
            out.insert({c.r, c.g, c.b});
        }
    return out;
}

// The destructor also runs when a fatal assertion leaves the test, so no overlay reaches later
// tests.
struct OutfitReset {
    ~OutfitReset() { setOutfitOverlay(std::nullopt); }
};

} // namespace

TEST(WinCardRenderer, CardFromJsonIsAPngThatFileZlibAndQtRead) {
    const auto spec = WinCardSpec::fromJsonText(R"({"title":"New best day!","dateText":"Mar 5, 2026",
        "amountText":"$1,234.56","lines":["42 sales today","Pro plan, yearly"]})");
    ASSERT_TRUE(spec);
    ASSERT_EQ(*spec, saleCard());
    const WinCardBrand brand{QStringLiteral("Acme Tools"), roundLogo(300)};
    const Buffer card = pixels(*spec, brand);
    const QByteArray file = png(*spec, brand);
    ASSERT_TRUE(file.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)));
    const auto parts = png_test::chunks(file);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 3u);
    // The header chunk: width 1200 and height 675 as 32-bit big-endian, bit depth 8, colour type 6
    // for RGBA, then default compression and filter and no interlacing.
    EXPECT_EQ(png_test::hex((*parts)[0].data), "00 00 04 B0 00 00 02 A3 08 06 00 00 00");
    for (const auto& c : *parts)
        EXPECT_TRUE(c.crcOk);

    const auto raw = rawRows(card);
    // The middle chunk must inflate to exactly the unfiltered rows, which holds only when every
    // row uses filter 0 and all image data sits in that one chunk.
    const auto inflated = png_test::inflate((*parts)[1].data, raw.size());
    ASSERT_TRUE(inflated);
    EXPECT_TRUE(*inflated == QByteArray(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size())));

    QImage image;
    ASSERT_TRUE(image.loadFromData(file, "PNG"));
    ASSERT_EQ(image.size(), QSize(W, H));
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < H; ++y)
        ASSERT_EQ(std::memcmp(rgba.constScanLine(y), card.data() + y * W * 4, W * 4), 0) << "row " << y;
    // 524288 bytes is 512 KiB.
    EXPECT_LT(file.size(), 524288);

    const QString fileTool = QStandardPaths::findExecutable(QStringLiteral("file"));
    // Without the file tool the test ends here and passes.
    if (fileTool.isEmpty()) return;
    testing_support::TempDir dir;
    QFile saved(dir.file(QStringLiteral("card.png")));
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.write(file);
    saved.close();
    QProcess tool;
    tool.start(fileTool, {QStringLiteral("-b"), saved.fileName()});
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(tool.readAllStandardOutput()).trimmed(),
              QStringLiteral("PNG image data, 1200 x 675, 8-bit/color RGBA, non-interlaced"));
}

TEST(WinCardRenderer, LogoIsBlendedSourceOverInsideItsBox) {
    WinCardLogo logo{300, 300, WinCardLogoBox::square, std::vector<std::uint8_t>(300 * 300 * 4, 0)};
    // The logo sits at (60, 60), so its first-row pixels 1 to 3 land at x 61 to 63. The half pixel
    // gives 255*127/255 = 127, 228*127/255 = 113.5 and 92*127/255 = 45.8, and the expected values
    // take the truncated results plus the unscaled premultiplied source.
    const std::uint8_t opaque[4] = {10, 20, 30, 255}, half[4] = {64, 0, 0, 128}, stray[4] = {0, 0, 0, 0};
    std::memcpy(logo.rgba.data() + 4 * 1, opaque, 4);
    std::memcpy(logo.rgba.data() + 4 * 2, half, 4);
    std::memcpy(logo.rgba.data() + 4 * 3, stray, 4);
    const Buffer card = pixels(saleCard(), WinCardBrand{std::nullopt, logo});
    EXPECT_EQ(at(card, 60, 60), Colors::paper);          // alpha 0 leaves the paper
    EXPECT_EQ(at(card, 61, 60), RGB(10, 20, 30));        // alpha 255 replaces it
    EXPECT_EQ(at(card, 62, 60), RGB(64 + 127, 113, 45)); // 255, 228, 92 kept at 127/255, plus the source
    EXPECT_EQ(at(card, 63, 60), Colors::paper);

    // A wide logo of the box's size covers exactly x 60..499 and y 60..259.
    WinCardLogo wide{440, 200, WinCardLogoBox::wide, {}};
    // The colour (1, 2, 3) appears nowhere else on the card, so its bounding box measures the
    // logo's placement.
    for (int i = 0; i < 440 * 200; ++i)
        wide.rgba.insert(wide.rgba.end(), {1, 2, 3, 255});
    const Buffer w = pixels(saleCard(), WinCardBrand{std::nullopt, wide});
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (at(w, x, y) == RGB(1, 2, 3))
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    EXPECT_EQ((WinCardRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1}), (WinCardRect{60, 60, 440, 200}));
    for (int y = 60; y < 260; ++y)
        for (int x = 60; x < 500; ++x)
            ASSERT_EQ(at(w, x, y), RGB(1, 2, 3)) << x << "," << y;
}

TEST(WinCardRenderer, MonkeyWearsOnlyItsOwnColoursUntilAnOutfitIsSet) {
    OutfitReset reset;
    const WinCardRect monkey = WinCardLayout::bigMonkey;
    // Paper plus twelve letters from the global sprite palette, not the card's Colors.
    std::set<std::tuple<int, int, int>> allowed{{Colors::paper.r, Colors::paper.g, Colors::paper.b}};
    for (const char letter : {'D', 'B', 'b', 'T', 't', 'K', 'W', 'P', 'Y', 'y', 'O', 'S'}) {
        const auto c = ::Palette::colors().find(QLatin1Char(letter));
        allowed.insert({c->r, c->g, c->b});
    }
    const auto bare = colorsIn(pixels(saleCard()), monkey);
    EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), bare.begin(), bare.end()));
    EXPECT_GE(bare.size(), 6u);

    // Overlay letters take the overlay's colours; a letter its colours lack stays clear.
    setOutfitOverlay(OutfitOverlay{Sprite{QStringLiteral("ZZQQ"), QStringLiteral("....")},
                                   ColorTable{{QLatin1Char('Z'), Rgb{1, 200, 3}}}});
    // The overlay's two rows cover the monkey's first 24 pixel rows and "ZZ" its first 24 columns;
    // the last comparison shows that everything below is untouched.
    const Buffer dressed = pixels(saleCard());
    EXPECT_EQ(at(dressed, monkey.x, monkey.y), RGB(1, 200, 3));
    EXPECT_EQ(at(dressed, monkey.x + 23, monkey.y + 11), RGB(1, 200, 3));
    EXPECT_EQ(at(dressed, monkey.x + 24, monkey.y), Colors::paper); // "Q": transparent
    EXPECT_EQ(colorsIn(dressed, WinCardRect{monkey.x, monkey.y + 24, monkey.w, monkey.h - 24}),
              colorsIn(pixels(saleCard()), WinCardRect{monkey.x, monkey.y + 24, monkey.w, monkey.h - 24}));
}

// The region, 4 pixels larger each way for the shadow, must match a badge drawn alone on blank
// paper, with and without a brand, so nothing drawn after the badge changes it.
TEST(WinCardRenderer, BadgeIsDrawnLastAndAlike) {
    Buffer alone = paper();
    badge(alone);
    const WinCardRect corner{850, 585, 314, 56}; // the badge and its shadow
    for (const auto& brand :
         {std::optional<WinCardBrand>{},
          std::optional<WinCardBrand>{WinCardBrand{QStringLiteral("Acme"), std::nullopt}}}) {
        const Buffer card = pixels(clubCard(), brand);
        for (int y = corner.y; y < corner.y + corner.h; ++y)
            for (int x = corner.x; x < corner.x + corner.w; ++x)
                ASSERT_EQ(at(card, x, y), at(alone, x, y)) << x << "," << y;
    }
    EXPECT_EQ(at(alone, 850, 585), Colors::paper); // cut corner
    EXPECT_EQ(at(alone, 853, 585), Colors::outline);
    EXPECT_EQ(at(alone, 855, 600), Colors::light);
    EXPECT_EQ(at(alone, 1162, 640), Colors::shade); // the shadow
}

// Whole cards, byte for byte. Change these digests only on purpose, after
// looking at the pictures the test leaves behind.
TEST(WinCardRenderer, GoldenCards) {
    // The four cases cover the square, wide, fallback and name-only layouts, the last with padding
    // spaces and accented letters. Each card is saved before its digest is compared, so a mismatch
    // still leaves the picture, and the digest covers the whole PNG, encoding included.
    OutfitReset reset;
    struct Case {
        const char* file;
        WinCardSpec spec;
        std::optional<WinCardBrand> brand;
        const char* sha256;
    };
    const Case cases[] = {
        {"wincards-square.png", saleCard(), WinCardBrand{QStringLiteral("Acme Tools"), roundLogo(300)},
         "7180ae04ec555b74c6048ead699860e98aad24ada890f77c3a542acf2bb46434"},
        {"wincards-wide.png", clubCard(), WinCardBrand{QStringLiteral("Wordmark Studio"), wideLogo(160)},
         "2be8c5f457fb5ed701824a3650da64d187afaf27962141b49310b8dfa883c6e6"},
        {"wincards-fallback.png", saleCard(), std::nullopt,
         "61abc6f9186e659f4dbe734eec0b26c350e9b1d77d6052bb2393dda13325c1d0"},
        {"wincards-nameonly.png", clubCard(),
         WinCardBrand{QStringLiteral("  Caf\u00E9 Cr\u00E8me  "), std::nullopt},
         "af1ef289828f6b2457dff5f43875565a1ae2e556693a36da897745ac3758d1ca"},
    };
    for (const auto& c : cases) {
        const QByteArray file = png(c.spec, c.brand);
        save(file, c.file);
        EXPECT_EQ(sha256Hex(file).toStdString(), c.sha256) << c.file;
    }
}
