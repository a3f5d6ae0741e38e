/*
 * Runs the monkey in an overlay panel at the bottom-right of the visible screen. A masked root
 * layer holds a pendulum layer that pivots at the top of the vine, with the vine, the monkey and
 * the outfit inside it. layout() sizes everything from the scale setting and creates the panel on
 * its first run. After that the stage sways, blinks on a random timer, slides in or out when
 * visibility changes, and plays the slap sequence, which sets busy_ until the pendulum has
 * settled. Clicks and hover are limited to an input region that follows the idle sprite's opaque
 * pixels under the current pose. Regions are cached by pose, and every callback holds only a weak
 * pointer to the stage.
 */
#include "stage/MonkeyStage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QColor>
#include <QRandomGenerator>

#include "settings/Settings.h"
#include "platform/Defaults.h"
#include "platform/Layer.h"
#include "platform/Overlay.h"
#include "platform/ScreenSpace.h"
#include "stage/OutfitSprites.h"
#include "sprites/Sprites.h"

namespace {

constexpr int kPanelLevel = 26;        // one above the note panels
constexpr double kSwayFrameInterval = 1.0 / 30; // the sway is slow: 30 frames a second are smooth
const QString kRotation = QStringLiteral("transform.rotation.z");
const QString kPositionY = QStringLiteral("position.y");

} // namespace

// init() runs only after the shared_ptr owns the stage, because weak_from_this() is empty inside
// the constructor and the blink timer it arms would never find the stage.
std::shared_ptr<MonkeyStage> MonkeyStage::make(Settings& settings, StageEnvironment env) {
    std::shared_ptr<MonkeyStage> stage(new MonkeyStage(settings, std::move(env)));
    stage->init();
    return stage;
}

// Missing environment hooks fall back to the main visible screen frame and to uniform draws from
// the global random generator.
MonkeyStage::MonkeyStage(Settings& settings, StageEnvironment env)
    : settings_(settings), env_(std::move(env)), timeline_(env_.timeline ? *env_.timeline : Timeline::main()) {
    if (!env_.visibleFrame) env_.visibleFrame = [] { return ScreenSpace::mainVisibleFrame(); };
    if (!env_.uniform)
        env_.uniform = [](double lo, double hi) { return lo + (hi - lo) * QRandomGenerator::global()->generateDouble(); };
}

// The pending blink is cancelled so that the timeline keeps no callback for a stage that is gone.
MonkeyStage::~MonkeyStage() {
    if (blinkTimer_) timeline_.cancel(blinkTimer_);
    panel_.reset(); // the host view lets go of the tree before the tree goes
}

// The root layer masks to its bounds, so a pendulum moved above the panel's top edge leaves
// nothing visible.
void MonkeyStage::init() {
    root_ = std::make_unique<Layer>(timeline_);
    root_->setMasksToBounds(true);
    auto pendulum = std::make_unique<Layer>(timeline_);
    auto vine = std::make_unique<Layer>(timeline_);
    auto monkey = std::make_unique<Layer>(timeline_);
    auto outfit = std::make_unique<Layer>(timeline_);
    // z order: vine at the back, then the monkey, with the outfit drawn over the monkey.
    vine->setZPosition(0);
    monkey->setZPosition(1);
    outfit->setZPosition(2);
    vine_ = pendulum->addSublayer(std::move(vine));
    monkey_ = pendulum->addSublayer(std::move(monkey));
    outfit_ = pendulum->addSublayer(std::move(outfit));
    pendulum_ = root_->addSublayer(std::move(pendulum));
    // The sway visits the same few poses for hours: draw each once.
    pendulum_->setCachesPoses(true);

    idleImg_ = Sprites::image(Sprites::idle());
    blinkImg_ = Sprites::image(Sprites::blink());
    slapImg_ = Sprites::image(Sprites::slap());
    // cols_ and rows_ come from idle(): 22 and 28.
    cols_ = Sprites::idle().first().size();
    rows_ = Sprites::idle().size();
    // A working scale until layout() reads the settings.
    S_ = 4;
    monkey_->setContents(idleImg_);

    visible_ = settings_.alwaysVisible();
    // &notices_ is the context object, so the connection is dropped when notices_ is destroyed.
    QObject::connect(&settings_.defaults(), &Defaults::changed, &notices_,
                     [this] { visible_ = settings_.alwaysVisible(); });
    scheduleBlink();
}

