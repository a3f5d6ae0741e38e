#pragma once

#include <optional>

#include <QImage>

#include "stage/OutfitWear.h"
#include "sprites/Sprites.h"

// Overlay art for the outfit items, on the monkey's 22 x 28 canvas (same
// coordinates as Sprites::idle()), with a palette of its own.
namespace OutfitSprites {

inline constexpr int width = 22;
inline constexpr int height = 28;

const ColorTable& colors();

const Sprite& partyHat();
const Sprite& sunglasses();
const Sprite& goldChain();
const Sprite& crown();
const Sprite& santaHat();
// The overlay of one item.
const Sprite& rows(OutfitItem item);

// All worn items on one canvas, in draw order (a later item wins an overlap).
Sprite overlay(const OutfitWear& wear);
// Row by row, the overlay's letter where it is not "." and the base's otherwise;
// as many rows as the shorter sprite, each as long as the shorter row.
Sprite composite(const Sprite& base, const Sprite& over);

} // namespace OutfitSprites

namespace OutfitImage {
// The worn overlay as a 22 x 28 image in the outfit palette; none for nothing.
std::optional<QImage> image(const OutfitWear& wear);
} // namespace OutfitImage
