/*
 * Checks the card PNG encoder against readers that do not use its code. Its zlib streams are
 * compared byte for byte, and token by token with a hand decoder from PngTestSupport, and they are
 * inflated with zlib itself. Its whole files are split into chunks and loaded by Qt. The inputs
 * range from empty and tiny buffers through seeded random data to full card-size single-colour
 * images, so both the choice of matches and the round trip are covered.
 */
#include <random>

#include <gtest/gtest.h>

#include <QImage>

#include "PngTestSupport.h"
#include "wincards/PNG.h"

using namespace png_test;

namespace {
// Views the array's bytes as a span without copying; the span is valid only while the array lives
// on unchanged.
std::span<const std::uint8_t> bytes(const QByteArray& a) {
    return {reinterpret_cast<const std::uint8_t*>(a.constData()), std::size_t(a.size())};
}
QByteArray zlibOf(const QByteArray& raw) {
    return PNG::zlibStream(bytes(raw));
}
} // namespace

TEST(PNG, ZlibStreamsAreByteExact) {
    struct Case {
        QByteArray raw;
        const char* stream;
    };
    // Expected streams are written as uppercase, space-separated hex, the form hex() gives; even
    // the empty input yields an eight-byte stream.
    const Case cases[] = {
        {QByteArray(), "78 01 03 00 00 00 00 01"},
        {QByteArray("abc"), "78 01 4B 4C 4A 06 00 02 4D 01 27"},
        {QByteArray(8, 'a'), "78 01 4B 84 02 00 0D AC 03 09"},
        {QByteArray(300, '\0'), "78 01 63 18 05 44 63 00 01 2C 00 01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(zlibOf(c.raw)), QByteArray(c.stream)) << c.raw.size() << " bytes";
}

TEST(PNG, GreedyMatcherChoosesDistancesInItsOrder) {
    struct Case {
        const char* what;
        QByteArray raw;
        std::vector<Token> expected;
    };
    // period8 is 24 bytes, so after 8 literals one match of 16 at distance 8 covers the rest.
    // period3 is 30 bytes, coded as 12 literals and one match of 18 at distance 12. period36 is 72
    // bytes with no repeat close enough to match.
    const QByteArray period8 = QByteArray("ABCDEFGH").repeated(3);
    const QByteArray period3 = QByteArray("xyz").repeated(10);
    const QByteArray period36 = QByteArray("0123456789abcdefghijklmnopqrstuvwxyz").repeated(2);
    std::vector<Token> literals36;
    for (char ch : period36)
        literals36.push_back(lit(static_cast<unsigned char>(ch)));
    std::vector<Token> p8;
    for (char ch : QByteArray("ABCDEFGH"))
        p8.push_back(lit(ch));
    p8.push_back(match(16, 8));
    std::vector<Token> p3;
    for (char ch : QByteArray("xyz").repeated(4))
        p3.push_back(lit(ch));
    p3.push_back(match(18, 12));
    // The lengths add up to each input: 1 + 7 = 8 and 1 + 258 + 258 + 83 = 600.
    const Case cases[] = {
        // Distance 4 lies beyond position 1, so the run is coded at distance 1.
        {"run after one literal", QByteArray(8, 'a'), {lit('a'), match(7, 1)}},
        // After a full 258 the tie between distances 4 and 1 goes to 4, tried first.
        {"ties go to distance 4",
         QByteArray(600, '\0'),
         {lit(0), match(258, 1), match(258, 4), match(83, 4)}},
        {"pixel pattern two back", period8, p8},
        // Period 3 is no candidate; the first distance that fits it is 12.
        {"period three waits for distance 12", period3, p3},
        // Nothing further back than 32 bytes is ever referenced.
        {"period 36 stays literal", period36, literals36},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokens(zlibOf(c.raw)), c.expected) << c.what;
}

TEST(PNG, EveryStreamInflatesToItsInput) {
    // A fixed seed keeps the inputs the same on every run.
    std::mt19937 rng(7);
    std::vector<QByteArray> inputs;
    // Sizes sit on and around 32, 258 (the longest DEFLATE match), 516 (two such matches) and 4801
    // (one card row of 1 + 4 × 1200 bytes).
    for (int size : {1, 2, 3, 4, 5, 31, 32, 33, 257, 258, 259, 516, 4801}) {
        QByteArray noise(size, '\0'), runs(size, '\0'), striped(size, '\0');
        for (int i = 0; i < size; ++i) {
            noise[i] = char(rng());
            // runs holds stretches of 200 or 7 whose lengths vary at random; striped repeats a
            // 4-byte pattern whose period changes along the buffer.
            runs[i] = char((i / (1 + int(rng() % 40))) % 3 == 0 ? 200 : 7);
            striped[i] = char(((i / 4) % (2 + i % 7)) * 37 + (i % 4));
        }
        inputs.insert(inputs.end(), {noise, runs, striped});
    }
    for (const auto& raw : inputs) {
        // Passing the exact size lets inflate reject output that comes out longer.
        const auto back = inflate(zlibOf(raw), std::size_t(raw.size()));
        ASSERT_TRUE(back) << raw.size();
        EXPECT_EQ(*back, raw) << raw.size();
    }
}

TEST(PNG, FileIsOneImageThatQtAndZlibRead) {
    // Each raw row is a zero filter byte followed by that row's RGBA pixels, and the same pixels
    // are copied into expected so that Qt's decode can be compared with it.
    constexpr int w = 37, h = 19;
    QByteArray raw;
    QImage expected(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        raw.append('\0');
        for (int x = 0; x < w; ++x) {
            // The first five columns have alpha 0, so the decoded image must keep an alpha
            // channel.
            const char px[4] = {char(x * 7), char(y * 13), char((x ^ y) & 1 ? 255 : 0),
                                char(x < 5 ? 0 : 255)};
            raw.append(px, 4);
            std::memcpy(expected.scanLine(y) + 4 * x, px, 4);
        }
    }
    const QByteArray file = PNG::data(w, h, bytes(raw));
    const auto parts = chunks(file);
    ASSERT_TRUE(parts);
    // Exactly three chunks: all the image data sits in a single IDAT, which equals the zlib stream
    // of the raw rows.
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].type, "IHDR");
    EXPECT_EQ(hex((*parts)[0].data), "00 00 00 25 00 00 00 13 08 06 00 00 00");
    EXPECT_EQ((*parts)[1].type, "IDAT");
    EXPECT_EQ((*parts)[1].data, zlibOf(raw));
    EXPECT_EQ((*parts)[2].type, "IEND");
    EXPECT_TRUE((*parts)[2].data.isEmpty());
    // crcOk is computed with zlib's crc32, apart from the encoder.
    for (const auto& c : *parts)
        EXPECT_TRUE(c.crcOk) << c.type.constData();

    QImage image;
    ASSERT_TRUE(image.loadFromData(file, "PNG"));
    EXPECT_EQ(image.size(), QSize(w, h));
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(image.convertToFormat(QImage::Format_RGBA8888), expected);
}

