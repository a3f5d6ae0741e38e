/*
 * Checks Rfc3339 text for Instant values. parse takes only whole-second text, parseEither also
 * accepts fractional seconds, and an offset is folded into UTC. format writes whole seconds ending
 * in Z, while formatFractional writes three fraction digits. Instants are built from Unix seconds
 * or from2001 seconds. Values outside the years 0000 to 9999, including infinities and NaN, are
 * written as the nearest end of that range, so any instant's text parses again.
 */
#include <limits>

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
    // The two parses differ by a quarter second, so subtracting Instants yields fractional seconds
    // as a double.
    EXPECT_DOUBLE_EQ(*frac - *whole, 0.25);
    EXPECT_EQ(Rfc3339::formatFractional(*frac), QStringLiteral("2026-03-01T17:05:09.250Z"));
    // An offset of +02:00 is two hours ahead of UTC, so 19:05:09+02:00 names the same instant as
    // 17:05:09Z.
    EXPECT_EQ(*Rfc3339::parse(QStringLiteral("2026-03-01T19:05:09+02:00")), *whole);
}

TEST(Rfc3339, RejectsWhatIsNotADate) {
    // Refused: prose, empty text, a date alone, an impossible day, hour 24, a missing zone, junk
    // after or before the value, and a point with no fraction digits.
    for (const char* text : {"yesterday", "", "2026-03-01", "2026-02-30T00:00:00Z", "2026-03-01T24:00:00Z",
                             "2026-03-01T17:05:09", "2026-03-01T17:05:09Zjunk", "2026-03-01T17:05:09.Z",
                             " 2026-03-01T17:05:09Z"})
        EXPECT_FALSE(Rfc3339::parseEither(QString::fromLatin1(text))) << text;
}

TEST(Instant, Reference2001) {
    EXPECT_EQ(Rfc3339::format(Instant::from2001(0)), QStringLiteral("2001-01-01T00:00:00Z"));
    // Unix -1 is one second before the Unix epoch, so negative seconds must format across that
    // boundary.
    EXPECT_EQ(Rfc3339::format(Instant::fromUnix(-1)), QStringLiteral("1969-12-31T23:59:59Z"));
}

// The form holds years 0000 to 9999: what lies outside (an instant before year
// 1 BC, NaN) is written as the nearest end, a text the parser reads back.
TEST(Rfc3339, InstantsOutsideTheFormsYearsAreWrittenAsItsEnds) {
    const QString first = QStringLiteral("0000-01-01T00:00:00Z");
    const QString last = QStringLiteral("9999-12-31T23:59:59Z");
    struct Case {
        double unix;
        QString whole;
    } cases[] = {
        {-62167219200.0, first},                           // the first instant of year 0000
        {-62167219201.0, first},                           // one second earlier
        {-62135596800.0 - 86400 * 400.0, first},           // 400 days before year 1
        {-1e15, first},
        {-std::numeric_limits<double>::infinity(), first},
        {std::numeric_limits<double>::quiet_NaN(), first},
        {Instant::distantPast().unix(), QStringLiteral("0000-12-30T00:00:00Z")},
        {253402300799.0, last},
        {253402300800.0, last},
        {std::numeric_limits<double>::infinity(), last},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unix);
        const Instant at = Instant::fromUnix(c.unix);
        EXPECT_EQ(Rfc3339::format(at), c.whole);
        // Each printed form must parse again, so clamping never yields text the parser refuses.
        EXPECT_TRUE(Rfc3339::parse(Rfc3339::format(at)));
        EXPECT_TRUE(Rfc3339::parseFractional(Rfc3339::formatFractional(at))) << Rfc3339::formatFractional(at).toStdString();
    }
}
