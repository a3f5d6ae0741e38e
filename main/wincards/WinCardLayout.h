#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "wincards/WinCardRect.h"

// Where everything on a 1200 x 675 card goes (rectangles as x, y, w, h).
namespace WinCardLayout {
inline constexpr WinCardRect squareLogo{60, 60, 300, 300};
inline constexpr WinCardRect wideLogo{60, 60, 440, 200};
inline constexpr WinCardRect smallMonkey{60, 464, 132, 168}; // the monkey at scale 6, bottom left
inline constexpr WinCardRect bigMonkey{78, 150, 264, 336};   // at scale 12, on a card without brand
inline constexpr WinCardRect badge{850, 585, 310, 52};
inline constexpr WinCardRect keepOut{840, 575, 334, 74}; // the badge's corner; the date ends at its left
inline constexpr int dateY = 567;
inline constexpr int columnRight = 1140;
inline constexpr int rightMonkeyScale = 9;
inline constexpr int noteTextScale = 4;
inline constexpr int notePadX = 18;
inline constexpr int notePadY = 14;
inline constexpr int noteGapBelowText = 80;
// Ladders of text scales, tried from large to small.
inline constexpr int nameScales[] = {10, 9, 8, 7, 6, 5, 4, 3};
inline constexpr int bigNameScales[] = {12, 11, 10, 9, 8, 7, 6, 5, 4};
inline constexpr int titleScales[] = {8, 7, 6};
inline constexpr int amountScales[] = {6, 5, 4};
inline constexpr int lineScales[] = {4, 3};
inline constexpr int dateScales[] = {4, 3};
inline constexpr int subtitleScales[] = {4, 3};
} // namespace WinCardLayout

// One fitted text: as it will be drawn (possibly cut, ending in "..."), its
// scale, and its rectangle (the text's width and 7 x scale high).
struct WinCardTextRun {
    QString text;
    int scale = 0;
    WinCardRect rect;

    friend bool operator==(const WinCardTextRun&, const WinCardTextRun&) = default;
};

// The computed layout of one card. Each text's frame equals its run's rectangle.
struct WinCardFrames {
    enum class Kind {
        square,   // a valid logo in the square box
        wide,     // a valid logo in the wide box
        nameOnly, // no usable logo, a product name
        fallback, // neither
    };

    Kind layout = Kind::fallback;
    std::optional<WinCardRect> logo; // the logo's top-left corner and size
    std::optional<WinCardRect> name;
    std::optional<WinCardRect> divider;
    std::optional<WinCardRect> monkey; // always present
    std::optional<WinCardRect> title;
    std::optional<WinCardRect> subtitle;
    std::optional<WinCardRect> amount;
    std::optional<WinCardRect> extra;
    std::optional<WinCardRect> lines; // the block of detail lines shown
    std::optional<WinCardRect> date;
    std::optional<WinCardRect> badge; // always present
    std::optional<WinCardRect> note;  // the small "Congrats!" note
    int monkeyScale = 6;              // 9 with the note
    std::optional<WinCardTextRun> noteText;
    std::optional<WinCardTextRun> extraText;
    std::optional<WinCardTextRun> nameText;
    std::optional<WinCardTextRun> titleText;
    std::optional<WinCardTextRun> subtitleText;
    std::optional<WinCardTextRun> amountText;
    std::vector<WinCardTextRun> lineTexts;
    std::optional<WinCardTextRun> dateText;

    friend bool operator==(const WinCardFrames&, const WinCardFrames&) = default;
};
