#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <QRegion>

#include "platform/Overlay.h"
#include "platform/X11FramePath.h"

namespace {

// The next wake: the first sample, at the rate asked for (60 a second at most),
// at which the look changes, looking one second ahead at most.
TEST(LayerHostFrame, NextWakeIsTheFirstSampleThatLooksDifferent) {
    struct Case {
        double interval;
        double changesAt; // seconds ahead from which the look differs; < 0: never
        double wait;
    };
    const Case cases[] = {
        {1.0 / 30, 0.0, 1.0 / 30},    // already different: the next sample
        {1.0 / 30, 0.05, 2.0 / 30},   // between samples: the one after it
        {1.0 / 30, 0.11, 4.0 / 30},
        {1.0 / 30, 0.5, 16.0 / 30},
        {0.3, -1, 1.2},               // never within a second: the first sample past it
        {0.0, 0.02, 2.0 / 60},        // every display frame: capped at 60 a second
        {1.0 / 120, 0.0, 1.0 / 60},
        {0.25, 0.3, 0.5},
        {0.4, -1, 1.2},
    };
    for (const Case& c : cases) {
        std::vector<double> asked;
        const double wait = LayerHostView::nextFrameWait(c.interval, [&](double ahead) {
            asked.push_back(ahead);
            return c.changesAt >= 0 && ahead >= c.changesAt;
        });
        EXPECT_NEAR(wait, c.wait, 1e-9) << "interval " << c.interval << ", change at " << c.changesAt;
        // Asked once per sample up to the one that differs, never past a second.
        ASSERT_FALSE(asked.empty());
        const double step = std::max(c.interval, 1.0 / 60);
        EXPECT_NEAR(asked.back(), c.wait < 1 ? c.wait : c.wait - step, 1e-9);
        for (size_t i = 0; i < asked.size(); ++i) EXPECT_NEAR(asked[i], double(i + 1) * step, 1e-9);
    }
}

// What a steady frame clears: the old picture's rectangle where the new one
// does not cover it, in at most four rectangles that do not overlap.
TEST(LayerHostFrame, OutsideIsTheOldRectangleLessTheNew) {
    struct Case {
        QRect from, keep;
        int pieces;
    };
    const Case cases[] = {
        {QRect(10, 10, 50, 80), QRect(11, 10, 50, 80), 1},  // one column shifted: the left edge
        {QRect(10, 10, 50, 80), QRect(9, 11, 50, 80), 2},   // diagonal: a row and a column
        {QRect(10, 10, 50, 80), QRect(20, 20, 10, 10), 4},  // inside: a frame around it
        {QRect(10, 10, 50, 80), QRect(10, 10, 50, 80), 0},  // the same: nothing
        {QRect(10, 10, 50, 80), QRect(0, 0, 200, 200), 0},  // covered
        {QRect(10, 10, 50, 80), QRect(100, 100, 5, 5), 1},  // apart: all of it
        {QRect(), QRect(0, 0, 5, 5), 0},                    // nothing shown before
    };
    for (const Case& c : cases) {
        const auto parts = X11FramePath::outside(c.from, c.keep);
        QRegion got;
        int pieces = 0, area = 0;
        for (const QRect& r : parts) {
            if (r.isEmpty()) continue;
            ++pieces;
            area += r.width() * r.height();
            EXPECT_TRUE(c.from.contains(r)) << "outside the old rectangle";
            EXPECT_FALSE(r.intersects(c.keep)) << "inside the new one";
            got += r;
        }
        const QRegion expected = QRegion(c.from).subtracted(c.keep);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(pieces, c.pieces);
        int expectedArea = 0;
        for (const QRect& r : expected) expectedArea += r.width() * r.height();
        EXPECT_EQ(area, expectedArea) << "pieces overlap";
    }
}

} // namespace
