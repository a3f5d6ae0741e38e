/*
 * Turns the last fit state and the item's current position into the next state: full title, icon
 * only, or icon only with a recorded position that must be passed before the title is tried again.
 */
#include "tray/MenuBarFit.h"

#include <algorithm>
#include <cmath>

namespace MenuBarFit {

Decision next(bool compact, double minX, double edge, double titleWidth, std::optional<double> noRoomAt,
              bool drawn, double margin) {
    if (!compact) {
        if (edge > minX) return {true, recordNext, margin};
        if (drawn) return {false, std::nullopt, margin};
        // Undrawn but clear of the notch: the margin grows to pass it, for example minX 900 and
        // edge 880 give a margin of 21.
        return {true, recordNext, std::max(margin, minX - edge + 1)};
    }
    if (noRoomAt && std::isinf(*noRoomAt)) return {true, minX, margin};
    const bool fits = minX - titleWidth >= edge + margin;
    if (!noRoomAt) return fits ? Decision{false, std::nullopt, margin} : Decision{true, std::nullopt, margin};
    if (fits && minX > *noRoomAt + 1) return {false, std::nullopt, margin};
    return {true, noRoomAt, margin};
}

} // namespace MenuBarFit
