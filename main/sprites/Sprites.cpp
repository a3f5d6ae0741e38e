/*
 * Holds the built-in pixel art and the helpers that measure, sample and rasterise any Sprite. Each
 * art function returns a function-local static, so its rows are built on the first call and shared
 * after that. image() turns rows into one RGBA pixel per character through a ColorTable, and
 * draw() and scaledImage() both pass that image to drawImage(), which stretches it with smoothing
 * off. pixel() and isOpaque() answer for ragged rows and out-of-range coordinates as transparent,
 * so callers may sample anywhere without checking bounds first.
 */
#include "sprites/Sprites.h"

#include <algorithm>
#include <cmath>

#include <QColorSpace>
#include <QPainter>

namespace Sprites {

const Sprite& idle() {
    // A function-local static is initialised once, even with concurrent first calls, and the
    // returned reference stays valid for the rest of the program.
    static const Sprite rows{
        // clang-format off
        QStringLiteral("................DDDD.."),
        QStringLiteral("................DttD.."),
        QStringLiteral("....DDDDDDDDDDD.DttD.."),
        QStringLiteral("....DbbbbbbbbbD.DbbD.."),
        QStringLiteral("....DBBBBBBBBBD.DBBD.."),
        QStringLiteral("..DDDBBWKBWKBBDDDBBD.."),
        QStringLiteral("..DtDBTKKTKKTBDtDBBD.."),
        QStringLiteral("..DtDTTTtTtTTTDtDBBD.."),
        QStringLiteral("..DDDTTDTTTDTTDDDBBD.."),
        QStringLiteral("....DTTTDDDTTTD.DBBD.."),
        QStringLiteral("....DBTTTTTTTBD.DBBD.."),
        QStringLiteral("....DDDDDDDDDDDBBBBD.."),
        QStringLiteral("....DDDDbbBBBBBBBBBD.."),
        QStringLiteral("....DBBDbbBTTBBBBDDD.."),
        QStringLiteral("....DBBDbbTTTTBBD....."),
        QStringLiteral("....DBBDbbTTTTBBD....."),
        QStringLiteral("....DBBDbbTTTTBBD....."),
        QStringLiteral("....DBBDbbTTTTBBD....."),
        QStringLiteral("....DBBDbbTTTTBBD....."),
        QStringLiteral("....DBBDbbBTTBBBDDD..."),
        QStringLiteral("....DttDbbBBBBBBD..DD."),
        QStringLiteral("....DttDDDDDDDDDD..D.D"),
        QStringLiteral("....DDDDBBD.DBBD...D.D"),
        QStringLiteral(".......DBBD.DBBD....D."),
        QStringLiteral(".......DBBD.DBBD......"),
        QStringLiteral(".......DttD.DttD......"),
        QStringLiteral(".......DDDD.DDDD......"),
        QStringLiteral("......................"),
        // clang-format on
    };
    return rows;
}

// Differs from idle() only in rows 5 and 6, where the white and black eye pixels become tan and
// outline. Every pixel that is opaque in idle() is still opaque here, so a hit shape taken from
// idle() also fits the blinking frame.
const Sprite& blink() {
    static const Sprite rows{
        // clang-format off
        QStringLiteral("................DDDD.."),
        QStringLiteral("................DttD.."),
        QStringLiteral("....DDDDDDDDDDD.DttD.."),
        QStringLiteral("....DbbbbbbbbbD.DbbD.."),
        QStringLiteral("....DBBBBBBBBBD.DBBD.."),
        QStringLiteral("..DDDBBTTBTTBBDDDBBD.."),
        QStringLiteral("..DtDBTDDTDDTBDtDBBD.."),
        QStringLiteral("..DtDTTTtTtTTTDtDBBD.."),
        QStringLiteral("..DDDTTDTTTDTTDDDBBD.."),
        QStringLiteral("....DTTTDDDTTTD.DBBD.."),
        QStringLiteral("....DBTTTTTTTBD.DBBD.."),
        QStringLiteral("....DDDDDDDDDDDBBBBD.."),
        QStringLiteral("....DDDDbbBBBBBBBBBD.."),
        QStringLiteral("....DBBDbbBTTBBBBDDD.."),
        QStringLiteral("....DBBDbbTTTTBBD....."),
        QStringLiteral("....DBBDbbTTTTBBD....."),
        QStringLiteral("....DBBDbbTTTTBBD....."),
        QStringLiteral("....DBBDbbTTTTBBD....."),
        QStringLiteral("....DBBDbbTTTTBBD....."),
        QStringLiteral("....DBBDbbBTTBBBDDD..."),
        QStringLiteral("....DttDbbBBBBBBD..DD."),
        QStringLiteral("....DttDDDDDDDDDD..D.D"),
        QStringLiteral("....DDDDBBD.DBBD...D.D"),
        QStringLiteral(".......DBBD.DBBD....D."),
        QStringLiteral(".......DBBD.DBBD......"),
        QStringLiteral(".......DttD.DttD......"),
        QStringLiteral(".......DDDD.DDDD......"),
        QStringLiteral("......................"),
        // clang-format on
    };
    return rows;
}

// The silhouette differs from idle(): rows 12 to 15 reach out to column 0, and the hanging arm at
// columns 4 to 6 is gone from row 16 down. Hit tests that sample idle() therefore do not match
// this frame while it is shown.
const Sprite& slap() {
    static const Sprite rows{
        // clang-format off
        QStringLiteral("................DDDD.."),
        QStringLiteral("................DttD.."),
        QStringLiteral("....DDDDDDDDDDD.DttD.."),
        QStringLiteral("....DbbbbbbbbbD.DbbD.."),
        QStringLiteral("....DBBBBBBBBBD.DBBD.."),
        QStringLiteral("..DDDBBWKBWKBBDDDBBD.."),
        QStringLiteral("..DtDBTKKTKKTBDtDBBD.."),
        QStringLiteral("..DtDTTTtTtTTTDtDBBD.."),
        QStringLiteral("..DDDTTTDPDTTTDDDBBD.."),
        QStringLiteral("....DTTTDPDTTTD.DBBD.."),
        QStringLiteral("....DBTTTTTTTBD.DBBD.."),
        QStringLiteral("....DDDDDDDDDDDBBBBD.."),
        QStringLiteral("DDDDDDDDDbBBBBBBBBBD.."),
        QStringLiteral("DttBBBBBBbBTTBBBBDDD.."),
        QStringLiteral("DttBBBBBBbTTTTBBD....."),
        QStringLiteral("DDDDDDDDDbTTTTBBD....."),
        QStringLiteral(".......DbbTTTTBBD....."),
        QStringLiteral(".......DbbTTTTBBD....."),
        QStringLiteral(".......DbbTTTTBBD....."),
        QStringLiteral(".......DbbBTTBBBDDD..."),
        QStringLiteral(".......DbbBBBBBBD..DD."),
        QStringLiteral(".......DDDDDDDDDD..D.D"),
        QStringLiteral(".......DBBD.DBBD...D.D"),
        QStringLiteral(".......DBBD.DBBD....D."),
        QStringLiteral(".......DBBD.DBBD......"),
        QStringLiteral(".......DttD.DttD......"),
        QStringLiteral(".......DDDD.DDDD......"),
        QStringLiteral("......................"),
        // clang-format on
    };
    return rows;
}

// Rows 0 to 9 here are rows 2 to 11 of idle(), shifted two columns left, with the vine arm left
// out. The head region in MonkeyStage::isHeadPixel covers the same rows of idle().
const Sprite& menuIcon() {
    static const Sprite rows{
        // clang-format off
        QStringLiteral("..DDDDDDDDDDD.."),
        QStringLiteral("..DbbbbbbbbbD.."),
        QStringLiteral("..DBBBBBBBBBD.."),
        QStringLiteral("DDDBBWKBWKBBDDD"),
        QStringLiteral("DtDBTKKTKKTBDtD"),
        QStringLiteral("DtDTTTtTtTTTDtD"),
        QStringLiteral("DDDTTDTTTDTTDDD"),
        QStringLiteral("..DTTTDDDTTTD.."),
        QStringLiteral("..DBTTTTTTTBD.."),
        QStringLiteral("..DDDDDDDDDDD.."),
        // clang-format on
    };
    return rows;
}

const Sprite& coin() {
    static const Sprite rows{
        // clang-format off
        QStringLiteral("..OOOO.."),
        QStringLiteral(".OYYYYO."),
        QStringLiteral("OYSYYYyO"),
        QStringLiteral("OYYYYYyO"),
        QStringLiteral("OYYYYYyO"),
        QStringLiteral("OYYYYyyO"),
        QStringLiteral(".OyyyyO."),
        QStringLiteral("..OOOO.."),
        // clang-format on
    };
    return rows;
}

const Sprite& sad() {
    static const Sprite rows{
        // clang-format off
        QStringLiteral(".DDDDDD."),
        QStringLiteral("DTKKKKTD"),
        QStringLiteral("DTKTTKTD"),
        QStringLiteral("DTTTTTTD"),
        QStringLiteral("DTDDDDTD"),
        QStringLiteral("DTTDDTTD"),
        QStringLiteral("DTTTTTTD"),
        QStringLiteral(".DDDDDD."),
        // clang-format on
    };
    return rows;
}

const Sprite& star() {
    static const Sprite rows{
        // clang-format off
        QStringLiteral("....O...."),
        QStringLiteral("...OYO..."),
        QStringLiteral("OOOOYOOOO"),
        QStringLiteral("OYYYSYYYO"),
        QStringLiteral(".OYYYYYO."),
        QStringLiteral("..OYYYO.."),
        QStringLiteral(".OYYOYYO."),
        QStringLiteral(".OYO.OYO."),
        QStringLiteral(".OO...OO."),
        // clang-format on
    };
    return rows;
}

// Two green middle columns have their dark pixel staggered, in column 1 when y % 3 is 0 and in
// column 2 when y % 3 is 2. Leaves sit in column 0 on rows 4 and 5 of every 13 and in column 3 on
// rows 11 and 12 of every 17, so the whole pattern repeats only every 221 rows. For example, at y
// = 4 the row is "LGG.".
Sprite vine(int height) {
    Sprite rows;
    // This return also keeps a negative count away from reserve().
    if (height <= 0) return rows;
    rows.reserve(height);
    for (int y = 0; y < height; ++y) {
        QString row(4, QChar('.'));
        row[0] = (y % 13 == 4 || y % 13 == 5) ? QChar('L') : QChar('.');
        row[1] = (y % 3 == 0) ? QChar('g') : QChar('G');
        row[2] = (y % 3 == 2) ? QChar('g') : QChar('G');
        row[3] = (y % 17 == 11 || y % 17 == 12) ? QChar('L') : QChar('.');
        rows.append(row);
    }
    return rows;
}

// Rows may be ragged, so the longest row sets the width. An empty sprite has width 0.
int width(const Sprite& sprite) {
    qsizetype w = 0;
    for (const QString& row : sprite) w = std::max(w, row.size());
    return int(w);
}

int height(const Sprite& sprite) { return int(sprite.size()); }

// Both the row and the column are checked, so any coordinate, negative or past the end of a short
// row, answers "." instead of indexing out of range.
QChar pixel(const Sprite& sprite, int col, int row) {
    if (row < 0 || row >= sprite.size()) return QChar('.');
    const QString& r = sprite[row];
    if (col < 0 || col >= r.size()) return QChar('.');
    return r[col];
}

bool isOpaque(const Sprite& sprite, int col, int row) { return pixel(sprite, col, row) != QChar('.'); }

// Characters missing from `colors`, "." among them, are skipped and keep the transparent fill. So
// do the columns past the end of a short row.
QImage image(const Sprite& sprite, const ColorTable& colors) {
    const int w = width(sprite);
    const int h = height(sprite);
    // A QImage of zero width or height is a null image, so an empty sprite gives a 1 by 1
    // transparent image instead.
    QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_RGBA8888_Premultiplied);
    img.fill(Qt::transparent);
    img.setColorSpace(QColorSpace::SRgb);
    for (int y = 0; y < h; ++y) {
        const QString& row = sprite[y];
        // Bytes are written in R, G, B, A order, which is the memory layout of Format_RGBA8888 on
        // any byte order. Alpha is always 255, so premultiplied and straight values are the same.
        auto* line = reinterpret_cast<uchar*>(img.scanLine(y));
        for (int x = 0; x < row.size(); ++x) {
            const auto c = colors.find(row[x]);
            if (!c) continue;
            uchar* p = line + 4 * x;
            p[0] = c->r;
            p[1] = c->g;
            p[2] = c->b;
            p[3] = 255;
        }
    }
    return img;
}

