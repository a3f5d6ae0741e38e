#pragma once

// A rectangle in card pixels: origin at the card's top-left corner, y growing
// downwards.
struct WinCardRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    // Both have area and they overlap; rectangles that only touch do not.
    constexpr bool intersects(const WinCardRect& b) const {
        return w > 0 && h > 0 && b.w > 0 && b.h > 0 && x < b.x + b.w && b.x < x + w && y < b.y + b.h &&
               b.y < y + h;
    }
    constexpr bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }

    friend constexpr bool operator==(const WinCardRect&, const WinCardRect&) = default;
};
