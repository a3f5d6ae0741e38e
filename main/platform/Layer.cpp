/*
 * A layer tree in which each model setter stores its value and calls changed(), which bumps
 * geometryVersion_ on this layer and every ancestor when geometry moved, then calls the root's
 * change handler. Sublayers are owned in subs_, sorted by z position; animations are kept in the
 * order they were added, each with its key path resolved to a Property once. Presentation values
 * start from the model values and fold in each running animation, replacing or adding. Completions
 * of removed or finished animations run only after the lists are updated, because they may change
 * the tree.
 */
#include "platform/Layer.h"

#include <algorithm>
#include <cmath>

Layer::Layer(Timeline& timeline) : timeline_(timeline) {}

Layer::~Layer() = default;

// Example: setting a grandchild's position bumps the versions of the grandchild, its parent and
// the root, then calls only the root's handler.
void Layer::changed(bool geometry) {
    Layer* root = this;
    for (;;) {
        if (geometry) ++root->geometryVersion_;
        if (!root->super_) break;
        root = root->super_;
    }
    if (root->onChange_) root->onChange_();
}

void Layer::setPosition(QPointF p) {
    position_ = p;
    changed();
}
void Layer::setBounds(QRectF b) {
    bounds_ = b;
    changed();
}
void Layer::setAnchorPoint(QPointF a) {
    anchor_ = a;
    changed();
}
void Layer::setRotation(double radians) {
    rotation_ = radians;
    changed();
}
void Layer::setScale(double s) {
    scale_ = s;
    changed();
}
void Layer::setOpacity(double o) {
    opacity_ = o;
    changed();
}
// The whole sibling list is re-sorted. stable_sort keeps equal z in their current order, and
// moving the unique_ptrs leaves the layers themselves, and pointers to them, where they are.
void Layer::setZPosition(double z) {
    z_ = z;
    if (super_)
        std::stable_sort(super_->subs_.begin(), super_->subs_.end(),
                         [](const auto& a, const auto& b) { return a->z_ < b->z_; });
    changed();
}
// Contents, background color and pose caching call changed(false): a repaint without a new
// geometry version.
void Layer::setContents(const QImage& image) {
    contents_ = image;
    changed(false);
}
void Layer::setBackgroundColor(const QColor& c) {
    background_ = c;
    changed(false);
}
void Layer::setCachesPoses(bool on) {
    cachesPoses_ = on;
    changed(false);
}
void Layer::setSmoothContents(bool on) {
    smooth_ = on;
    changed();
}
void Layer::setMasksToBounds(bool on) {
    masks_ = on;
    changed();
}

// Example: position (100, 50), anchor (0.5, 0.5) and a 40×20 bounds give the frame (80, 40, 40,
// 20). Rotation and scale are ignored.
QRectF Layer::frame() const {
    const QSizeF s = bounds_.size();
    return QRectF(position_.x() - anchor_.x() * s.width(), position_.y() - anchor_.y() * s.height(), s.width(),
                  s.height());
}

// The inverse of frame(): the bounds keep their origin, and position is put back where the anchor
// falls in f.
void Layer::setFrame(const QRectF& f) {
    bounds_.setSize(f.size());
    position_ = QPointF(f.x() + anchor_.x() * f.width(), f.y() + anchor_.y() * f.height());
    changed();
}

Layer* Layer::addSublayer(std::unique_ptr<Layer> layer) {
    Layer* raw = layer.get();
    raw->super_ = this;
    // Kept sorted by z position; equal z keeps the order of adding.
    auto at = std::upper_bound(subs_.begin(), subs_.end(), raw->z_,
                               [](double z, const std::unique_ptr<Layer>& l) { return z < l->z_; });
    subs_.insert(at, std::move(layer));
    changed();
    return raw;
}

void Layer::removeFromSuperlayer() {
    Layer* parent = super_;
    if (!parent) return;
    auto it = std::find_if(parent->subs_.begin(), parent->subs_.end(),
                           [this](const std::unique_ptr<Layer>& l) { return l.get() == this; });
    if (it == parent->subs_.end()) return;
    // From the erase on, this layer lives only in `self`; parent is a local copy, so calling
    // parent->changed() after that touches no member of this layer. Callers must not use the layer
    // after this returns.
    std::unique_ptr<Layer> self = std::move(*it);
    parent->subs_.erase(it);
    parent->changed();
    // `self` goes out of scope here and destroys this layer.
}