bool MonkeyStage::visibleSetting() const { return visible_; }

// Returns the pivot's y in the root layer's y-up coordinates. When visible, the monkey's top edge
// sits 5·S below the panel's top edge (20 points at S = 4). When hidden, the monkey's bottom edge
// sits 16 points above the panel's top edge, so the mask hides all of it.
double MonkeyStage::restingY() const {
    if (visibleSetting()) return (vineH_ - 2 * S_) + (panelSize_.height() - 5 * S_);
    return rows_ * S_ + (vineH_ - 2 * S_) + (panelSize_.height() + 16);
}

// The distance from the pivot to the middle of the monkey. At S = 4 it is 56 + 892 = 948 points.
double MonkeyStage::swayRadius() const { return rows_ * S_ * 0.5 + (vineH_ - 2 * S_); }

// Uses the same spring as the return swing in slap().
double MonkeyStage::springSettlingDuration() const {
    return SpringParameters{1, 26, 6.2, 0}.settlingDuration();
}

void MonkeyStage::layout() {
    double scale = settings_.scale();
    // A scale that is not a positive number would divide by zero below; the
    // default stands in for it.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 4;
    S_ = scale;
    // The vine covers at least 900 points in whole sprite rows. At S = 4 that is 225 rows and 900
    // points; at S = 7 it is 129 rows and 903 points.
    const double vineRows = std::ceil(900.0 / S_);
    vineH_ = vineRows * S_;
    panelSize_ = QSizeF(cols_ * S_ + 175 + 150, 480);

    const std::optional<QRectF> visible = env_.visibleFrame();
    // With no visible frame, the sizes above are updated but no panel is made or placed, and every
    // later step waits for a layout() call that has a frame.
    if (!visible) return;
    const QRectF frame(visible->x() + visible->width() - panelSize_.width(),
                       visible->y() + visible->height() - panelSize_.height(), panelSize_.width(),
                       panelSize_.height());
    const QRectF content(QPointF(0, 0), panelSize_);

    if (panel_) {
        panel_->setFrame(frame);
        host_->setFrame(content);
    } else {
        panel_ = makeOverlayPanel(frame, kPanelLevel);
        panel_->setIgnoresMouseEvents(true);
        host_ = new LayerHostView(content, root_.get());
        std::weak_ptr<MonkeyStage> weak = weak_from_this();
        host_->onClick = [weak](QPointF p) {
            if (auto self = weak.lock()) self->clicked(p);
        };
        // Hover comes as pointer events on the input shape, which follows the
        // monkey's opaque pixels: no polling of the pointer.
        host_->setOnPointer([weak](std::optional<QPointF> p) {
            auto self = weak.lock();
            if (!self || !self->panel_) return;
            self->pointerAt(p ? std::optional<QPointF>(*p + self->panel_->frame().topLeft()) : std::nullopt);
        });
        host_->onFrame = [weak] {
            if (auto self = weak.lock()) self->updateInputShape();
        };
        // Frames sent ahead carry the shape for their moment, while nothing
        // but the sway moves it: not while the pointer is on the monkey (its
        // hover follows every frame) or clicks pass through.
        host_->inputShapeAt = [weak](double at) -> std::optional<QRegion> {
            auto self = weak.lock();
            if (!self || !self->panel_ || !self->hitTestsEnabled() || self->pointer_ ||
                self->panel_->ignoresMouseEvents())
                return std::nullopt;
            return self->panel_->toDevice(self->shapeAt(at).second);
        };
        host_->onFramesTakenBack = [weak](double at) {
            auto self = weak.lock();
            if (!self || !self->panel_) return;
            auto [key, region] = self->shapeAt(at);
            self->shapeKey_ = key;
            self->panel_->adoptInputRegion(std::move(region));
        };
        panel_->setContentView(host_);
    }

    root_->setFrame(content);
    // Any running sway, slide or slap animation is dropped, and the pendulum restarts upright from
    // the new geometry.
    pendulum_->removeAllAnimations();
    pendulum_->setRotation(0);
    // The pendulum spans the monkey plus the vine above it, less the two rows where they overlap.
    // Its anchor at (vineCenterX / cols_, 1) puts the pivot at the top of the vine, on the
    // gripping hand's centre line.
    pendulum_->setBounds(QRectF(0, 0, cols_ * S_, rows_ * S_ + vineH_ - 2 * S_));
    pendulum_->setAnchorPoint(QPointF(Sprites::vineCenterX / cols_, 1));
    monkey_->setFrame(QRectF(0, 0, cols_ * S_, rows_ * S_));
    outfit_->setFrame(monkey_->frame());
    vine_->setFrame(QRectF((Sprites::vineCenterX - 2) * S_, rows_ * S_ - 2 * S_, 4 * S_, vineH_));
    vine_->setContents(Sprites::image(Sprites::vine(int(vineRows))));
    // The position is the pivot, so the monkey's right edge lands 28 points from the panel's right
    // edge. At S = 4 the pivot x is 413 − 28 − 16 = 369.
    pendulum_->setPosition(
        QPointF(panelSize_.width() - 28 - (cols_ - Sprites::vineCenterX) * S_, restingY()));

    // Cached input shapes belong to the old geometry.
    shapes_.clear();
    shapeKey_.reset();
    panel_->orderFrontRegardless();
    if (!busy_ && visibleSetting()) startSway();
    updateIdleWork();
}

