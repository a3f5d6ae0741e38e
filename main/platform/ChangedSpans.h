#pragma once

#include <vector>

#include <QImage>
#include <QPoint>
#include <QRect>

// The rectangles of `area` (in `before`'s pixels) where `after` differs from
// `before`: runs of changed pixels along each row (runs at most `gap` pixels
// apart joined), a run repeated in the next row growing one rectangle.
// `after`'s pixel for `before`'s (x, y) is (x, y) + `afterOffset`; both are
// 32-bit images. Appends to `out`; `open` is scratch space, so a caller that
// reuses both allocates nothing once they have grown.
void appendChangedSpans(const QImage& before, const QImage& after, QPoint afterOffset, const QRect& area, int gap,
                        std::vector<QRect>& out, std::vector<int>& open);
