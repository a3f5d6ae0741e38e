#include <gtest/gtest.h>

#include "base/JpegSegments.h"
#include "support/OutsideImages.h"

using namespace testing_support;

namespace {

TEST(JpegSegments, WhatTheDecoderWillHoldAndRepeat) {
    const QByteArray baseline = smoothPicture(QSize(640, 480), "jpeg");
    const QByteArray progressive = smoothPicture(QSize(4032, 3024), "jpeg", true);

    const auto plain = JpegSegments::read(baseline);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->width, 640);
    EXPECT_EQ(plain->height, 480);
    EXPECT_EQ(plain->scans, 1);
    EXPECT_FALSE(plain->decodedWhole());

    const auto whole = JpegSegments::read(progressive);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->decodedWhole());
    EXPECT_GT(whole->scans, 1);
    // Luma in full, both chromas at half width and height: 4 + 1 + 1 blocks of
    // 64 coefficients for every 16 x 16 pixels.
    EXPECT_EQ(whole->coefficientBytes(), (4032 / 16) * (3024 / 16) * 6 * 64 * 2);

    // Scans repeated, comments, bytes a decoder skips before a marker, a file
    // cut short: the walk sees what the decoder will.
    const auto repeated = JpegSegments::read(withAScanRepeated(progressive, 500));
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->scans, whole->scans + 500);
    const auto commented = JpegSegments::read(withComments(baseline, 1 << 20));
    ASSERT_TRUE(commented);
    EXPECT_EQ(commented->metadataBytes - plain->metadataBytes, (1 << 20) / 65537 * 65533); // whole segments
    const auto skipped = JpegSegments::read(baseline.left(2) + "junk" + baseline.mid(2));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->scans, 1);
    const auto cut = JpegSegments::read(progressive.left(progressive.size() / 2));
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->scans, whole->scans);

    EXPECT_FALSE(JpegSegments::read(QByteArray("\xFF\xD8\xFF\xD9", 4))); // no frame
    EXPECT_FALSE(JpegSegments::read(QByteArray("GIF89a")));
}

// The bytes with `inserted` put in front of the first scan (after the frame header).
QByteArray beforeFirstScan(const QByteArray& jpeg, const QByteArray& inserted) {
    const qsizetype scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    return jpeg.left(scan) + inserted + jpeg.mid(scan);
}

// A decoder reads on past a segment whose length it cannot use, and through
// every scan after it: a walk that stopped there would count none of them. What
// the walk cannot follow is refused.
TEST(JpegSegments, WhatTheWalkCannotFollowIsRefused) {
    const QByteArray progressive = smoothPicture(QSize(640, 480), "jpeg", true);
    const QByteArray manyScans = withAScanRepeated(progressive, 1000);
    const qsizetype firstScan = progressive.indexOf(QByteArray("\xFF\xDA", 2));
    const QByteArray frameHeader = progressive.mid(progressive.indexOf(QByteArray("\xFF\xC2", 2)), 19);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"a segment length of 0, then a thousand scans", beforeFirstScan(manyScans, QByteArray("\xFF\xE0\0\0", 4))},
        {"a segment length of 1", beforeFirstScan(manyScans, QByteArray("\xFF\xFE\0\x01", 4))},
        {"a comment running past the end", progressive.left(firstScan) + QByteArray("\xFF\xFE\xFF\xFF", 4) + "short"},
        {"cut inside the first scan's header", progressive.left(firstScan + 6)},
        {"cut inside a segment's length", progressive.left(firstScan) + QByteArray("\xFF\xFE\x01", 3)},
        {"a scan before the frame header", progressive.left(2) + progressive.mid(firstScan)},
        {"a second frame header", beforeFirstScan(progressive, frameHeader)},
    };
    ASSERT_TRUE(JpegSegments::read(manyScans));
    EXPECT_EQ(JpegSegments::read(manyScans)->scans, JpegSegments::read(progressive)->scans + 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(JpegSegments::read(c.bytes));
    }
}

} // namespace
