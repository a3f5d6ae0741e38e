#pragma once

#include <functional>
#include <memory>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <QImage>
#include <QRegion>
#include <QWidget>

#include "platform/Layer.h"
#include "platform/Timeline.h"

class Layer;
class QPainter;
class X11FramePath;

// Runs `fn` once, `seconds` from now, on the main thread. No handle: callers that
// may be overtaken check their state inside `fn`.
void after(double seconds, std::function<void()> fn);

// A transparent panel floating above every window on every desktop that never
// takes focus: a frameless, translucent, always-on-top, non-activating tool
// window. Its frame is y-up in screen space (see ScreenSpace). While it ignores
// mouse events its input region is empty, so every click goes to the window below;
// otherwise it takes the pointer on its input region (all of it unless set).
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
    // Where the panel takes the pointer while it does not ignore it, in its own
    // (y-down) coordinates; none = everywhere. Applied in device pixels.
    const std::optional<QRegion>& inputRegion() const { return inputRegion_; }
    void setInputRegion(std::optional<QRegion> region);
    // The input region as the window system gets it, in device pixels (empty
    // while ignoring mouse events).
    QRegion deviceInputRegion() const;
    // `region` (own coordinates) in device pixels.
    QRegion toDevice(const QRegion& region) const;
    // The window already has `region` as its input region, sent another way (a
    // frame sent ahead): remembered as set, so setting it again sends nothing.
    void adoptInputRegion(QRegion region) { inputRegion_ = std::move(region); }

    // The one child filling the panel.
    QWidget* contentView() const { return content_; }
    void setContentView(QWidget* view);

    // Shows the panel without activating anything and restores the level order;
    // an open dialog or popup menu of this application stays above every panel.
    void orderFrontRegardless();

    // While a dialog or alert of this application shows (a save panel opened
    // from a note, a message box), the panels step aside: they leave the layer
    // above normal windows, so the dialog lies above them, and go back to it
    // once the last one has closed. Called as dialogs show and hide.
    static void dialogsChanged();

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;

private:
    void applyInputRegion();
    void applyDesktopHints();
    // Asks the window manager to keep the mapped panel above normal windows, or not.
    void keepAbove(bool above);

    int level_;
    QRectF frame_;
    bool ignoresMouse_ = false;
    std::optional<QRegion> inputRegion_;
    QWidget* content_ = nullptr;
    void* display_ = nullptr; // the X connection, once asked for
};

// Raises this application's open popup menus (and their open submenus) above
// every other window of it; nothing when none is open.
void raiseOpenPopups();
// Raises this application's open dialogs and alerts above its other windows,
// the modal one last; nothing when none is open.
void raiseOpenDialogs();

// A new overlay panel with `frame` (y-up screen coordinates) at `level`; not
// shown and without content until the caller gives it some.
std::unique_ptr<OverlayPanel> makeOverlayPanel(const QRectF& frame, int level);

// A view that shows a layer tree (owned by whoever built it) and reports clicks
// (in its own y-up coordinates, origin at the lower left), hovers and the
// pointer. While any layer of the tree animates it wakes at the rate the
// animations ask for, but only for frames in which something moves by half a
// device pixel or more, and repaints only where it moved; when nothing animates
// it does not wake at all. A layer that caches poses is drawn from a picture
// made once per pose (see Layer::setCachesPoses).
class LayerHostView : public QWidget {
    Q_OBJECT
public:
    // Where one drawing layer is, in device pixels, and how opaque.
    struct Placement {
        std::array<QPointF, 4> corners;
        double opacity;
    };

    LayerHostView(const QRectF& frame, Layer* root, QWidget* parent = nullptr);
    ~LayerHostView() override;

    std::function<void(QPointF)> onClick;
    std::function<void(bool)> onHover;
    // The pointer over the view (y-up view coordinates) from its events, or none
    // once it left. Setting it turns on pointer tracking.
    void setOnPointer(std::function<void(std::optional<QPointF>)> fn);
    // Called after each repaint that showed a new frame.
    std::function<void()> onFrame;
    // While a steady sway plays, its frames are worked out ahead and sent from
    // a thread of their own (X11FramePath), each with the window's input shape
    // at its moment: what this answers for a moment, in device pixels of the
    // window. None keeps the frames on the main thread (one onFrame each).
    std::function<std::optional<QRegion>(double at)> inputShapeAt;
    // Told the moment of the last frame sent ahead once they are taken back
    // (its shape is the window's now).
    std::function<void(double at)> onFramesTakenBack;
    // Takes the frames sent ahead back to the main thread, if any play: none
    // is sent after this, and the view knows which one is on screen.
    void takeFramesBack();
    bool framesPlayAhead() const;
    // A frame sent ahead: the moment it was due, its rotation step and the
    // batch it came in (frames of one batch follow each other with nothing between).
    struct AheadFrame {
        double at;
        long long step;
        int batch;
    };
    // The rotation step on screen while a steady sway's frames play (tests).
    std::optional<long long> steadyStep() const;
    // The frames sent ahead so far, as of their last take-back (tests; the
    // latest few hundred).
    const std::vector<AheadFrame>& framesSentAhead() const;

