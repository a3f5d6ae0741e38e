/*
 * Animation values are computed here, each from one layer animation at a given moment. The moment
 * becomes a fraction of the animation's span, and the fraction becomes a fraction of the way:
 * through a cubic Bézier timing curve, through one segment of a key-frame list, or through the
 * closed-form solution of a damped spring. lerp then blends the end values by that fraction, as
 * numbers or as points. A spring animation's duration is the time the spring takes to settle.
 */
#include "platform/LayerAnimation.h"

#include <algorithm>
#include <cmath>

double TimingFunction::value(double t) const {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    if (x1_ == y1_ && x2_ == y2_) return t; // the curve is the diagonal
    // Solve x(u) = t for the curve parameter u (Newton, then bisection), then answer y(u).
    auto bx = [&](double u) { return 3 * x1_ * u * (1 - u) * (1 - u) + 3 * x2_ * u * u * (1 - u) + u * u * u; };
    auto by = [&](double u) { return 3 * y1_ * u * (1 - u) * (1 - u) + 3 * y2_ * u * u * (1 - u) + u * u * u; };
    auto dx = [&](double u) {
        return 3 * x1_ * (1 - u) * (1 - u) + 6 * (x2_ - x1_) * u * (1 - u) + 3 * (1 - x2_) * u * u;
    };
    // Newton's method starts at u = t, which is already the answer on the diagonal. It stops early
    // where the slope is nearly flat, because a step would jump far outside 0..1.
    double u = t;
    for (int i = 0; i < 8; ++i) {
        const double err = bx(u) - t;
        if (std::abs(err) < 1e-10) return by(u);
        const double d = dx(u);
        if (std::abs(d) < 1e-6) break;
        u -= err / d;
    }
    // Bisection is the fallback and always ends inside 0..1, since x(u) rises from 0 to 1 for
    // control points in that range.
    double lo = 0, hi = 1;
    u = t;
    for (int i = 0; i < 60; ++i) {
        const double x = bx(u);
        if (std::abs(x - t) < 1e-10) break;
        if (x < t) lo = u;
        else hi = u;
        u = (lo + hi) / 2;
    }
    return by(u);
}

double SpringParameters::progress(double t) const {
    // x(t) is the displacement from the target, starting at -1 (the whole way to go).
    const double w0 = std::sqrt(stiffness / mass);
    const double zeta = damping / (2 * std::sqrt(stiffness * mass));
    const double v0 = initialVelocity;
    double x;
    // The damping ratio picks the solution. With the defaults (mass 1, stiffness 100, damping 10),
    // w0 = 10 and zeta = 0.5, so the spring is under-damped and overshoots the target.
    if (zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        const double a = -1;
        // b is chosen so that the start velocity x'(0) equals initialVelocity, with a = x(0) = -1.
        const double b = (zeta * w0 * a + v0) / wd;
        x = std::exp(-zeta * w0 * t) * (a * std::cos(wd * t) + b * std::sin(wd * t));
    } else if (zeta == 1) {
        x = std::exp(-w0 * t) * (-1 + (v0 - w0) * t);
    } else {
        const double s = w0 * std::sqrt(zeta * zeta - 1);
        const double r1 = -zeta * w0 + s, r2 = -zeta * w0 - s;
        // c1 and c2 solve c1 + c2 = -1 and c1·r1 + c2·r2 = initialVelocity.
        const double c2 = (v0 + r1) / (r2 - r1);
        const double c1 = -1 - c2;
        x = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    }
    return 1 + x;
}

double SpringParameters::settlingDuration() const {
    // The last moment the spring is further than 0.1% from its target, found on a
    // fine grid over a minute.
    constexpr double step = 1.0 / 1000, limit = 60, epsilon = 0.001;
    // Past the moment an under-damped spring's envelope drops below epsilon it
    // can never leave the band again, so the scan stops there.
    const double w0 = std::sqrt(stiffness / mass);
    const double zeta = damping / (2 * std::sqrt(stiffness * mass));
    double envelopeEnd = limit;
    // For the defaults, wd ≈ 8.66, b ≈ -0.577, amplitude ≈ 1.155, and the envelope end is
    // ln(1155)/5 ≈ 1.41 s. A critically or over-damped spring has no envelope cut, so its scan
    // covers the full 60 s.
    if (zeta > 0 && zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        const double b = (-zeta * w0 + initialVelocity) / wd;
        const double amplitude = std::sqrt(1 + b * b);
        envelopeEnd = std::min(limit, std::log(amplitude / epsilon) / (zeta * w0));
    }
    double last = 0;
    for (double t = 0; t <= envelopeEnd; t += step)
        if (std::abs(progress(t) - 1) > epsilon) last = t;
    // One step is added so the returned time lies inside the band. The result never exceeds 60 s.
    return std::min(limit, last + step);
}

