#pragma once

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <QPointF>
#include <QString>

// A value an animation moves: a number (rotation, opacity, one coordinate) or a point.
using AnimValue = std::variant<double, QPointF>;

// Maps the fraction of an animation's time to the fraction of its way: a cubic
// Bézier from (0,0) to (1,1) through two control points.
class TimingFunction {
public:
    constexpr TimingFunction(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}
    static constexpr TimingFunction linear() { return {0, 0, 1, 1}; }
    static constexpr TimingFunction easeIn() { return {0.42, 0, 1, 1}; }
    static constexpr TimingFunction easeOut() { return {0, 0, 0.58, 1}; }
    static constexpr TimingFunction easeInEaseOut() { return {0.42, 0, 0.58, 1}; }

    double value(double t) const;

private:
    double x1_, y1_, x2_, y2_;
};

// A damped spring from `from` to `to` (unit mass by default), as the return
// swing uses it.
struct SpringParameters {
    double mass = 1;
    double stiffness = 100;
    double damping = 10;
    double initialVelocity = 0;

    // Fraction of the way travelled after `t` seconds (1 = at rest at the target).
    double progress(double t) const;
    // Time after which the spring stays within 0.1% of the distance of its target.
    double settlingDuration() const;
};

// One animation of one property of a layer: basic (from → to with a timing
// function), key-frame (values at key times, one timing function per segment),
// or spring. Additive animations add their value to the model's instead of
// replacing it. Non-repeating animations are over after `duration` and then the
// model value shows again.
struct LayerAnimation {
    enum class Kind { basic, keyframe, spring };

    Kind kind = Kind::basic;
    QString keyPath; // "position", "position.x", "position.y", "transform.rotation.z",
                     // "transform.scale", "opacity"
    double duration = 0.25;
    bool repeatForever = false;
    bool additive = false;
    // Seconds between frames this animation needs; 0 = every display frame.
    double frameInterval = 0;

    AnimValue from = 0.0;
    AnimValue to = 0.0;
    TimingFunction timing = TimingFunction::linear();

    std::vector<AnimValue> values;
    std::vector<double> keyTimes;              // empty: evenly spaced
    std::vector<TimingFunction> timingFunctions; // empty: linear

    SpringParameters spring;

    // Called once when the animation is over (or removed); see Layer.
    std::function<void()> completion;

    // Set when added to a layer.
    double beginTime = 0;

    static LayerAnimation basicAnimation(QString keyPath, AnimValue from, AnimValue to, double duration,
                                         TimingFunction timing = TimingFunction::linear());
    static LayerAnimation keyframeAnimation(QString keyPath, std::vector<AnimValue> values, double duration,
                                            std::vector<double> keyTimes = {},
                                            std::vector<TimingFunction> timingFunctions = {});
    // Its duration is its own settling duration.
    static LayerAnimation springAnimation(QString keyPath, double from, double to, SpringParameters spring);

    bool isOver(double now) const { return !repeatForever && now - beginTime >= duration; }
    // The animated value `now` (clamped to the animation's span).
    AnimValue valueAt(double now) const;
};

AnimValue lerp(const AnimValue& a, const AnimValue& b, double f);
double asNumber(const AnimValue& v);
QPointF asPoint(const AnimValue& v);
