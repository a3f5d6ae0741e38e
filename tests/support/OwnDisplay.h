#pragma once

#include <QList>
#include <QPoint>
#include <QStringList>
#include <QWidget>

class QMenu;

#include <gtest/gtest.h>

namespace testing_support {

// Runs the current test again in a child process on a display of its own (Xvfb
// with a compositor), so windows of tests running in parallel cannot take its
// clicks or cover its screenshots. Answers true in the child, where the test
// body should run; in the parent it answers false after the child has finished
// and its failure, if any, has been reported as the test's own. With
// `windowManager` a window manager (jwm) runs there too, keeping windows that
// ask for it above the others, as a desktop does.
bool runOnOwnDisplay(bool windowManager = false);

// Where `window` stands in the X server's stacking order of the root's
// children, 0 at the bottom, through the frame a window manager put it in;
// -1 when it is not there.
int stackingIndex(const QWidget* window);

// Sets the own display's screen to `width` x `height` device pixels, no larger
// than the size it started with, as a monitor that changes its resolution
// would (xrandr); true when the server took it. Xvfb switches only to modes it
// knows, so one of that size is added first.
bool setScreenSize(int width, int height);

// Runs xdotool with `args` (pointer moves and clicks; a move's coordinates in
// points, turned into device pixels); true when it succeeded.
bool xdotool(const QStringList& args);
// What another program (xclip) reads of the clipboard as `target` ("TARGETS"
// lists what it offers). The clipboard is this process's own, so the event
// loop keeps serving it while xclip reads.
QByteArray clipboardAs(const QString& target);
// Picks the item titled `title` of an open menu with the keyboard, as a user
// would (Down to it, then Return); false when there is no such item.
bool pickWithKeys(const QMenu* menu, const QString& title);
// The same, failing the test when there is no menu or no such item.
void pickMenuItem(QMenu* menu, const QString& title);
// Runs the event loop for `ms` milliseconds.
void wait(int ms);
// Whether the screen shows what `windows` paint (their opaque pixels), laid
// out to the end, each later one above the ones before it. The compositor puts a window's
// drawing on the screen some time after the window drew: wait for this before
// reading the screen.
bool screenShows(const QList<QWidget*>& windows);
// Lays `window` out to the end. Wrapped text, height-for-width widgets and
// widgets added to a shown layout settle over several rounds of posted events,
// which a busy machine may leave pending past any fixed wait: this sends them
// until a round moves, resizes, shows or hides nothing. False when it never
// comes to rest.
bool settleLayout(const QWidget* window);

// An ordinary window to put under overlays: a blue gradient (so transparent
// pixels show in screenshots) that records where it was clicked.
class BackdropWindow : public QWidget {
public:
    QList<QPoint> presses;
    // Fills the primary screen and waits until shown; false when it never showed.
    bool coverScreen();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
};

// A fixture for window tests: each test runs on a display of its own over a
// backdrop covering the screen. In the parent process `parent` is true and the
// test body returns at once (the child's result is the test's).
class OwnDisplayTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The window under the overlays; fixtures may use a subclass.
    virtual BackdropWindow& backdrop() { return backdrop_; }
    // Whether a window manager runs on the display.
    virtual bool windowManager() const { return false; }

    bool parent = false;

private:
    BackdropWindow backdrop_;
};

} // namespace testing_support
