#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QRegion>
#include <vector>

#include "platform/Timeline.h"

class Layer;
class LayerHostView;
class OverlayPanel;
class Settings;
struct OutfitWear;

// Where the stage gets what it reads from the outside world; the defaults are
// the real screen, pointer, timeline and random numbers.
struct StageEnvironment {
    Timeline* timeline = nullptr; // Timeline::main() when null
    // The main screen's visible frame, y-up; none when there is no screen.
    std::function<std::optional<QRectF>()> visibleFrame;
    // A uniformly random number in [lo, hi].
    std::function<double(double lo, double hi)> uniform;
};

// The pixel monkey hanging on its vine in the top-right corner, in a transparent
// overlay panel that lets every click through except on the monkey itself. It
// sways, blinks, swings down to slap for each note, and reports clicks, head
// hovers and the start and end of each slap.
//
// Geometry is y-up, in points: `root` fills the panel with its origin at the
// panel's lower-left corner. Made with make(): the delayed steps of a slap keep
// the stage alive until the slap is done.
class MonkeyStage : public std::enable_shared_from_this<MonkeyStage> {
public:
    static std::shared_ptr<MonkeyStage> make(Settings& settings, StageEnvironment env = {});
    ~MonkeyStage();
    // Seconds of one idle sway, there and back. Its poses are drawn while the
    // first one plays and reused after it.
    static constexpr double swayPeriod = 4.6;
    MonkeyStage(const MonkeyStage&) = delete;
    MonkeyStage& operator=(const MonkeyStage&) = delete;

    // Builds or re-fits the panel for the current scale in the top-right corner
    // of the main screen's visible area. Without a screen it stops before
    // touching the panel or the layers.
    void layout();
    // Slides to the resting height the "alwaysVisible" setting asks for; nothing while busy.
    void applyVisibility();
    // Puts the outfit overlay on the monkey (none for nothing).
    void setOutfit(const OutfitWear& wear);
    // Plays one slap: `onImpact` once, 0.47 s in, with the hand's screen point
    // (y-up); `onDone` once at the end. Without a panel both come at once, the
    // impact without a point, so a waiting queue never stalls.
    void slap(bool money, const QString& sound, std::function<void(std::optional<QPointF>)> onImpact,
              std::function<void()> onDone);

    // The monkey's rectangle on screen (y-up, model geometry); none without a
    // panel, while busy or while hidden.
    std::optional<QRectF> monkeyScreenFrame() const;
    bool busy() const { return busy_; }
    // Whether a point of `root` lies on an opaque pixel of the monkey's head / body as drawn now.
    bool isOverHead(QPointF p) const;
    bool isOverMonkey(QPointF p) const;

    // The sprite pixel (column, row from the top) under `at`, for a pendulum
    // turned by `angle` about `pivot`.
    static QPoint spritePixel(QPointF at, QPointF pivot, double angle, double anchorX, QSizeF bounds,
                              double scale, double spriteHeight);
    // Rows 2-11, columns 2-14, opaque in the idle sprite.
    static bool isHeadPixel(int col, int row);

    // Callbacks the application sets.
    std::function<void()> onMonkeyClicked;
    std::function<void(bool)> onHeadHover;
    std::function<bool()> onHeadClicked;
    std::function<void()> onSlapStarted;
    std::function<void()> onSlapEnded;
    // Plays the impact sound of a slap (the sound choice's raw value).
    std::function<void(const QString&)> playImpactSound;

    // For tests, benchmarks and the wiring.
    OverlayPanel* panel() const { return panel_.get(); }
    LayerHostView* hostView() const { return host_; }
    Layer* root() const { return root_.get(); }
    Layer* pendulum() const { return pendulum_; }
    Layer* monkey() const { return monkey_; }
    Layer* vine() const { return vine_; }
    Layer* outfit() const { return outfit_; }
    double scale() const { return S_; }
    double vineHeight() const { return vineH_; }
    QSizeF panelSize() const { return panelSize_; }
    double restingY() const;
    double swayRadius() const;
    double springSettlingDuration() const;
    // Whether the panel takes the pointer (on the monkey's opaque pixels only).
    bool tracksPointer() const;
    bool isPointerOverMonkey() const { return pointerOver_; }
    bool isBlinkScheduled() const { return blinkTimer_ != 0; }
    // The pointer at `screenPoint` (y-up), or gone from the monkey: what the
    // host view's pointer events report.
    void pointerAt(std::optional<QPointF> screenPoint);
    // A click at `p` in root coordinates, as the host view reports it.
    void clicked(QPointF p);

private:
    MonkeyStage(Settings& settings, StageEnvironment env);
    void init();
    bool visibleSetting() const;
    bool hitTestsEnabled() const;
    QPoint pixelAt(QPointF p) const;
    void scheduleBlink();
    void stopBlink();
    void startSway();
    void updateIdleWork();
    // The panel takes the pointer exactly on the monkey's opaque pixels as drawn now.
    void updateInputShape();
    QRegion inputShape(double rotation, QPointF pivot) const;
    struct ShapeKey {
        long long step;
        QPointF pivot;
        bool operator==(const ShapeKey&) const = default;
    };
    // The input shape of the pose `at` (panel coordinates) and its key, from the cache of shapes seen.
    std::pair<ShapeKey, QRegion> shapeAt(double at);
    void evaluatePointer();
    void burst(QPointF at, bool money);
    void showImage(const QImage& img);

    Settings& settings_;
    // "alwaysVisible" as last read: frames and hit tests read this copy, which
    // follows every change of the settings (notices_ hears them).
    bool visible_ = true;
    QObject notices_;
    StageEnvironment env_;
    Timeline& timeline_;

    std::unique_ptr<Layer> root_; // outlives the panel that hosts it
    Layer* pendulum_ = nullptr;
    Layer* vine_ = nullptr;
    Layer* monkey_ = nullptr;
    Layer* outfit_ = nullptr;
    std::unique_ptr<OverlayPanel> panel_;
    LayerHostView* host_ = nullptr;

    QImage idleImg_, blinkImg_, slapImg_;
    double cols_ = 0, rows_ = 0;
    double S_ = 4;
    double vineH_ = 0;
    QSizeF panelSize_;
    Timeline::Id blinkTimer_ = 0;
    bool busy_ = false;
    bool headHovered_ = false;
    bool pointerOver_ = false;
    std::optional<QPointF> pointer_; // in root coordinates, while over the panel's input region
    std::optional<ShapeKey> shapeKey_;
    std::vector<std::pair<ShapeKey, QRegion>> shapes_; // input shapes of the poses seen
};
