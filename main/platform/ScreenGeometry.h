#pragma once

#include <optional>

#include <QRectF>

// What the menu-bar fitting needs of the screens: where a notch ends beside the
// item, and whether the window system really shows the item.
class ScreenGeometry {
public:
    virtual ~ScreenGeometry() = default;
    // The x where the notch ends on the screen holding `itemFrame`; none on a
    // screen without a notch.
    virtual std::optional<double> notchEnd(const QRectF& itemFrame) const = 0;
    // Whether the item at `itemFrame` is drawn on screen; true when unknown.
    virtual bool drawn(const QRectF& itemFrame) const = 0;

    // This desktop's screens: Linux displays report no notch.
    static const ScreenGeometry& system();
};
