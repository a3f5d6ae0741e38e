/*
 * Holds the overlay art of each outfit item as rows of palette letters and combines the worn items
 * into one image. Each item's sprite is built once on first use as a full 22 x 28 canvas;
 * overlay() lays the worn ones over a blank canvas in draw order through composite(), and
 * OutfitImage turns the result into a QImage with this file's palette.
 */
#include "stage/OutfitSprites.h"

#include <algorithm>

namespace OutfitSprites {

const ColorTable& colors() {
    // Built once on first call; the overlay's letters are looked up here, not in the monkey's
    // palette.
    static const ColorTable table{
        {QChar('D'), {58, 32, 14}},   {QChar('K'), {20, 20, 20}},   {QChar('W'), {255, 255, 255}},
        {QChar('Y'), {255, 210, 63}}, {QChar('y'), {214, 160, 20}}, {QChar('O'), {120, 80, 8}},
        {QChar('S'), {255, 246, 190}}, {QChar('R'), {214, 44, 44}}, {QChar('C'), {64, 128, 220}},
    };
    return table;
}

namespace {
// A full canvas of dots with `art` placed from row `firstRow` on.
Sprite canvas(int firstRow, std::initializer_list<const char*> art) {
    // Each art line replaces a whole row from firstRow down, so firstRow plus the number of lines
    // must stay within height; the sunglasses, for one, fill rows 5 and 6.
    Sprite rows(height, QString(width, QChar('.')));
    int r = firstRow;
    for (const char* line : art) rows[r++] = QString::fromLatin1(line);
    return rows;
}
} // namespace

const Sprite& partyHat() {
    static const Sprite s = canvas(0, {
                                          "........DWD...........",
                                          "........DRD...........",
                                          ".......DCCCD..........",
                                          "......DRRRRRD.........",
                                      });
    return s;
}

const Sprite& sunglasses() {
    static const Sprite s = canvas(5, {
                                          "....DDWKKDWKKDD.......",
                                          "......KKK.KKK.........",
                                      });
    return s;
}

const Sprite& goldChain() {
    static const Sprite s = canvas(12, {
                                           ".........Y.....Y......",
                                           "..........Y...Y.......",
                                           "...........YYY........",
                                           "...........YSY........",
                                           "...........yYy........",
                                       });
    return s;
}

const Sprite& crown() {
    static const Sprite s = canvas(0, {
                                          ".....O...O...O........",
                                          "....OYO.OYO.OYO.......",
                                          "....OYYYYRYYYYO.......",
                                          "....OyyyyyyyyyO.......",
                                      });
    return s;
}

const Sprite& santaHat() {
    static const Sprite s = canvas(0, {
                                          "..........DWD.........",
                                          "........DRRD..........",
                                          ".......DRRRRD.........",
                                          "......DRRRRRRD........",
                                          ".....DWWWWWWWWD.......",
                                      });
    return s;
}

// An out-of-range case falls back to the party hat art.
const Sprite& rows(OutfitItem item) {
    switch (item.value()) {
    case OutfitItem::partyHat: return partyHat();
    case OutfitItem::sunglasses: return sunglasses();
    case OutfitItem::goldChain: return goldChain();
    case OutfitItem::crown: return crown();
    case OutfitItem::santaHat: return santaHat();
    }
    return partyHat();
}

Sprite composite(const Sprite& base, const Sprite& over) {
    // Worked row: base "..AB" under over ".X.." gives ".XAB"; rows and columns past the shorter
    // sprite are dropped.
    const qsizetype n = std::min(base.size(), over.size());
    Sprite out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QString& b = base[i];
        const QString& o = over[i];
        const qsizetype len = std::min(b.size(), o.size());
        QString row(len, QChar('.'));
        for (qsizetype c = 0; c < len; ++c) row[c] = o[c] != QChar('.') ? o[c] : b[c];
        out << row;
    }
    return out;
}

Sprite overlay(const OutfitWear& wear) {
    std::vector<OutfitItem> items = wear.items();
    // items() already lists chain, sunglasses, hat; the stable sort by drawOrder keeps that order
    // and puts any hat last.
    std::stable_sort(items.begin(), items.end(),
                     [](OutfitItem a, OutfitItem b) { return a.drawOrder() < b.drawOrder(); });
    // Starting from a full blank canvas keeps the result at 28 rows of 22 even when nothing is
    // composited onto it.
    Sprite out(height, QString(width, QChar('.')));
    for (OutfitItem item : items) out = composite(out, rows(item));
    return out;
}

} // namespace OutfitSprites

namespace OutfitImage {

std::optional<QImage> image(const OutfitWear& wear) {
    if (wear.isNothing()) return std::nullopt;
    QImage img = Sprites::image(OutfitSprites::overlay(wear), OutfitSprites::colors());
    // A null image from Sprites::image gives none rather than a blank overlay.
    if (img.isNull()) return std::nullopt;
    // Any other size is cropped from the top-left to 22 x 28 so the overlay lines up with the
    // monkey's canvas.
    if (img.size() != QSize(OutfitSprites::width, OutfitSprites::height))
        img = img.copy(0, 0, OutfitSprites::width, OutfitSprites::height);
    return img;
}

} // namespace OutfitImage