void MonkeyStage::startSway() {
    const double r = swayRadius();
    if (!(r > 0)) return;
    // An amplitude of 9 / r radians swings the monkey's middle about 9 points to each side. At r =
    // 948 that is about 0.0095 rad. The additive rotation adds to the model rotation instead of
    // replacing it.
    const double a = 9 / r;
    auto sway = LayerAnimation::keyframeAnimation(
        kRotation, {0.0, a, 0.0, -a, 0.0}, swayPeriod, {0, 0.25, 0.5, 0.75, 1},
        {TimingFunction::easeOut(), TimingFunction::easeIn(), TimingFunction::easeOut(), TimingFunction::easeIn()});
    sway.additive = true;
    sway.repeatForever = true;
    sway.frameInterval = kSwayFrameInterval;
    pendulum_->addAnimation(std::move(sway), QStringLiteral("sway"));
}

void MonkeyStage::updateIdleWork() {
    // Out of sight the monkey costs nothing: no pointer poll, no blinking.
    const bool visible = visibleSetting();
    updateInputShape();
    // Before a panel exists the stage is treated as visible, so blinking keeps going.
    if (visible || !panel_) {
        if (!blinkTimer_) scheduleBlink();
    } else {
        stopBlink();
    }
}

void MonkeyStage::scheduleBlink() {
    if (blinkTimer_) timeline_.cancel(blinkTimer_);
    // Blinks come at random 2.5 to 6.5 second intervals and last 0.14 s. The timer reschedules
    // itself even while a slap is running, when it skips showing the blink.
    const double interval = env_.uniform(2.5, 6.5);
    std::weak_ptr<MonkeyStage> weak = weak_from_this();
    blinkTimer_ = timeline_.schedule(interval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The timer is zeroed once it fires, so stopBlink() and the destructor do not cancel an id
        // that is already spent.
        self->blinkTimer_ = 0;
        if (!self->busy_) {
            self->showImage(self->blinkImg_);
            self->timeline_.after(0.14, [weak] {
                auto s = weak.lock();
                if (s && !s->busy_) s->showImage(s->idleImg_);
            });
        }
        self->scheduleBlink();
    });
}

void MonkeyStage::stopBlink() {
    if (!blinkTimer_) return;
    timeline_.cancel(blinkTimer_);
    blinkTimer_ = 0;
}

