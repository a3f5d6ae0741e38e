#pragma once

#include <functional>
#include <memory>

#include <cstdint>
#include <vector>

#include <QPolygonF>
#include <QRegion>
#include <QWidget>

class Layer;
class QPainter;

// Runs `fn` once, `seconds` from now, on the main thread. No handle: callers that
// may be overtaken check their state inside `fn`.
void after(double seconds, std::function<void()> fn);

// A transparent panel floating above every window on every desktop that never
// takes focus: a frameless, translucent, always-on-top, non-activating tool
// window. Its frame is y-up in screen space (see ScreenSpace). While it ignores
// mouse events its input region is empty, so every click goes to the window below.
class OverlayPanel : public QWidget {
    Q_OBJECT
public:
    explicit OverlayPanel(int level, QWidget* parent = nullptr);
    ~OverlayPanel() override;

    // Higher levels stay above lower ones (the stage at 26 over notes at 25).
    int level() const { return level_; }

    QRectF frame() const { return frame_; }
    void setFrame(const QRectF& yUpFrame);

    bool ignoresMouseEvents() const { return ignoresMouse_; }
    void setIgnoresMouseEvents(bool ignore);

    // The one child filling the panel.
    QWidget* contentView() const { return content_; }
    void setContentView(QWidget* view);

    // Shows the panel without activating anything and restores the level order.
    void orderFrontRegardless();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void applyInputRegion();
    void applyDesktopHints();

    int level_;
    QRectF frame_;
    bool ignoresMouse_ = false;
    QWidget* content_ = nullptr;
};

// A new overlay panel with `frame` (y-up screen coordinates) at `level`; not
// shown and without content until the caller gives it some.
std::unique_ptr<OverlayPanel> makeOverlayPanel(const QRectF& frame, int level);

// A view that shows a layer tree (owned by whoever built it) and reports clicks
// (in its own y-up coordinates, origin at the lower left) and hovers. While any
// layer of the tree animates it wakes at the rate the animations ask for, but
// only for frames in which something moves by half a pixel or more, and repaints
// only where it moved; when nothing animates it does not wake at all.
class LayerHostView : public QWidget {
    Q_OBJECT
public:
    // Where one drawing layer is, in widget pixels, and how opaque.
    struct Placement {
        QPolygonF corners;
        double opacity;
    };

    LayerHostView(const QRectF& frame, Layer* root, QWidget* parent = nullptr);
    ~LayerHostView() override;

    std::function<void(QPointF)> onClick;
    std::function<void(bool)> onHover;

    Layer* root() const { return root_; }
    // Re-places the view in its parent (y-up frame in the parent).
    void setFrame(const QRectF& frame);
    bool isAnimating() const { return frameId_ != 0; }
    // Seconds until the next frame; negative when none is due.
    double nextFrameIn() const { return nextFrameIn_; }
    // One animation frame: drops finished animations and repaints what moved.
    void tick();

    // Paints a tree whose root space is y-up in a view `viewHeight` tall.
    static void paintTree(QPainter& painter, const Layer& root, double now, double viewHeight);
    // Where the tree's visible layers are now, in widget pixels.
    static QRegion visualRegion(const Layer& root, double now, double viewHeight);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void treeChanged();
    void refresh();
    // Where each drawing layer of the tree is now, in widget pixels.
    std::vector<Placement> placements(double now) const;

    Layer* root_;
    QRectF frame_;
    std::uint64_t frameId_ = 0; // the pending frame on the tree's timeline
    double nextFrameIn_ = -1;
    QRegion lastRegion_;
    std::vector<Placement> lastPlacements_;
    bool refreshQueued_ = false;
    bool modelChanged_ = true;
};
