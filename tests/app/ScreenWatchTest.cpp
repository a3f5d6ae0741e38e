#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include "app/ScreenWatch.h"

// The stage must be laid out again after every kind of screen change, not only
// a new primary screen: a new resolution or work area, or a screen gone, can
// leave the monkey off screen.
TEST(ScreenWatch, EveryScreenChangeLaysOutOnceOnTheMainLoop) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QObject context;
    int layouts = 0;
    watchScreens(&context, [&] { ++layouts; });

    const QRect g = screen->geometry();
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"resolution", [&] { Q_EMIT screen->geometryChanged(g); }},
        {"work area", [&] { Q_EMIT screen->availableGeometryChanged(g); }},
        {"screen removed", [&] { Q_EMIT qApp->screenRemoved(screen); }},
        {"primary screen", [&] { Q_EMIT qApp->primaryScreenChanged(screen); }},
        {"both at once",
         [&] {
             Q_EMIT screen->geometryChanged(g);
             Q_EMIT screen->availableGeometryChanged(g);
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const int before = layouts;
        change();
        EXPECT_EQ(layouts, before) << "queued, never inside the signal";
        QCoreApplication::processEvents();
        EXPECT_EQ(layouts, before + 1);
    }
}