void MonkeyStage::showImage(const QImage& img) {
    // Copies of a QImage share pixel data, so equal constBits() means the same frame is already
    // shown and setting it again can be skipped.
    if (monkey_->contents().constBits() == img.constBits()) return;
    monkey_->setContents(img);
}

void MonkeyStage::setOutfit(const OutfitWear& wear) { outfit_->setContents(OutfitImage::image(wear).value_or(QImage())); }

void MonkeyStage::applyVisibility() {
    if (busy_) return;
    const double now = timeline_.now();
    // The slide starts from where the pendulum is drawn now, even in the middle of an earlier
    // slide. The model position is set first, so the layer stays at the target once the animation
    // ends.
    const double fromY = pendulum_->presentationPosition(now).y();
    const double toY = restingY();
    pendulum_->setPosition(QPointF(pendulum_->position().x(), toY));
    auto slide = LayerAnimation::basicAnimation(kPositionY, fromY, toY, 0.8, TimingFunction::easeInEaseOut());
    std::weak_ptr<MonkeyStage> weak = weak_from_this();
    slide.completion = [weak] {
        // Once out of sight the sway stops, so a hidden monkey wakes nothing up.
        auto self = weak.lock();
        if (self && !self->busy_ && !self->visibleSetting()) self->pendulum_->removeAnimation(QStringLiteral("sway"));
    };
    pendulum_->addAnimation(std::move(slide), QStringLiteral("visibility"));
    if (visibleSetting() && panel_ && !pendulum_->animation(QStringLiteral("sway"))) startSway();
    updateIdleWork();
}

// Maps a panel point into sprite pixel coordinates. It takes the offset from the pivot, rotates it
// back by `angle`, adds the anchor's place in the pendulum bounds, and flips y from up to down.
// Example at angle 0, S = 4 and bounds height 1004: the offset (−70, −1000) gives column floor((72
// − 70) / 4) = 0 and row floor((112 − 4) / 4) = 27, the bottom-left pixel.
QPoint MonkeyStage::spritePixel(QPointF at, QPointF pivot, double angle, double anchorX, QSizeF bounds,
                                double scale, double spriteHeight) {
    const QPointF d = at - pivot;
    const double c = std::cos(angle), s = std::sin(angle);
    const double col = std::floor((anchorX * bounds.width() + d.x() * c + d.y() * s) / scale);
    const double row = std::floor((spriteHeight - (d.y() * c - d.x() * s + bounds.height())) / scale);
    // Clamping keeps the int conversion in range for far-off points.
    auto clampInt = [](double v) { return int(std::clamp(v, -1e9, 1e9)); };
    return QPoint(clampInt(col), clampInt(row));
}

// Rows 2 to 11 and columns 2 to 14 box the head and exclude the vine arm at columns 16 to 19. Only
// the opaque pixels inside that box count.
bool MonkeyStage::isHeadPixel(int col, int row) {
    return row >= 2 && row <= 11 && col >= 2 && col <= 14 && Sprites::isOpaque(Sprites::idle(), col, row);
}

bool MonkeyStage::hitTestsEnabled() const { return !busy_ && visibleSetting(); }

QPoint MonkeyStage::pixelAt(QPointF p) const {
    const double now = timeline_.now();
    return spritePixel(p, pendulum_->presentationPosition(now), pendulum_->presentationRotation(now),
                       pendulum_->anchorPoint().x(), pendulum_->bounds().size(), S_, rows_ * S_);
}

bool MonkeyStage::isOverMonkey(QPointF p) const {
    if (!hitTestsEnabled()) return false;
    const QPoint px = pixelAt(p);
    return Sprites::isOpaque(Sprites::idle(), px.x(), px.y());
}

bool MonkeyStage::isOverHead(QPointF p) const {
    if (!hitTestsEnabled()) return false;
    const QPoint px = pixelAt(p);
    return isHeadPixel(px.x(), px.y());
}

bool MonkeyStage::tracksPointer() const { return panel_ && !panel_->ignoresMouseEvents(); }

