/*
 * Rasterises a card into a 1200 x 675 RGBA buffer and encodes it as PNG. pixels starts from
 * paper(), takes the layout from frames and paints in layers: logo, name, divider, note, monkey
 * with any outfit overlay, the column texts, and the badge last, so later layers cover earlier
 * ones. Every mark goes through fill, which writes opaque pixels into a span already clipped to
 * the card. The outfit overlay is process-wide state that each pixels call reads.
 */
#include "wincards/WinCardRenderer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "wincards/PNG.h"
#include "wincards/WinCardCopy.h"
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

// The intersection of the two. A rectangle wholly outside the bounds gives x0 >= x1 or y0 >= y1,
// which empty() reports.
Span clipped(int x, int y, int w, int h, const Span& bounds) {
    return {std::max(x, bounds.x0), std::max(y, bounds.y0), std::min(x + w, bounds.x1),
            std::min(y + h, bounds.y1)};
}

// The span must already lie inside the buffer, because fill does no clipping of its own.
void fill(Buffer& buffer, int width, const Span& s, RGB color) {
    if (s.empty()) return;
    const std::uint8_t px[4] = {color.r, color.g, color.b, 255};
    std::uint8_t* row = buffer.data() + (std::size_t(s.y0) * std::size_t(width) + std::size_t(s.x0)) * 4;
    const int n = s.x1 - s.x0;
    // The first row pixel by pixel, every further row a copy of it.
    for (int i = 0; i < n; ++i)
        std::memcpy(row + 4 * i, px, 4);
    std::uint8_t* next = row;
    for (int y = s.y0 + 1; y < s.y1; ++y) {
        next += std::size_t(width) * 4;
        std::memcpy(next, row, std::size_t(n) * 4);
    }
}

// The card's own table for the twelve letters of the monkey art, with the
// stage palette's colours; every other letter is transparent.
const std::array<std::optional<RGB>, 128>& monkeyColors() {
    // Built once, on first use, from the sprite palette (::Palette, not the card palette) and
    // indexed by the letter's ASCII code. Letters the sprite palette lacks stay empty and draw
    // nothing.
    static const auto table = [] {
        std::array<std::optional<RGB>, 128> t{};
        for (const char letter : {'D', 'B', 'b', 'T', 't', 'K', 'W', 'P', 'Y', 'y', 'O', 'S'})
            if (const auto c = ::Palette::colors().find(QLatin1Char(letter)))
                t[std::size_t(letter)] = RGB(c->r, c->g, c->b);
        return t;
    }();
    return table;
}

// Each non-transparent sprite pixel as a scale x scale square of its colour.
template <typename ColorOf>
void drawSprite(Buffer& b, const Sprite& rows, int x, int y, int scale, ColorOf colorOf) {
    const Span bounds{0, 0, kW, kH};
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QString& row = rows[r];
        for (qsizetype c = 0; c < row.size(); ++c)
            if (const std::optional<RGB> color = colorOf(row[c]))
                fill(b, kW, clipped(x + int(c) * scale, y + int(r) * scale, scale, scale, bounds), *color);
    }
}

std::optional<RGB> monkeyColor(QChar letter) {
    return letter.unicode() < 128 ? monkeyColors()[letter.unicode()] : std::nullopt;
}

void drawRun(Buffer& b, const std::optional<WinCardTextRun>& run) {
    // Clipped to the run's own rectangle, so a run never paints past its frame.
    if (run) draw(run->text, b, kW, kH, run->rect.x, run->rect.y, run->scale, Palette::ink, run->rect);
}

