#include <gtest/gtest.h>

#include "base/PngChunks.h"
#include "support/PngFiles.h"

using namespace testing_support;

namespace {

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
        EXPECT_EQ(PngChunks::whole(c.bytes), c.whole);
    }
    EXPECT_EQ(lyingPngs().first().bytes.size(), 113);
}

TEST(PngChunks, ChunksAreReadInOrderWithTheirData) {
    // The chunks are views into the bytes, which must outlive them.
    const QByteArray bytes = provenancePNG(40, 30);
    const auto chunks = PngChunks::read(bytes);
    ASSERT_TRUE(chunks);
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

} // namespace
