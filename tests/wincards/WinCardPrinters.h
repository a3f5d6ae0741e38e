/*
 * Lets googletest print card rectangles, text runs and colours readably when an assertion on them
 * fails, found by argument-dependent lookup.
 */
#pragma once

#include <ostream>

#include "support/QtPrinters.h"
#include "wincards/WinCardRenderer.h"

// Readable failures for the card's value types.
inline void PrintTo(const WinCardRect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}
inline void PrintTo(const WinCardTextRun& run, std::ostream* os) {
    *os << "\"" << run.text.toStdString() << "\" at scale " << run.scale << " in ";
    PrintTo(run.rect, os);
}
namespace WinCardRenderer {
// Declared in RGB's own namespace so lookup finds it; channels are cast to int so they print as
// numbers.
inline void PrintTo(const RGB& c, std::ostream* os) {
    *os << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}
} // namespace WinCardRenderer