void Layer::addAnimation(LayerAnimation animation, const QString& key) {
    // beginTime is always stamped here from the timeline, whatever the caller set.
    animation.beginTime = timeline_.now();
    // Replacing a key runs the old animation's completion before the new one is stored.
    removeAnimation(key);
    const Property property = propertyOf(animation.keyPath);
    animations_.push_back({key, std::move(animation), property});
    changed(false);
}

void Layer::removeAnimation(const QString& key) {
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& a) { return a.key == key; });
    if (it == animations_.end()) return;
    // The completion is moved out and called last, once the list and the change notice are done,
    // so it may add or remove animations itself.
    auto done = std::move(it->animation.completion);
    animations_.erase(it);
    changed(false);
    if (done) done();
}

void Layer::removeAllAnimations() {
    std::vector<std::function<void()>> done;
    for (auto& a : animations_)
        if (a.animation.completion) done.push_back(std::move(a.animation.completion));
    animations_.clear();
    changed(false);
    for (auto& f : done) f();
}

const LayerAnimation* Layer::animation(const QString& key) const {
    for (const auto& a : animations_)
        if (a.key == key) return &a.animation;
    return nullptr;
}

bool Layer::treeIsAnimating(double now) const { return treeFrameInterval(now) >= 0; }

// Returns -1 when nothing animates. An animation that is over but not yet pruned counts as 0,
// asking for one more frame at once. Example: intervals of 1/60 and 1/30 give 1/60, and any
// finished animation gives 0.
double Layer::treeFrameInterval(double now) const {
    double best = -1;
    for (const auto& a : animations_) {
        if (a.animation.isOver(now)) {
            // Still needs one more frame to be pruned and show the model value.
            best = best < 0 ? 0 : std::min(best, 0.0);
            continue;
        }
        best = best < 0 ? a.animation.frameInterval : std::min(best, a.animation.frameInterval);
    }
    for (const auto& s : subs_) {
        const double f = s->treeFrameInterval(now);
        if (f >= 0) best = best < 0 ? f : std::min(best, f);
    }
    return best;
}

// Any sublayer with an animation, repeating or not, makes this false. A layer with no animations
// anywhere in its tree gives true.
bool Layer::onlyRepeatingAnimations() const {
    for (const auto& a : animations_)
        if (!a.animation.repeatForever) return false;
    for (const auto& s : subs_)
        if (s->hasAnimations() || !s->onlyRepeatingAnimations()) return false;
    return true;
}

