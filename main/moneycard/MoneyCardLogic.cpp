/*
 * Applies events to MoneyCardLogic's flags and returns the effects to run, in order. Timers exist
 * only as effects. When a timer fires, its handler checks the current flags again, so a late timer
 * whose reason has passed does nothing. Overloaded merges the per-event lambdas into one visitor
 * for std::visit.
 */
#include "MoneyCardLogic.h"

namespace {

using Kind = MoneyCardLogic::Effect::Kind;
using Effect = MoneyCardLogic::Effect;

template <class... Ts>
struct Overloaded : Ts... { using Ts::operator()...; };

} // namespace

// Resets shown, pinned and overCard but leaves overHead alone. Both timers are cancelled before
// Close, so neither can fire on a closed card.
MoneyCardLogic::Effects MoneyCardLogic::closeNow()
{
    shown = false;
    pinned = false;
    overCard = false;
    return {Effect::of(Kind::CancelOpenTimer), Effect::of(Kind::CancelCloseTimer), Effect::of(Kind::Close)};
}

// Leaving starts the close timer only for a shown, unpinned card. Entering while shown only
// cancels a pending close.
MoneyCardLogic::Effects MoneyCardLogic::hover(bool over, bool fromMenu)
{
    if (!over) {
        overHead = false;
        if (shown && !pinned)
            return {Effect::of(Kind::CancelOpenTimer), Effect::of(Kind::StartCloseTimer)};
        return {Effect::of(Kind::CancelOpenTimer)};
    }
    overHead = true;
    if (shown)
        return {Effect::of(Kind::CancelCloseTimer)};
    // The tray icon opens the card even while the monkey is hidden, never during a slap.
    const bool blocked = busy || (!fromMenu && hidden);
    // A head hover clears viaMenu even when blocked, so a tray opening's placement does not carry
    // over to the head.
    if (!fromMenu)
        viaMenu = false;
    if (blocked)
        return {};
    viaMenu = fromMenu;
    return {Effect::of(Kind::CancelCloseTimer), Effect::of(Kind::StartOpenTimer)};
}

MoneyCardLogic::Effects MoneyCardLogic::handle(const Event& event)
{
    return std::visit(Overloaded{
        [&](const HeadHover& e) { return hover(e.over, false); },
        [&](const MenuHover& e) { return hover(e.over, true); },
        [&](const CardHover& e) -> Effects {
            overCard = e.over;
            if (!shown)
                return {};
            if (e.over)
                return {Effect::of(Kind::CancelCloseTimer)};
            if (pinned)
                return {};
            return {Effect::of(Kind::StartCloseTimer)};
        },
        [&](const MonkeyHidden& e) -> Effects {
            hidden = e.hidden;
            if (!e.hidden)
                return {};
            overHead = false;
            if (shown)
                return closeNow();
            return {Effect::of(Kind::CancelOpenTimer), Effect::of(Kind::CancelCloseTimer)};
        },
        [&](const OpenTimerFired&) -> Effects {
            // Every opening condition is checked again at fire time. A hidden monkey still opens
            // here when the hover came from the tray icon.
            if (!overHead || shown || busy || (hidden && !viaMenu))
                return {};
            shown = true;
            return {Effect::open(false)};
        },
        [&](const CloseTimerFired&) -> Effects {
            // Closes only when nothing holds the card open: it is not pinned and the pointer is
            // over neither the head nor the card.
            if (!shown || pinned || overHead || overCard)
                return {};
            return closeNow();
        },
        [&](const SlapStarted&) -> Effects {
            busy = true;
            overHead = false;
            if (shown)
                return closeNow();
            return {Effect::of(Kind::CancelOpenTimer), Effect::of(Kind::CancelCloseTimer)};
        },
        [&](const SlapEnded&) -> Effects {
            busy = false;
            return {};
        },
        [&](const Dismiss&) -> Effects {
            if (!shown)
                return {};
            return closeNow();
        },
        [&](const Share&) -> Effects {
            // Pinning happens once; a second share on a pinned card returns nothing.
            if (!shown || pinned)
                return {};
            pinned = true;
            return {Effect::of(Kind::CancelCloseTimer), Effect::of(Kind::Pin)};
        },
    }, event);
}

// handled is false only when the click is ignored. A click on a pinned card closes it. Otherwise
// the card opens pinned at once, with no open timer.
MoneyCardLogic::Click MoneyCardLogic::headClicked(bool canShow)
{
    if (hidden || busy || !canShow)
        return {};
    viaMenu = false;
    if (pinned)
        return {true, closeNow()};
    shown = true;
    pinned = true;
    return {true, {Effect::of(Kind::CancelOpenTimer), Effect::of(Kind::CancelCloseTimer), Effect::open(true)}};
}
