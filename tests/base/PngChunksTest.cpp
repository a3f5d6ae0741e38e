#include <gtest/gtest.h>

#include "base/PngChunks.h"
#include "support/OutsideImages.h"
#include "support/PngFiles.h"

using namespace testing_support;

namespace {

constexpr qint64 anySize = 1LL << 40;

QStringList typesOf(const QList<PngChunks::Chunk>& chunks) {
    QStringList types;
    for (const PngChunks::Chunk& c : chunks) types << QString::fromLatin1(c.type.toByteArray());
    return types;
}

TEST(PngChunks, EveryDeclaredLengthMustLieInsideTheBytes) {
    const QByteArray good = provenancePNG(40, 30);
    const QByteArray end = pngChunk("IEND", {});
    struct Case {
        QString name;
        QByteArray bytes;
        bool whole;
    };
    QList<Case> cases{
        {"Qt's encoder with a description", good, true},
        {"bytes after IEND", good + "trailing", true},
        {"the smallest: header and end", pngSignature() + pngHeader() + end, true},
        {"no IEND", good.chopped(end.size()), false},
        {"IEND's CRC cut", good.chopped(1), false},
        {"cut inside a chunk header", good.left(8 + 25 + 5), false},
        {"a length over 2^31 - 1", pngSignature() + pngHeader() + pngChunk("tEXt", "a", 0x80000000u) + end, false},
        {"a length one byte too long", pngSignature() + pngHeader() + pngChunk("tEXt", "abc", 4) + end, false},
        {"the signature alone", pngSignature(), false},
        {"not a PNG", QByteArray("GIF89a") + QByteArray(100, '\0'), false},
        {"empty", QByteArray(), false},
    };
    for (const LyingPng& lying : lyingPngs())
        cases.append({QStringLiteral("a %1 chunk declaring 2^31 - 16").arg(QLatin1String(lying.name)), lying.bytes, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(PngChunks::whole(c.bytes, anySize), c.whole);
    }
    EXPECT_EQ(lyingPngs().first().bytes.size(), 113);
}

TEST(PngChunks, ChunksAreReadInOrderWithTheirData) {
    // The chunks are views into the bytes, which must outlive them.
    const QByteArray bytes = provenancePNG(40, 30);
    const auto png = PngChunks::read(bytes, anySize);
    ASSERT_TRUE(png);
    const auto* chunks = &png->chunks;
    const QStringList types = typesOf(*chunks);
    EXPECT_EQ(types.first(), "IHDR");
    EXPECT_TRUE(types.contains("tEXt"));
    EXPECT_TRUE(types.contains("IDAT"));
    EXPECT_EQ(types.last(), "IEND");
    EXPECT_EQ(chunks->first().data.size(), 13);
    EXPECT_EQ(PngChunks::uint32At(chunks->first().data.data()), 40u); // the width
    for (const PngChunks::Chunk& c : *chunks) {
        if (c.type == QByteArrayView("tEXt")) {
            EXPECT_TRUE(c.data.startsWith(QByteArrayView("Description", 12)));
        }
    }
}

// The image data must inflate to exactly what the header's pixels need, or
// less: rows of packed pixels, the passes of an interlaced image. Made here
// row by row, a byte more is refused and what encoders write is taken, at
// sizes where the passes and the packing end in part-filled rows and bytes.
TEST(PngChunks, ImageDataInflatesToNoMoreThanThePixelsNeed) {
    struct Kind {
        const char* name;
        bool interlaced;
        int depth;
        int colour;
        int channels;
    };
    const Kind kinds[] = {
        {"RGBA", false, 8, 6, 4},
        {"interlaced RGBA", true, 8, 6, 4},
        {"interlaced grey of 1 bit", true, 1, 0, 1},
        {"grey of 2 bits", false, 2, 0, 1},
        {"interlaced palette of 4 bits", true, 4, 3, 1},
        {"interlaced RGB of 16 bits", true, 16, 2, 3},
        {"grey and alpha of 16 bits", false, 16, 4, 2},
    };
    for (const QSize size : {QSize(1, 1), QSize(3, 2), QSize(9, 1), QSize(97, 61)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(kind.name);
            QByteArray rows;
            forEachRow(size.width(), size.height(), kind.interlaced, [&](int w, int) {
                rows += QByteArray(1 + (qint64(w) * kind.channels * kind.depth + 7) / 8, '\0');
            });
            const QByteArray header =
                pngHeader(size.width(), size.height(), kind.interlaced, kind.depth, kind.colour);
            const QByteArray palette =
                kind.colour == 3 ? pngChunk("PLTE", QByteArray(3 * 16, '\0')) : QByteArray();
            Deflater exact(Z_NO_COMPRESSION), over(Z_NO_COMPRESSION);
            exact.add(rows);
            over.add(rows + '\0');
            EXPECT_TRUE(PngChunks::whole(pngFile(header, exact.finish(), palette), anySize));
            EXPECT_FALSE(PngChunks::whole(pngFile(header, over.finish(), palette), anySize));
        }
        for (const NamedImage& image : realPngs(size))
            EXPECT_TRUE(PngChunks::whole(image.bytes, anySize)) << image.name.toStdString();
        for (const HostilePng& hostile : hostilePngs(size))
            EXPECT_FALSE(PngChunks::whole(hostile.make(), qint64(size.width()) * size.height()))
                << hostile.name.toStdString();
    }
}

TEST(PngChunks, HeaderTextAndEnd) {
    const QByteArray good = provenancePNG(40, 30);
    const QByteArray flat = pngImageData(40, 30, false, 32, false, Z_BEST_COMPRESSION);
    // Text at the limit and a byte over, plain or inflated.
    const qint64 limit = PngChunks::maxTextBytes;
    const auto text = [](qint64 bytes) {
        return pngChunk("tEXt", QByteArray("Comment", 8) + QByteArray(qsizetype(bytes) - 8, 'x'));
    };
    const auto compressed = [](qint64 bytes) {
        Deflater z(Z_BEST_COMPRESSION);
        z.add(QByteArray(qsizetype(bytes) - 9, 'x'));
        return pngChunk("zTXt", QByteArray("Comment", 8) + QByteArray(1, '\0') + z.finish());
    };
    // keyword, compression flag 1 and method 0, no language, no translated keyword
    const auto compressedInternational = [](qint64 bytes) {
        Deflater z(Z_BEST_COMPRESSION);
        z.add(QByteArray(qsizetype(bytes) - 12, 'x'));
        return pngChunk("iTXt", QByteArray("Comment\0\x01\0\0\0", 12) + z.finish());
    };
    const auto withText = [&](const QByteArray& chunks) { return pngFile(pngHeader(40, 30), flat, chunks); };
    // The description record the file carries counts too.
    const qint64 description = descriptionChunk().size() - 12;
    struct Case {
        const char* name;
        QByteArray bytes;
        qint64 maxPixels;
        bool whole;
    };
    const Case cases[] = {
        {"as many pixels as asked for", good, 40 * 30, true},
        {"a pixel more than asked for", good, 40 * 30 - 1, false},
        {"the header not first", pngSignature() + pngChunk("tEXt", "a") + pngHeader() + pngChunk("IEND", {}),
         anySize, false},
        {"two headers", pngSignature() + pngHeader() + pngHeader() + pngChunk("IEND", {}), anySize, false},
        {"RGB of 4 bits", pngSignature() + pngHeader(1, 1, false, 4, 2) + pngChunk("IEND", {}), anySize,
         false},
        {"a palette of 16 bits", pngSignature() + pngHeader(1, 1, false, 16, 3) + pngChunk("IEND", {}),
         anySize, false},
        {"a width of 0", pngSignature() + pngHeader(0, 1) + pngChunk("IEND", {}), anySize, false},
        {"text at the limit", withText(text(limit - description)), anySize, true},
        {"text a byte over", withText(text(limit - description + 1)), anySize, false},
        {"compressed text at the limit", withText(compressed(limit - description)), anySize, true},
        {"compressed text a byte over", withText(compressed(limit - description + 1)), anySize, false},
        {"compressed international text at the limit", withText(compressedInternational(limit - description)),
         anySize, true},
        {"compressed international text a byte over",
         withText(compressedInternational(limit - description + 1)), anySize, false},
        {"as many chunks as allowed", withText(pngChunk("prVt", {}).repeated(PngChunks::maxChunks - 4)),
         anySize, true},
        {"a chunk more", withText(pngChunk("prVt", {}).repeated(PngChunks::maxChunks - 3)), anySize, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PngChunks::whole(c.bytes, c.maxPixels), c.whole);
    }
    // A decoder is given the file up to its end, and nothing after it.
    const QByteArray trailed = good + "trailing"; // the result views these bytes
    const auto png = PngChunks::read(trailed, anySize);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->bytes, good);
    EXPECT_EQ(png->header.width, 40u);
    EXPECT_EQ(png->header.height, 30u);
}

} // namespace
