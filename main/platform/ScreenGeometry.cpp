/*
 * Supplies this desktop's one shared geometry, a function-local static that reports no notch and
 * every item drawn.
 */
#include "platform/ScreenGeometry.h"

namespace {
class NoNotch final : public ScreenGeometry {
public:
    std::optional<double> notchEnd(const QRectF&) const override { return std::nullopt; }
    bool drawn(const QRectF&) const override { return true; }
};
} // namespace

const ScreenGeometry& ScreenGeometry::system() {
    static const NoNotch geometry;
    return geometry;
}
