#pragma once

#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// Top-level windows are no larger than the screen they show on: a window
// keeps the size it is made for where that fits, and otherwise takes what the
// screen's available area (without panels and docks) leaves once the frame a
// window manager adds (title bar, borders) has room.
namespace WindowFit {

// The room kept for the frame: above and below the content, and beside it.
inline constexpr int kFrameHeight = 80;
inline constexpr int kFrameWidth = 16;

// The tallest content that fits an available height (never below 0).
int roomHeight(int availableHeight);
// The largest content size that fits `available`.
QSize room(const QRect& available);
// `wanted`, no larger than room(available) either way.
QSize fitted(const QSize& wanted, const QRect& available);
// The screen under the pointer, where the user is looking; else the primary
// screen; null without a screen.
QScreen* pointerScreen();
// Gives `window` the size `wanted` and the minimum `minimum`, each cut to the
// room of `area`, and moves it into `area` where it reaches out of it.
void fitInto(QWidget* window, const QSize& wanted, const QSize& minimum, const QRect& area);
// Moves `window` so that a rectangle of its size is centred in `area`.
void centre(QWidget* window, const QRect& area);

} // namespace WindowFit
