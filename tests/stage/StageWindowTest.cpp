#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "settings/Settings.h"
#include "platform/Layer.h"
#include "platform/Overlay.h"
#include "platform/Timeline.h"
#include "platform/ScreenSpace.h"
#include "stage/MonkeyStage.h"
#include "stage/OutfitWear.h"
#include "sprites/Sprites.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"

#ifdef BONKBELL_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#endif

namespace {

using testing_support::wait;
using testing_support::xdotool;
using WindowBelow = testing_support::BackdropWindow;

QImage grabTopRight(int w, int h) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect g = screen->geometry();
    return screen->grabWindow(0, g.right() - w + 1, g.top(), w, h).toImage();
}

int countColour(const QImage& img, QColor c) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).rgb() == c.rgb()) ++n;
    return n;
}

class StageWindowTest : public testing_support::OwnDisplayTest {
protected:
    void SetUp() override {
        OwnDisplayTest::SetUp();
        if (parent || HasFatalFailure()) return;
        StageEnvironment env;
        env.uniform = testing_support::middleOf;
        stage = MonkeyStage::make(settings, env);
        stage->onMonkeyClicked = [this] { ++monkeyClicks; };
        stage->layout();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(stage->panel()));
    }

    // Waits until `stage`'s window is mapped and has had its first paint.
    static bool shown(const MonkeyStage& stage) {
        if (!QTest::qWaitForWindowExposed(stage.panel())) return false;
        QCoreApplication::sendPostedEvents();
        return true;
    }

    // In place of the fixture's stage, one whose frames `timeline` drives (the
    // application's when null), not yet laid out; it blinks 4.5 s after each
    // blink (the middle of the range).
    std::shared_ptr<MonkeyStage> swayingStage(Timeline* timeline) {
        const QPointer<QWidget> gone = stage ? stage->panel() : nullptr;
        stage.reset();
        EXPECT_TRUE(testing_support::spinUntil([&] { return gone.isNull(); }));
        StageEnvironment env;
        env.timeline = timeline;
        env.uniform = testing_support::middleOf;
        return MonkeyStage::make(settings, env);
    }

    testing_support::TempDefaults defaults;
    Settings settings{*defaults};
    WindowBelow& below = backdrop();
    std::shared_ptr<MonkeyStage> stage;
    int monkeyClicks = 0;
};

TEST_F(StageWindowTest, HangsTopRightAndSlapsWithSparks) {
    if (parent) return;
    stage->setOutfit(OutfitWear(OutfitItem::partyHat, true, false));
    QImage hanging;
    // What is missing, the checks below say.
    testing_support::spinUntil([&] {
        hanging = grabTopRight(500, 500);
        return countColour(hanging, QColor(122, 74, 36)) > 500 && countColour(hanging, QColor(62, 142, 58)) > 40 &&
               countColour(hanging, QColor(0, 0, 0)) == 0;
    }, 10000);
    hanging.save(testing_support::artefactDir() + QStringLiteral("/stage-hanging-scale4.png"));
    // The monkey's fur, the vine and the background all show; nothing went black.
    EXPECT_GT(countColour(hanging, QColor(122, 74, 36)), 500); // brown fur
    EXPECT_GT(countColour(hanging, QColor(62, 142, 58)), 40);  // vine green above the hand
    EXPECT_EQ(countColour(hanging, QColor(0, 0, 0)), 0);

    bool impact = false, done = false;
    stage->slap(true, QString(), [&](std::optional<QPointF>) { impact = true; }, [&] { done = true; });
    ASSERT_TRUE(testing_support::spinUntil([&] { return impact; }, 3000));
    QImage slapping;
    // The slap pose shows around the impact (if it never does, the check below says).
    testing_support::spinUntil([&] {
        slapping = grabTopRight(500, 500);
        return countColour(slapping, QColor(200, 90, 90)) > 0;
    }, 3000);
    slapping.save(testing_support::artefactDir() + QStringLiteral("/stage-slap-scale4.png"));
    EXPECT_GT(countColour(slapping, QColor(200, 90, 90)), 0); // the open mouth of the slap pose
    ASSERT_TRUE(testing_support::spinUntil([&] { return done; }, 6000));
    // Back on the vine, with no trail of the swing or the sparks left behind,
    // once the screen shows the stage as it paints now.
    EXPECT_TRUE(testing_support::spinUntil([&] { return testing_support::screenShows({stage->panel()}); }, 10000));
    const QImage after = grabTopRight(500, 500);
    after.save(testing_support::artefactDir() + QStringLiteral("/stage-after-slap-scale4.png"));
    const int furBefore = countColour(hanging, QColor(122, 74, 36));
    EXPECT_NEAR(countColour(after, QColor(122, 74, 36)), furBefore, furBefore / 10);
    EXPECT_EQ(countColour(after, QColor::fromRgbF(0.84f, 0.63f, 0.08f)), 0); // dark-gold sparks
}

