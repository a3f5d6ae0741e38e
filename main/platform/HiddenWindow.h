#pragma once

class QWidget;

namespace HiddenWindow {

// A window kept for its next showing keeps its widgets, not its pixels: once
// the hiding is over, its backing store (the whole window, shared with the X
// server) shrinks to one pixel. The first paint after it shows again sizes it
// back and paints everything. Call when the window hears of its hiding.
void releasePixelsOnceHidden(QWidget* window);

} // namespace HiddenWindow