    Layer* root() const { return root_; }
    // Re-places the view in its parent (y-up frame in the parent).
    void setFrame(const QRectF& frame);
    bool isAnimating() const { return frameAlarm_->isSet(); }
    // Seconds until the next frame; negative when none is due.
    double nextFrameIn() const { return nextFrameIn_; }
    // One animation frame: drops finished animations and repaints what moved.
    void tick();
    // Poses drawn from the cache so far and pictures made for it (benchmarks, tests).
    int cachedPoseDraws() const { return poseHits_; }
    // Pose pictures held in this process (those in the X server only are not).
    int heldPosePictures() const;
    int posePicturesMade() const { return poseMisses_; }
    // Frames sent straight to the window system (see X11FramePath) so far, and
    // how many of them a steady sway's shortcut sent.
    int directFrames() const;
    int steadyFrames() const;

    // The rotation step of a posing layer at `devicePixelRatio`: one step moves
    // no pixel of its bounds by more than one device pixel.
    static double poseStep(const Layer& layer, double devicePixelRatio);
    // Seconds until the first frame, `interval` apart (at most 60 a second) and
    // looking a second ahead at most, for which `differs(seconds ahead)` holds;
    // the first sample past a second when none does.
    template <class Differs>
    static double nextFrameWait(double interval, Differs&& differs) {
        const double step = std::max(interval, 1.0 / 60);
        double wait = step;
        for (; wait < 1.0; wait += step)
            if (differs(wait)) break;
        return wait;
    }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    // The frames sent past Qt: its own file, with the view's helpers to hand.
    friend class X11FramePath;

    struct PoseKey {
        const Layer* layer;
        std::uint64_t geometry;
        qint64 contents;
        long long step;
        QPoint anchor; // device pixel of the anchor point
        bool operator==(const PoseKey&) const = default;
    };
    struct Pose {
        PoseKey key;
        // Device pixels; let go once uploaded to the X server, and made again
        // only if a painter asks for it (an expose, a frame drawn through Qt).
        QImage picture;
        QSize size;     // the picture's, held or not
        QPoint origin;  // its top-left corner in device pixels of the view
        unsigned long pixmap = 0; // the picture in the X server, once a frame showed it there
    };

    void treeChanged();
    void refresh();
    void place(const Layer& l, const QTransform& parent, double parentOpacity, double now,
               std::vector<Placement>& out) const;
    QTransform posedTransform(const Layer& l, const QTransform& parent, double now, long long* step) const;
    QTransform posedTransform(const Layer& l, Layer::Presentation p, const QTransform& parent, long long* step) const;
    // The device pixel a posed layer's anchor point is on.
    static QPoint anchorOf(const Layer& l, const QTransform& posed);
    bool posing(const Layer& l, double now) const;
    bool onlyPosesMove(const Layer& l, double now) const;
    void paintLayer(QPainter& p, const Layer& l, const QTransform& parent, double parentOpacity, double now,
                    const QTransform& toPainter);
    void drawLayer(QPainter& p, const Layer& l, const QTransform& t, double opacity, double now,
                   const QTransform& toPainter);
    void collectRegion(QRegion& into, const Layer& l, const QTransform& parent, const QRect& clip, double now) const;
    QRegion visualRegion(double now) const;
    // The cached pose; `withPicture` makes its picture again if it was let go.
    Pose& pose(const Layer& l, const QTransform& transform, long long step, double now, bool withPicture = false);
    void drawPicture(Pose& pose, const Layer& l, const QTransform& transform, double now);
    // Drops the pictures `which` picks, with their copies in the X server.
    void dropPoses(const std::function<bool(const Pose&)>& which);
    // Whether a frame shows nothing but one posing layer, whole: no other layer
    // draws, nothing clips it short of the view, and it is fully opaque. The
    // layer and the transform of its parent go to `found`, `foundParent`.
    bool lonePose(const Layer& l, const QTransform& parent, double opacity, double now, const Layer*& found,
                  QTransform& foundParent, double& foundParentOpacity) const;
    QRect toLogical(const QRect& device) const;
    QTransform deviceBase() const;
    // The whole tree, posing layers from their pictures.
    void paintTree(QPainter& p, double now, const QTransform& toPainter);

    // Poses kept at most: making one more drops them all (and their X pixmaps).
    static constexpr size_t kPoseCacheLimit = 256;

    Layer* root_;
    std::unique_ptr<X11FramePath> path_;
    QRectF frame_;
    std::unique_ptr<Timeline::Alarm> frameAlarm_;
    double nextFrameIn_ = -1;
    QRegion lastRegion_;
    // Reused from frame to frame, so a frame allocates nothing of its own.
    std::vector<Placement> lastPlacements_, placements_;
    std::vector<Pose> poses_;
    std::function<void(std::optional<QPointF>)> onPointer_;
    int poseHits_ = 0, poseMisses_ = 0;
    // Whether paintLayer draws posing layers from their pictures (not while making one).
    bool usePoses_ = false;
    bool refreshQueued_ = false;
    bool modelChanged_ = true;
    bool viewChanged_ = true; // placed or sized anew: the next frame goes through Qt
    // The device pixel ratio, read once at the start of each frame and paint.
    double frameDpr_ = 1;
};
