#include "platform/ChangedSpans.h"

#include <cstdint>
#include <cstddef>
#include <cstring>

void appendChangedSpans(const QImage& before, const QImage& after, QPoint afterOffset, const QRect& area, int gap,
                        std::vector<QRect>& out, std::vector<int>& open) {
    const QRect r = area.intersected(before.rect()).intersected(after.rect().translated(-afterOffset));
    // Indices in `out` of the rectangles that reach the row above.
    open.clear();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* was = reinterpret_cast<const std::uint32_t*>(before.constScanLine(y));
        const auto* now = reinterpret_cast<const std::uint32_t*>(after.constScanLine(y + afterOffset.y())) + afterOffset.x();
        const size_t openBefore = open.size();
        // Most rows of a turning picture are alike near its pivot.
        int x = r.left();
        int right = r.right();
        if (std::memcmp(was + x, now + x, size_t(r.width()) * 4) == 0) x = right + 1;
        while (right >= x && was[right] == now[right]) --right;
        while (x <= right) {
            while (was[x] == now[x]) ++x; // the row's last pixel at `right` differs
            const int start = x;
            int end = x; // last changed pixel of the run
            for (int same = 0; x <= right && same <= gap; ++x) {
                if (was[x] != now[x]) {
                    end = x;
                    same = 0;
                } else {
                    ++same;
                }
            }
            x = end + 1;
            // The same run as in the row above grows that rectangle.
            bool grown = false;
            for (size_t k = 0; k < openBefore; ++k) {
                if (open[k] < 0) continue;
                QRect& above = out[size_t(open[k])];
                if (above.left() == start && above.right() == end) {
                    above.setBottom(y);
                    open.push_back(open[k]);
                    open[k] = -1;
                    grown = true;
                    break;
                }
            }
            if (!grown) {
                out.emplace_back(QPoint(start, y), QPoint(end, y));
                open.push_back(int(out.size() - 1));
            }
        }
        open.erase(open.begin(), open.begin() + std::ptrdiff_t(openBefore));
    }
}
