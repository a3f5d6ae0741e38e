#pragma once

#include <utility>
#include <variant>
#include <vector>

// When the money card opens, stays and closes: a plain value with no clock,
// window or platform calls. Each event updates the flags and returns the
// effects to carry out, in order. The presenter owns the only instance.
class MoneyCardLogic {
public:
    struct HeadHover { bool over; friend bool operator==(const HeadHover&, const HeadHover&) = default; };
    struct MenuHover { bool over; friend bool operator==(const MenuHover&, const MenuHover&) = default; };
    struct CardHover { bool over; friend bool operator==(const CardHover&, const CardHover&) = default; };
    struct MonkeyHidden { bool hidden; friend bool operator==(const MonkeyHidden&, const MonkeyHidden&) = default; };
    struct OpenTimerFired { friend bool operator==(const OpenTimerFired&, const OpenTimerFired&) = default; };
    struct CloseTimerFired { friend bool operator==(const CloseTimerFired&, const CloseTimerFired&) = default; };
    struct SlapStarted { friend bool operator==(const SlapStarted&, const SlapStarted&) = default; };
    struct SlapEnded { friend bool operator==(const SlapEnded&, const SlapEnded&) = default; };
    struct Dismiss { friend bool operator==(const Dismiss&, const Dismiss&) = default; };
    struct Share { friend bool operator==(const Share&, const Share&) = default; };
    using Event = std::variant<HeadHover, MenuHover, CardHover, MonkeyHidden, OpenTimerFired,
                               CloseTimerFired, SlapStarted, SlapEnded, Dismiss, Share>;

    struct Effect {
        enum class Kind { Open, StartOpenTimer, CancelOpenTimer, StartCloseTimer, CancelCloseTimer, Close, Pin };
        Kind kind = Kind::Close;
        bool pinned = false; // only for Open

        static Effect open(bool pinned) { return {Kind::Open, pinned}; }
        static Effect of(Kind kind) { return {kind, false}; }
        friend bool operator==(const Effect&, const Effect&) = default;
    };
    using Effects = std::vector<Effect>;

    struct Click {
        bool handled = false;
        Effects effects;
    };

    explicit MoneyCardLogic(bool hidden = false) : hidden(hidden) {}

    Effects handle(const Event& event);
    Click headClicked(bool canShow);

    bool overHead = false; // over the monkey's head or the tray icon: both hover sources write it
    bool overCard = false;
    bool shown = false;
    bool pinned = false;
    bool busy = false;   // a slap runs
    bool hidden = false; // the monkey is hidden: only the tray icon opens the card
    bool viaMenu = false; // the last opening came from the tray icon: the card goes below it

    friend bool operator==(const MoneyCardLogic&, const MoneyCardLogic&) = default;

private:
    Effects hover(bool over, bool fromMenu);
    Effects closeNow();
};
