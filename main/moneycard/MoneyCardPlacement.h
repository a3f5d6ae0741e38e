#pragma once

#include <optional>
#include <vector>

#include <QRectF>
#include <QSizeF>

// Where the money card goes, in y-up screen points (origin bottom-left): beside
// the monkey (its right edge 12 points left of the monkey, tops level) or
// centred 4 points below the tray icon, clamped to the screen's available area
// with the left and bottom edges winning when the card is larger than it.
namespace MoneyCardPlacement {

inline constexpr double gap = 12;
inline constexpr double belowIcon = 4;
inline constexpr QSizeF fallbackSize{340, 260};

struct Screen {
    QRectF frame;
    QRectF visibleFrame;
};

// The card's size: the content's fitting size, or 340 x 260 until it can be measured.
QSizeF cardSize(QSizeF fitting);

// The card's frame against the anchor rectangle. The screen is the first whose
// frame meets the anchor, else the main screen; with neither the card is not clamped.
QRectF place(const QRectF& anchor, QSizeF fitting, bool below, const std::vector<Screen>& screens,
             const std::optional<Screen>& mainScreen);

// The card opened from the tray icon: below the icon, unless that would put it
// over the monkey's frame (the monkey sits above the card and would take its
// clicks); then beside the monkey by the beside rule.
QRectF placeFromIcon(const QRectF& icon, const std::optional<QRectF>& monkey, QSizeF fitting,
                     const std::vector<Screen>& screens, const std::optional<Screen>& mainScreen);

// The screens as the window system has them now, converted to y-up.
std::vector<Screen> currentScreens();
std::optional<Screen> currentMainScreen();

} // namespace MoneyCardPlacement
