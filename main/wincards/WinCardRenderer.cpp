#include "wincards/WinCardRenderer.h"

#include <algorithm>
#include <cstring>

#include "wincards/PNG.h"
#include "wincards/WinCardFont.h"
#include "wincards/WinCardText.h"

namespace WinCardRenderer {
namespace {

constexpr int kW = WinCardSpec::width;
constexpr int kH = WinCardSpec::height;

// The visible part of a rectangle: [x0, x1) x [y0, y1).
struct Span {
    int x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Span clipped(int x, int y, int w, int h, const Span& bounds) {
    return {std::max(x, bounds.x0), std::max(y, bounds.y0), std::min(x + w, bounds.x1),
            std::min(y + h, bounds.y1)};
}

void fill(Buffer& buffer, int width, const Span& s, RGB color) {
    if (s.empty()) return;
    const std::uint8_t px[4] = {color.r, color.g, color.b, 255};
    std::uint8_t* row = buffer.data() + (std::size_t(s.y0) * std::size_t(width) + std::size_t(s.x0)) * 4;
    const int n = s.x1 - s.x0;
    // The first row pixel by pixel, every further row a copy of it.
    for (int i = 0; i < n; ++i) std::memcpy(row + 4 * i, px, 4);
    std::uint8_t* next = row;
    for (int y = s.y0 + 1; y < s.y1; ++y) {
        next += std::size_t(width) * 4;
        std::memcpy(next, row, std::size_t(n) * 4);
    }
}

} // namespace

int textWidth(const QString& text, int scale) {
    return std::max(0, 6 * WinCardText::characterCount(text) - 1) * scale;
}

int draw(const QString& text, Buffer& buffer, int width, int height, int x, int y, int scale, RGB color,
         const std::optional<WinCardRect>& clip) {
    Q_ASSERT(buffer.size() >= std::size_t(width) * std::size_t(height) * 4);
    Span bounds{0, 0, width, height};
    if (clip) bounds = clipped(clip->x, clip->y, clip->w, clip->h, bounds);
    if (scale > 0 && !bounds.empty()) {
        int cell = x;
        for (const QStringView ch : WinCardText::characters(text)) {
            if (cell >= bounds.x1) break; // everything further right is cut anyway
            if (const WinCardFont::Glyph* glyph = WinCardFont::forDrawing(ch)) {
                for (int r = 0; r < WinCardFont::kRows; ++r) {
                    const std::uint8_t bits = (*glyph)[std::size_t(r)];
                    for (int c = 0; c < WinCardFont::kColumns; ++c)
                        if (bits & (1u << (WinCardFont::kColumns - 1 - c)))
                            fill(buffer, width,
                                 clipped(cell + c * scale, y + r * scale, scale, scale, bounds), color);
                }
            }
            cell += WinCardFont::kCell * scale;
        }
    }
    return y + WinCardFont::kRows * scale;
}

void fillRect(Buffer& buffer, int width, int height, int x, int y, int w, int h, RGB color) {
    if (w < 0 || h < 0) qFatal("fillRect with a negative size %d x %d", w, h);
    Q_ASSERT(buffer.size() >= std::size_t(width) * std::size_t(height) * 4);
    fill(buffer, width, clipped(x, y, w, h, Span{0, 0, width, height}), color);
}

Buffer paper() {
    Buffer b(std::size_t(kW) * kH * 4);
    fillRect(b, kW, kH, 0, 0, kW, kH, Palette::outline);
    fillRect(b, kW, kH, 18, 18, 1164, 639, Palette::paper);
    fillRect(b, kW, kH, 18, 18, 1164, 8, Palette::light);
    fillRect(b, kW, kH, 18, 18, 8, 639, Palette::light);
    fillRect(b, kW, kH, 18, 649, 1164, 8, Palette::shade);
    fillRect(b, kW, kH, 1174, 18, 8, 639, Palette::shade);
    fillRect(b, kW, kH, 530, 6, 140, 22, Palette::tape);
    return b;
}

} // namespace WinCardRenderer
