/*
 * Checks MenuBarFit::next against a table of cases, each giving the current state and measurements
 * and the whole Decision expected, compared field by field.
 */
#include <gtest/gtest.h>

#include "tray/MenuBarFit.h"

namespace {

using MenuBarFit::Decision;
// As a noRoomAt value in both the inputs and the expected results.
constexpr double inf = MenuBarFit::recordNext;

TEST(MenuBarFit, NextFollowsTheDecisionTable) {
    struct Case {
        const char* name;
        bool compact;
        double minX, edge, titleWidth;
        std::optional<double> noRoomAt;
        bool drawn;
        double margin;
        Decision want;
    } cases[] = {
        {"full item reaches behind the notch", false, 1000, 1001, 50, std::nullopt, true, 2, {true, inf, 2}},
        {"full item clear of the notch and drawn", false, 1200, 1000, 50, 1300.0, true, 2, {false, std::nullopt, 2}},
        {"full item not drawn widens the margin", false, 1200, 1000, 50, std::nullopt, false, 2, {true, inf, 201}},
        {"not drawn keeps a wider margin", false, 1001, 1000, 50, std::nullopt, false, 9, {true, inf, 9}},
        {"compact records the icon-only position", true, 1300, 1000, 50, inf, false, 2, {true, 1300.0, 2}},
        {"one point right is not enough", true, 1301, 1000, 50, 1300.0, true, 2, {true, 1300.0, 2}},
        {"more than one point right comes back", true, 1301.5, 1000, 50, 1300.0, true, 2, {false, std::nullopt, 2}},
        {"far right but the title does not fit", true, 1051, 1000, 50, 900.0, true, 2, {true, 900.0, 2}},
        {"no record, fits with equality", true, 1052, 1000, 50, std::nullopt, true, 2, {false, std::nullopt, 2}},
        {"no record, short by a point", true, 1051, 1000, 50, std::nullopt, true, 2, {true, std::nullopt, 2}},
        {"margin is never changed while compact", true, 1000, 1100, 50, std::nullopt, false, 7, {true, std::nullopt, 7}},
    };
    for (const auto& c : cases) {
        // Labels each failure with the case's name, so the row that broke is visible.
        SCOPED_TRACE(c.name);
        // Arguments follow the Case fields in order: compact, minX, edge, titleWidth, noRoomAt,
        // drawn, margin.
        const Decision got = MenuBarFit::next(c.compact, c.minX, c.edge, c.titleWidth, c.noRoomAt, c.drawn, c.margin);
        EXPECT_EQ(got.compact, c.want.compact);
        // Compares optionals, so a case that expects std::nullopt fails when any position comes
        // back.
        EXPECT_EQ(got.noRoomAt, c.want.noRoomAt);
        EXPECT_EQ(got.margin, c.want.margin);
    }
}

} // namespace