TEST_F(StageWindowTest, ClicksReachTheMonkeyOrTheWindowBelow) {
    if (parent) return;
    const QRectF frame = *stage->monkeyScreenFrame();
    // The middle of the body (wide enough that the sway cannot move it off).
    const QPointF body = ScreenSpace::pointToQt(frame.topLeft() + QPointF(10.5 * 4, (28 - 16.5) * 4),
                                                *ScreenSpace::mainScreenGeometry());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(int(body.x())), QString::number(int(body.y()))}));
    // The pointer arrives as events on the panel's input shape.
    ASSERT_TRUE(testing_support::spinUntil([&] { return stage->isPointerOverMonkey(); }, 2000));
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(testing_support::spinUntil([&] { return monkeyClicks == 1; }, 2000));
    EXPECT_TRUE(below.presses.isEmpty());

    // A transparent pixel of the panel, left of the monkey.
    const QRect panel = stage->panel()->geometry();
    const QPoint empty(panel.left() + 60, panel.top() + 200);
    ASSERT_TRUE(xdotool({"mousemove", QString::number(empty.x()), QString::number(empty.y())}));
    ASSERT_TRUE(testing_support::spinUntil([&] { return !stage->isPointerOverMonkey(); }, 2000));
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(testing_support::spinUntil([&] { return below.presses.size() == 1; }, 2000));
    ASSERT_EQ(below.presses.size(), 1);
    EXPECT_EQ(below.presses.first(), empty);
    EXPECT_EQ(monkeyClicks, 1);
}

