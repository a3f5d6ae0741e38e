/*
 * Converts between Instant's seconds since 1970 and RFC 3339 texts. Formatting first clamps the
 * instant to the four-digit-year range. It then splits it into whole days and seconds of day, and
 * civilFromDays turns the days into a date. Parsing reads fixed-width fields with digits and
 * expect, checks their ranges, and turns them back with daysFromCivil, minus any offset. The
 * public Rfc3339 functions differ only in whether a fraction is written, forbidden or required.
 */
#include "base/Instant.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March so that the leap day falls last in the year. For 1970-01-01: y
    // becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 gives 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    // This is floor division by the days in 400 years, so days before the epoch still land in the
    // right era.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    // The year was counted from March, so January and February belong to the next one.
    y += (m <= 2);
}

bool isLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(long long y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; parseImpl checks the month before it calls this.
    return (m == 2 && isLeap(y)) ? 29 : days[m - 1];
}

// RFC 3339 has four-digit years only (0000 to 9999): an instant outside them,
// and NaN, is written as the nearest end of that range, a text the parser reads.
constexpr double kFirstWritable = -62167219200.0; // 0000-01-01T00:00:00Z
constexpr double kLastWritable = 253402300799.0;  // 9999-12-31T23:59:59Z

QString formatImpl(Instant instant, bool fraction) {
    double t = instant.unix();
    // The comparison is negated so that NaN, which fails every comparison, also takes the first
    // end.
    if (!(t >= kFirstWritable)) t = kFirstWritable;
    if (t > kLastWritable) t = kLastWritable;
    double whole = std::floor(t);
    // Milliseconds are rounded, so 1.9996 s gives 1000, which carries into the next whole second.
    int millis = static_cast<int>(std::llround((t - whole) * 1000.0));
    if (millis == 1000) {
        whole += 1;
        millis = 0;
    }
    const long long secs = static_cast<long long>(whole);
    // This is floor division for negative seconds: −1 gives day −1 and rem 86399, which is
    // 1969-12-31T23:59:59.
    long long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    long long rem = secs - days * 86400;
    long long y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[128];
    if (fraction) {
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03dZ", y, m, d, rem / 3600,
                      (rem / 60) % 60, rem % 60, millis);
    } else {
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", y, m, d, rem / 3600,
                      (rem / 60) % 60, rem % 60);
    }
    return QString::fromLatin1(buf);
}

// Reads exactly n ASCII digits at pos.
bool digits(const QString& s, int& pos, int n, int& out) {
    // On failure, pos and out are left as they were.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = s[pos + i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        v = v * 10 + (c.unicode() - '0');
    }
    pos += n;
    out = v;
    return true;
}

bool expect(const QString& s, int& pos, char c) {
    if (pos >= s.size() || s[pos] != QLatin1Char(c)) return false;
    ++pos;
    return true;
}

// fractionMode: 0 = no fraction allowed, 1 = fraction required.
std::optional<Instant> parseImpl(const QString& s, int fractionMode) {
    int pos = 0, y, mo, d, h, mi, se;
    if (!digits(s, pos, 4, y) || !expect(s, pos, '-') || !digits(s, pos, 2, mo) || !expect(s, pos, '-') ||
        !digits(s, pos, 2, d))
        return std::nullopt;
    if (pos >= s.size() || (s[pos] != QLatin1Char('T') && s[pos] != QLatin1Char('t'))) return std::nullopt;
    ++pos;
    if (!digits(s, pos, 2, h) || !expect(s, pos, ':') || !digits(s, pos, 2, mi) || !expect(s, pos, ':') ||
        !digits(s, pos, 2, se))
        return std::nullopt;
    double fraction = 0;
    if (pos < s.size() && s[pos] == QLatin1Char('.')) {
        if (fractionMode == 0) return std::nullopt;
        ++pos;
        const int start = pos;
        double scale = 0.1;
        // Any number of fraction digits is read, each scaled by a further tenth. The ASCII check
        // keeps other Unicode digits out.
        while (pos < s.size() && s[pos].isDigit() && s[pos].unicode() < 128) {
            fraction += scale * (s[pos].unicode() - '0');
            scale /= 10;
            ++pos;
        }
        // A dot must be followed by at least one digit.
        if (pos == start) return std::nullopt;
    } else if (fractionMode == 1) {
        return std::nullopt;
    }
    int offset = 0;
    if (pos < s.size() && (s[pos] == QLatin1Char('Z') || s[pos] == QLatin1Char('z'))) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == QLatin1Char('+') || s[pos] == QLatin1Char('-'))) {
        const int sign = s[pos] == QLatin1Char('-') ? -1 : 1;
        ++pos;
        int oh, om;
        if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om)) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        // The offset is subtracted below, so 10:00:00+02:00 gives 08:00:00 UTC.
        offset = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // The month is checked before daysInMonth indexes by it. Second 60 is let through and runs
    // into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > static_cast<int>(daysInMonth(y, mo)) || h > 23 || mi > 59 || se > 60)
        return std::nullopt;
    const long long days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    const double secs = static_cast<double>(days * 86400 + h * 3600 + mi * 60 + se - offset) + fraction;
    return Instant::fromUnix(secs);
}

} // namespace

namespace Rfc3339 {
// Flooring first keeps formatImpl from rounding the fraction up; otherwise 9.9996 would print as
// second 10.
QString format(Instant instant) { return formatImpl(Instant::fromUnix(std::floor(instant.unix())), false); }
QString formatFractional(Instant instant) { return formatImpl(instant, true); }
std::optional<Instant> parse(const QString& text) { return parseImpl(text, 0); }
std::optional<Instant> parseFractional(const QString& text) { return parseImpl(text, 1); }
std::optional<Instant> parseEither(const QString& text) {
    // A text with a fraction fails the first parse at its dot and is then read by the second.
    if (auto i = parse(text)) return i;
    return parseFractional(text);
}
} // namespace Rfc3339
