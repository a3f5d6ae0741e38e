#include <gtest/gtest.h>

#include <QImage>

#include "platform/TrayStatusItemView.h"
#include "sprites/Sprites.h"
#include "support/TestSupport.h"

namespace {

// The smallest rectangle holding every pixel that is not fully transparent.
QRect drawnArea(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

// The head is drawn at a whole number of device pixels per art pixel, the
// largest the tray's icon size holds: at a fractional scale neighbouring art
// pixels come out one and two device pixels wide.
TEST(TrayIcon, TheHeadFillsTheIconInWholeDevicePixelsPerArtPixel) {
    const QImage head = Sprites::image(Sprites::menuIcon());
    ASSERT_EQ(head.size(), QSize(15, 10));
    TrayStatusItemView view;
    view.setImage(head, 1.5);
    struct Case {
        QSize icon;
        int scale;
    } cases[] = {{QSize(16, 16), 1}, {QSize(22, 22), 1}, {QSize(24, 24), 1}, {QSize(32, 32), 2},
                 {QSize(48, 48), 3}, {QSize(64, 64), 4}, {QSize(120, 24), 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.icon.width() << "x" << c.icon.height());
        const QImage icon = view.render(c.icon).convertToFormat(QImage::Format_ARGB32);
        const QRect box = drawnArea(icon);
        const QImage want =
            head.scaled(head.size() * c.scale, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(QImage::Format_ARGB32);
        const QRect wantBox = drawnArea(want); // the art may leave its own edges clear
        ASSERT_EQ(box.size(), wantBox.size());
        int differing = 0;
        for (int y = 0; y < box.height(); ++y)
            for (int x = 0; x < box.width(); ++x)
                if (icon.pixel(box.x() + x, box.y() + y) != want.pixel(wantBox.x() + x, wantBox.y() + y)) {
                    if (differing++ == 0)
                        ADD_FAILURE() << "first difference at " << x << "," << y << ": " << std::hex
                                      << icon.pixel(box.x() + x, box.y() + y) << " != "
                                      << want.pixel(wantBox.x() + x, wantBox.y() + y);
                }
        EXPECT_EQ(differing, 0) << "every art pixel a " << c.scale << "x" << c.scale << " square";
    }
}