// Sway frames go to the window past Qt's backing store; what the screen shows
// must be what Qt would paint for the same moment over what lies below.
TEST_F(StageWindowTest, SwayFramesSentPastQtShowWhatQtPaints) {
    if (parent) return;
    ManualTimeline timeline;
    auto swaying = swayingStage(&timeline);
    swaying->layout();
    const QRect panel = swaying->panel()->geometry();
    QScreen* screen = QGuiApplication::primaryScreen();
    const auto grabPanel = [&] {
        return screen->grabWindow(0, panel.x(), panel.y(), panel.width(), panel.height())
            .toImage()
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    swaying->panel()->hide();
    ASSERT_TRUE(testing_support::spinUntil([&] { return testing_support::screenShows({&below}); }, 10000));
    const QImage belowPanel = grabPanel();
    swaying->panel()->orderFrontRegardless();
    ASSERT_TRUE(shown(*swaying));
    LayerHostView* host = swaying->hostView();
    ASSERT_NE(host, nullptr);
    const int qtFrames = host->directFrames();
    // Through a few poses on each side of the swing, at whatever pace the frames keep.
    for (int i = 0; i < 12; ++i) {
        timeline.advance(0.37);
        wait(30);
    }
    ASSERT_TRUE(testing_support::spinUntil([&] { return host->directFrames() > qtFrames; }, 10000))
        << "no frame went past Qt";
    QImage onScreen, expected;
    int differing = 0;
    QPoint first(-1, -1);
    // The screen against Qt's painting of the same moment, over the same
    // background, both in device pixels, one on the other; the compositor
    // shows the last frame some time after it went out.
    const auto compare = [&] {
        onScreen = grabPanel();
        expected = belowPanel;
        expected.setDevicePixelRatio(1);
        QImage painted = host->grab().toImage();
        painted.setDevicePixelRatio(1);
        {
            QPainter p(&expected);
            p.drawImage(QPoint(0, 0), painted);
        }
        differing = 0;
        first = QPoint(-1, -1);
        if (onScreen.size() != expected.size()) return false;
        for (int y = 0; y < onScreen.height(); ++y)
            for (int x = 0; x < onScreen.width(); ++x)
                if ((onScreen.pixel(x, y) & 0xffffff) != (expected.pixel(x, y) & 0xffffff) && !differing++)
                    first = QPoint(x, y);
        return differing == 0;
    };
    testing_support::spinUntil(compare, 10000); // what differs, the checks below say
    onScreen.save(testing_support::artefactDir() + QStringLiteral("/stage-sway-direct.png"));
    expected.save(testing_support::artefactDir() + QStringLiteral("/stage-sway-painted.png"));
    ASSERT_EQ(onScreen.size(), expected.size());
    EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y();
}

// Hanging, the stage wakes only for the first sample (30 a second from the
// last frame) at which the drawn pose differs, whichever way the frame went:
// the steady sway's shortcut keeps the moments of the whole frame path.
TEST_F(StageWindowTest, HangingWakesAtTheFirstSampleWhosePoseDiffers) {
    if (parent) return;
    ManualTimeline timeline;
    auto swaying = swayingStage(&timeline);
    swaying->layout();
    swaying->panel()->orderFrontRegardless();
    ASSERT_TRUE(shown(*swaying));
    LayerHostView* host = swaying->hostView();
    const Layer& pendulum = *swaying->pendulum();
    const double step = LayerHostView::poseStep(pendulum, 1.0);
    const auto poseAt = [&](double t) { return std::llround(pendulum.presentationRotation(t) / step); };
    const int steady = host->steadyFrames();
    // Two sways and a half, blinks included.
    for (int i = 0; i < 100; ++i) {
        const double wake = host->nextFrameIn();
        ASSERT_GT(wake, 0) << "no frame ahead after " << i << " frames";
        timeline.advance(wake);
        const double now = timeline.now();
        const long long shown = poseAt(now);
        double expected = 1.0 / 30;
        for (; expected < 1.0; expected += 1.0 / 30)
            if (poseAt(now + expected) != shown) break;
        EXPECT_NEAR(host->nextFrameIn(), expected, 1e-9) << "frame " << i << " at " << now;
    }
#ifdef BONKBELL_HAVE_X11
    EXPECT_GT(host->steadyFrames() - steady, 50) << "the steady sway's shortcut did not run";
#else
    (void)steady;
#endif
}

#ifdef BONKBELL_HAVE_X11
// What the X server holds of a window, as premultiplied ARGB, after every
// request this process sent it has been carried out.
QImage windowPixels(WId window, QSize size) {
    Display* dpy = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    XSync(dpy, False);
    XImage* x = XGetImage(dpy, static_cast<::Window>(window), 0, 0, unsigned(size.width()), unsigned(size.height()),
                          AllPlanes, ZPixmap);
    if (!x) return {};
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int col = 0; col < size.width(); ++col)
            out.setPixel(col, y, uint(XGetPixel(x, col, y)));
    XDestroyImage(x);
    return out;
}

// Keeps the main thread away from its event loop, as a busy one would be,
// until the frame thread has drawn on `window`; false when it never does. The
// window is read on a connection of its own: Qt's is not to be used while the
// frame thread draws.
bool frameThreadDraws(WId window, QSize size) {
    Display* own = XOpenDisplay(nullptr);
    if (!own) return false;
    const auto pixels = [&] {
        QByteArray bytes;
        if (XImage* x = XGetImage(own, static_cast<::Window>(window), 0, 0, unsigned(size.width()),
                                  unsigned(size.height()), AllPlanes, ZPixmap)) {
            bytes = QByteArray(x->data, x->bytes_per_line * x->height);
            XDestroyImage(x);
        }
        return bytes;
    };
    const QByteArray start = pixels();
    bool drew = false;
    QElapsedTimer asleep;
    asleep.start();
    while (!drew && !start.isEmpty() && asleep.elapsed() < 20000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        drew = pixels() != start;
    }
    XCloseDisplay(own);
    return drew;
}