TEST(PNG, OneColourCardSizeImagesRoundTrip) {
    constexpr int w = 1200, h = 675;
    // Colours are packed as 0xRRGGBBAA and unpacked big-endian into one pixel; the last is fully
    // transparent black.
    for (const std::uint32_t rgba : {0xFFFFFFFFu, 0x0000FFFFu, 0x2A1708FFu, 0xFFE45CFFu, 0x00000000u}) {
        QByteArray raw;
        raw.reserve(h * (1 + 4 * w));
        const char px[4] = {char(rgba >> 24), char(rgba >> 16), char(rgba >> 8), char(rgba)};
        for (int y = 0; y < h; ++y) {
            raw.append('\0');
            for (int x = 0; x < w; ++x)
                raw.append(px, 4);
        }
        // 675 rows × (1 filter byte + 4 × 1200 pixel bytes) = 3,240,675.
        ASSERT_EQ(raw.size(), 3240675);
        const QByteArray stream = zlibOf(raw);
        // Uniform rows must compress below 1% of the raw size, that is under 32,406 bytes.
        EXPECT_LT(stream.size(), raw.size() / 100) << std::hex << rgba;
        const auto back = inflate(stream, std::size_t(raw.size()));
        ASSERT_TRUE(back) << std::hex << rgba;
        EXPECT_TRUE(*back == raw) << std::hex << rgba;
    }
}
