/*
 * Drives the money card's panel from the card logic. Each public input becomes a logic event
 * through feed, and run carries out the returned effects in order: opening, hiding or pinning the
 * panel, and starting or cancelling the open and close timers on the Timeline. The panel and its
 * content view are made on the first opening and then kept. Their callbacks, like the timers',
 * check the alive_ guard before touching the presenter. The anchor is the tray icon's last frame
 * when the logic says the card came from the menu, else the monkey's frame from anchor_.
 */
#include "MoneyCardPresenter.h"

#include <QWidget>

#include <platform/Timeline.h>

#include "MoneyCardPanel.h"
#include "MoneyCardPlacement.h"

using Kind = MoneyCardLogic::Effect::Kind;

MoneyCardPresenter::MoneyCardPresenter(MoneyCardContent& content, Anchor anchor, bool hidden,
                                       Timeline& timeline, std::function<void()> onOpen,
                                       MoneyCardSharer::Environment sharing)
    : content_(content), anchor_(std::move(anchor)), timeline_(timeline), onOpen_(std::move(onOpen)),
      logic_(hidden), sharer_(std::make_unique<MoneyCardSharer>(std::move(sharing)))
{
}

MoneyCardPresenter::~MoneyCardPresenter()
{
    // Pending timers are cancelled so the Timeline drops them; any callback that still runs finds
    // alive_ expired.
    cancelTimer(openTimer_);
    cancelTimer(closeTimer_);
}

MoneyCardPanel* MoneyCardPresenter::panel() const { return panel_.get(); }

void MoneyCardPresenter::headHover(bool over) { feed(MoneyCardLogic::HeadHover{over}); }

void MoneyCardPresenter::menuHover(bool over, std::optional<QRectF> iconFrame)
{
    // Only an entering hover records the frame. Leaving keeps the last one, which open and replace
    // may still use.
    if (over)
        menuIconFrame_ = iconFrame;
    feed(MoneyCardLogic::MenuHover{over});
}

bool MoneyCardPresenter::headClicked()
{
    // The sales are reloaded before hasContent is asked, so the click is decided on current sales.
    content_.reloadLedger();
    const auto click = logic_.headClicked(content_.hasContent());
    run(click.effects);
    return click.handled;
}

void MoneyCardPresenter::menuClicked(std::optional<QRectF> iconFrame)
{
    menuIconFrame_ = iconFrame;
    content_.reloadLedger();
    run(logic_.menuClicked());
}

void MoneyCardPresenter::slapStarted() { feed(MoneyCardLogic::SlapStarted{}); }
void MoneyCardPresenter::slapEnded() { feed(MoneyCardLogic::SlapEnded{}); }
void MoneyCardPresenter::dismiss() { feed(MoneyCardLogic::Dismiss{}); }
void MoneyCardPresenter::monkeyHidden(bool hidden) { feed(MoneyCardLogic::MonkeyHidden{hidden}); }
void MoneyCardPresenter::share() { feed(MoneyCardLogic::Share{}); }

void MoneyCardPresenter::share(const MoneyGraphCardSpec& card)
{
    // The logic is fed first, then the menu offers the card. An unset brand function offers no
    // brand.
    share();
    sharer_->offerMenu(card, brand ? brand() : std::nullopt);
}

void MoneyCardPresenter::feed(const MoneyCardLogic::Event& event) { run(logic_.handle(event)); }

void MoneyCardPresenter::run(const MoneyCardLogic::Effects& effects)
{
    // Effects run in the order the logic lists them. Close and Pin do nothing before the panel
    // exists.
    for (const auto& effect : effects) {
        switch (effect.kind) {
        case Kind::Open:
            open(effect.pinned);
            break;
        case Kind::StartOpenTimer:
            startTimer(openTimer_, openDelay, MoneyCardLogic::OpenTimerFired{});
            break;
        case Kind::CancelOpenTimer:
            cancelTimer(openTimer_);
            break;
        case Kind::StartCloseTimer:
            startTimer(closeTimer_, closeGrace, MoneyCardLogic::CloseTimerFired{});
            break;
        case Kind::CancelCloseTimer:
            cancelTimer(closeTimer_);
            break;
        case Kind::Close:
            if (panel_)
                panel_->hide();
            break;
        case Kind::Pin:
            if (panel_)
                panel_->makeKeyAndOrderFront();
            break;
        }
    }
}

void MoneyCardPresenter::cancelTimer(std::optional<std::uint64_t>& timer)
{
    if (timer)
        timeline_.cancel(*timer);
    // The id is dropped even when no timer was set, so an empty optional always means nothing is
    // scheduled in this slot.
    timer.reset();
}

