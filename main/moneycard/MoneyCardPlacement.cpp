/*
 * Computes the money card's frame in y-up screen points from an anchor rectangle and the content's
 * fitting size, and reads the current screens for that work. place puts the card below or beside
 * the anchor, then clamps it into the visible frame of the screen the anchor lies on.
 * placeFromIcon calls place at most twice. currentScreens and currentMainScreen supply place's
 * screen arguments, converted through ScreenSpace against the main screen's geometry.
 */
#include "MoneyCardPlacement.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>

#include <platform/ScreenSpace.h>

namespace MoneyCardPlacement {

QSizeF cardSize(QSizeF fitting)
{
    // A side of 1 point or less counts as not yet measured, so the 0 x 0 of an empty panel gives
    // 340 x 260.
    if (fitting.width() > 1 && fitting.height() > 1)
        return fitting;
    return fallbackSize;
}

QRectF place(const QRectF& anchor, QSizeF fitting, bool below, const std::vector<Screen>& screens,
             const std::optional<Screen>& mainScreen)
{
    const QSizeF size = cardSize(fitting);
    const double w = size.width();
    const double h = size.height();
    double x = 0;
    double top = 0;
    if (below) {
        // Below: the card is centred on the anchor and its top sits 4 points under the anchor's
        // lower edge.
        x = anchor.center().x() - w / 2;
        top = anchor.top() - belowIcon; // y-up: top() is the lowest y
    } else {
        // Beside: with a 340-wide card and an anchor whose left edge is at 1000, x = 1000 - 12 -
        // 340 = 648.
        x = anchor.left() - gap - w;
        top = anchor.bottom(); // y-up: bottom() is the highest y
    }
    // The card's top edge is at `top`, so its origin, the lowest y, is h under it.
    double y = top - h;

    std::optional<QRectF> visible;
    const auto hit = std::find_if(screens.begin(), screens.end(),
                                  [&](const Screen& s) { return s.frame.intersects(anchor); });
    if (hit != screens.end())
        visible = hit->visibleFrame;
    else if (mainScreen)
        visible = mainScreen->visibleFrame;
    if (visible) {
        // max after min: the left and bottom edges stay visible when the card is too large.
        x = std::max(visible->left(), std::min(visible->right() - w, x));
        y = std::max(visible->top(), std::min(visible->bottom() - h, y));
    }
    return QRectF(x, y, w, h);
}

QRectF placeFromIcon(const QRectF& icon, const std::optional<QRectF>& monkey, QSizeF fitting,
                     const std::vector<Screen>& screens, const std::optional<Screen>& mainScreen)
{
    const QRectF below = place(icon, fitting, true, screens, mainScreen);
    // The below frame serves as the result and as the test against the monkey's frame.
    if (!monkey || !below.intersects(*monkey))
        return below;
    return place(*monkey, fitting, false, screens, mainScreen);
}

namespace {

Screen toYUp(const QScreen* screen, const QRectF& main)
{
    return {ScreenSpace::fromQt(QRectF(screen->geometry()), main),
            ScreenSpace::fromQt(QRectF(screen->availableGeometry()), main)};
}

} // namespace

std::vector<Screen> currentScreens()
{
    std::vector<Screen> out;
    const auto main = ScreenSpace::mainScreenGeometry();
    // Without the main screen's geometry no screen can be converted. The list is then empty,
    // currentMainScreen returns none as well, and the card goes unclamped.
    if (!main)
        return out;
    for (const QScreen* screen : QGuiApplication::screens())
        out.push_back(toYUp(screen, *main));
    return out;
}

std::optional<Screen> currentMainScreen()
{
    const auto main = ScreenSpace::mainScreenGeometry();
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!main || !primary)
        return std::nullopt;
    return toYUp(primary, *main);
}

} // namespace MoneyCardPlacement