void MonkeyStage::updateInputShape() {
    if (!panel_) return;
    host_->takeFramesBack(); // what they would set may no longer hold
    if (!hitTestsEnabled()) {
        // Hidden or slapping: every click passes through.
        panel_->setIgnoresMouseEvents(true);
        shapeKey_.reset();
        pointer_.reset();
        evaluatePointer();
        return;
    }
    const auto [key, region] = shapeAt(timeline_.now());
    if (key != shapeKey_) {
        shapeKey_ = key;
        panel_->setInputRegion(region);
        panel_->setIgnoresMouseEvents(false);
    }
    // The monkey moved under a pointer that stayed still.
    if (pointer_) evaluatePointer();
}

std::pair<MonkeyStage::ShapeKey, QRegion> MonkeyStage::shapeAt(double at) {
    // The pose rounded as the host view draws it, in whole points.
    const double step = LayerHostView::poseStep(*pendulum_, 1.0);
    const Layer::Presentation pose = pendulum_->presentation(at);
    // The rotation is quantised to the host view's pose step and combined with the exact position
    // to form the key. Nearby angles therefore share one region, which is built at the quantised
    // angle.
    const ShapeKey key{std::llround(std::clamp(pose.rotation / step, -1e12, 1e12)), pose.position};
    auto it = std::find_if(shapes_.begin(), shapes_.end(), [&](const auto& s) { return s.first == key; });
    if (it != shapes_.end()) return *it;
    // The cache is searched linearly and emptied outright once it reaches 128 poses.
    if (shapes_.size() >= 128) shapes_.clear(); // a slide or a slap passes through many
    shapes_.emplace_back(key, inputShape(double(key.step) * step, key.pivot));
    return shapes_.back();
}

QRegion MonkeyStage::inputShape(double rotation, QPointF pivot) const {
    // Every whole point of the panel whose centre lies on an opaque pixel of the
    // idle sprite turned by `rotation` about `pivot`, as the hit test sees it.
    const QTransform pendulum = pendulum_->presentationTransform(timeline_.now(), rotation);
    const QRectF box = (monkey_->modelTransform() * pendulum).mapRect(monkey_->bounds()).intersected(QRectF(QPointF(), panelSize_));
    const QPointF fullPivot = pivot;
    QRegion region;
    const int height = int(std::lround(panelSize_.height()));
    // Only the monkey's rotated bounding box, clipped to the panel, is scanned. Opaque point
    // centres are collected as horizontal runs, so the region holds one rectangle per run instead
    // of one per point.
    for (int y = int(std::floor(box.top())); y < int(std::ceil(box.bottom())); ++y) {
        int runStart = -1;
        const int right = int(std::ceil(box.right()));
        // The loop runs one step past the box, where the point counts as not opaque, so a run that
        // reaches the right edge is still closed and added.
        for (int x = int(std::floor(box.left())); x <= right; ++x) {
            const QPoint px = x < right ? spritePixel(QPointF(x + 0.5, y + 0.5), fullPivot, rotation,
                                                      pendulum_->anchorPoint().x(), pendulum_->bounds().size(), S_,
                                                      rows_ * S_)
                                        : QPoint(-1, -1);
            const bool opaque = x < right && Sprites::isOpaque(Sprites::idle(), px.x(), px.y());
            if (opaque && runStart < 0) runStart = x;
            if (!opaque && runStart >= 0) {
                region += QRect(runStart, height - 1 - y, x - runStart, 1); // y-down rows of the panel
                runStart = -1;
            }
        }
    }
    return region;
}

void MonkeyStage::pointerAt(std::optional<QPointF> screenPoint) {
    if (!panel_) return;
    host_->takeFramesBack(); // a pointer on the monkey is followed frame by frame
    pointer_.reset();
    if (screenPoint) pointer_ = *screenPoint - panel_->frame().topLeft(); // y-up: topLeft() is the lower-left origin
    evaluatePointer();
}

