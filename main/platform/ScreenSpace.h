#pragma once

#include <optional>

#include <QPointF>
#include <QRectF>

// The system's screen geometry is y-up from the lower-left corner of the main
// screen; Qt's is y-down from the virtual desktop's top-left. Formulas stay in
// y-up space and convert here, once, where a window is placed or the pointer read.
namespace ScreenSpace {

// The main (primary) screen's full rectangle in Qt coordinates; none without a screen.
std::optional<QRectF> mainScreenGeometry();
// The main screen's available area (without panels and docks), y-up; none without a screen.
std::optional<QRectF> mainVisibleFrame();
// The centre of the pixel under the pointer, y-up (the origin when there is no screen).
QPointF pointer();

// Conversions against a main screen of the given Qt geometry.
QRectF toQt(const QRectF& yUp, const QRectF& mainScreen);
QRectF fromQt(const QRectF& qt, const QRectF& mainScreen);
QPointF pointToQt(QPointF yUp, const QRectF& mainScreen);
QPointF pointFromQt(QPointF qt, const QRectF& mainScreen);

// The same against the current main screen (unchanged when there is none).
QRectF toQt(const QRectF& yUp);
QRectF fromQt(const QRectF& qt);
QPointF pointFromQt(QPointF qt);

} // namespace ScreenSpace
