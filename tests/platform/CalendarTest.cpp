/*
 * Checks Calendar, which turns instants into date components, week intervals, dates and formatted
 * text in a given time zone and locale. The tests cover the process-wide calendar under the pinned
 * environment, zone offsets including daylight saving, the locale's week rules, rollover when
 * making dates, instants too far out to convert, and an unknown zone. Weekdays count from 1 =
 * Sunday: the Tuesday 2024-03-05 gives 3.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/Instant.h"
#include "platform/Calendar.h"

namespace {

// Every literal in these tests is well-formed RFC 3339, so the parse result is dereferenced
// without a check.
Instant utc(const char* text) {
    return *Rfc3339::parse(QString::fromLatin1(text));
}

} // namespace

TEST(Calendar, CurrentFollowsThePinnedZoneAndLocale) {
    // tools/headless pins TZ=UTC and LANG=en_US.UTF-8.
    const Calendar& cal = Calendar::current();
    EXPECT_EQ(cal.timeZoneId(), QStringLiteral("UTC"));
    // With en_US, weeks start on Sunday (1), and any day of early January makes week one.
    EXPECT_EQ(cal.firstWeekday(), 1);
    EXPECT_EQ(cal.minimumDaysInFirstWeek(), 1);
}

TEST(Calendar, ComponentsAreTakenInTheCalendarsZone) {
    struct Case {
        const char* zone;
        const char* at;
        int year, month, day, hour, minute, weekday;
    };
    // Offsets traced: New York is still on UTC−5 before the 10 March switch, so 23:30Z is 18:30.
    // Auckland at +13 is already Wednesday 12:30. Kolkata at +5:30 turns 18:30Z on 31 December
    // into midnight of Monday 1 January 2024.
    const Case cases[] = {
        {"UTC", "2024-03-05T23:30:00Z", 2024, 3, 5, 23, 30, 3},
        {"America/New_York", "2024-03-05T23:30:00Z", 2024, 3, 5, 18, 30, 3},
        {"Pacific/Auckland", "2024-03-05T23:30:00Z", 2024, 3, 6, 12, 30, 4},
        {"Asia/Kolkata", "2023-12-31T18:30:00Z", 2024, 1, 1, 0, 0, 2},
    };
    for (const auto& c : cases) {
        const Calendar cal(QString::fromLatin1(c.zone));
        ASSERT_TRUE(cal.isValid()) << c.zone;
        const auto got = cal.components(utc(c.at));
        ASSERT_TRUE(got) << c.zone;
        EXPECT_EQ(got->era, 1);
        EXPECT_EQ(got->year, c.year) << c.zone;
        EXPECT_EQ(got->month, c.month) << c.zone;
        EXPECT_EQ(got->day, c.day) << c.zone;
        EXPECT_EQ(got->hour, c.hour) << c.zone;
        EXPECT_EQ(got->minute, c.minute) << c.zone;
        EXPECT_EQ(got->weekday, c.weekday) << c.zone;
    }
}

TEST(Calendar, TheLocaleDecidesTheWeekAndItsYear) {
    struct Case {
        const char* locale;
        const char* at;
        int weekOfYear, yearForWeek;
    };
    const Case cases[] = {
        // Friday 1 January 2021: a week of its own year in the US, the last
        // ISO week of 2020 in Germany.
        {"en_US", "2021-01-01T12:00:00Z", 1, 2021},
        {"de_DE", "2021-01-01T12:00:00Z", 53, 2020},
        // Monday 30 December 2024 already belongs to the first week of 2025 in both.
        {"en_US", "2024-12-30T12:00:00Z", 1, 2025},
        {"de_DE", "2024-12-30T12:00:00Z", 1, 2025},
        // A Sunday starts a US week but ends a German one.
        {"en_US", "2024-03-10T12:00:00Z", 11, 2024},
        {"de_DE", "2024-03-10T12:00:00Z", 10, 2024},
    };
    for (const auto& c : cases) {
        const Calendar cal(QStringLiteral("UTC"), QString::fromLatin1(c.locale));
        const auto got = cal.components(utc(c.at));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->weekOfYear, c.weekOfYear) << c.locale << " " << c.at;
        EXPECT_EQ(got->yearForWeekOfYear, c.yearForWeek) << c.locale << " " << c.at;
    }
    // German weeks start on Monday (2) and need four days in the new year, which is the ISO rule
    // behind the 53rd week of 2020 above.
    EXPECT_EQ(Calendar(QStringLiteral("UTC"), QStringLiteral("de_DE")).firstWeekday(), 2);
    EXPECT_EQ(Calendar(QStringLiteral("UTC"), QStringLiteral("de_DE")).minimumDaysInFirstWeek(), 4);
}

TEST(Calendar, WeekIntervalStartsOnTheLocalesFirstWeekdayAtLocalMidnight) {
    const Calendar us(QStringLiteral("UTC"), QStringLiteral("en_US"));
    const Calendar de(QStringLiteral("UTC"), QStringLiteral("de_DE"));
    const Instant wednesday = utc("2024-03-06T12:00:00Z");
    // The end is the next week's first midnight, so the interval runs from a first weekday up to,
    // not through, the following one: 3 to 10 March for the US, 4 to 11 March for Germany.
    EXPECT_EQ(us.weekInterval(wednesday),
              (Calendar::Interval{utc("2024-03-03T00:00:00Z"), utc("2024-03-10T00:00:00Z")}));
    EXPECT_EQ(de.weekInterval(wednesday),
              (Calendar::Interval{utc("2024-03-04T00:00:00Z"), utc("2024-03-11T00:00:00Z")}));
    // The first weekday itself opens its week.
    EXPECT_EQ(us.weekInterval(utc("2024-03-03T00:00:00Z"))->start, utc("2024-03-03T00:00:00Z"));

    // The US week in which clocks spring forward is an hour short, and starts
    // at New York's midnight, not UTC's.
    const Calendar ny(QStringLiteral("America/New_York"), QStringLiteral("en_US"));
    // 03:00Z on 12 March is 23:00 Monday in New York. Its week opens at midnight Sunday 10 March
    // on EST (05:00Z) and ends at midnight 17 March on EDT (04:00Z), which is 7 days less 3600 s.
    const auto week = ny.weekInterval(utc("2024-03-12T03:00:00Z"));
    ASSERT_TRUE(week);
    EXPECT_EQ(week->start, utc("2024-03-10T05:00:00Z"));
    EXPECT_EQ(week->end - week->start, 7 * 86400.0 - 3600.0);
}

TEST(Calendar, MakingDatesRollsOverAndKeepsWallTimeAcrossDaylightSaving) {
    const Calendar ny(QStringLiteral("America/New_York"));
    // Noon on EST is 17:00Z, so the hour argument is local wall time.
    EXPECT_EQ(*ny.date(2024, 3, 5, 12), utc("2024-03-05T17:00:00Z"));
    // The 30th of February is the 1st of March in a leap year.
    EXPECT_EQ(*ny.date(2024, 2, 30, 12), utc("2024-03-01T17:00:00Z"));
    // A day later across the change of clocks is 23 hours later, same wall time.
    EXPECT_EQ(*ny.addingDays(utc("2024-03-09T17:00:00Z"), 1), utc("2024-03-10T16:00:00Z"));
    // Stepping back across the change of clocks restores the 17:00Z instant, so adding days is
    // symmetric here.
    EXPECT_EQ(*ny.addingDays(utc("2024-03-10T16:00:00Z"), -1), utc("2024-03-09T17:00:00Z"));
    // 03:59Z on 6 March is still 22:59 on 5 March in New York, so the day starts at 05:00Z on the
    // 5th.
    EXPECT_EQ(*ny.startOfDay(utc("2024-03-06T03:59:00Z")), utc("2024-03-05T05:00:00Z"));
}

TEST(Calendar, InstantsOutsideTheCalendarGiveNothing) {
    const Calendar cal(QStringLiteral("UTC"));
    // NaN, infinity and 1e300 seconds cannot be turned into a date. Each query then gives nullopt,
    // and format gives an empty string rather than a value.
    for (double t :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
        EXPECT_FALSE(cal.components(Instant::fromUnix(t)));
        EXPECT_FALSE(cal.startOfDay(Instant::fromUnix(t)));
        EXPECT_FALSE(cal.weekInterval(Instant::fromUnix(t)));
        EXPECT_TRUE(cal.format(Instant::fromUnix(t), QStringLiteral("EEEE")).isEmpty());
    }
}

TEST(Calendar, FormatsInItsZoneWithTheGivenLocalesNames) {
    const Calendar auckland(QStringLiteral("Pacific/Auckland"));
    EXPECT_EQ(auckland.format(utc("2024-03-05T23:30:00Z"), QStringLiteral("EEEE")),
              QStringLiteral("Wednesday"));
    // The zone stays Auckland's (already Wednesday) while only the day names follow the locale
    // given to format.
    EXPECT_EQ(auckland.format(utc("2024-03-05T23:30:00Z"), QStringLiteral("EEEE"), QStringLiteral("de_DE")),
              QStringLiteral("Mittwoch"));
}

// An unknown zone id makes the calendar invalid, yet it still computes as UTC: 23:30Z gives hour
// 23. A copy keeps the same id.
TEST(Calendar, UnknownZoneIsReportedAndActsAsUtc) {
    const Calendar cal(QStringLiteral("Mars/Olympus_Mons"));
    EXPECT_FALSE(cal.isValid());
    EXPECT_EQ(cal.components(utc("2024-03-05T23:30:00Z"))->hour, 23);
    const Calendar copy = cal;
    EXPECT_EQ(copy.timeZoneId(), cal.timeZoneId());
}
