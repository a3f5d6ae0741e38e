/*
 * Drives a MonkeyStage on a ManualTimeline over a fixed visible frame and checks its behaviour. It
 * covers layout geometry at scales 4 and 8, the hidden position, hit tests and the input shape
 * through the sway's rotation, clicks on head and body, the slap's timed callbacks, and how the
 * stage follows the alwaysVisible setting. Root and screen coordinates are y-up. The fixture
 * builds a fresh stage per test from settings on a temporary store; most tests call layout()
 * first, since only layout() builds the panel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "settings/Settings.h"
#include "platform/Layer.h"
#include "platform/Overlay.h"
#include "stage/MonkeyStage.h"
#include "stage/OutfitWear.h"
#include "sprites/Sprites.h"
#include "support/TestSupport.h"

namespace {

// The main screen's visible area (y-up): 1920 wide, a 30-point bar on top.
const QRectF kVisible(0, 0, 1920, 1050);

// Rotates v counter-clockwise by a radians in y-up coordinates, the same turn the pendulum's
// presentation rotation applies.
QPointF rotated(QPointF v, double a) {
    return QPointF(v.x() * std::cos(a) - v.y() * std::sin(a), v.x() * std::sin(a) + v.y() * std::cos(a));
}

class StageFixture : public ::testing::Test {
protected:
    // A temporary defaults store; settings reads and writes through it, and tests reopen it to act
    // as another process.
    testing_support::TempDefaults defaults;
    Settings settings{*defaults};
    ManualTimeline timeline;
    // Tests reset this to stand for no screen; visibleFrame reads it at each layout because the
    // lambda captures this.
    std::optional<QRectF> screen = kVisible;
    std::shared_ptr<MonkeyStage> stage;

    void SetUp() override {
        StageEnvironment env;
        env.timeline = &timeline;
        env.visibleFrame = [this] { return screen; };
        // Random choices take the middle of their range, so blink times are fixed.
        env.uniform = testing_support::middleOf;
        stage = MonkeyStage::make(settings, env);
    }

    // The centre of a sprite pixel of the monkey, in root coordinates, as drawn now.
    QPointF pixelCentre(int col, int row) {
        const Layer* p = stage->pendulum();
        const double S = stage->scale(), now = timeline.now();
        // Sprite rows count down from the top while layers are y-up, so the row is flipped within
        // 28 rows; at scale 4, pixel (0, 0) has its centre at (2, 110).
        const QPointF local((col + 0.5) * S, (28 - row - 0.5) * S);
        // The pendulum's anchor, in its own bounds, sits at the anchor's x fraction of the width
        // and at the full height, the pendulum's top.
        const QPointF anchor(p->anchorPoint().x() * p->bounds().width(), p->bounds().height());
        // The presentation position is where the anchor lies in the root, so the pixel's offset
        // from the anchor is turned by the current rotation and added to it.
        return p->presentationPosition(now) + rotated(local - anchor, p->presentationRotation(now));
    }
    // Adding the panel frame's top-left turns a root point into a screen point; both are y-up.
    QPointF onScreen(QPointF rootPoint) { return rootPoint + stage->panel()->frame().topLeft(); }
};

TEST_F(StageFixture, LayoutAtScaleFourAndEight) {
    stage->layout();
    ASSERT_NE(stage->panel(), nullptr);
    // At scale 4 the sprite is 88 x 112 points, and the 413 x 480 panel sits in the bottom-right
    // corner of the visible area.
    EXPECT_EQ(stage->panel()->frame(), QRectF(1920 - 413, 1050 - 480, 413, 480));
    EXPECT_EQ(stage->vineHeight(), 900);
    EXPECT_EQ(stage->pendulum()->bounds().size(), QSizeF(88, 1004));
    // The pivot x is the monkey's left edge, 297, plus 18 of 22 columns times 4 (72). The pivot y
    // is the monkey's top, 348, plus the pendulum height of 1004 (the vine's 104 plus 900).
    EXPECT_EQ(stage->pendulum()->position(), QPointF(369, 1352));
    // The 16-point vine is centred on the anchor x, 72 - 8 = 64; its 900 points at scale 4 make
    // 225 rows of 4 pixels.
    EXPECT_EQ(stage->vine()->frame(), QRectF(64, 104, 16, 900));
    EXPECT_EQ(stage->vine()->contents().size(), QSize(4, 225));
    // The top of the sprite 20 points below the panel's top edge, its right edge 28 from the right.
    const QRectF monkey = stage->monkey()->convertRect(stage->monkey()->bounds(), stage->root());
    EXPECT_EQ(monkey, QRectF(297, 348, 88, 112));
    // The screen frame is the root frame moved by the panel origin (1507, 570): 297 + 1507 = 1804
    // and 348 + 570 = 918.
    EXPECT_EQ(stage->monkeyScreenFrame(), QRectF(1804, 918, 88, 112));

    settings.setAlwaysVisible(false);
    stage->applyVisibility();
    // Hidden, the pivot rises to 1500, so the monkey's bottom is 1500 - 1004 = 496.
    EXPECT_EQ(stage->pendulum()->position().y(), 1500);
    // Hidden, the lower edge is 16 points above the panel's top edge.
    EXPECT_EQ(stage->monkey()->convertRect(stage->monkey()->bounds(), stage->root()).y(), 480 + 16);
    EXPECT_FALSE(stage->monkeyScreenFrame());

    settings.setAlwaysVisible(true);
    settings.setScale(8);
    stage->layout();
    // At scale 8, 900 / 8 = 112.5 rounds up to 113 whole rows, which is 904 points.
    EXPECT_EQ(stage->vineHeight(), 904); // 113 rows
    EXPECT_EQ(stage->vine()->contents().height(), 113);
    EXPECT_EQ(stage->panel()->frame(), QRectF(1920 - 501, 1050 - 480, 501, 480));
    // The pivot x is the right edge, less 28, less the 4 columns right of the vine centre at 8
    // points each.
    EXPECT_EQ(stage->pendulum()->position(), QPointF(501 - 28 - 32, (904 - 16) + (480 - 40)));
}

TEST_F(StageFixture, NoScreenLeavesThePanelAlone) {
    screen.reset();
    stage->layout();
    // Without a screen, layout builds no panel but still sizes the vine.
    EXPECT_EQ(stage->panel(), nullptr);
    EXPECT_EQ(stage->vineHeight(), 900);
    EXPECT_FALSE(stage->monkeyScreenFrame());
    // A later layout with a screen builds the panel.
    screen = kVisible;
    stage->layout();
    EXPECT_NE(stage->panel(), nullptr);
}

// spritePixel inverts the forward mapping used by pixelCentre, including at a quarter turn. Its
// arguments are the point, pivot, angle, anchor x fraction, pendulum bounds, scale and monkey
// height in points.
TEST(MonkeyStageStatic, SpritePixelUndoesTheRotation) {
    const double S = 4, anchorX = 18.0 / 22;
    const QSizeF bounds(88, 1004);
    const QPointF pivot(369, 1352);
    for (double angle : {0.0, 0.0095, -0.0095, -0.19, 0.7, -std::numbers::pi / 2}) {
        for (QPoint px : {QPoint(0, 0), QPoint(7, 5), QPoint(21, 27), QPoint(16, 0), QPoint(3, 13)}) {
            const QPointF local((px.x() + 0.5) * S, (28 - px.y() - 0.5) * S);
            const QPointF p = pivot + rotated(local - QPointF(anchorX * 88, 1004), angle);
            EXPECT_EQ(MonkeyStage::spritePixel(p, pivot, angle, anchorX, bounds, S, 28 * S), px)
                << "angle " << angle << " pixel " << px.x() << "," << px.y();
        }
    }
    struct {
        int col, row;
        bool head;
    } heads[] = {{7, 5, true},  {2, 5, true},   {14, 8, true},  {2, 2, false}, {4, 2, true},
                 {15, 5, false}, {7, 12, false}, {16, 0, false}, {7, 1, false}, {4, 11, true}};
    for (const auto& h : heads) EXPECT_EQ(MonkeyStage::isHeadPixel(h.col, h.row), h.head) << h.col << "," << h.row;
}

TEST_F(StageFixture, InputShapeFollowsTheOpaquePixelsAndHeadHoverIsReportedOnChange) {
    stage->layout();
    std::vector<bool> hovers;
    stage->onHeadHover = [&](bool on) { hovers.push_back(on); };
    EXPECT_TRUE(stage->tracksPointer());

    // Mid-sway, so the shape and the hit test have to undo a rotation.
    timeline.advance(1.15);
    // Applies the frame for the advanced time, so the panel's input region follows the rotated
    // pose.
    stage->hostView()->tick();
    ASSERT_NE(stage->pendulum()->presentationRotation(timeline.now()), 0);
    // The panel takes the pointer on the monkey's opaque pixels only (y-down panel points).
    const auto takes = [&](QPointF rootPoint) {
        // Converts a y-up root point to a whole y-down panel point; root (60, 200) in the 480-tall
        // panel becomes (60, 280).
        const QPoint q(int(std::floor(rootPoint.x())), int(std::floor(stage->panelSize().height() - rootPoint.y())));
        return !stage->panel()->ignoresMouseEvents() && stage->panel()->inputRegion() &&
               stage->panel()->inputRegion()->contains(q);
    };
    EXPECT_FALSE(takes(pixelCentre(11, 24))); // between the legs: transparent
    EXPECT_TRUE(takes(pixelCentre(8, 24)));   // a leg
    EXPECT_TRUE(takes(pixelCentre(7, 5)));    // an eye
    EXPECT_FALSE(takes(QPointF(60, 200)));    // the empty panel left of the monkey

    // pointerAt takes screen points, and isPointerOverMonkey follows the opaque pixels only.
    stage->pointerAt(onScreen(pixelCentre(11, 24)));
    EXPECT_FALSE(stage->isPointerOverMonkey());
    stage->pointerAt(onScreen(pixelCentre(8, 24)));
    EXPECT_TRUE(stage->isPointerOverMonkey());
    // Body pixels alone raise no head hover.
    EXPECT_TRUE(hovers.empty());
    stage->pointerAt(onScreen(pixelCentre(7, 5))); // an eye
    stage->pointerAt(onScreen(pixelCentre(8, 6)));
    // onHeadHover fires only on change: the eye fires true, and the second head pixel adds
    // nothing.
    EXPECT_EQ(hovers, std::vector<bool>{true});
    stage->pointerAt(onScreen(pixelCentre(11, 16))); // the belly
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
    // No point means the pointer left the input shape.
    stage->pointerAt(std::nullopt); // left the input shape
    EXPECT_FALSE(stage->isPointerOverMonkey());

    // Hidden: clicks pass through, the hover ends.
    stage->pointerAt(onScreen(pixelCentre(7, 5)));
    settings.setAlwaysVisible(false);
    stage->applyVisibility();
    EXPECT_FALSE(stage->tracksPointer());
    EXPECT_TRUE(stage->panel()->ignoresMouseEvents());
    // Hiding while over the head ends the hover with a false report.
    EXPECT_EQ(hovers.back(), false);
    settings.setAlwaysVisible(true);
    stage->applyVisibility();
    EXPECT_TRUE(stage->tracksPointer());
}

TEST_F(StageFixture, ClicksOnTheHeadAndTheBody) {
    stage->layout();
    int monkeyClicks = 0;
    bool headConsumes = true;
    int headClicks = 0;
    stage->onMonkeyClicked = [&] { ++monkeyClicks; };
    stage->onHeadClicked = [&] { ++headClicks; return headConsumes; };

    // clicked takes root points. A head click calls onHeadClicked, and a true return keeps
    // onMonkeyClicked from running.
    stage->clicked(pixelCentre(7, 5));
    EXPECT_EQ(headClicks, 1);
    EXPECT_EQ(monkeyClicks, 0);
    // The head click also starts a blink: row 6 shows 'D' brown, then 'K' black after 0.3 s.
    EXPECT_EQ(stage->monkey()->contents().pixelColor(7, 6), QColor(58, 32, 14)); // blinking
    timeline.advance(0.3);
    EXPECT_EQ(stage->monkey()->contents().pixelColor(7, 6), QColor(20, 20, 20)); // eyes open again

    headConsumes = false;
    stage->clicked(pixelCentre(7, 5));
    EXPECT_EQ(monkeyClicks, 1);
    // With the head callback returning false, or absent, head clicks reach onMonkeyClicked, as
    // body clicks do.
    stage->onHeadClicked = nullptr;
    stage->clicked(pixelCentre(7, 5));
    stage->clicked(pixelCentre(11, 16));
    EXPECT_EQ(monkeyClicks, 3);
    stage->clicked(pixelCentre(0, 0)); // transparent
    EXPECT_EQ(monkeyClicks, 3);

    settings.setAlwaysVisible(false);
    stage->applyVisibility();
    // Hidden, clicks on the body are ignored.
    stage->clicked(pixelCentre(11, 16));
    EXPECT_EQ(monkeyClicks, 3);
}

TEST_F(StageFixture, SlapTimelineOnAFakeClock) {
    stage->layout();
    int started = 0, ended = 0, impacts = 0, done = 0;
    std::optional<QPointF> hand;
    QStringList sounds;
    stage->onSlapStarted = [&] { ++started; };
    stage->onSlapEnded = [&] { ++ended; };
    stage->playImpactSound = [&](const QString& s) { sounds << s; };
    const double t0 = timeline.now();
    // slap takes a flag, the impact sound name, an impact callback given the hand's screen point,
    // and a completion callback.
    stage->slap(true, QStringLiteral("bonk"), [&](std::optional<QPointF> p) { ++impacts; hand = p; },
                [&] { ++done; });
    EXPECT_EQ(started, 1);
    // While the slap runs, the stage reports no screen frame and no hits.
    EXPECT_TRUE(stage->busy());
    EXPECT_FALSE(stage->monkeyScreenFrame());
    EXPECT_FALSE(stage->isOverMonkey(pixelCentre(11, 16)));

    timeline.advance(0.46);
    EXPECT_EQ(impacts, 0);
    // The impact lands between 0.46 s and 0.48 s after the start and plays the named sound then.
    timeline.advance(0.02);
    EXPECT_EQ(impacts, 1);
    EXPECT_EQ(sounds, QStringList{"bonk"});
    // The hand at the end of the swing: the pendulum turned by phi about its pivot.
    const double r = 56 + 892, phi = -std::asin(175 / r);
    const QPointF pivot(369, 892 + 460 - 104);
    // The hand is slapHand at scale 4, (6, 56), taken relative to the anchor (72, 1004), turned by
    // phi, and moved to screen by the panel origin.
    const QPointF expected = pivot + rotated(QPointF(6, 56) - QPointF(72, 1004), phi) + QPointF(1507, 570);
    ASSERT_TRUE(hand);
    EXPECT_NEAR(hand->x(), expected.x(), 1e-6);
    EXPECT_NEAR(hand->y(), expected.y(), 1e-6);
    EXPECT_LT(hand->x(), 1507 + 369 - 175); // swung out to the left
    // Fourteen sparks, every third one half again as large, in the money colours.
    int sparks = 0, big = 0;
    for (const auto& l : stage->root()->sublayers()) {
        // Sparks are the root sublayers at z 5.
        if (l->zPosition() != 5) continue;
        ++sparks;
        if (l->bounds().width() == 6) ++big;
        EXPECT_TRUE(l->backgroundColor() == QColor::fromRgbF(1, 0.82f, 0.25f) ||
                    l->backgroundColor() == QColor::fromRgbF(1, 0.96f, 0.75f) ||
                    l->backgroundColor() == QColor::fromRgbF(1, 1, 1) ||
                    l->backgroundColor() == QColor::fromRgbF(0.84f, 0.63f, 0.08f));
    }
    EXPECT_EQ(sparks, 14);
    // Making every third of 14 sparks large picks indices 0, 3, 6, 9 and 12, which gives 5.
    EXPECT_EQ(big, 5);
    EXPECT_EQ(stage->monkey()->contents().pixelColor(9, 8), QColor(200, 90, 90)); // slap face

    // Hiding during the slap changes nothing until the return, which rises out of sight.
    settings.setAlwaysVisible(false);
    stage->applyVisibility();
    // Hiding mid-slap does not cut it short.
    EXPECT_TRUE(stage->busy());

    const double settle = stage->springSettlingDuration();
    EXPECT_GT(settle, 1.5);
    EXPECT_LT(settle, 3.2);
    // The slap ends 1.25 s plus the spring's settling time (capped at 3.2 s) after it starts; it
    // is checked 0.01 s either side.
    const double end = t0 + 1.25 + std::min(3.2, settle);
    timeline.advance(end - timeline.now() - 0.01);
    EXPECT_EQ(done, 0);
    // The return already went to the hidden height before completion.
    EXPECT_EQ(stage->pendulum()->position().y(), 1500);
    timeline.advance(0.02);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(impacts, 1);
    EXPECT_FALSE(stage->busy());
    // Neither callback fires again later.
    timeline.advance(30);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(impacts, 1);
}

TEST_F(StageFixture, SlapWithoutAPanelStillCompletes) {
    screen.reset();
    stage->layout();
    std::vector<std::string> calls;
    stage->onSlapStarted = [&] { calls.push_back("started"); };
    stage->slap(false, QString(), [&](std::optional<QPointF> p) { calls.push_back(p ? "impact at" : "impact"); },
                [&] { calls.push_back("done"); });
    // Without a panel the slap finishes at once with no hand point, and onSlapStarted is never
    // called.
    EXPECT_EQ(calls, (std::vector<std::string>{"impact", "done"}));
    EXPECT_FALSE(stage->busy());
}

TEST_F(StageFixture, HiddenMonkeyStopsItsIdleWork) {
    stage->layout();
    EXPECT_TRUE(stage->isBlinkScheduled());
    EXPECT_TRUE(stage->pendulum()->animation(QStringLiteral("sway")));
    settings.setAlwaysVisible(false);
    stage->applyVisibility();
    timeline.advance(1);
    EXPECT_FALSE(stage->isBlinkScheduled());
    EXPECT_FALSE(stage->tracksPointer());
    stage->hostView()->tick();
    // Once hidden, the blink timer, pointer tracking, animations and pending timeline work all
    // stop; showing again restarts the blink and the sway.
    EXPECT_FALSE(stage->pendulum()->treeIsAnimating(timeline.now()));
    EXPECT_EQ(timeline.pending(), 0);
    settings.setAlwaysVisible(true);
    stage->applyVisibility();
    EXPECT_TRUE(stage->isBlinkScheduled());
    EXPECT_TRUE(stage->pendulum()->animation(QStringLiteral("sway")));
}

// The stage keeps its own copy of "alwaysVisible" (frames and hit tests read it
// many times a second) and follows every change of it, from this process or,
// after a sync, from another one.
TEST_F(StageFixture, HitTestsFollowTheVisibilitySettingAsItChanges) {
    stage->layout();
    const QPointF body = pixelCentre(10, 16);
    ASSERT_TRUE(stage->isOverMonkey(body));
    settings.setAlwaysVisible(false);
    // A setting change is seen at once, with no applyVisibility call.
    EXPECT_FALSE(stage->isOverMonkey(body));
    EXPECT_FALSE(stage->monkeyScreenFrame());
    settings.setAlwaysVisible(true);
    EXPECT_TRUE(stage->isOverMonkey(body));

    auto other = defaults.reopen();
    Settings(*other).setAlwaysVisible(false);
    // A write through a second handle is seen only after this store syncs.
    EXPECT_TRUE(stage->isOverMonkey(body)) << "not yet read back";
    defaults->sync();
    EXPECT_FALSE(stage->isOverMonkey(body));
    EXPECT_FALSE(stage->monkeyScreenFrame());
}

TEST_F(StageFixture, OutfitGoesOnTheOutfitLayer) {
    stage->layout();
    stage->setOutfit(OutfitWear(OutfitItem::crown, false, false));
    EXPECT_EQ(stage->outfit()->contents().size(), QSize(22, 28));
    // The outfit layer holds a 22 x 28 image over the monkey's frame; nothing() leaves it empty.
    EXPECT_EQ(stage->outfit()->frame(), stage->monkey()->frame());
    stage->setOutfit(OutfitWear::nothing());
    EXPECT_TRUE(stage->outfit()->contents().isNull());
}

} // namespace
