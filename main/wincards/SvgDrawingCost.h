#pragma once

#include <QSize>

class QSvgRenderer;

// What drawing an SVG costs the rasterizer, found by drawing it once into a
// device that only counts. The rasterizer's time goes with the edges it walks
// and the pixels it covers, not with the number of elements: one path of a
// hundred thousand segments, or thousands of shapes the size of the picture,
// cost seconds. Counted in the device's pixels, after every transform and
// every reference is applied, for fills and strokes alike:
// - each segment of a fill, each pixel of its edges (clipped to the picture
//   above and below, held at its left and right edge, as the rasterizer
//   clips them), and its covered area;
// - a stroke several times that: every segment gets a join, and its outline
//   has two edges; a dashed stroke each of its dashes.
namespace SvgDrawingCost {

// About a microsecond of drawing each, here; the largest cost drawn is a few
// tenths of a second, far above any logo's.
inline constexpr qint64 maxCost = 500'000;

// The cost of rendering the whole document into a picture of `size`, counted
// up to just past `cap` (what comes after is not looked at).
qint64 of(QSvgRenderer& renderer, QSize size, qint64 cap = maxCost);

} // namespace SvgDrawingCost
