/*
 * Checks SaleRoad::terminationLine: empty when nothing is queued, otherwise a count and each note,
 * joined by semicolons.
 */
#include <gtest/gtest.h>

#include "app/SaleRoad.h"

TEST(SaleRoad, TerminationLine) {
    using Q = SaleRoad::QueuedEvent;
    MonkeyEvent a{QStringLiteral("sale"), QStringLiteral("New sale!")};
    a.who = QStringLiteral("Ann");
    MonkeyEvent b{QStringLiteral("sale"), QStringLiteral("Renewal")};
    EXPECT_EQ(SaleRoad::terminationLine({}), QString());
    // Each entry is headline, space, who; b has no who, hence "Renewal " before the separator.
    EXPECT_EQ(SaleRoad::terminationLine({Q{a}, Q{b}, Q{a}}),
              QStringLiteral("quitting with 3 unshown note(s): New sale! Ann; Renewal ; New sale! Ann"));
}