void Layer::collectFinished(Layer* l, double now, std::vector<std::function<void()>>& done) {
    // Erasing returns the next iterator, so the walk goes on without skipping. Completions are
    // only gathered here and run by the caller.
    for (auto it = l->animations_.begin(); it != l->animations_.end();) {
        if (it->animation.isOver(now)) {
            if (it->animation.completion) done.push_back(std::move(it->animation.completion));
            it = l->animations_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& s : l->subs_) collectFinished(s.get(), now, done);
}

void Layer::pruneFinished(double now) {
    // Completions may change the tree (a spark removes itself), so collect first.
    std::vector<std::function<void()>> done;
    collectFinished(this, now, done);
    for (auto& f : done) f();
}

// Key paths not listed map to other, which presentation and animatedValue never apply.
Layer::Property Layer::propertyOf(const QString& keyPath) {
    if (keyPath == QLatin1String("position")) return Property::position;
    if (keyPath == QLatin1String("position.x")) return Property::positionX;
    if (keyPath == QLatin1String("position.y")) return Property::positionY;
    if (keyPath == QLatin1String("transform.rotation.z")) return Property::rotation;
    if (keyPath == QLatin1String("transform.scale")) return Property::scale;
    if (keyPath == QLatin1String("opacity")) return Property::opacity;
    return Property::other;
}

namespace {

// One running animation's value applied to the value so far: a plain one
// replaces it, an additive one adds to it.
void apply(AnimValue& v, const LayerAnimation& a, double now) {
    // An additive animation adds a point to a point value; for any other value it adds the two
    // values as numbers.
    const AnimValue av = a.valueAt(now);
    if (!a.additive) v = av;
    else if (std::holds_alternative<QPointF>(v)) v = asPoint(v) + asPoint(av);
    else v = asNumber(v) + asNumber(av);
}

// One coordinate of a position.
void applyCoordinate(AnimValue& v, const LayerAnimation& a, bool isX, double now) {
    // Example: position (10, 20) with an additive position.x of 5 gives (15, 20); a plain one of 5
    // gives (5, 20).
    const double c = asNumber(a.valueAt(now));
    QPointF p = asPoint(v);
    double& coord = isX ? p.rx() : p.ry();
    coord = a.additive ? coord + c : c;
    v = p;
}

} // namespace

AnimValue Layer::animatedValue(Property property, AnimValue model, double now) const {
    // Running animations apply in the order they were added.
    AnimValue v = model;
    for (const auto& [key, a, p] : animations_) {
        // Animations that are over, or not yet begun at now, leave the value as it stands.
        if (a.isOver(now) || now < a.beginTime) continue;
        if (p == property && p != Property::other) apply(v, a, now);
        else if (property == Property::position && (p == Property::positionX || p == Property::positionY))
            applyCoordinate(v, a, p == Property::positionX, now);
    }
    return v;
}

Layer::Presentation Layer::presentation(double now) const {
    AnimValue position = position_, rotation = rotation_, scale = scale_, opacity = opacity_;
    for (const auto& [key, a, p] : animations_) {
        if (a.isOver(now) || now < a.beginTime) continue;
        switch (p) {
        case Property::position: apply(position, a, now); break;
        case Property::positionX: applyCoordinate(position, a, true, now); break;
        case Property::positionY: applyCoordinate(position, a, false, now); break;
        case Property::rotation: apply(rotation, a, now); break;
        case Property::scale: apply(scale, a, now); break;
        case Property::opacity: apply(opacity, a, now); break;
        case Property::other: break;
        }
    }
    // A non-finite rotation falls back to 0 and scale to 1; opacity is passed on unchecked.
    const double r = asNumber(rotation), s = asNumber(scale);
    return {asPoint(position), std::isfinite(r) ? r : 0.0, std::isfinite(s) ? s : 1.0, asNumber(opacity)};
}

QPointF Layer::presentationPosition(double now) const {
    return asPoint(animatedValue(Property::position, position_, now));
}

double Layer::presentationRotation(double now) const {
    const double r = asNumber(animatedValue(Property::rotation, rotation_, now));
    return std::isfinite(r) ? r : 0.0;
}

double Layer::presentationScale(double now) const {
    const double s = asNumber(animatedValue(Property::scale, scale_, now));
    return std::isfinite(s) ? s : 1.0;
}

double Layer::presentationOpacity(double now) const {
    return asNumber(animatedValue(Property::opacity, opacity_, now));
}

// Read right to left on a local point: the bounds' anchor point is moved to the origin, then
// scaled, rotated and moved to pos. Example: bounds (0, 0, 40, 20) with anchor (0.5, 0.5) sends
// the local point (20, 10) to pos.
QTransform Layer::transformWith(QPointF pos, double rot, double scale) const {
    QTransform t;
    t.translate(pos.x(), pos.y());
    if (rot != 0) t.rotateRadians(rot);
    if (scale != 1) t.scale(scale, scale);
    t.translate(-anchor_.x() * bounds_.width() - bounds_.x(), -anchor_.y() * bounds_.height() - bounds_.y());
    return t;
}

QTransform Layer::modelTransform() const { return transformWith(position_, rotation_, scale_); }

QTransform Layer::presentationTransform(double now) const { return presentationTransform(presentation(now)); }

QTransform Layer::presentationTransform(const Presentation& p) const {
    return transformWith(p.position, p.rotation, p.scale);
}

// Position and scale come from two separate passes over the animations, unlike presentation(now),
// which makes one pass.
QTransform Layer::presentationTransform(double now, double rotation) const {
    return transformWith(presentationPosition(now), rotation, presentationScale(now));
}

QPointF Layer::convertPoint(QPointF p, const Layer* ancestor) const {
    // Each step applies one layer's model transform going up. With a null or unrelated ancestor,
    // the walk runs to the root and yields the root's superlayer space.
    for (const Layer* l = this; l && l != ancestor; l = l->super_) p = l->modelTransform().map(p);
    return p;
}

QRectF Layer::convertRect(const QRectF& r, const Layer* ancestor) const {
    QTransform t;
    // Qt composes the left transform first, so each layer's own transform is applied before those
    // of the layers above it.
    for (const Layer* l = this; l && l != ancestor; l = l->super_) t = t * l->modelTransform();
    return t.mapRect(r);
}
