#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "sprites/Palette.h"
#include "sprites/Sprites.h"
#include "wincards/WinCardLayout.h"
#include "wincards/WinCardRect.h"
#include "wincards/WinCardSpec.h"

// Draws every card image pixel by pixel into a plain RGBA buffer with whole-
// number scales and no platform drawing or fonts, so a card is the same on
// every machine.
namespace WinCardRenderer {

struct RGB {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    constexpr RGB(int red, int green, int blue)
        : r(std::uint8_t(red)), g(std::uint8_t(green)), b(std::uint8_t(blue)) {
        if (red < 0 || red > 255 || green < 0 || green > 255 || blue < 0 || blue > 255)
            qFatal("RGB component out of range: %d, %d, %d", red, green, blue);
    }
    friend constexpr bool operator==(const RGB&, const RGB&) = default;
};

// The card colours.
namespace Palette {
inline constexpr RGB ink{42, 23, 8};       // every text
inline constexpr RGB shade{196, 150, 32};  // bottom and right edges, shadows, dashes
inline constexpr RGB outline{58, 32, 14};  // card border, badge and note outlines
inline constexpr RGB tape{255, 250, 224};  // the tape strip, the small note's paper
inline constexpr RGB paper{255, 228, 92};  // the note paper
inline constexpr RGB light{255, 244, 176}; // top and left edges, badge face
} // namespace Palette

// Rows from the top, each pixel R, G, B, A; pixel (x, y) starts at byte
// (y x width + x) x 4.
using Buffer = std::vector<std::uint8_t>;

// --- Font and primitives. Every primitive writes opaque pixels and skips
// those outside the buffer.

// Draws `text` in the 5 x 7 font with its top-left corner at (x, y), each font
// pixel a scale x scale square, cut at the pixel by the buffer and by `clip`.
// A character the font lacks keeps its cell blank. Returns y + 7 x scale.
int draw(const QString& text, Buffer& buffer, int width, int height, int x, int y, int scale, RGB color,
         const std::optional<WinCardRect>& clip = std::nullopt);
// max(0, 6 x characters - 1) x scale.
int textWidth(const QString& text, int scale);
// textWidth(text, scale) <= maxWidth, counting no more characters than that
// width holds: a long outside text costs what the card can show of it.
bool fits(const QString& text, int maxWidth, int scale);
// A negative size is a programming error and stops the program.
void fillRect(Buffer& buffer, int width, int height, int x, int y, int w, int h, RGB color);
// A fresh card holding the empty background: the yellow note paper.
Buffer paper();

// --- Layout.

// Where everything of the card goes. Pure.
WinCardFrames frames(const WinCardSpec& spec, const std::optional<WinCardBrand>& brand = std::nullopt);
// The text as drawn and its scale: the first scale of the non-empty ladder at
// which the text fits whole, else the last scale with the text cut (ending in
// "..." when there is room for it).
std::pair<QString, int> fit(const QString& text, int maxWidth, std::span<const int> scales);
// The logo when it fits its box as a fitted logo must; nothing otherwise.
const WinCardLogo* validLogo(const WinCardLogo* logo);

// --- The finished card.

// What the monkey wears, on the same 22 x 28 grid as its sprite, in colours of
// its own; letters the colours lack stay transparent.
struct OutfitOverlay {
    Sprite rows;
    ColorTable colors;
};
// Set by the application whenever the outfit changes; cleared when the monkey
// wears nothing. Main thread only.
void setOutfitOverlay(std::optional<OutfitOverlay> overlay);
const std::optional<OutfitOverlay>& outfitOverlay();

// The card as a 1200 x 675 PNG file.
QByteArray png(const WinCardSpec& spec, const std::optional<WinCardBrand>& brand = std::nullopt);
// The finished 1200 x 675 buffer.
Buffer pixels(const WinCardSpec& spec, const std::optional<WinCardBrand>& brand = std::nullopt);
// Draws the corner badge into a card buffer.
void badge(Buffer& card);
// A finished 1200 x 675 buffer as a PNG file: every row behind filter byte 0.
// Takes the buffer over (pass it moved) and makes the rows in place.
QByteArray encode(Buffer card);

} // namespace WinCardRenderer
