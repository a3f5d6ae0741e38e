/*
 * Converts between Qt's y-down screen coordinates and y-up coordinates measured from the primary
 * screen's lower-left corner, flipping y against that screen's bottom edge. The one-argument forms
 * look up the primary screen on each call and return their input unchanged when there is none.
 */
#include "platform/ScreenSpace.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace ScreenSpace {

std::optional<QRectF> mainScreenGeometry() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return QRectF(screen->geometry());
}

std::optional<QRectF> mainVisibleFrame() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return fromQt(QRectF(screen->availableGeometry()), QRectF(screen->geometry()));
}

QPointF pointer() {
    const auto main = mainScreenGeometry();
    if (!main) return {};
    // The centre of the pixel under the pointer.
    return pointFromQt(QPointF(QCursor::pos()) + QPointF(0.5, 0.5), *main);
}

// y-up y = (bottom edge of the main screen) - y-down y; x counts from the main screen's left.
QRectF toQt(const QRectF& r, const QRectF& m) {
    // Example: against a main screen at (0,0) sized 1920×1080, a y-up rect at y 200 with height 30
    // lands at Qt y 1080−230 = 850, and fromQt maps 850 back to 200.
    return QRectF(m.x() + r.x(), m.y() + m.height() - (r.y() + r.height()), r.width(), r.height());
}

QRectF fromQt(const QRectF& r, const QRectF& m) {
    return QRectF(r.x() - m.x(), m.y() + m.height() - (r.y() + r.height()), r.width(), r.height());
}

QPointF pointToQt(QPointF p, const QRectF& m) { return QPointF(m.x() + p.x(), m.y() + m.height() - p.y()); }

QPointF pointFromQt(QPointF p, const QRectF& m) { return QPointF(p.x() - m.x(), m.y() + m.height() - p.y()); }

QRectF toQt(const QRectF& yUp) {
    const auto m = mainScreenGeometry();
    return m ? toQt(yUp, *m) : yUp;
}

QRectF fromQt(const QRectF& qt) {
    const auto m = mainScreenGeometry();
    return m ? fromQt(qt, *m) : qt;
}

QPointF pointFromQt(QPointF qt) {
    const auto m = mainScreenGeometry();
    return m ? pointFromQt(qt, *m) : qt;
}

} // namespace ScreenSpace