// Source-over with premultiplied colour, only inside the logo's box.
void blendLogo(Buffer& b, const WinCardLogo& logo, const WinCardRect& frame) {
    const WinCardRect box =
        logo.box == WinCardLogoBox::square ? WinCardLayout::squareLogo : WinCardLayout::wideLogo;
    // Pixels are clipped to the logo's box rather than to the frame, so any part of a frame that
    // extends past the box is not drawn.
    const Span area = clipped(box.x, box.y, box.w, box.h, Span{0, 0, kW, kH});
    for (int sy = 0; sy < logo.height; ++sy) {
        const int y = frame.y + sy;
        if (y < area.y0 || y >= area.y1) continue;
        for (int sx = 0; sx < logo.width; ++sx) {
            const int x = frame.x + sx;
            if (x < area.x0 || x >= area.x1) continue;
            const std::uint8_t* src =
                logo.rgba.data() + (std::size_t(sy) * std::size_t(logo.width) + std::size_t(sx)) * 4;
            std::uint8_t* dst = b.data() + (std::size_t(y) * kW + std::size_t(x)) * 4;
            // Premultiplied blend. For example, alpha 128 with source 100 over destination 200:
            // 200 x 127 / 255 = 99, plus 100 gives 199. The sum is capped at 255.
            const unsigned keep = 255u - src[3];
            for (int c = 0; c < 3; ++c)
                dst[c] = std::uint8_t(std::min(255u, dst[c] * keep / 255u + src[c]));
            dst[3] = 255;
        }
    }
}

std::optional<OutfitOverlay>& overlaySlot() {
    static std::optional<OutfitOverlay> overlay;
    return overlay;
}

} // namespace

int textWidth(const QString& text, int scale) {
    // Six pixels per character, minus the trailing space: "Congrats!" at scale 4 is (54 - 1) x 4 =
    // 212 wide, and an empty text is 0 wide.
    return std::max(0, 6 * WinCardText::characterCount(text) - 1) * scale;
}

bool fits(const QString& text, int maxWidth, int scale) {
    // More characters than (maxWidth / scale + 1) / 6 never fit.
    return !WinCardText::longerThan(text, (maxWidth / scale + 1) / 6) && textWidth(text, scale) <= maxWidth;
}

int draw(const QString& text, Buffer& buffer, int width, int height, int x, int y, int scale, RGB color,
         const std::optional<WinCardRect>& clip) {
    Q_ASSERT(buffer.size() >= std::size_t(width) * std::size_t(height) * 4);
    Span bounds{0, 0, width, height};
    if (clip) bounds = clipped(clip->x, clip->y, clip->w, clip->h, bounds);
    // A zero or negative scale, or a clip outside the buffer, draws nothing; the return value
    // still adds the text's height.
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
    Buffer b;
    // Reserving the filter-byte room here lets encode's resize grow the vector without
    // reallocating.
    b.reserve(std::size_t(kH) * (std::size_t(kW) * 4 + 1)); // room for encode()'s filter bytes
    b.resize(std::size_t(kW) * kH * 4);
    // Later fills paint over earlier ones. The outline is left as an 18-pixel border, and the
    // light bevel covers the top and left. The shade bevel then covers the bottom and right,
    // including two corners. The tape strip, centred on x 600, straddles the top border.
    fillRect(b, kW, kH, 0, 0, kW, kH, Palette::outline);
    fillRect(b, kW, kH, 18, 18, 1164, 639, Palette::paper);
    fillRect(b, kW, kH, 18, 18, 1164, 8, Palette::light);
    fillRect(b, kW, kH, 18, 18, 8, 639, Palette::light);
    fillRect(b, kW, kH, 18, 649, 1164, 8, Palette::shade);
    fillRect(b, kW, kH, 1174, 18, 8, 639, Palette::shade);
    fillRect(b, kW, kH, 530, 6, 140, 22, Palette::tape);
    return b;
}

void setOutfitOverlay(std::optional<OutfitOverlay> overlay) {
    overlaySlot() = std::move(overlay);
}
const std::optional<OutfitOverlay>& outfitOverlay() {
    return overlaySlot();
}

void badge(Buffer& b) {
    const WinCardRect f = WinCardLayout::badge;
    // The shadow sits 4 pixels down and to the right. The outline bars and the light face drawn
    // after it hide all of it except that offset edge.
    fillRect(b, kW, kH, f.x + 4, f.y + 4, f.w, f.h, Palette::shade);
    // Two overlapping bars make the outline with its 3 x 3 corners cut away.
    fillRect(b, kW, kH, f.x + 3, f.y, f.w - 6, f.h, Palette::outline);
    fillRect(b, kW, kH, f.x, f.y + 3, f.w, f.h - 6, Palette::outline);
    fillRect(b, kW, kH, f.x + 3, f.y + 3, f.w - 6, f.h - 6, Palette::light);
    drawSprite(b, Sprites::menuIcon(), 863, 596, 3, monkeyColor);
    // A 13-character mark at scale 3 is (78 - 1) x 3 = 231 wide and ends at x 1147, inside the
    // face, which ends at 1157.
    draw(WinCardCopy::mark, b, kW, kH, 916, 600, 3, Palette::ink);
}