LayerAnimation LayerAnimation::basicAnimation(QString keyPath, AnimValue from, AnimValue to, double duration,
                                              TimingFunction timing) {
    LayerAnimation a;
    a.kind = Kind::basic;
    a.keyPath = std::move(keyPath);
    a.from = from;
    a.to = to;
    a.duration = duration;
    a.timing = timing;
    return a;
}

LayerAnimation LayerAnimation::keyframeAnimation(QString keyPath, std::vector<AnimValue> values, double duration,
                                                 std::vector<double> keyTimes,
                                                 std::vector<TimingFunction> timingFunctions) {
    LayerAnimation a;
    a.kind = Kind::keyframe;
    a.keyPath = std::move(keyPath);
    a.values = std::move(values);
    a.duration = duration;
    a.keyTimes = std::move(keyTimes);
    a.timingFunctions = std::move(timingFunctions);
    return a;
}

LayerAnimation LayerAnimation::springAnimation(QString keyPath, double from, double to, SpringParameters spring) {
    LayerAnimation a;
    a.kind = Kind::spring;
    a.keyPath = std::move(keyPath);
    a.from = from;
    a.to = to;
    a.spring = spring;
    // Set by a 1 ms scan, so the cost grows with the settling time.
    a.duration = spring.settlingDuration();
    return a;
}

AnimValue lerp(const AnimValue& a, const AnimValue& b, double f) {
    // A number mixed with a point is treated as the point (n, n).
    if (std::holds_alternative<QPointF>(a) || std::holds_alternative<QPointF>(b))
        return asPoint(a) + (asPoint(b) - asPoint(a)) * f;
    return asNumber(a) + (asNumber(b) - asNumber(a)) * f;
}

double asNumber(const AnimValue& v) {
    if (const double* d = std::get_if<double>(&v)) return *d;
    return 0;
}

QPointF asPoint(const AnimValue& v) {
    if (const QPointF* p = std::get_if<QPointF>(&v)) return *p;
    return QPointF(asNumber(v), asNumber(v));
}

AnimValue LayerAnimation::valueAt(double now) const {
    // A zero or negative duration jumps straight to the end value. A repeating animation keeps
    // only the fractional part, so each cycle restarts from 0.
    double t = duration > 0 ? (now - beginTime) / duration : 1;
    if (repeatForever) t = t - std::floor(t);
    t = std::clamp(t, 0.0, 1.0);
    switch (kind) {
    case Kind::basic: return lerp(from, to, timing.value(t));
    // The spring is evaluated in seconds, not in fractions.
    case Kind::spring: return lerp(from, to, spring.progress(t * duration));
    case Kind::keyframe: {
        if (values.empty()) return 0.0;
        if (values.size() == 1) return values.front();
        const size_t n = values.size();
        // Key times count only when there is one per value. Otherwise values are evenly spaced;
        // for three values they are 0, 0.5 and 1.
        auto keyTime = [&](size_t i) { return keyTimes.size() == n ? keyTimes[i] : double(i) / double(n - 1); };
        size_t seg = 0;
        while (seg + 2 < n && t >= keyTime(seg + 1)) ++seg;
        const double t0 = keyTime(seg), t1 = keyTime(seg + 1);
        double f = t1 > t0 ? (t - t0) / (t1 - t0) : 1;
        f = std::clamp(f, 0.0, 1.0);
        // Segments without a timing function of their own stay linear.
        if (seg < timingFunctions.size()) f = timingFunctions[seg].value(f);
        return lerp(values[seg], values[seg + 1], f);
    }
    }
    return 0.0;
}
