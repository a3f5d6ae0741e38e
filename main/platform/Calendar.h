#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "base/Instant.h"

// The Gregorian calendar in one time zone with one locale's week rules, over
// ICU. Weekday 1 is Sunday, 7 is Saturday; the locale decides on which weekday
// a week starts and how many days the first week of a year needs, and so the
// week of the year and the year it belongs to. Calendar::current() is the
// user's (zone from TZ or the system, locale from LC_ALL/LANG); tests build
// one with an explicit zone and locale.
//
// Every operation is const and may be called from any thread (an internal lock
// guards the ICU object, which changes state while it computes).
class Calendar {
public:
    // Fields of one instant in this calendar's zone. `month` counts from 1.
    struct Components {
        int era = 0; // 1 is AD, 0 is BC
        int year = 0;
        int month = 0;
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
        int weekday = 0; // 1 = Sunday ... 7 = Saturday
        int weekOfYear = 0;
        int yearForWeekOfYear = 0;
    };

    // Fields asked of the calendar to make an instant. Fields out of their
    // range roll over into the next larger one (the 32nd of January is the
    // 1st of February), as the platform's calendars do.
    struct DateFields {
        std::optional<int> era; // AD unless given
        int year = 1;
        int month = 1;
        int day = 1;
        int hour = 0;
        int minute = 0;
        int second = 0;
    };

    // A half-open span [start, end).
    struct Interval {
        Instant start;
        Instant end;
        bool operator==(const Interval&) const = default;
    };

    // The user's calendar, made once.
    static const Calendar& current();

    // A calendar in the named zone ("UTC", "Europe/Berlin") with the week
    // rules of `locale` ("en_US", "de_DE"). An unknown zone id acts as UTC;
    // isValid() tells whether it was known.
    explicit Calendar(const QString& timeZoneId, const QString& locale = QStringLiteral("en_US"));
    Calendar(const Calendar& other);
    Calendar& operator=(const Calendar& other);
    ~Calendar();

    bool isValid() const;
    QString timeZoneId() const;
    QString localeName() const;
    int firstWeekday() const;
    int minimumDaysInFirstWeek() const;

    // None when the instant is not finite or lies outside the calendar's range.
    std::optional<Components> components(Instant at) const;
    // None when the calendar cannot place the fields (they overflow its range).
    std::optional<Instant> date(const DateFields& fields) const;
    std::optional<Instant> date(int year, int month, int day, int hour = 0, int minute = 0,
                                int second = 0) const {
        return date(DateFields{std::nullopt, year, month, day, hour, minute, second});
    }
    // Midnight at the start of the instant's day (the first existing time of
    // that day where a zone skips midnight).
    std::optional<Instant> startOfDay(Instant at) const;
    // The same wall-clock time `days` days later (earlier when negative).
    std::optional<Instant> addingDays(Instant at, int days) const;
    // The week of the year that holds the instant, from the start of its
    // first day to the start of the following week.
    std::optional<Interval> weekInterval(Instant at) const;
    // The instant in an ICU date pattern ("EEEE", "yyyy-MM-dd") with the
    // given locale's names, in this calendar's zone. Empty on failure.
    QString format(Instant at, const QString& pattern,
                   const QString& locale = QStringLiteral("en_US_POSIX")) const;

private:
    struct Impl;
    explicit Calendar(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d_;
};