QSizeF pointSize(const Sprite& sprite, double pointsPerPixel) {
    return QSizeF(width(sprite) * pointsPerPixel, height(sprite) * pointsPerPixel);
}

// save() and restore() keep the switched-off smoothing hint from leaking into the caller's
// painter. The source rectangle is the whole image.
void drawImage(QPainter& painter, const QRectF& target, const QImage& img) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, img, QRectF(0, 0, img.width(), img.height()));
    painter.restore();
}

void draw(QPainter& painter, const Sprite& sprite, QPointF topLeft, double pointsPerPixel,
          const ColorTable& colors) {
    // Returning here skips building and drawing an image that would only be transparent.
    if (sprite.isEmpty()) return;
    drawImage(painter, QRectF(topLeft, pointSize(sprite, pointsPerPixel)), image(sprite, colors));
}

// The image is made in device pixels, and the sprite is then drawn over the exact, possibly
// fractional, point size multiplied by the device pixel ratio.
QImage scaledImage(const Sprite& sprite, double pointsPerPixel, double devicePixelRatio,
                   const ColorTable& colors) {
    const QSizeF points = pointSize(sprite, pointsPerPixel);
    // Example: idle() at 1.5 points per pixel is 33 by 42 points. At a ratio of 2 that gives 66 by
    // 84 pixels, and at 1.25 it gives 41.25 by 52.5, rounded up to 42 by 53. Subtracting 1e-9
    // stops a product such as 66.0000000001 from rounding up to 67.
    const int pw = std::max(1, int(std::ceil(points.width() * devicePixelRatio - 1e-9)));
    const int ph = std::max(1, int(std::ceil(points.height() * devicePixelRatio - 1e-9)));
    QImage out(pw, ph, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (!sprite.isEmpty()) {
        QPainter p(&out);
        drawImage(p, QRectF(0, 0, points.width() * devicePixelRatio, points.height() * devicePixelRatio),
                  image(sprite, colors));
    }
    // The ratio is set last, after painting in device pixels, so the image reports its size in
    // points when it is painted.
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

} // namespace Sprites
