#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "platform/Layer.h"
#include "platform/Timeline.h"

namespace {

TEST(TimingFunction, CurvesRunFromZeroToOne) {
    for (auto f : {TimingFunction::linear(), TimingFunction::easeIn(), TimingFunction::easeOut(),
                   TimingFunction::easeInEaseOut(), TimingFunction(0.35, 0, 0.25, 1)}) {
        EXPECT_EQ(f.value(0), 0);
        EXPECT_EQ(f.value(1), 1);
        double last = 0;
        for (int i = 1; i <= 100; ++i) {
            const double v = f.value(i / 100.0);
            EXPECT_GE(v, last - 1e-9);
            last = v;
        }
    }
    EXPECT_NEAR(TimingFunction::linear().value(0.3), 0.3, 1e-6);
    EXPECT_NEAR(TimingFunction::easeInEaseOut().value(0.5), 0.5, 1e-6);
    EXPECT_LT(TimingFunction::easeIn().value(0.25), 0.25);
    EXPECT_GT(TimingFunction::easeOut().value(0.25), 0.25);
}

TEST(SpringParameters, SettlesAndStaysSettled) {
    const SpringParameters s{1, 26, 6.2, 0};
    EXPECT_NEAR(s.progress(0), 0, 1e-12);
    const double settle = s.settlingDuration();
    // Envelope e^(-3.1 t) of an under-damped spring: about 2.2 s to stay within 0.1%.
    EXPECT_GT(settle, 1.8);
    EXPECT_LT(settle, 2.4);
    EXPECT_GT(std::abs(s.progress(settle - 0.05) - 1), 0.0); // still moving just before
    for (double t = settle; t < settle + 5; t += 0.01) EXPECT_LT(std::abs(s.progress(t) - 1), 0.001);
    // It overshoots on the way.
    double peak = 0;
    for (double t = 0; t < settle; t += 0.001) peak = std::max(peak, s.progress(t));
    EXPECT_GT(peak, 1.05);
    // A critically damped and an over-damped spring settle without overshoot.
    for (SpringParameters t : {SpringParameters{1, 25, 10, 0}, SpringParameters{1, 25, 30, 0}}) {
        const double d = t.settlingDuration();
        EXPECT_GT(d, 0);
        for (double x = 0; x < d + 2; x += 0.01) EXPECT_LE(t.progress(x), 1 + 1e-9);
    }
}

TEST(Layer, PresentationValuesFollowTheAnimations) {
    ManualTimeline tl;
    Layer l(tl);
    l.setPosition(QPointF(10, 20));
    l.setRotation(1.0);

    // A key-frame sway, additive, repeating; plain animations replace the value.
    auto sway = LayerAnimation::keyframeAnimation(QStringLiteral("transform.rotation.z"), {0.0, 0.2, 0.0, -0.2, 0.0},
                                                  4, {0, 0.25, 0.5, 0.75, 1});
    sway.additive = true;
    sway.repeatForever = true;
    l.addAnimation(sway, QStringLiteral("sway"));
    tl.advance(1);
    EXPECT_NEAR(l.presentationRotation(tl.now()), 1.2, 1e-9);
    tl.advance(2 + 4 * 10); // ten periods later, at three quarters
    EXPECT_NEAR(l.presentationRotation(tl.now()), 0.8, 1e-9);

    l.addAnimation(LayerAnimation::basicAnimation(QStringLiteral("position.y"), 100.0, 0.0, 2),
                   QStringLiteral("drop"));
    tl.advance(0.5);
    EXPECT_EQ(l.presentationPosition(tl.now()).x(), 10); // x from the model
    EXPECT_NEAR(l.presentationPosition(tl.now()).y(), 75, 1e-9);
    tl.advance(2);
    EXPECT_EQ(l.presentationPosition(tl.now()), QPointF(10, 20)); // over: the model shows

    int completions = 0;
    auto fade = LayerAnimation::basicAnimation(QStringLiteral("opacity"), 1.0, 0.0, 1);
    fade.completion = [&] { ++completions; };
    l.addAnimation(fade, QStringLiteral("fade"));
    tl.advance(0.25);
    EXPECT_NEAR(l.presentationOpacity(tl.now()), 0.75, 1e-9);
    EXPECT_TRUE(l.treeIsAnimating(tl.now()));
    tl.advance(1);
    l.pruneFinished(tl.now());
    l.pruneFinished(tl.now());
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(l.animation(QStringLiteral("fade")));
    EXPECT_TRUE(l.animation(QStringLiteral("sway"))); // repeating animations stay
    l.removeAllAnimations();
    EXPECT_FALSE(l.treeIsAnimating(tl.now()));
    EXPECT_EQ(l.treeFrameInterval(tl.now()), -1);
}

// A frame asks for every presentation value at once; the one pass must give
// what asking for each does, whichever animations run.
TEST(Layer, OnePassPresentationAgreesWithEachValue) {
    using Make = std::function<LayerAnimation()>;
    const auto basic = [](const char* path, AnimValue from, AnimValue to, bool additive = false) -> Make {
        return [=] {
            auto a = LayerAnimation::basicAnimation(QString::fromLatin1(path), from, to, 2, TimingFunction::easeIn());
            a.additive = additive;
            return a;
        };
    };
    const Make sway = [] {
        auto a = LayerAnimation::keyframeAnimation(QStringLiteral("transform.rotation.z"), {0.0, 0.2, 0.0, -0.2, 0.0},
                                                   4, {0, 0.25, 0.5, 0.75, 1});
        a.additive = true;
        a.repeatForever = true;
        return a;
    };
    const std::vector<std::vector<Make>> cases = {
        {},
        {sway},
        {sway, basic("transform.rotation.z", 0.5, 0.0)}, // a plain one after an additive one replaces it
        {basic("position", QPointF(0, 0), QPointF(40, 80)), basic("position.y", 5.0, 10.0, true)},
        {basic("position.x", 100.0, 0.0), basic("transform.scale", 1.0, 2.0), basic("opacity", 1.0, 0.0)},
        {basic("position", QPointF(3, 4), QPointF(6, 8), true), basic("bounds", 0.0, 1.0)}, // one nothing reads
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        ManualTimeline tl;
        Layer l(tl);
        l.setPosition(QPointF(10, 20));
        l.setRotation(0.3);
        l.setScale(1.5);
        l.setOpacity(0.8);
        for (size_t k = 0; k < cases[i].size(); ++k) l.addAnimation(cases[i][k](), QString::number(k));
        for (double at : {0.0, 0.7, 1.9, 2.5, 5.3}) {
            const double now = tl.now() + at;
            const Layer::Presentation p = l.presentation(now);
            EXPECT_EQ(p.position, l.presentationPosition(now)) << "case " << i << " at " << at;
            EXPECT_EQ(p.rotation, l.presentationRotation(now)) << "case " << i << " at " << at;
            EXPECT_EQ(p.scale, l.presentationScale(now)) << "case " << i << " at " << at;
            EXPECT_EQ(p.opacity, l.presentationOpacity(now)) << "case " << i << " at " << at;
        }
    }
}

TEST(Layer, GeometryConvertsThroughRotationAndAnchor) {
    ManualTimeline tl;
    Layer root(tl);
    root.setFrame(QRectF(0, 0, 400, 400));
    auto child = std::make_unique<Layer>(tl);
    child->setBounds(QRectF(0, 0, 100, 200));
    child->setAnchorPoint(QPointF(0.5, 1)); // top edge, middle
    child->setPosition(QPointF(200, 300));
    Layer* c = root.addSublayer(std::move(child));
    EXPECT_EQ(c->frame(), QRectF(150, 100, 100, 200));
    EXPECT_EQ(c->convertPoint(QPointF(50, 200), &root), QPointF(200, 300)); // the anchor stays put
    c->setRotation(std::numbers::pi / 2); // counter-clockwise, y-up
    const QPointF bottomMiddle = c->convertPoint(QPointF(50, 0), &root);
    EXPECT_NEAR(bottomMiddle.x(), 400, 1e-9); // the hanging end swings to the right
    EXPECT_NEAR(bottomMiddle.y(), 300, 1e-9);

    // Sublayers keep z order; removing one destroys it.
    auto high = std::make_unique<Layer>(tl);
    high->setZPosition(5);
    Layer* h = root.addSublayer(std::move(high));
    auto low = std::make_unique<Layer>(tl);
    root.addSublayer(std::move(low));
    ASSERT_EQ(root.sublayers().size(), 3u);
    EXPECT_EQ(root.sublayers().back().get(), h);
    h->removeFromSuperlayer();
    EXPECT_EQ(root.sublayers().size(), 2u);
}

TEST(ManualTimeline, RunsDueCallsInOrderAndCancels) {
    ManualTimeline tl(0);
    std::vector<int> order;
    tl.after(2, [&] { order.push_back(2); });
    const auto id = tl.schedule(1.5, [&] { order.push_back(99); });
    tl.after(1, [&] {
        order.push_back(1);
        tl.after(0.25, [&] { order.push_back(125); }); // scheduled from a call, still due in this advance
    });
    tl.cancel(id);
    tl.advance(3);
    EXPECT_EQ(order, (std::vector<int>{1, 125, 2}));
    EXPECT_EQ(tl.now(), 3);
    EXPECT_EQ(tl.pending(), 0);
}

} // namespace
