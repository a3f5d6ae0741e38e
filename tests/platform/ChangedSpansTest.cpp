/*
 * Checks appendChangedSpans, which compares an area of `before` with `after` seen at an offset and
 * appends rectangles covering the changed pixels to `out`. Each case is verified against the
 * properties themselves rather than exact rectangles: the count, that every rectangle lies in the
 * area, that no two overlap, that every row of a rectangle starts and ends on a changed pixel, and
 * that copying the rectangles from `after` onto `before` reproduces `after` across the whole area.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QImage>

#include "platform/ChangedSpans.h"

namespace {

// `gap` is the longest run of unchanged pixels that still joins two changes in one rectangle. With
// gap 8, changes at x 5 and 14 (8 pixels between) join, while 5 and 15 (9 between) stay apart.
struct SpanCase {
    const char* name;
    QPoint offset;  // where `before`'s (0, 0) lies in `after`
    QRect area;     // in `before`'s pixels
    int gap;
    std::function<void(QImage& after)> change;  // in `after`'s pixels
    int rects;      // expected rectangles
};

// Every pixel is opaque, so setting a pixel to 0 (transparent) always makes it differ from
// `before`.
QImage patterned(QSize size) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgba(x * 7 % 256, y * 13 % 256, (x + y) % 256, 255));
    return img;
}

// The rectangles cover every changed pixel of the area, start and end each of
// their rows on a changed pixel, and never overlap.
TEST(ChangedSpans, CoverEveryChangedPixelAndStartAndEndOnOne) {
    // In the offset case, `before`'s (10, 5) is `after`'s (0, 0). The three changes therefore land
    // at (10, 5), (29, 24) and (13, 17), the corners and middle of the area, on rows too far apart
    // to join.
    const std::vector<SpanCase> cases = {
        {"identical", {}, QRect(0, 0, 40, 30), 8, [](QImage&) {}, 0},
        {"one pixel", {}, QRect(0, 0, 40, 30), 8, [](QImage& a) { a.setPixel(5, 7, 0); }, 1},
        {"near runs join", {}, QRect(0, 0, 40, 30), 8,
         [](QImage& a) { a.setPixel(5, 7, 0); a.setPixel(14, 7, 0); }, 1},
        {"far runs stay apart", {}, QRect(0, 0, 40, 30), 8,
         [](QImage& a) { a.setPixel(5, 7, 0); a.setPixel(15, 7, 0); }, 2},
        {"an edge moved by a column grows one rectangle", {}, QRect(0, 0, 40, 30), 8,
         [](QImage& a) { for (int y = 3; y < 25; ++y) a.setPixel(20, y, 0); }, 1},
        {"a rotated edge: a run per row", {}, QRect(0, 0, 40, 30), 0,
         [](QImage& a) { for (int y = 0; y < 30; ++y) a.setPixel(y, y, 0); }, 30},
        {"a picture of part of the area at an offset", QPoint(-10, -5), QRect(10, 5, 20, 20), 8,
         [](QImage& a) { a.setPixel(0, 0, 0); a.setPixel(19, 19, 0); a.setPixel(3, 12, 0); }, 3},
        {"changes outside the area are not looked at", {}, QRect(10, 10, 10, 10), 8,
         [](QImage& a) { a.setPixel(2, 2, 0); a.setPixel(12, 12, 0); }, 1},
        {"a changed block", {}, QRect(0, 0, 40, 30), 8, [](QImage& a) { a.fill(0); }, 1},
    };
    std::vector<QRect> out;
    // The same `open` vector is passed to every call without being reset between cases.
    std::vector<int> open;
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage before = patterned(QSize(40, 30));
        // `after` is `before` shifted by the offset and is at least 40×30, so the area always maps
        // inside it.
        QImage after = before.copy(QRect(-c.offset, c.area.size().expandedTo(QSize(40, 30))));
        c.change(after);
        // A sentinel rectangle is placed first, so the call must append after it and leave it in
        // place.
        out.assign(1, QRect(100, 100, 1, 1)); // appended to, never cleared
        appendChangedSpans(before, after, c.offset, c.area, c.gap, out, open);
        ASSERT_EQ(out.front(), QRect(100, 100, 1, 1));
        out.erase(out.begin());
        EXPECT_EQ(int(out.size()), c.rects);
        // A pixel counts as changed only where its shifted position falls inside `after`.
        const auto differs = [&](int x, int y) {
            const QPoint a = QPoint(x, y) + c.offset;
            return after.rect().contains(a) && before.pixel(x, y) != after.pixel(a);
        };
        QImage patched = before;
        for (size_t i = 0; i < out.size(); ++i) {
            const QRect& r = out[i];
            EXPECT_TRUE(c.area.contains(r)) << r.x() << "," << r.y();
            for (size_t k = i + 1; k < out.size(); ++k) EXPECT_FALSE(r.intersects(out[k]));
            for (int y = r.top(); y <= r.bottom(); ++y) {
                // The row-end check makes sure no rectangle is padded with unchanged pixels at
                // either side.
                EXPECT_TRUE(differs(r.left(), y) && differs(r.right(), y)) << r.x() << "," << y;
                for (int x = r.left(); x <= r.right(); ++x) patched.setPixel(x, y, after.pixel(QPoint(x, y) + c.offset));
            }
        }
        // Every pixel of the area must now match `after`, so a changed pixel left uncovered fails
        // here.
        for (int y = c.area.top(); y <= c.area.bottom(); ++y)
            for (int x = c.area.left(); x <= c.area.right(); ++x)
                EXPECT_FALSE(patched.pixel(x, y) != after.pixel(QPoint(x, y) + c.offset)) << x << "," << y;
    }
}

} // namespace