void MonkeyStage::evaluatePointer() {
    const bool over = pointer_ && QRectF(QPointF(), panelSize_).contains(*pointer_) && isOverMonkey(*pointer_);
    pointerOver_ = over;
    const bool head = over && isOverHead(*pointer_);
    // onHeadHover fires only when the head state changes, not on every pointer event.
    if (head != headHovered_) {
        headHovered_ = head;
        if (onHeadHover) onHeadHover(head);
    }
}

void MonkeyStage::clicked(QPointF p) {
    // The eyes close for 0.25 s as feedback, unless a slap starts in the meantime.
    if (!isOverMonkey(p)) return;
    showImage(blinkImg_);
    std::weak_ptr<MonkeyStage> weak = weak_from_this();
    timeline_.after(0.25, [weak] {
        auto self = weak.lock();
        if (self && !self->busy_) self->showImage(self->idleImg_);
    });
    // A head-click handler that returns true consumes the click, and onMonkeyClicked is then not
    // called.
    if (isOverHead(p) && onHeadClicked && onHeadClicked()) return;
    if (onMonkeyClicked) onMonkeyClicked();
}

std::optional<QRectF> MonkeyStage::monkeyScreenFrame() const {
    if (!panel_ || busy_ || !visibleSetting()) return std::nullopt;
    const QRectF r = monkey_->convertRect(monkey_->bounds(), root_.get());
    return r.translated(panel_->frame().topLeft());
}

void MonkeyStage::slap(bool money, const QString& sound, std::function<void(std::optional<QPointF>)> onImpact,
                       std::function<void()> onDone) {
    if (!panel_) {
        // Nothing to show it in: the impact at once, without a hand point, and
        // done, so whoever waits for either goes on.
        if (onImpact) onImpact(std::nullopt);
        if (onDone) onDone();
        return;
    }
    // The strong pointer held by the timers keeps the stage alive until the whole sequence has
    // finished.
    auto self = shared_from_this();
    const double r = swayRadius();
    // phi is the angle at which a point r from the pivot sits 175 points to the side, about 0.186
    // rad at r = 948. The min(1.0, …) keeps the asin argument valid when r is below 175.
    const double phi = -std::asin(std::min(1.0, 175 / r));
    // The pivot drops 26·S below its visible resting height, which is 104 points at S = 4.
    const double ys = (vineH_ - 2 * S_) + (panelSize_.height() - 5 * S_) - 26 * S_;

    busy_ = true;
    updateInputShape(); // clicks pass through at once
    if (onSlapStarted) onSlapStarted();
    const double now = timeline_.now();
    const double y0 = pendulum_->presentationPosition(now).y();
    const double theta0 = pendulum_->presentationRotation(now);
    pendulum_->removeAllAnimations();
    // The model pose is set to the final drop and swing values before the animations run from the
    // current drawn values y0 and theta0. This avoids a jump at the start, and the pose holds once
    // the animations end.
    pendulum_->setPosition(QPointF(pendulum_->position().x(), ys));
    pendulum_->setRotation(phi);
    pendulum_->addAnimation(LayerAnimation::basicAnimation(kPositionY, y0, ys, 0.45, TimingFunction::easeOut()),
                            QStringLiteral("drop"));
    pendulum_->addAnimation(
        LayerAnimation::basicAnimation(kRotation, theta0, phi, 0.5, TimingFunction(0.35, 0, 0.25, 1)),
        QStringLiteral("swing"));
    // slapHand counts y from the top, so it is flipped into the monkey layer's y-up space. It is
    // converted after the model pose has been set to the impact pose.
    const QPointF handInMonkey(Sprites::slapHand.x() * S_, rows_ * S_ - Sprites::slapHand.y() * S_);
    const QPointF hand = monkey_->convertPoint(handInMonkey, root_.get());
    const QPointF handOnScreen = hand + panel_->frame().topLeft();

    // At 0.47 s the drop (0.45 s) has finished and the swing (0.5 s) is nearly done. This is when
    // the frame switches, the sound plays, sparks fly and the hand point is reported. The recoil
    // then kicks 10 points past phi and back.
    timeline_.after(0.47, [self, money, sound, hand, handOnScreen, phi, r, onImpact] {
        self->showImage(self->slapImg_);
        if (self->playImpactSound) self->playImpactSound(sound);
        self->burst(hand, money);
        if (onImpact) onImpact(handOnScreen);
        auto recoil = LayerAnimation::keyframeAnimation(kRotation, {phi, phi + 10 / r, phi}, 0.2);
        self->pendulum_->addAnimation(std::move(recoil), QStringLiteral("recoil"));
    });
    // At 1.25 s the monkey rises back to its resting height while a spring swings it upright.
    timeline_.after(1.25, [self, phi, ys, onDone] {
        self->showImage(self->idleImg_);
        const double rest = self->restingY();
        self->pendulum_->setPosition(QPointF(self->pendulum_->position().x(), rest));
        self->pendulum_->setRotation(0);
        auto back = LayerAnimation::springAnimation(kRotation, phi, 0, SpringParameters{1, 26, 6.2, 0});
        const double settle = back.duration;
        self->pendulum_->addAnimation(std::move(back), QStringLiteral("return"));
        self->pendulum_->addAnimation(
            LayerAnimation::basicAnimation(kPositionY, ys, rest, 0.9, TimingFunction::easeInEaseOut()),
            QStringLiteral("rise"));
        // busy_ stays set, with hit tests and blinking off, until the spring has settled, for at
        // most 3.2 s. After that the sway restarts if the monkey is visible.
        self->timeline_.after(std::min(3.2, settle), [self, onDone] {
            if (self->visibleSetting()) self->startSway();
            self->busy_ = false;
            self->updateIdleWork();
            if (self->onSlapEnded) self->onSlapEnded();
            if (onDone) onDone();
        });
    });
}

