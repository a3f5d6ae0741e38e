#include <gtest/gtest.h>

#include "app/AppDelegate.h"

TEST(AppDelegate, TerminationLine) {
    using Q = AppDelegate::QueuedEvent;
    MonkeyEvent a{QStringLiteral("sale"), QStringLiteral("New sale!")};
    a.who = QStringLiteral("Ann");
    MonkeyEvent b{QStringLiteral("sale"), QStringLiteral("Renewal")};
    EXPECT_EQ(AppDelegate::terminationLine({}), QString());
    EXPECT_EQ(AppDelegate::terminationLine({Q{a}, Q{b}, Q{a}}),
              QStringLiteral("quitting with 3 unshown note(s): New sale! Ann; Renewal ; New sale! Ann"));
}
