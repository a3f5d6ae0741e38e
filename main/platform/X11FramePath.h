#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QTransform>

#include "platform/Overlay.h"

class FrameRunner;
class Layer;

// The frames of a layer host view sent to its X window past Qt's backing store
// (blitDirect), the steady sway's shortcut (steadyFrame) and the hand-over of
// its frames to a thread of their own (playAhead, FrameRunner). Only the view
// uses it; its pose cache stays the view's, the pixmaps of its poses are made
// and freed here. Off X11 every frame takes Qt's path.
//
// Frames go ahead only on the application's timeline and while the view's
// inputShapeAt answers; a batch starts after a round trip on Qt's connection
// when anything went out there since the last, so the pixmaps it names are the
// X server's. While they play, the frame thread alone draws on the window,
// sets its input shape and reads the pixmaps it names. The main thread takes
// them back (takeFramesBack) before anything that would draw there, free what
// they name or make them untrue:
// - any change of the view's layer tree (a blink, a slap, hiding, a setting)
//   or of its frame, and the view going;
// - a paint through Qt; an expose, a screen or surface change or a hide of the
//   window, or frames for another window;
// - the pointer entering the view or pressing on it;
// - any pose dropped (its pixmap is freed);
// - the stage's pointer or input shape changing (MonkeyStage);
// - the last frame of the batch due (the next batch follows from its pose).
// Taking back returns once the X server has carried out what was sent; the
// pose on screen, what Qt's copy misses and, through the view's
// onFramesTakenBack, the input shape are then brought up to date, and the
// frames go on from the next one's moment on the main thread.
class X11FramePath {
public:
    explicit X11FramePath(LayerHostView& view);
    ~X11FramePath();
    X11FramePath(const X11FramePath&) = delete;
    X11FramePath& operator=(const X11FramePath&) = delete;

    // Qt's own X connection (a Display*); none off X11.
    static void* qtDisplay();
    // Sets `window`'s input shape on `display` to `device` (window pixels).
    static void setInputShape(void* display, unsigned long window, const QRegion& device);
    // The parts of `from` that `keep` does not cover, as up to four rectangles
    // (above, left, right, below); the rest are empty.
    static std::array<QRect, 4> outside(const QRect& from, const QRect& keep);

    // Sends the frame's changed `region` (the view's logical pixels) straight
    // to the window; false when it goes through Qt.
    bool blitDirect(const QRegion& region, double now);
    // Lets go of the window and what was made for it.
    void release();
    void freePixmap(unsigned long pixmap);
    // Sends what the last frame wrote, with whatever onFrame asked of the window.
    void flush();

    // Whether the last frame showed one posing layer alone (see steadyFrame).
    bool steady() const { return steady_.layer; }
    // Ends the shortcut; what it showed last, device pixels of the view.
    QRect endSteady();
    // The frame interval the tree's animations ask for, or none (< 0: ends the shortcut).
    void setFrameInterval(double interval);
    // The next frame of a steady sway; false when it has to be worked out in full.
    bool steadyFrame(double now);
    // After a whole frame that copied a lone pose: its frames go ahead from here.
    void playAheadFromFrame(double now, double firstWait);

    void takeFramesBack();
    bool framesPlayAhead() const;
    std::optional<long long> steadyStep() const {
        return steady_.layer && steady_.pose.valid ? std::optional<long long>(steady_.pose.step) : std::nullopt;
    }
    const std::vector<LayerHostView::AheadFrame>& framesSentAhead() const { return sentAhead_; }
    int directFrames() const { return directFrames_; }
    int steadyFrames() const { return steadyFrames_; }

    // The window the view's event filter watches for the path, once it has one.
    const QObject* watchedWindow() const { return filteredWindow_; }
    void windowEvent(QEvent::Type type);
    // A paint through Qt covered `region` (logical pixels).
    void paintedThroughQt(const QRegion& region);

private:
    // The steady layer's pose `at` (its posed transform to `transform`); not
    // valid when it would no longer be a plain copy of its picture.
    struct SteadyPose {
        bool valid = false;
        long long step = 0;
        QPoint anchor;
        QPointF position;
        double scale = 1;
        bool sameLook(const SteadyPose& o) const { return step == o.step && anchor == o.anchor; }
    };
    // With `stepOnly`, a step other than the one shown is answered without its anchor.
    SteadyPose steadyPose(double at, QTransform* transform, bool stepOnly = false) const;
    // From `from`, the wait until the first frame sample whose pose differs from the one shown.
    double steadyWait(double from) const;
    // Hands the steady sway's frames after `now` (the next due `firstWait` on)
    // to the frame thread; false when they stay here.
    bool playAhead(double now, double firstWait);
    bool copyPose(LayerHostView::Pose& pose, const QRegion& device, const QPoint& offset);
    // Clears the rectangles set aside for the frame and copies the pose.
    bool sendPose(LayerHostView::Pose& pose, const QPoint& offset);
    // The pose's picture in the X server, sent there now if it is not yet.
    bool ensurePixmap(LayerHostView::Pose& pose);
    void takeSteadyStale();

    LayerHostView& view_;
    int directFrames_ = 0, steadyFrames_ = 0;
    // Frames drawn past Qt's backing store: a scratch picture reused from frame
    // to frame, the window and GC it went to, and what Qt's copy misses since.
    QImage scratch_;
    void* directDisplay_ = nullptr;
    unsigned long directWindow_ = 0;
    void* directGC_ = nullptr;
    int directDepth_ = 0;
    QRegion staleInQt_;
    QRect steadyStale_; // what steady frames changed past Qt, logical pixels
    // The last frame showed one posing layer alone, copied from the X server;
    // until the tree or the view changes, the next frames concern it alone.
    struct Steady {
        const Layer* layer = nullptr;
        QTransform parent;        // its superlayer to device pixels
        double parentOpacity = 1; // of its superlayers together
        double delta = 1;         // its rotation step (poseStep)
        SteadyPose pose; // the pose shown
        QRect shown;     // its picture, device pixels of the view
        QPoint offset; // the view in the window, device pixels
        double interval = 0; // the frame interval its animations ask for
    };
    Steady steady_;
    // The frames handed to the frame thread, with what the view needs to know
    // of each once it is on screen; empty while none plays.
    struct Ahead {
        double at;
        SteadyPose pose;
        QRect shown;
    };
    std::vector<Ahead> ahead_;
    std::vector<LayerHostView::AheadFrame> sentAhead_;
    std::unique_ptr<FrameRunner> runner_;
    bool runnerTried_ = false;
    int batches_ = 0;
    bool syncBeforeAhead_ = false; // pictures or a frame sent on Qt's connection since the last batch
    bool directUnflushed_ = false;
    QPointer<QObject> filteredWindow_;
};