Buffer pixels(const WinCardSpec& spec, const std::optional<WinCardBrand>& brand) {
    Buffer b = paper();
    const WinCardFrames f = frames(spec, brand);

    if (f.logo) {
        // frames keeps only the logo's rectangle, so the pixels come from validating the brand's
        // logo again.
        if (const WinCardLogo* logo = validLogo(brand && brand->logo ? &*brand->logo : nullptr))
            blendLogo(b, *logo, *f.logo);
    }
    drawRun(b, f.nameText);
    if (f.divider) {
        const WinCardRect& d = *f.divider;
        // Dashes are 12 long and start every 20 pixels; the last one is cut to end where the
        // divider ends.
        for (int x = d.x; x < d.x + d.w; x += 20)
            fillRect(b, kW, kH, x, d.y, std::min(12, d.x + d.w - x), d.h, Palette::shade);
    }
    if (f.note && f.noteText) {
        const WinCardRect& n = *f.note;
        fillRect(b, kW, kH, n.x + 4, n.y + 4, n.w, n.h, Palette::shade);
        fillRect(b, kW, kH, n.x, n.y, n.w, n.h, Palette::outline);
        fillRect(b, kW, kH, n.x + 4, n.y + 4, n.w - 8, n.h - 8, Palette::tape);
        drawRun(b, f.noteText);
    }
    if (f.monkey) {
        // The scale matches the frame's size: 9 with the note, 12 for the fallback's big monkey
        // (22 x 12 = 264) and 6 otherwise.
        const int scale = f.note ? f.monkeyScale : (f.layout == WinCardFrames::Kind::fallback ? 12 : 6);
        drawSprite(b, Sprites::slap(), f.monkey->x, f.monkey->y, scale, monkeyColor);
        // The outfit uses the monkey's origin and scale and is drawn after it, so it covers the
        // monkey where they overlap.
        if (const auto& outfit = outfitOverlay())
            drawSprite(b, outfit->rows, f.monkey->x, f.monkey->y, scale,
                       [&](QChar letter) -> std::optional<RGB> {
                           const auto c = outfit->colors.find(letter);
                           return c ? std::optional<RGB>(RGB(c->r, c->g, c->b)) : std::nullopt;
                       });
    }
    drawRun(b, f.titleText);
    drawRun(b, f.subtitleText);
    drawRun(b, f.amountText);
    drawRun(b, f.extraText);
    for (const auto& line : f.lineTexts)
        drawRun(b, line);
    drawRun(b, f.dateText);
    // The badge comes last, so nothing painted earlier shows over it.
    badge(b);
    return b;
}

QByteArray encode(Buffer card) {
    constexpr std::size_t rowBytes = std::size_t(kW) * 4;
    Q_ASSERT(card.size() == rowBytes * kH);
    // The rows move apart in place, last row first, to make room for their
    // filter bytes: no second card-sized buffer to allocate and touch.
    card.resize(std::size_t(kH) * (rowBytes + 1));
    std::uint8_t* data = card.data();
    // Rows are moved last row first. Row y moves to offset y x (rowBytes + 1) + 1, which is past
    // every row not yet moved, so none of those is overwritten. A row's old and new places can
    // overlap, hence memmove.
    for (int y = kH - 1; y >= 0; --y) {
        std::uint8_t* row = data + std::size_t(y) * (rowBytes + 1);
        std::memmove(row + 1, data + std::size_t(y) * rowBytes, rowBytes);
        row[0] = 0; // filter type None
    }
    return PNG::data(kW, kH, card);
}

QByteArray png(const WinCardSpec& spec, const std::optional<WinCardBrand>& brand) {
    return encode(pixels(spec, brand));
}

} // namespace WinCardRenderer