// The pendulum as the stage has always drawn it: its sublayers' images turned
// by the pose's rotation (the sway's rounded to one device pixel at the far
// end) about the pivot on a whole pixel, each in one draw, nearest neighbour,
// over a transparent panel.
// `pose` is the pendulum's presentation with the rotation rounded to `step`.
QImage turnedPendulum(const MonkeyStage& stage, Layer::Presentation pose, long long step, QSize size) {
    const Layer& l = *stage.pendulum();
    pose.rotation = double(step) * LayerHostView::poseStep(l, 1.0);
    QTransform t = l.presentationTransform(pose) * QTransform(1, 0, 0, -1, 0, size.height());
    const QRectF b = l.bounds();
    const QPointF anchor = t.map(QPointF(b.x() + l.anchorPoint().x() * b.width(), b.y() + l.anchorPoint().y() * b.height()));
    t = t * QTransform::fromTranslate(std::round(anchor.x()) - anchor.x(), std::round(anchor.y()) - anchor.y());
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (const auto& s : l.sublayers()) {
        if (s->contents().isNull()) continue;
        const QRectF sb = s->bounds();
        p.setTransform(QTransform(1, 0, 0, -1, 0, 2 * sb.y() + sb.height()) * s->modelTransform() * t);
        p.drawImage(sb, s->contents(), QRectF(s->contents().rect()));
    }
    return out;
}

QImage turnedPendulum(const MonkeyStage& stage, double now, QSize size) {
    const Layer& l = *stage.pendulum();
    const double step = LayerHostView::poseStep(l, 1.0);
    return turnedPendulum(stage, l.presentation(now), std::llround(l.presentationRotation(now) / step), size);
}

// The window's input shape as the X server has it.
QRegion windowInputShape(WId window) {
    Display* dpy = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    XSync(dpy, False);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, static_cast<::Window>(window), ShapeInput, &count, &ordering);
    QRegion out;
    for (int i = 0; i < count; ++i) out += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    if (rects) XFree(rects);
    return out;
}

// Every whole point of the panel (y-down) whose centre lies on an opaque pixel
// of the idle sprite turned by `step` about `pivot`: where it takes the pointer.
QRegion monkeyShape(const MonkeyStage& stage, QPointF pivot, long long step, QSize size) {
    const Layer& l = *stage.pendulum();
    const double angle = double(step) * LayerHostView::poseStep(l, 1.0);
    QRegion out;
    for (int y = 0; y < size.height(); ++y) {
        int run = -1;
        for (int x = 0; x <= size.width(); ++x) {
            const QPoint px = MonkeyStage::spritePixel(QPointF(x + 0.5, y + 0.5), pivot, angle, l.anchorPoint().x(),
                                                       l.bounds().size(), stage.scale(), stage.monkey()->bounds().height());
            const bool opaque = x < size.width() && Sprites::isOpaque(Sprites::idle(), px.x(), px.y());
            if (opaque && run < 0) run = x;
            if (!opaque && run >= 0) {
                out += QRect(run, size.height() - 1 - y, x - run, 1);
                run = -1;
            }
        }
    }
    return out;
}

int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++n;
    return n;
}

