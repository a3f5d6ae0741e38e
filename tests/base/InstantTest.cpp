#include <gtest/gtest.h>

#include "base/Instant.h"
#include "support/QtPrinters.h"

TEST(Rfc3339, FormatsAndParsesBothForms) {
    const auto whole = Rfc3339::parse(QStringLiteral("2026-03-01T17:05:09Z"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(Rfc3339::format(*whole), QStringLiteral("2026-03-01T17:05:09Z"));
    EXPECT_FALSE(Rfc3339::parse(QStringLiteral("2026-03-01T17:05:09.250Z")));
    const auto frac = Rfc3339::parseEither(QStringLiteral("2026-03-01T17:05:09.250Z"));
    ASSERT_TRUE(frac);
    EXPECT_DOUBLE_EQ(*frac - *whole, 0.25);
    EXPECT_EQ(Rfc3339::formatFractional(*frac), QStringLiteral("2026-03-01T17:05:09.250Z"));
    EXPECT_EQ(*Rfc3339::parse(QStringLiteral("2026-03-01T19:05:09+02:00")), *whole);
}

TEST(Rfc3339, RejectsWhatIsNotADate) {
    for (const char* text : {"yesterday", "", "2026-03-01", "2026-02-30T00:00:00Z", "2026-03-01T24:00:00Z",
                             "2026-03-01T17:05:09", "2026-03-01T17:05:09Zjunk", "2026-03-01T17:05:09.Z",
                             " 2026-03-01T17:05:09Z"})
        EXPECT_FALSE(Rfc3339::parseEither(QString::fromLatin1(text))) << text;
}

TEST(Instant, Reference2001) {
    EXPECT_EQ(Rfc3339::format(Instant::from2001(0)), QStringLiteral("2001-01-01T00:00:00Z"));
    EXPECT_EQ(Rfc3339::format(Instant::fromUnix(-1)), QStringLiteral("1969-12-31T23:59:59Z"));
}
