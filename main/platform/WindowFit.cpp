/*
 * Keeps top-level windows within a screen's available area. room() takes the fixed frame allowance
 * off that area, fitted() caps a size to what is left, and fitInto() applies the capped minimum
 * and size before clamping the frame's position inside the area.
 */
#include "platform/WindowFit.h"

#include <algorithm>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace WindowFit {

int roomHeight(int availableHeight) { return std::max(0, availableHeight - kFrameHeight); }

QSize room(const QRect& available) {
    return {std::max(0, available.width() - kFrameWidth), roomHeight(available.height())};
}

QSize fitted(const QSize& wanted, const QRect& available) { return wanted.boundedTo(room(available)); }

QScreen* pointerScreen() {
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    return QGuiApplication::primaryScreen();
}

void fitInto(QWidget* window, const QSize& wanted, const QSize& minimum, const QRect& area) {
    window->setMinimumSize(fitted(minimum, area));
    window->resize(fitted(wanted, area));
    // Its frame once the window manager has drawn one; its own rectangle before.
    const QRect frame = window->frameGeometry();
    // Keeps the frame's right edge inside the area, and the left edge wins when the frame is wider
    // than the area. For example, in an area spanning 0 to 1919, an 800-wide frame at x 1500 moves
    // to 1120.
    const int x = std::max(area.left(), std::min(frame.x(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.y(), area.bottom() + 1 - frame.height()));
    if (x != frame.x() || y != frame.y()) window->move(x, y);
}

void centre(QWidget* window, const QRect& area) {
    QRect frame(QPoint(), window->size());
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
}

} // namespace WindowFit
