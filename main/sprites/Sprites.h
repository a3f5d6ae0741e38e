#pragma once

#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QStringList>

#include "sprites/Palette.h"

class QPainter;

// A sprite: rows of text, row 0 at the top, one character per pixel; "." is a
// transparent pixel and every other character a letter of a palette. Rows may be
// ragged: a pixel missing at the end of a short row is transparent.
using Sprite = QStringList;

// The pixel art: the monkey (hanging idle, blinking, slapping), the status-bar
// head, the note badges and the vine generator, plus the operations that turn
// rows into pictures and answer hit tests. All built-in art is constant and made
// once, on first use.
namespace Sprites {

// The monkey, 22 columns by 28 rows; it hangs from its raised right hand, which
// grips the vine at columns 16 to 19 of rows 0 and 1.
const Sprite& idle();
const Sprite& blink(); // eyes closed (rows 5 and 6)
const Sprite& slap();  // mouth open, free arm stretched out to the left
// The head alone, 15 by 10, for the status-bar item.
const Sprite& menuIcon();
// Note badges.
const Sprite& coin(); // 8 by 8
const Sprite& sad();  // 8 by 8
const Sprite& star(); // 9 by 9

// Centre line of the gripping hand, in sprite pixels from the monkey's left edge.
inline constexpr double vineCenterX = 18;
// The slapping hand in `slap()`: x from the left edge, y from the top edge.
inline constexpr QPointF slapHand{1.5, 14};

// A vine strip four pixels wide with `height` rows (none when height <= 0).
Sprite vine(int height);

// Width (longest row) and height (row count) in sprite pixels.
int width(const Sprite& sprite);
int height(const Sprite& sprite);
// The character at (col, row); "." anywhere outside the sprite.
QChar pixel(const Sprite& sprite, int col, int row);
// True when (col, row) lies in the sprite and its character is not "." — any
// other character counts, whether or not a palette knows it.
bool isOpaque(const Sprite& sprite, int col, int row);

// One image pixel per sprite pixel (Format_RGBA8888_Premultiplied, sRGB):
// letters of `colors` opaque, everything else transparent black.
QImage image(const Sprite& sprite, const ColorTable& colors = Palette::colors());

// Size in points at `pointsPerPixel` (22 x 28 at 1.5 is 33 x 42).
QSizeF pointSize(const Sprite& sprite, double pointsPerPixel);

// Draws `img` (as made by image()) stretched over `target` with interpolation
// off, so pixels stay square at any scale, integer or fractional.
void drawImage(QPainter& painter, const QRectF& target, const QImage& img);
// Draws a sprite with its top-left corner at `topLeft` (points) at
// `pointsPerPixel` points per sprite pixel, nearest neighbour.
void draw(QPainter& painter, const Sprite& sprite, QPointF topLeft, double pointsPerPixel,
          const ColorTable& colors = Palette::colors());

// The sprite rendered at `pointsPerPixel` for a device of `devicePixelRatio`:
// an image of pointSize() points (rounded up to whole device pixels) whose
// devicePixelRatio is set, so painting it at its point size is crisp.
QImage scaledImage(const Sprite& sprite, double pointsPerPixel, double devicePixelRatio = 1.0,
                   const ColorTable& colors = Palette::colors());

} // namespace Sprites
