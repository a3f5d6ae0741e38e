#include "platform/Layer.h"

#include <algorithm>
#include <cmath>

Layer::Layer(Timeline& timeline) : timeline_(timeline) {}

Layer::~Layer() = default;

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
void Layer::setZPosition(double z) {
    z_ = z;
    if (super_)
        std::stable_sort(super_->subs_.begin(), super_->subs_.end(),
                         [](const auto& a, const auto& b) { return a->z_ < b->z_; });
    changed();
}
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

QRectF Layer::frame() const {
    const QSizeF s = bounds_.size();
    return QRectF(position_.x() - anchor_.x() * s.width(), position_.y() - anchor_.y() * s.height(), s.width(),
                  s.height());
}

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
    std::unique_ptr<Layer> self = std::move(*it);
    parent->subs_.erase(it);
    parent->changed();
    // `self` goes out of scope here and destroys this layer.
}

void Layer::addAnimation(LayerAnimation animation, const QString& key) {
    animation.beginTime = timeline_.now();
    removeAnimation(key);
    animations_.emplace_back(key, std::move(animation));
    changed(false);
}

void Layer::removeAnimation(const QString& key) {
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& a) { return a.first == key; });
    if (it == animations_.end()) return;
    auto done = std::move(it->second.completion);
    animations_.erase(it);
    changed(false);
    if (done) done();
}

void Layer::removeAllAnimations() {
    std::vector<std::function<void()>> done;
    for (auto& a : animations_)
        if (a.second.completion) done.push_back(std::move(a.second.completion));
    animations_.clear();
    changed(false);
    for (auto& f : done) f();
}

const LayerAnimation* Layer::animation(const QString& key) const {
    for (const auto& a : animations_)
        if (a.first == key) return &a.second;
    return nullptr;
}

bool Layer::treeIsAnimating(double now) const { return treeFrameInterval(now) >= 0; }

double Layer::treeFrameInterval(double now) const {
    double best = -1;
    for (const auto& a : animations_) {
        if (a.second.isOver(now)) {
            // Still needs one more frame to be pruned and show the model value.
            best = best < 0 ? 0 : std::min(best, 0.0);
            continue;
        }
        best = best < 0 ? a.second.frameInterval : std::min(best, a.second.frameInterval);
    }
    for (const auto& s : subs_) {
        const double f = s->treeFrameInterval(now);
        if (f >= 0) best = best < 0 ? f : std::min(best, f);
    }
    return best;
}

bool Layer::onlyRepeatingAnimations() const {
    for (const auto& a : animations_)
        if (!a.second.repeatForever) return false;
    for (const auto& s : subs_)
        if (s->hasAnimations() || !s->onlyRepeatingAnimations()) return false;
    return true;
}

void Layer::collectFinished(Layer* l, double now, std::vector<std::function<void()>>& done) {
    for (auto it = l->animations_.begin(); it != l->animations_.end();) {
        if (it->second.isOver(now)) {
            if (it->second.completion) done.push_back(std::move(it->second.completion));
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

AnimValue Layer::animatedValue(const QString& path, AnimValue model, double now) const {
    // Running animations apply in the order they were added: a plain one
    // replaces the value so far, an additive one adds to it.
    const bool isPosition = path == QLatin1String("position");
    AnimValue v = model;
    for (const auto& [key, a] : animations_) {
        if (a.isOver(now) || now < a.beginTime) continue;
        if (a.keyPath == path) {
            const AnimValue av = a.valueAt(now);
            if (!a.additive) v = av;
            else if (std::holds_alternative<QPointF>(v)) v = asPoint(v) + asPoint(av);
            else v = asNumber(v) + asNumber(av);
        } else if (isPosition && (a.keyPath == QLatin1String("position.x") ||
                                  a.keyPath == QLatin1String("position.y"))) {
            // One coordinate of the position.
            const bool isX = a.keyPath == QLatin1String("position.x");
            const double c = asNumber(a.valueAt(now));
            QPointF p = asPoint(v);
            double& coord = isX ? p.rx() : p.ry();
            coord = a.additive ? coord + c : c;
            v = p;
        }
    }
    return v;
}

QPointF Layer::presentationPosition(double now) const {
    return asPoint(animatedValue(QStringLiteral("position"), position_, now));
}

double Layer::presentationRotation(double now) const {
    const double r = asNumber(animatedValue(QStringLiteral("transform.rotation.z"), rotation_, now));
    return std::isfinite(r) ? r : 0.0;
}

double Layer::presentationScale(double now) const {
    const double s = asNumber(animatedValue(QStringLiteral("transform.scale"), scale_, now));
    return std::isfinite(s) ? s : 1.0;
}

double Layer::presentationOpacity(double now) const {
    return asNumber(animatedValue(QStringLiteral("opacity"), opacity_, now));
}

QTransform Layer::transformWith(QPointF pos, double rot, double scale) const {
    QTransform t;
    t.translate(pos.x(), pos.y());
    if (rot != 0) t.rotateRadians(rot);
    if (scale != 1) t.scale(scale, scale);
    t.translate(-anchor_.x() * bounds_.width() - bounds_.x(), -anchor_.y() * bounds_.height() - bounds_.y());
    return t;
}

QTransform Layer::modelTransform() const { return transformWith(position_, rotation_, scale_); }

QTransform Layer::presentationTransform(double now) const {
    return transformWith(presentationPosition(now), presentationRotation(now), presentationScale(now));
}

QTransform Layer::presentationTransform(double now, double rotation) const {
    return transformWith(presentationPosition(now), rotation, presentationScale(now));
}

QPointF Layer::convertPoint(QPointF p, const Layer* ancestor) const {
    for (const Layer* l = this; l && l != ancestor; l = l->super_) p = l->modelTransform().map(p);
    return p;
}

QRectF Layer::convertRect(const QRectF& r, const Layer* ancestor) const {
    QTransform t;
    for (const Layer* l = this; l && l != ancestor; l = l->super_) t = t * l->modelTransform();
    return t.mapRect(r);
}
