// Draws the application's icon, the monkey's head of the tray item, for the
// icon theme: one PNG per size (whole sprite pixels, centred on a square) and a
// scalable SVG of the same pixels. Run by the build:
//   bonkbell_make_icons <folder> <size>...
// writes <folder>/hicolor/<n>x<n>/apps/com.bonkbell.mac.png and
// <folder>/hicolor/scalable/apps/com.bonkbell.mac.svg.
#include <algorithm>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>

#include "sprites/Palette.h"
#include "sprites/Sprites.h"

namespace {

const QString kName = QStringLiteral("com.bonkbell.mac");

bool writePng(const QString& root, int size) {
    const Sprite& head = Sprites::menuIcon();
    const int w = Sprites::width(head);
    const int h = Sprites::height(head);
    // The sprite is scaled by a whole factor of at least 1, so its pixels stay square: a 16 x 14
    // sprite at size 48 gets scale 3 and covers 48 x 42, and integer division then places it at
    // (0, 3).
    const int scale = std::max(1, size / std::max(w, h));
    // The image starts fully transparent, so the margins left around a non-square sprite stay
    // see-through.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Sprites::draw(painter, head, QPointF((size - w * scale) / 2, (size - h * scale) / 2), scale);
    // The painter must be ended before the image is saved, or the saved file may not hold the
    // finished drawing.
    painter.end();
    const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(root).arg(size);
    // mkpath creates every missing folder of the hicolor tree, and the save runs only if that
    // succeeds.
    return QDir().mkpath(folder) && image.save(folder + QLatin1Char('/') + kName + QStringLiteral(".png"), "PNG");
}

bool writeSvg(const QString& root) {
    const Sprite& head = Sprites::menuIcon();
    const int w = Sprites::width(head);
    const int h = Sprites::height(head);
    // The viewBox is a square one unit wider than the sprite's larger side, with half-unit offsets
    // when the difference is odd: a 16 x 14 sprite gets side 17, left 0.5 and top 1.5.
    const int side = std::max(w, h) + 1;
    const double left = (side - w) / 2.0;
    const double top = (side - h) / 2.0;
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %1\" "
                                 "shape-rendering=\"crispEdges\">\n")
                      .arg(side);
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            // A pixel the palette has no colour for is left out, so it stays transparent in the
            // SVG.
            const auto rgb = Palette::colors().find(Sprites::pixel(head, col, row));
            if (!rgb) continue;
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"1\" height=\"1\" fill=\"%3\"/>\n")
                       .arg(left + col)
                       .arg(top + row)
                       .arg(rgb->color().name());
        }
    }
    svg += QStringLiteral("</svg>\n");
    const QString folder = root + QStringLiteral("/hicolor/scalable/apps");
    QFile file(folder + QLatin1Char('/') + kName + QStringLiteral(".svg"));
    // Success needs every UTF-8 byte of the text written, not just an opened file.
    return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(svg.toUtf8()) == svg.toUtf8().size();
}

} // namespace

int main(int argc, char** argv) {
    // At least one size must follow the folder; a usage error exits with 2 and any write failure
    // with 1.
    if (argc < 3) {
        std::fprintf(stderr, "usage: bonkbell_make_icons <folder> <size>...\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        // A size that is not a number parses as 0 and is refused like any non-positive one; the
        // first failure stops the run before the SVG.
        const int size = QString::fromLocal8Bit(argv[i]).toInt();
        if (size <= 0 || !writePng(root, size)) {
            std::fprintf(stderr, "bonkbell_make_icons: cannot write the %s icon\n", argv[i]);
            return 1;
        }
    }
    if (!writeSvg(root)) {
        std::fprintf(stderr, "bonkbell_make_icons: cannot write the scalable icon\n");
        return 1;
    }
    return 0;
}