void MoneyCardPresenter::startTimer(std::optional<std::uint64_t>& timer, double seconds,
                                    MoneyCardLogic::Event fired)
{
    // Each slot holds at most one schedule: a restart replaces the previous one.
    cancelTimer(timer);
    // A timer may outlive the presenter only up to this guard.
    const std::weak_ptr<bool> alive = alive_;
    timer = timeline_.schedule(seconds, [this, alive, &timer, fired] {
        if (alive.expired())
            return;
        // The slot is cleared before feed. If the fired event starts this same timer again,
        // startTimer then has no already-fired id to cancel.
        timer.reset();
        // The sales behind the daily series are read again before the card opens.
        if (std::holds_alternative<MoneyCardLogic::OpenTimerFired>(fired))
            content_.reloadLedger();
        feed(fired);
    });
}

void MoneyCardPresenter::open(bool pinned)
{
    const std::optional<QRectF> anchor = logic_.viaMenu ? menuIconFrame_ : anchor_();
    // With no anchor (the icon's frame or the monkey's is unknown) nothing is shown; the logic is
    // told to dismiss instead.
    if (!anchor) {
        feed(MoneyCardLogic::Dismiss{});
        return;
    }
    if (!panel_)
        makePanel();
    // The content is refreshed and onOpen_ is called before placing, so the frame is measured
    // after whatever they change.
    content_.refreshForOpening();
    if (onOpen_)
        onOpen_();
    place(*anchor);
    // A pinned card takes the keyboard. A hover-opened one comes to the front without it, leaving
    // focus in the user's window.
    if (pinned)
        panel_->makeKeyAndOrderFront();
    else
        panel_->orderFrontRegardless();
}

void MoneyCardPresenter::makePanel()
{
    // Every callback handed to the view and the panel holds the alive_ weak pointer and does
    // nothing once the presenter is gone.
    panel_ = std::make_unique<MoneyCardPanel>();
    const std::weak_ptr<bool> alive = alive_;
    QWidget* view = content_.makeView(
        [this, alive] {
            if (!alive.expired())
                dismiss();
        },
        sharer_.get(),
        [this, alive](const MoneyGraphCardSpec& card) {
            if (!alive.expired())
                share(card);
        });
    panel_->setContentView(view);
    panel_->onEscape = [this, alive] {
        if (!alive.expired())
            dismiss();
    };
    panel_->onHover = [this, alive](bool over) {
        if (!alive.expired())
            feed(MoneyCardLogic::CardHover{over});
    };
    panel_->onSizeChange = [this, alive] {
        if (!alive.expired())
            replace();
    };
}

void MoneyCardPresenter::replace()
{
    // Size changes of a hidden card are ignored; the card is placed afresh when it next opens.
    if (!panel_ || !panel_->isVisible())
        return;
    if (const auto anchor = logic_.viaMenu ? menuIconFrame_ : anchor_())
        place(*anchor);
}

QRectF MoneyCardPresenter::frameAt(const QRectF& anchor) const
{
    const QSizeF fitting = panel_->fittingSize();
    // The screens are read anew on each call, so every placement follows the current arrangement.
    const auto screens = MoneyCardPlacement::currentScreens();
    const auto mainScreen = MoneyCardPlacement::currentMainScreen();
    // From the tray the card keeps clear of the monkey, which would cover it.
    return logic_.viaMenu ? MoneyCardPlacement::placeFromIcon(anchor, anchor_(), fitting, screens, mainScreen)
                          : MoneyCardPlacement::place(anchor, fitting, false, screens, mainScreen);
}

void MoneyCardPresenter::place(const QRectF& anchor)
{
    const QRectF frame = frameAt(anchor);
    // The frame is set only when it changed, either as a rectangle or in its whole-pixel size.
    if (frame != panel_->frame() || panel_->size() != frame.size().toSize())
        panel_->setFrame(frame);
}

void MoneyCardPresenter::screensChanged(std::optional<QRectF> iconFrame)
{
    if (!panel_ || !panel_->isVisible())
        return;
    if (logic_.viaMenu && iconFrame)
        menuIconFrame_ = iconFrame;
    // Always set: the panel's y-up frame was worked out against the old main
    // screen, so an equal one may still stand for another place on screen.
    if (const auto anchor = logic_.viaMenu ? menuIconFrame_ : anchor_())
        panel_->setFrame(frameAt(*anchor));
}
