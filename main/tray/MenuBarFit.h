#pragma once

#include <limits>
#include <optional>

// Whether the status item shows its title or only its icon ("compact") on a
// screen whose menu bar has a notch. All x values are screen points.
namespace MenuBarFit {

// `noRoomAt` holding +infinity means "record the icon-only position at the
// next check".
inline constexpr double recordNext = std::numeric_limits<double>::infinity();

struct Decision {
    bool compact = false;
    std::optional<double> noRoomAt;
    double margin = 2;
    bool operator==(const Decision&) const = default;
};

// The next state from the current one: `minX` is the item's left edge, `edge`
// where the notch ends, `drawn` whether the window system shows the item.
// While compact, the item would start `titleWidth` further left with its title.
// After a failure the full title is tried again only once the item sits more
// than one point right of where it failed.
Decision next(bool compact, double minX, double edge, double titleWidth, std::optional<double> noRoomAt,
              bool drawn, double margin = 2);

} // namespace MenuBarFit
