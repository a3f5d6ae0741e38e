/*
 * Works out the UTC day, week and month boundaries of a refresh and sums dated amounts into the
 * four periods. Calendar work goes through day numbers counted from 1970-01-01. dayNumber floors
 * an instant to its day, the two civil functions convert between day numbers and dates, and
 * RevenueWindow uses them to fix its four instants. RevenuePeriodTotals::add tests a sale's
 * instant against those boundaries. Windows, totals and currency maps are stored through
 * RevenueJson, so instants and amounts keep their exact digits.
 */
#include "revenue/RevenuePeriod.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/DecodingError.h"
#include "revenue/RevenueJson.h"

using json = nlohmann::json;

namespace {

constexpr long long kDay = 86400;

// Division that rounds toward negative infinity. For example, floorDiv(-1, 400) is 0 - 1 = -1,
// where plain / would give 0.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// well-known era arithmetic: 400-year eras of 146,097 days, March-based years).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Counts January and February as the end of the previous year, so a leap day falls last and
    // the day-of-year formula needs no leap test.
    y -= m <= 2;
    const long long era = floorDiv(y, 400);
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Worked example: (1970, 1, 1) becomes y = 1969, era 4, yoe 369, doy 306, doe 135080. Then 4 *
    // 146097 + 135080 = 719468, and subtracting 719468 gives day 0.
    return era * 146097 + doe - 719468;
}

struct Civil {
    long long year;
    unsigned month;
    unsigned day;
};

// Inverse of daysFromCivil. The era split uses floorDiv so that days before 1970 still land in the
// right 400-year era.
Civil civilFromDays(long long z) {
    z += 719468;
    const long long era = floorDiv(z, 146097);
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

// The UTC day number (days since 1970-01-01) holding an instant.
long long dayNumber(Instant at) { return static_cast<long long>(std::floor(at.unix() / double(kDay))); }

Instant startOfDay(long long day) { return Instant::fromUnix(double(day * kDay)); }

Instant monthStartOf(Instant at) {
    const Civil c = civilFromDays(dayNumber(at));
    return startOfDay(daysFromCivil(c.year, c.month, 1));
}

} // namespace

const QList<RevenuePeriod>& RevenuePeriod::allCases() {
    static const QList<RevenuePeriod> all = {today, week, month, allTime};
    return all;
}

std::optional<RevenuePeriod> RevenuePeriod::fromRaw(const QString& raw) { return caseWithRawValue(allCases(), raw); }

QString RevenuePeriod::rawValue() const {
    switch (v_) {
    case today: return QStringLiteral("today");
    case week: return QStringLiteral("week");
    case month: return QStringLiteral("month");
    case allTime: return QStringLiteral("allTime");
    }
    return {};
}

QString RevenuePeriod::title() const {
    switch (v_) {
    case today: return QStringLiteral("Today");
    case week: return QStringLiteral("This Week");
    case month: return QStringLiteral("This Month");
    case allTime: return QStringLiteral("All Time");
    }
    return {};
}

RevenueWindow::RevenueWindow(Instant at) {
    // Drops any fraction of a second, for example 12.7 becomes 12. Windows built from equal whole
    // seconds therefore compare equal.
    asOf = Instant::fromUnix(std::floor(at.unix()));
    const long long day = dayNumber(asOf);
    dayStart = startOfDay(day);
    // 1970-01-01 was a Thursday: three days after a Monday.
    weekStart = startOfDay(day - (((day + 3) % 7) + 7) % 7);
    monthStart = monthStartOf(asOf);
}

RevenueWindow RevenueWindow::fromParts(Instant asOf, Instant dayStart, Instant weekStart, Instant monthStart) {
    RevenueWindow w;
    w.asOf = asOf;
    w.dayStart = dayStart;
    w.weekStart = weekStart;
    w.monthStart = monthStart;
    return w;
}

QString RevenueWindow::day(Instant at) {
    const Civil c = civilFromDays(dayNumber(at));
    // The calendar's era year, as a "yyyy" pattern writes it: 1 BC is year 1.
    const long long year = c.year > 0 ? c.year : 1 - c.year;
    return QStringLiteral("%1-%2-%3")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(c.month, 2, 10, QLatin1Char('0'))
        .arg(c.day, 2, 10, QLatin1Char('0'));
}

