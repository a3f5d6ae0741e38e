#include <gtest/gtest.h>

#include <moneycard/MoneyCardPlacement.h>

namespace {

using MoneyCardPlacement::Screen;

// Two screens side by side, y-up; the visible frames leave a 24-point bar at the top.
const Screen left{{0, 0, 1440, 900}, {0, 0, 1440, 876}};
const Screen right{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1056}};

struct Row {
    const char* name;
    QRectF anchor;
    QSizeF fitting;
    bool below;
    QRectF expected;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Placement : public testing::TestWithParam<Row> {};

TEST_P(Placement, ClampsToTheAnchorsScreen)
{
    const Row& row = GetParam();
    EXPECT_EQ(MoneyCardPlacement::place(row.anchor, row.fitting, row.below, {left, right}, left),
              row.expected);
}

INSTANTIATE_TEST_SUITE_P(MoneyCardPlacement, Placement, testing::Values(
    // Beside: right edge 12 left of the monkey, tops level.
    Row{"Beside", {1200, 500, 120, 200}, {300, 220}, false, {888, 480, 300, 220}},
    // Below: centred under the icon, 4 points down.
    Row{"Below", {700, 876, 24, 24}, {300, 220}, true, {562, 652, 300, 220}},
    // An icon near the right edge: the card's right edge meets the visible frame's.
    Row{"BelowRightClamp", {1420, 876, 20, 24}, {300, 220}, true, {1140, 652, 300, 220}},
    // A monkey at the far left: clamped to the left edge, overlapping the monkey.
    Row{"BesideLeftClamp", {10, 500, 120, 200}, {300, 220}, false, {0, 480, 300, 220}},
    // Taller than the visible frame: the bottom edge wins, the top runs off.
    Row{"TooTall", {1200, 500, 120, 200}, {300, 1000}, false, {888, 0, 300, 1000}},
    // Nothing measured yet: 340 x 260.
    Row{"ZeroSizeFallsBack", {1200, 500, 120, 200}, {0, 0}, false, {848, 440, 340, 260}},
    Row{"OnePointIsNotMeasured", {1200, 500, 120, 200}, {1, 500}, false, {848, 440, 340, 260}},
    // The anchor's own screen is used, not the main one.
    Row{"SecondScreen", {3200, 900, 120, 200}, {300, 220}, false, {2888, 836, 300, 220}},
    // Off every screen: the main screen's visible frame clamps.
    Row{"OffScreenUsesMain", {5000, 500, 120, 200}, {300, 220}, false, {1140, 480, 300, 220}}),
    [](const auto& info) { return std::string(info.param.name); });

struct IconRow {
    const char* name;
    QRectF icon;
    std::optional<QRectF> monkey;
    QRectF expected;
};

void PrintTo(const IconRow& row, std::ostream* os) { *os << row.name; }

class FromIcon : public testing::TestWithParam<IconRow> {};

TEST_P(FromIcon, KeepsClearOfTheMonkey)
{
    const IconRow& row = GetParam();
    const QRectF card = MoneyCardPlacement::placeFromIcon(row.icon, row.monkey, {300, 220}, {left, right}, left);
    EXPECT_EQ(card, row.expected);
    if (row.monkey) {
        EXPECT_FALSE(card.intersects(*row.monkey));
    }
}

INSTANTIATE_TEST_SUITE_P(MoneyCardPlacement, FromIcon, testing::Values(
    // No monkey on screen (hidden or slapping): below the icon.
    IconRow{"NoMonkey", {1400, 876, 24, 24}, std::nullopt, {1140, 652, 300, 220}},
    // The monkey hangs elsewhere: below the icon.
    IconRow{"MonkeyAway", {700, 876, 24, 24}, QRectF{1300, 676, 132, 168}, {562, 652, 300, 220}},
    // Icon and monkey in the same corner: beside the monkey, right edge 12 left of it, tops level.
    IconRow{"MonkeyUnderTheIcon", {1400, 876, 24, 24}, QRectF{1300, 676, 132, 168}, {988, 624, 300, 220}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MoneyCardPlacement, WithoutAnyScreenTheCardIsNotClamped)
{
    EXPECT_EQ(MoneyCardPlacement::place({10, 500, 120, 200}, {300, 220}, false, {}, std::nullopt),
              QRectF(-302, 480, 300, 220));
}

} // namespace
