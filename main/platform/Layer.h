#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include "platform/LayerAnimation.h"
#include "platform/Timeline.h"

// A node of a small layer tree in the manner of a compositing layer model. Its
// model values (position, bounds, anchor point, rotation, scale, opacity, contents)
// change at once; animations added under a key change the presentation value
// for their span and are then dropped, leaving the model value to show.
//
// Geometry is y-up: a layer's local origin is its bounds' lower-left corner;
// `position` is where the anchor point (a unit point in the bounds) sits in the
// superlayer. Contents are drawn with the image's top row at the top edge.
// Sublayers are owned by their superlayer.
class Layer {
public:
    explicit Layer(Timeline& timeline = Timeline::main());
    ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    Timeline& timeline() const { return timeline_; }

    // Model values. Each change asks the tree's host to repaint.
    QPointF position() const { return position_; }
    void setPosition(QPointF p);
    QRectF bounds() const { return bounds_; }
    void setBounds(QRectF b);
    QPointF anchorPoint() const { return anchor_; }
    void setAnchorPoint(QPointF a);
    double rotation() const { return rotation_; } // "transform.rotation.z", radians, counter-clockwise
    void setRotation(double radians);
    double scale() const { return scale_; } // "transform.scale", uniform, about the anchor point
    void setScale(double s);
    double opacity() const { return opacity_; }
    void setOpacity(double o);
    double zPosition() const { return z_; }
    void setZPosition(double z);
    const QImage& contents() const { return contents_; }
    void setContents(const QImage& image);
    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& c);
    // Contents drawn with bilinear filtering instead of nearest neighbour
    // (for a picture shown turned, where nearest neighbour shears its rows).
    bool smoothContents() const { return smooth_; }
    void setSmoothContents(bool on);
    bool masksToBounds() const { return masks_; }
    void setMasksToBounds(bool on);
    // The host draws this layer and its sublayers from pictures made once per
    // pose while only repeating animations move it (a sway visits the same
    // poses again and again): a frame is then a blit, not a transformed draw.
    bool cachesPoses() const { return cachesPoses_; }
    void setCachesPoses(bool on);
    // Changes with every model change of this layer's or its sublayers'
    // geometry (not contents, not animations).
    std::uint64_t geometryVersion() const { return geometryVersion_; }
    // Whether every animation of this layer repeats and none of its sublayers animates.
    bool onlyRepeatingAnimations() const;
    // The rectangle in the superlayer, for an unrotated layer; setting it sets
    // bounds size and position.
    QRectF frame() const;
    void setFrame(const QRectF& f);

    // Tree.
    Layer* superlayer() const { return super_; }
    Layer* addSublayer(std::unique_ptr<Layer> layer);
    // Detaches and destroys this layer (and its sublayers).
    void removeFromSuperlayer();
    const std::vector<std::unique_ptr<Layer>>& sublayers() const { return subs_; }

    // Animations, by key; adding under a key in use replaces that animation.
    void addAnimation(LayerAnimation animation, const QString& key);
    void removeAnimation(const QString& key);
    void removeAllAnimations();
    const LayerAnimation* animation(const QString& key) const;
    bool hasAnimations() const { return !animations_.empty(); }
    // Whether this layer or any below it has an animation still running at `now`.
    bool treeIsAnimating(double now) const;
    // The shortest frame interval any running animation of the tree asks for;
    // negative when nothing animates.
    double treeFrameInterval(double now) const;
    // Drops the animations of the tree that are over and runs their completions.
    void pruneFinished(double now);

    // Presentation values at `now` (model values with the running animations applied).
    struct Presentation {
        QPointF position;
        double rotation;
        double scale;
        double opacity;
    };
    // All four in one pass over the animations (a frame asks for them together).
    Presentation presentation(double now) const;
    QPointF presentationPosition(double now) const;
    double presentationRotation(double now) const;
    double presentationScale(double now) const;
    double presentationOpacity(double now) const;
    // Local → superlayer, from model values or from presentation values at `now`.
    QTransform modelTransform() const;
    QTransform presentationTransform(double now) const;
    // The same with the rotation given (a pose rounded to what a screen can show).
    QTransform presentationTransform(double now, double rotation) const;
    // Local → superlayer for presentation values already evaluated.
    QTransform presentationTransform(const Presentation& p) const;
    // A point or rectangle of this layer's local space in `ancestor`'s space (model geometry).
    QPointF convertPoint(QPointF p, const Layer* ancestor) const;
    QRectF convertRect(const QRectF& r, const Layer* ancestor) const;

    // The root's change handler: called on every model change anywhere in the tree.
    void setChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }

private:
    // `geometry`: the change moves or reshapes something (see geometryVersion()).
    void changed(bool geometry = true);
    static void collectFinished(Layer* l, double now, std::vector<std::function<void()>>& done);
    // What an animation's key path animates, read once when it is added.
    enum class Property { position, positionX, positionY, rotation, scale, opacity, other };
    struct Animation {
        QString key;
        LayerAnimation animation;
        Property property;
    };
    static Property propertyOf(const QString& keyPath);
    AnimValue animatedValue(Property property, AnimValue model, double now) const;
    QTransform transformWith(QPointF pos, double rot, double scale) const;

    Timeline& timeline_;
    QPointF position_;
    QRectF bounds_;
    QPointF anchor_{0.5, 0.5};
    double rotation_ = 0;
    double scale_ = 1;
    double opacity_ = 1;
    double z_ = 0;
    QImage contents_;
    QColor background_;
    bool masks_ = false;
    bool smooth_ = false;
    bool cachesPoses_ = false;
    std::uint64_t geometryVersion_ = 0;
    Layer* super_ = nullptr;
    std::vector<std::unique_ptr<Layer>> subs_;
    std::vector<Animation> animations_;
    std::function<void()> onChange_;
};
