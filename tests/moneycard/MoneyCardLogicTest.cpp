/*
 * Tests MoneyCardLogic, the state machine behind the money card's hover, click and timer
 * behaviour. Each test sets its seven flags from a string, feeds one event, and compares the whole
 * resulting state and the ordered list of effects it asks the caller to carry out. The table rows
 * pin single transitions, and the last tests play short event sequences from start to end.
 */
#include <gtest/gtest.h>

#include <moneycard/MoneyCardLogic.h>

namespace {

using Logic = MoneyCardLogic;
using Effect = Logic::Effect;
using Kind = Effect::Kind;
using Effects = Logic::Effects;

const Effect open = Effect::open(false);
const Effect openPinned = Effect::open(true);
const Effect startOpen = Effect::of(Kind::StartOpenTimer);
const Effect cancelOpen = Effect::of(Kind::CancelOpenTimer);
const Effect startClose = Effect::of(Kind::StartCloseTimer);
const Effect cancelClose = Effect::of(Kind::CancelCloseTimer);
const Effect close = Effect::of(Kind::Close);
const Effect pin = Effect::of(Kind::Pin);
// Every transition that hides a shown card asks for these three effects, in this order.
const Effects closing{cancelOpen, cancelClose, close};

// Flags in the order overHead, overCard, shown, pinned, busy, hidden, viaMenu.
Logic state(const char* flags)
{
    // Any character other than '1' reads as false, and the string must hold at least seven
    // characters.
    Logic l;
    bool* fields[] = {&l.overHead, &l.overCard, &l.shown, &l.pinned, &l.busy, &l.hidden, &l.viaMenu};
    for (int i = 0; i < 7; ++i)
        *fields[i] = flags[i] == '1';
    return l;
}

struct Row {
    const char* name;
    const char* before;
    Logic::Event event;
    const char* after;
    Effects effects;
};

// Lets gtest name a failing row by its name instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Hiding the monkey or starting a slap clears the pointer-on-head flag and closes a shown card.
// Hiding a shown card also forgets the card hover, while hiding a closed one keeps it.
class Transitions : public testing::TestWithParam<Row> {};

// Entering the head or menu while shown only cancels the close timer, and while busy it does
// nothing. Head entry clears viaMenu unless the card is shown, while menu entry over a hidden
// monkey sets viaMenu and still starts the open timer. The open timer opens only with the pointer
// on the head, not busy, not shown, and not hidden unless viaMenu is set; the close timer closes
// only a shown, unpinned card with the pointer off both head and card.
TEST_P(Transitions, SetFlagsAndReturnEffectsInOrder)
{
    const Row& row = GetParam();
    Logic l = state(row.before);
    const Effects effects = l.handle(row.event);
    // Comparing whole states also proves that the event left every other flag alone.
    EXPECT_EQ(l, state(row.after));
    EXPECT_EQ(effects, row.effects);
}

//                       overHead overCard shown pinned busy hidden viaMenu
INSTANTIATE_TEST_SUITE_P(MoneyCardLogic, Transitions, testing::Values(
    Row{"HeadEnterShown", "0010001", Logic::HeadHover{true}, "1010001", {cancelClose}},
    Row{"HeadEnterBusy", "0000101", Logic::HeadHover{true}, "1000100", {}},
    Row{"HeadEnterHidden", "0000011", Logic::HeadHover{true}, "1000010", {}},
    Row{"HeadEnterFree", "0000001", Logic::HeadHover{true}, "1000000", {cancelClose, startOpen}},
    Row{"HeadLeaveShownUnpinned", "1010000", Logic::HeadHover{false}, "0010000", {cancelOpen, startClose}},
    Row{"HeadLeaveShownPinned", "1011000", Logic::HeadHover{false}, "0011000", {cancelOpen}},
    Row{"HeadLeaveClosed", "1000000", Logic::HeadHover{false}, "0000000", {cancelOpen}},
    Row{"MenuEnterShown", "0010000", Logic::MenuHover{true}, "1010000", {cancelClose}},
    Row{"MenuEnterBusy", "0000100", Logic::MenuHover{true}, "1000100", {}},
    Row{"MenuEnterHiddenStillOpens", "0000010", Logic::MenuHover{true}, "1000011", {cancelClose, startOpen}},
    Row{"MenuLeaveShownUnpinned", "1010001", Logic::MenuHover{false}, "0010001", {cancelOpen, startClose}},
    Row{"MenuLeaveOtherwise", "1011001", Logic::MenuHover{false}, "0011001", {cancelOpen}},
    Row{"CardLeaveNotShownStillRecorded", "0100000", Logic::CardHover{false}, "0000000", {}},
    Row{"CardEnterNotShown", "0000000", Logic::CardHover{true}, "0100000", {}},
    Row{"CardEnterShown", "0010000", Logic::CardHover{true}, "0110000", {cancelClose}},
    Row{"CardLeavePinned", "0111000", Logic::CardHover{false}, "0011000", {}},
    Row{"CardLeaveUnpinned", "0110000", Logic::CardHover{false}, "0010000", {startClose}},
    Row{"MonkeyShownNeverOpens", "1000011", Logic::MonkeyHidden{false}, "1000001", {}},
    Row{"MonkeyHiddenWhileShown", "1111001", Logic::MonkeyHidden{true}, "0000011", closing},
    Row{"MonkeyHiddenWhileClosed", "1100000", Logic::MonkeyHidden{true}, "0100010", {cancelOpen, cancelClose}},
    Row{"OpenFires", "1000000", Logic::OpenTimerFired{}, "1010000", {open}},
    Row{"OpenFiresHiddenViaMenu", "1000011", Logic::OpenTimerFired{}, "1010011", {open}},
    Row{"OpenFiresHiddenViaHead", "1000010", Logic::OpenTimerFired{}, "1000010", {}},
    Row{"OpenFiresAfterPointerLeft", "0000000", Logic::OpenTimerFired{}, "0000000", {}},
    Row{"OpenFiresStaleWhileShown", "1010000", Logic::OpenTimerFired{}, "1010000", {}},
    Row{"OpenFiresDuringSlap", "1000100", Logic::OpenTimerFired{}, "1000100", {}},
    Row{"CloseFires", "0010001", Logic::CloseTimerFired{}, "0000001", closing},
    Row{"CloseFiresPointerBackOnHead", "1010000", Logic::CloseTimerFired{}, "1010000", {}},
    Row{"CloseFiresPointerOnCard", "0110000", Logic::CloseTimerFired{}, "0110000", {}},
    Row{"CloseFiresPinned", "0011000", Logic::CloseTimerFired{}, "0011000", {}},
    Row{"SlapClosesShown", "1111000", Logic::SlapStarted{}, "0000100", closing},
    Row{"SlapDropsPendingOpen", "1000000", Logic::SlapStarted{}, "0000100", {cancelOpen, cancelClose}},
    Row{"SlapEnds", "0000110", Logic::SlapEnded{}, "0000010", {}},
    Row{"DismissShown", "1111001", Logic::Dismiss{}, "1000001", closing},
    Row{"DismissClosed", "1000000", Logic::Dismiss{}, "1000000", {}},
    Row{"ShareUnpinned", "0110000", Logic::Share{}, "0111000", {cancelClose, pin}},
    Row{"SharePinned", "0111000", Logic::Share{}, "0111000", {}},
    Row{"ShareClosed", "0000000", Logic::Share{}, "0000000", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A row for headClicked, which reports whether the click was taken as well as its effects.
struct ClickRow {
    const char* name;
    const char* before;
    bool canShow;
    const char* after;
    bool handled;
    Effects effects;
};

void PrintTo(const ClickRow& row, std::ostream* os) { *os << row.name; }

class Clicks : public testing::TestWithParam<ClickRow> {};

TEST_P(Clicks, HeadClick)
{
    const ClickRow& row = GetParam();
    Logic l = state(row.before);
    // A click is refused while hidden, while busy, or when canShow is false, even with the card
    // open. Otherwise it opens the card pinned, or closes it if it is already pinned, and either
    // way clears viaMenu.
    const auto click = l.headClicked(row.canShow);
    EXPECT_EQ(l, state(row.after));
    EXPECT_EQ(click.handled, row.handled);
    EXPECT_EQ(click.effects, row.effects);
}

INSTANTIATE_TEST_SUITE_P(MoneyCardLogic, Clicks, testing::Values(
    ClickRow{"Hidden", "1000011", true, "1000011", false, {}},
    ClickRow{"Busy", "1000101", true, "1000101", false, {}},
    ClickRow{"NothingToShowEvenWhenOpen", "1010001", false, "1010001", false, {}},
    ClickRow{"PinsClosed", "1000001", true, "1011000", true, {cancelOpen, cancelClose, openPinned}},
    ClickRow{"PinsHoverOpened", "1110001", true, "1111000", true, {cancelOpen, cancelClose, openPinned}},
    ClickRow{"ClosesPinned", "1111001", true, "1000000", true, closing}),
    [](const auto& info) { return std::string(info.param.name); });

// Logic(true) starts with the monkey hidden, so hovering the head alone starts nothing, while the
// menu route sets viaMenu and lets the open timer fire.
TEST(MoneyCardLogic, HiddenMonkeyOpensOnlyFromTheTrayIcon)
{
    Logic l(true);
    EXPECT_EQ(l.handle(Logic::HeadHover{true}), Effects{});
    EXPECT_TRUE(l.overHead);
    EXPECT_EQ(l.handle(Logic::MenuHover{true}), (Effects{cancelClose, startOpen}));
    EXPECT_TRUE(l.viaMenu);
    EXPECT_EQ(l.handle(Logic::OpenTimerFired{}), Effects{open});
}

// Once Share pins the card, leaving the card or the head only cancels the pending open, and the
// card stays shown.
TEST(MoneyCardLogic, SharingPinsSoLeavingTheCardStartsNoCloseTimer)
{
    Logic l;
    l.handle(Logic::HeadHover{true});
    l.handle(Logic::OpenTimerFired{});
    l.handle(Logic::CardHover{true});
    EXPECT_EQ(l.handle(Logic::Share{}), (Effects{cancelClose, pin}));
    EXPECT_EQ(l.handle(Logic::CardHover{false}), Effects{});
    EXPECT_EQ(l.handle(Logic::HeadHover{false}), Effects{cancelOpen});
    EXPECT_TRUE(l.shown);
}

// viaMenu is set by hand before each click to show that every accepted click clears it, whether it
// opens the card or closes it.
TEST(MoneyCardLogic, TwoAcceptedClicksOpenThenClose)
{
    Logic l;
    l.viaMenu = true;
    EXPECT_EQ(l.headClicked(true).effects.back(), openPinned);
    EXPECT_FALSE(l.viaMenu);
    l.viaMenu = true;
    EXPECT_EQ(l.headClicked(true).effects.back(), close);
    EXPECT_FALSE(l.viaMenu);
}

} // namespace