RevenueWindow RevenueWindow::fromJSON(const json& value) {
    RevenueJson::requireObject(value, "window");
    using namespace RevenueJson;
    const Instant asOf = instantValue(requiredMember(value, "asOf"), "asOf");
    const Instant dayStart = instantValue(requiredMember(value, "dayStart"), "dayStart");
    const Instant weekStart = instantValue(requiredMember(value, "weekStart"), "weekStart");
    const json* month = member(value, "monthStart");
    // A record without monthStart gets the month start worked out from its own asOf.
    return fromParts(asOf, dayStart, weekStart, month ? instantValue(*month, "monthStart") : monthStartOf(asOf));
}

json RevenueWindow::toJSON() const {
    return {{"asOf", RevenueJson::instant(asOf)},
            {"dayStart", RevenueJson::instant(dayStart)},
            {"weekStart", RevenueJson::instant(weekStart)},
            {"monthStart", RevenueJson::instant(monthStart)}};
}

RevenuePeriodTotals RevenuePeriodTotals::zero() { return {CurrencyAmounts(), CurrencyAmounts(), CurrencyAmounts(), CurrencyAmounts()}; }

// allTime breaks out of the switch and is returned after it, so every path returns a reference.
const std::optional<CurrencyAmounts>& RevenuePeriodTotals::operator[](RevenuePeriod period) const {
    switch (period) {
    case RevenuePeriod::today: return today;
    case RevenuePeriod::week: return week;
    case RevenuePeriod::month: return month;
    case RevenuePeriod::allTime: break;
    }
    return allTime;
}

std::optional<CurrencyAmounts>& RevenuePeriodTotals::operator[](RevenuePeriod period) {
    // Casting away const is sound here because *this is non-const in this overload.
    return const_cast<std::optional<CurrencyAmounts>&>(std::as_const(*this)[period]);
}

// Each boundary is tested on its own, not nested. A week that began in the previous month can hold
// a sale that counts in week and allTime but not in month. An absent map stays absent; only
// present maps receive the amount.
void RevenuePeriodTotals::add(const Decimal& amount, const QString& currency, Instant at, const RevenueWindow& window) {
    if (at > window.asOf) return;
    auto grow = [&](std::optional<CurrencyAmounts>& map) {
        if (map) (*map)[currency] += amount;
    };
    grow(allTime);
    if (at >= window.monthStart) grow(month);
    if (at >= window.weekStart) grow(week);
    if (at >= window.dayStart) grow(today);
}

// Reads each period by its raw value ("today", "week", ...), so a stored record's unknown keys are
// skipped. The period's key names the map in any DecodingError.
RevenuePeriodTotals RevenuePeriodTotals::fromJSON(const json& value) {
    RevenueJson::requireObject(value, "totals");
    RevenuePeriodTotals totals;
    for (RevenuePeriod period : RevenuePeriod::allCases()) {
        const std::string key = period.rawValue().toStdString();
        if (const json* map = RevenueJson::member(value, key.c_str()))
            totals[period] = RevenueAmounts::fromJSON(*map, key.c_str());
    }
    return totals;
}

json RevenuePeriodTotals::toJSON() const {
    json object = json::object();
    // Only present maps are written, so an absent period reads back as absent and an empty map
    // reads back as empty.
    for (RevenuePeriod period : RevenuePeriod::allCases())
        if (const auto& map = (*this)[period]) object[period.rawValue().toStdString()] = RevenueAmounts::toJSON(*map);
    return object;
}

namespace RevenueAmounts {

// Every member must be an exact amount. The currency code is used as the key named in a failure.
CurrencyAmounts fromJSON(const json& value, const char* what) {
    RevenueJson::requireObject(value, what);
    CurrencyAmounts amounts;
    for (const auto& [code, amount] : value.items())
        amounts.insert(QString::fromStdString(code), RevenueJson::amountValue(amount, code.c_str()));
    return amounts;
}

json toJSON(const CurrencyAmounts& amounts) {
    json object = json::object();
    for (auto it = amounts.cbegin(); it != amounts.cend(); ++it)
        object[it.key().toStdString()] = RevenueJson::number(it.value());
    return object;
}

void addInto(CurrencyAmounts& a, const CurrencyAmounts& b, const Decimal& factor) {
    // Adds each scaled amount into a's entry for the same code, creating the entry when a lacks
    // it. For example, a factor of -1 subtracts b.
    for (auto it = b.cbegin(); it != b.cend(); ++it) a[it.key()] += it.value() * factor;
}

} // namespace RevenueAmounts