// Sway frames are copied from pictures made once per pose and kept in the X
// server; for poses all over the swing, open-eyed and blinking, on the first
// sway and on later ones, the window holds exactly what turning the sprites
// for that moment draws.
TEST_F(StageWindowTest, PosesInTheWindowAreTheTurnedSpritesPixelForPixel) {
    if (parent) return;
    ManualTimeline timeline;
    auto swaying = swayingStage(&timeline);
    const double start = timeline.now(); // the sway and the blinks count from here
    swaying->layout();
    swaying->panel()->orderFrontRegardless();
    ASSERT_TRUE(shown(*swaying));
    LayerHostView* host = swaying->hostView();
    const QSize size = swaying->panel()->size();
    const int direct = host->directFrames();
    int checked = 0;
    // Seconds since the sway began: each side of the swing, its ends, the
    // middle, a blink (4.5 s to 4.64 s) and the same poses a period later.
    for (double at : {0.31, 0.77, 1.15, 1.62, 2.3, 2.71, 3.2, 3.45, 4.0, 4.55, 4.6, 4.9, 5.37, 6.3, 6.9, 8.05}) {
        timeline.advance(start + at - timeline.now());
        host->tick();
        const QImage expected = turnedPendulum(*swaying, timeline.now(), size);
        // A frame that goes through Qt's backing store (a blink's first) is
        // painted and flushed a turn later (what differs, the checks below say).
        QImage shown;
        testing_support::spinUntil([&] {
            shown = windowPixels(swaying->panel()->winId(), size);
            return shown == expected;
        }, 10000);
        ASSERT_FALSE(shown.isNull());
        int differing = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (shown.pixel(x, y) != expected.pixel(x, y) && !differing++) first = QPoint(x, y);
        EXPECT_EQ(differing, 0) << "at " << at << " s, first at " << first.x() << "," << first.y();
        if (differing) {
            shown.save(testing_support::artefactDir() + QStringLiteral("/stage-pose-shown-%1.png").arg(at));
            expected.save(testing_support::artefactDir() + QStringLiteral("/stage-pose-turned-%1.png").arg(at));
        }
        ++checked;
    }
    EXPECT_EQ(checked, 16);
    EXPECT_GT(host->directFrames() - direct, 10) << "the poses were not sent past Qt";
    EXPECT_GT(host->cachedPoseDraws(), 0);
    // Pictures uploaded to the X server are let go here; only those a paint
    // through Qt asked for again are held.
    EXPECT_LT(host->heldPosePictures(), host->posePicturesMade() / 2)
        << host->heldPosePictures() << " of " << host->posePicturesMade();
    // A repaint through Qt's backing store (what an expose brings) makes the
    // let-go picture again, with the same pixels.
    host->repaint();
    const QImage turned = turnedPendulum(*swaying, timeline.now(), size);
    QImage repainted;
    testing_support::spinUntil([&] {
        repainted = windowPixels(swaying->panel()->winId(), size);
        return repainted == turned;
    }, 10000); // what differs, the checks below say
    ASSERT_FALSE(repainted.isNull());
    EXPECT_EQ(repainted, turned);
}

// On the application's clock the steady sway's frames go out from the frame
// thread in batches: each is due at the first sample (30 a second from the
// one before) whose pose differs, and shows the pose of its moment, over two
// sways and a half with blinks taking the frames back between batches.
TEST_F(StageWindowTest, FramesSentAheadKeepTheMomentsAndPoses) {
    if (parent) return;
    auto swaying = swayingStage(nullptr);
    swaying->layout();
    swaying->panel()->orderFrontRegardless();
    LayerHostView* host = swaying->hostView();
    // Two sways and a half, and then until the frames of four batches have come
    // back however slowly the frame thread went (what is missing, the checks below say).
    wait(int(2.5 * MonkeyStage::swayPeriod * 1000));
    testing_support::spinUntil([&] {
        const auto& back = host->framesSentAhead();
        int batches = back.empty() ? 0 : 1;
        for (size_t i = 1; i < back.size(); ++i) batches += back[i].batch != back[i - 1].batch;
        return back.size() > 50 && batches >= 4;
    }, int(10 * MonkeyStage::swayPeriod * 1000));
    host->takeFramesBack();
    const auto& frames = host->framesSentAhead();
    ASSERT_GT(frames.size(), 50u) << "the frame thread did not run";
    const Layer& pendulum = *swaying->pendulum();
    const double step = LayerHostView::poseStep(pendulum, 1.0);
    const auto poseAt = [&](double t) { return std::llround(pendulum.presentationRotation(t) / step); };
    int batches = 1;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].step, poseAt(frames[i].at)) << "frame " << i;
        if (i == 0 || frames[i].batch != frames[i - 1].batch) {
            batches += i > 0;
            continue;
        }
        const double previous = frames[i - 1].at;
        double expected = 1.0 / 30;
        for (; expected < 1.0; expected += 1.0 / 30)
            if (poseAt(previous + expected) != frames[i - 1].step) break;
        EXPECT_NEAR(frames[i].at - previous, expected, 1e-9) << "frame " << i << " at " << frames[i].at;
    }
    EXPECT_GE(batches, 3) << "blinks did not take the frames back";
}

