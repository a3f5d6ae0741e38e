#pragma once

// When the weekly sales wall is posted: a weekday (1 is Sunday, 7 Saturday),
// hour and minute in the user's calendar.
struct WallSchedule {
    bool enabled = true;
    int weekday = 6;
    int hour = 17;
    int minute = 0;

    static WallSchedule fridayEvening() { return WallSchedule{true, 6, 17, 0}; }
    // Out-of-range fields fall back to the Friday-evening values.
    WallSchedule clamped() const {
        WallSchedule s = *this;
        if (s.weekday < 1 || s.weekday > 7) s.weekday = 6;
        if (s.hour < 0 || s.hour > 23) s.hour = 17;
        if (s.minute < 0 || s.minute > 59) s.minute = 0;
        return s;
    }
    bool operator==(const WallSchedule&) const = default;
};