void MonkeyStage::burst(QPointF at, bool money) {
    static const QList<QColor> moneyColors{QColor::fromRgbF(1, 0.82f, 0.25f), QColor::fromRgbF(1, 0.96f, 0.75f),
                                           QColor::fromRgbF(1, 1, 1), QColor::fromRgbF(0.84f, 0.63f, 0.08f)};
    static const QList<QColor> plainColors{QColor::fromRgbF(1, 1, 1), QColor::fromRgbF(0.6f, 0.9f, 0.6f),
                                           QColor::fromRgbF(1, 0.96f, 0.75f)};
    const QList<QColor>& colors = money ? moneyColors : plainColors;
    for (int i = 0; i < 14; ++i) {
        // Sparks with i of 0, 3, 6, 9 and 12, five of the fourteen, are one and a half sprite
        // pixels wide.
        const double side = (i % 3 == 0) ? 1.5 * S_ : S_;
        // The fourteen sparks are spread evenly around a circle, each jittered by up to 0.25 rad,
        // and fly 26 to 60 points.
        const double direction = double(i) / 14 * 2 * std::numbers::pi + env_.uniform(-0.25, 0.25);
        const double distance = env_.uniform(26, 60);
        const QPointF end = at + distance * QPointF(std::cos(direction), std::sin(direction));
        auto spark = std::make_unique<Layer>(timeline_);
        spark->setBounds(QRectF(0, 0, side, side));
        spark->setBackgroundColor(colors[i % colors.size()]);
        spark->setZPosition(5);
        spark->setPosition(end);
        // The model state is the end point at opacity 0, so a spark that outlives its animations
        // stays invisible. The fade's completion removes it from the layer tree.
        spark->setOpacity(0);
        Layer* s = root_->addSublayer(std::move(spark));
        s->addAnimation(LayerAnimation::basicAnimation(QStringLiteral("position"), at, end, 0.45,
                                                       TimingFunction::easeOut()),
                        QStringLiteral("move"));
        auto fade = LayerAnimation::basicAnimation(QStringLiteral("opacity"), 1.0, 0.0, 0.45, TimingFunction::easeIn());
        fade.completion = [s] { s->removeFromSuperlayer(); };
        s->addAnimation(std::move(fade), QStringLiteral("fade"));
    }
}
