#pragma once

#include <compare>
#include <optional>
#include <string>

#include <QString>

// An absolute point in time, kept as seconds (with fraction) since 1970-01-01
// UTC. Stored documents count from 2001-01-01 UTC; convert with since2001().
class Instant {
public:
    static constexpr double kUnixTo2001 = 978307200.0;

    constexpr Instant() = default;
    static constexpr Instant fromUnix(double seconds) { return Instant(seconds); }
    static constexpr Instant from2001(double seconds) { return Instant(seconds + kUnixTo2001); }
    static constexpr Instant distantFuture() { return Instant(64092211200.0); }
    static constexpr Instant distantPast() { return Instant(-62135769600.0); }

    constexpr double unix() const { return t_; }
    constexpr double since2001() const { return t_ - kUnixTo2001; }

    constexpr Instant operator+(double seconds) const { return Instant(t_ + seconds); }
    constexpr Instant operator-(double seconds) const { return Instant(t_ - seconds); }
    constexpr double operator-(Instant other) const { return t_ - other.t_; }
    constexpr auto operator<=>(const Instant&) const = default;

private:
    constexpr explicit Instant(double t) : t_(t) {}
    double t_ = 0;
};

// RFC 3339 internet date-time texts.
namespace Rfc3339 {
// "2026-03-01T17:05:09Z": UTC, whole seconds (the fraction is dropped). An
// instant before year 0 or after year 9999 is written as 0000-01-01T00:00:00Z
// or 9999-12-31T23:59:59Z, the ends of what the form can hold.
QString format(Instant instant);
// Same, with three fractional digits: "2026-03-01T17:05:09.250Z".
QString formatFractional(Instant instant);
// Strict parse of the internet date-time form without fractional seconds.
// Accepts "Z" or a numeric offset; rejects anything else.
std::optional<Instant> parse(const QString& text);
// Strict parse that requires fractional seconds ("...:09.250Z").
std::optional<Instant> parseFractional(const QString& text);
// The event-date rule: without fraction first, then with.
std::optional<Instant> parseEither(const QString& text);
} // namespace Rfc3339