// Taking the frames back in the middle of a batch (a slap, hiding, or the view
// itself) leaves on screen the last pose the frame thread sent with its input
// shape, and the view goes on from there: a hidden monkey ends still and
// out of the pointer's way, a slapped one sways again.
TEST_F(StageWindowTest, FramesTakenBackMidBatchLeaveThePoseAndShapeSent) {
    if (parent) return;
    enum class By { View, Slap, Hide };
    for (By by : {By::View, By::Slap, By::Hide}) {
        SCOPED_TRACE(int(by));
        settings.setAlwaysVisible(true);
        auto swaying = swayingStage(nullptr);
        swaying->layout();
        swaying->panel()->orderFrontRegardless();
        LayerHostView* host = swaying->hostView();
        const WId window = swaying->panel()->winId();
        const QSize size = swaying->panel()->size();
        ASSERT_TRUE(testing_support::spinUntil([&] { return host->framesPlayAhead(); }, 10000));
        // The main thread asleep in between: only the frame thread draws.
        ASSERT_TRUE(frameThreadDraws(window, size));
        const Layer::Presentation before = swaying->pendulum()->presentation(Timeline::main().now());
        const size_t sentBefore = host->framesSentAhead().size();
        bool done = false;
        switch (by) {
        case By::View: host->takeFramesBack(); break;
        case By::Slap: swaying->slap(false, QString(), {}, [&] { done = true; }); break;
        case By::Hide:
            settings.setAlwaysVisible(false);
            swaying->applyVisibility(); // as the application does on the change
            break;
        }
        ASSERT_FALSE(host->framesPlayAhead());
        ASSERT_GT(host->framesSentAhead().size(), sentBefore) << "no frame went out while the main thread slept";
        const long long step = host->framesSentAhead().back().step;
        const QImage shown = windowPixels(window, size);
        const QImage expected = turnedPendulum(*swaying, before, step, size);
        EXPECT_EQ(differingPixels(shown, expected), 0);
        // The shape of that pose, or none at all once clicks pass through.
        const QRegion shape = windowInputShape(window);
        EXPECT_EQ(shape, swaying->panel()->deviceInputRegion());
        EXPECT_EQ(shape.isEmpty(), by != By::View);
        if (by == By::View) {
            EXPECT_EQ(shape, monkeyShape(*swaying, before.position, step, size));
        }
        if (by == By::Slap) {
            ASSERT_TRUE(testing_support::spinUntil([&] { return done; }, 4000));
            ASSERT_TRUE(testing_support::spinUntil([&] { return host->framesPlayAhead(); }, 10000));
            ASSERT_TRUE(frameThreadDraws(window, size));
            const Layer::Presentation swaying_ = swaying->pendulum()->presentation(Timeline::main().now());
            host->takeFramesBack();
            ASSERT_TRUE(host->steadyStep().has_value()) << "the sway did not go on steadily";
            EXPECT_EQ(differingPixels(windowPixels(window, size), turnedPendulum(*swaying, swaying_, *host->steadyStep(), size)), 0);
            EXPECT_EQ(windowInputShape(window), monkeyShape(*swaying, swaying_.position, *host->steadyStep(), size));
            EXPECT_EQ(windowInputShape(window), swaying->panel()->deviceInputRegion());
        }
        if (by == By::Hide) {
            // Slid out and still.
            EXPECT_TRUE(testing_support::spinUntil([&] { return !host->isAnimating(); }, 10000));
            EXPECT_EQ(differingPixels(windowPixels(window, size), turnedPendulum(*swaying, Timeline::main().now(), size)), 0);
            EXPECT_TRUE(windowInputShape(window).isEmpty());
        }
    }
    settings.setAlwaysVisible(true);
}

// The stage goes (as at quitting) while the frame thread sleeps until its next
// frame: the thread is stopped and joined before the window and pixmaps go.
TEST_F(StageWindowTest, StageGoesWhileTheFrameThreadSleeps) {
    if (parent) return;
    auto swaying = swayingStage(nullptr);
    swaying->layout();
    swaying->panel()->orderFrontRegardless();
    ASSERT_TRUE(testing_support::spinUntil([&] { return swaying->hostView()->framesPlayAhead(); }, 10000));
    // A moment while the frames play: the thread is between frames most of the
    // time, and the stage has to go safely whenever it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    swaying.reset();
    wait(300);
}
#endif

} // namespace
