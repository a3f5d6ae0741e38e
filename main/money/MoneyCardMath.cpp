/*
 * Builds the money card's day points and the labels shown beside them. series sums the stored
 * history of several sources over the UTC days of a six-month window, keeping only the days that
 * every source has; arr scales those points by 12. dailySales merges ledger sales with backfilled
 * days per local day. change and changeSinceYesterday pick a base point before the last one and
 * return a rounded percent, which the text helpers format. All month arithmetic goes through
 * addingMonths: Gregorian months, with the day clamped to the target month's length.
 * StripeHistorySeries::build derives past daily sales and all-time totals by walking back from the
 * current total.
 */
#include "money/MoneyCardMath.h"

#include <cmath>
#include <functional>
#include <memory>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>

#include "ledger/SaleLedger.h"

namespace {

// A single UTC calendar, built on first use and shared by every UTC computation here.
const Calendar& utc() {
    static const Calendar calendar(QStringLiteral("UTC"));
    return calendar;
}

// Expects month 1 to 12. The Gregorian leap rule applies: 2000 and 2024 get 29 days in February,
// 1900 gets 28.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The start of the day `months` months before (or after) the day of `at`.
std::optional<Instant> monthsFromDay(const Calendar& calendar, Instant at, int months) {
    // Works from the day's start and takes the start of day again after the move. The result is
    // therefore a day start in this calendar, even if the moved wall-clock time does not begin
    // that day.
    const auto day = calendar.startOfDay(at);
    if (!day) return std::nullopt;
    const auto moved = MoneyCardMath::addingMonths(calendar, *day, months);
    if (!moved) return std::nullopt;
    return calendar.startOfDay(*moved);
}

// The window's first UTC day: 6 months before today's UTC day.
std::optional<Instant> utcWindowStart(const RevenueWindow& window) {
    return MoneyCardMath::addingMonths(utc(), window.dayStart, -MoneyCardMath::months);
}

QStringList utcKeys(Instant first, Instant last) {
    QStringList keys;
    // Steps of 86400 seconds, inclusive of `last`. UTC has no daylight-saving shifts, so each step
    // lands on the next day key.
    for (Instant day = first; day <= last; day = day + 86400) keys.append(RevenueWindow::day(day));
    return keys;
}

// The local day keys from the day of `start` through `lastKey`, one per day.
// Stepped by day keys, not instants: where a zone skips midnight one day starts
// at another wall-clock time than the next, and the last day is still reached.
QStringList localDayKeys(const Calendar& calendar, Instant start, const QString& lastKey) {
    QStringList keys;
    std::optional<Instant> day = start;
    // The loop also stops when the calendar cannot produce the next day.
    for (QString key = SaleLedger::dayKey(start, calendar); day && key <= lastKey;) {
        keys.append(key);
        day = calendar.addingDays(*day, 1);
        if (day) day = calendar.startOfDay(*day);
        if (!day) break;
        const QString next = SaleLedger::dayKey(*day, calendar);
        if (next <= key) break; // never loop on a day that does not move on
        key = next;
    }
    return keys;
}

// Whole percent of current against base, rounded half away from zero.
std::optional<std::int64_t> percent(const Decimal& current, const Decimal& base) {
    // The arithmetic is done in Decimal, then converted to double. For example, 115 against 100
    // gives 15, and 100.5 against 100 gives 0.5, which std::round turns into 1. Callers pass only
    // a positive base.
    const double value = std::round(((current - base) / base * 100).toDouble());
    // Only an extreme ratio reaches the ends of 64 bits; such a change is not shown.
    if (!std::isfinite(value) || value < -9.2e18 || value > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> changeAgainst(const QList<MoneyPoint>& points, const QString& currency,
                                          const std::function<bool(Instant)>& isBase) {
    // The current value is the last point's amount in `currency`; a last point without that
    // currency gives none.
    if (points.isEmpty()) return std::nullopt;
    const auto current = points.last().amounts.constFind(currency);
    if (current == points.last().amounts.cend()) return std::nullopt;
    for (auto it = points.crbegin(); it != points.crend(); ++it) {
        if (!isBase(it->day)) continue;
        // The nearest point decides; older ones are not tried.
        const auto base = it->amounts.constFind(currency);
        // For example, a base of 0 or a base point without the currency gives none at once, even
        // if an older point would qualify.
        if (base == it->amounts.cend() || !(*base > Decimal(0))) return std::nullopt;
        return percent(*current, *base);
    }
    return std::nullopt;
}

std::optional<QString> signedText(std::optional<std::int64_t> change, const char* tail) {
    if (!change) return std::nullopt;
    // Zero takes a plus sign: 0 becomes "+0", and -3 becomes "-3" with no sign added.
    return (*change >= 0 ? QStringLiteral("+") : QString()) + QString::number(*change) + QLatin1String(tail);
}

// The locale's own pattern for a skeleton ("MMMd", "yMMMd").
QString bestPattern(const QString& skeleton, const QString& locale) {
    // On any ICU failure the skeleton itself is returned and used as the pattern.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale loc(locale.toUtf8().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(loc, status));
    if (U_FAILURE(status) || !generator) return skeleton;
    const icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString(skeleton.utf16(), int32_t(skeleton.size())), status);
    if (U_FAILURE(status)) return skeleton;
    return QString(reinterpret_cast<const QChar*>(pattern.getBuffer()), pattern.length());
}

} // namespace

const QList<MoneyCardSeries>& MoneyCardSeries::allCases() {
    static const QList<MoneyCardSeries> all{mrr, arr, allTime, dailySales};
    return all;
}

std::optional<MoneyCardSeries> MoneyCardSeries::fromRaw(const QString& raw) { return caseWithRawValue(allCases(), raw); }

QString MoneyCardSeries::rawValue() const {
    switch (v_) {
    case mrr:
        return QStringLiteral("mrr");
    case arr:
        return QStringLiteral("arr");
    case allTime:
        return QStringLiteral("allTime");
    case dailySales:
        return QStringLiteral("dailySales");
    }
    return {};
}

QString MoneyCardSeries::title() const {
    switch (v_) {
    case mrr:
        return QStringLiteral("MRR");
    case arr:
        return QStringLiteral("ARR");
    case allTime:
        return QStringLiteral("All time");
    case dailySales:
        return QStringLiteral("Daily sales");
    }
    return {};
}

namespace MoneyCardMath {

// Counts months as year*12 + (month-1), adds the offset, then splits the total back with floor
// division. Example: 2024-03-31 minus 1 gives 24289, which is year 2024, month 2, with the day
// clamped to 29. Only era 1 is accepted, and a resulting year outside 1..100000 gives none.
std::optional<Instant> addingMonths(const Calendar& calendar, Instant at, int months) {
    const auto c = calendar.components(at);
    if (!c || c->era != 1) return std::nullopt;
    const long long total = (long long)c->year * 12 + (c->month - 1) + months;
    // (total - 11) / 12 rounds a negative total down rather than toward zero, so the month index
    // stays within 0..11.
    const long long year = total >= 0 ? total / 12 : (total - 11) / 12;
    const int month = int(total - year * 12) + 1;
    if (year < 1 || year > 100000) return std::nullopt;
    const int day = std::min(c->day, daysInMonth(int(year), month));
    const auto moved = calendar.date(int(year), month, day, c->hour, c->minute, c->second);
    if (!moved) return std::nullopt;
    // Keep the fraction of the second the components drop.
    const double fraction = at.unix() - std::floor(at.unix());
    return *moved + fraction;
}

// Pieces that fail toInt are skipped, and anything other than exactly three numbers gives none.
// The UTC calendar's date call, at hour 12, decides whether the numbers form a real day.
std::optional<Instant> date(const QString& day) {
    QList<int> numbers;
    for (const QString& piece : day.split(u'-', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = piece.toInt(&ok);
        if (ok) numbers.append(n);
    }
    if (numbers.size() != 3) return std::nullopt;
    return utc().date(numbers[0], numbers[1], numbers[2], 12);
}

QList<MoneyPoint> series(const MoneyHistory& history, const QStringList& sources, MoneyHistory::Kind kind,
                         Instant asOf) {
    // An empty source list returns at once, because the loop below needs all.first().
    if (sources.isEmpty()) return {};
    const RevenueWindow window(asOf);
    const QString endKey = RevenueWindow::day(window.dayStart);
    // If the window start cannot be computed, startKey falls back to today, and only today's point
    // can appear.
    const QString startKey = RevenueWindow::day(utcWindowStart(window).value_or(window.dayStart));

    QList<DailySeries> all;
    for (const QString& source : sources) all.append(history.days(source, kind));

    QList<MoneyPoint> points;
    // QMap walks its keys in ascending order, so the points come out oldest first.
    for (auto day = all.first().cbegin(); day != all.first().cend(); ++day) {
        const QString& key = day.key();
        if (key < startKey || key > endKey) continue;
        CurrencyAmounts sum;
        bool everySource = true;
        for (const DailySeries& days : all) {
            const auto it = days.constFind(key);
            if (it == days.cend()) {
                everySource = false;
                break;
            }
            RevenueAmounts::addInto(sum, *it);
        }
        if (!everySource) continue;
        // Keys that date() cannot read produce no point.
        if (const auto at = date(key)) points.append(MoneyPoint{*at, sum});
    }
    return points;
}

QList<MoneyPoint> arr(const QList<MoneyPoint>& points) {
    QList<MoneyPoint> out;
    out.reserve(points.size());
    for (const MoneyPoint& p : points) {
        MoneyPoint year{p.day, {}};
        RevenueAmounts::addInto(year.amounts, p.amounts, Decimal(12));
        out.append(year);
    }
    return out;
}

std::optional<QString> ledgerSourceID(const LedgerSale& sale) {
    if (sale.source == QLatin1String("revenuecat")) {
        if (sale.sourceProjectID && !sale.sourceProjectID->isEmpty())
            return QStringLiteral("revenuecat:") + *sale.sourceProjectID;
        return std::nullopt;
    }
    if (sale.source.isEmpty()) return std::nullopt;
    return sale.source;
}

QList<MoneyPoint> dailySales(const QList<LedgerSale>& sales, const std::optional<QStringList>& sourceIDs,
                             const QMap<QString, DailySeries>& backfilled, Instant asOf, const Calendar& calendar) {
    // The window runs from the local day six months before today's start through asOf. Sales that
    // are not positive, have no currency, or fall outside the window are skipped.
    const auto today = calendar.startOfDay(asOf);
    if (!today) return {};
    const auto start = monthsFromDay(calendar, *today, -months);
    if (!start) return {};
    const QString startKey = SaleLedger::dayKey(*start, calendar);
    const QString todayKey = SaleLedger::dayKey(*today, calendar);

    QMap<QString, CurrencyAmounts> totals;
    for (const LedgerSale& sale : sales) {
        if (!(sale.amount > 0) || sale.currency.isEmpty() || sale.at < *start || sale.at > asOf) continue;
        const auto source = ledgerSourceID(sale);
        // When sourceIDs is given, a sale with no source id is excluded. When sourceIDs is absent,
        // every sale passes this filter.
        if (sourceIDs && (!source || !sourceIDs->contains(*source))) continue;
        const QString day = SaleLedger::dayKey(sale.at, calendar);
        // Backfill replaces a sale only on a past day (before todayKey) that its source's
        // backfilled series contains. Today's sales, and sales with no source id, always come from
        // the ledger.
        if (day < todayKey && source) {
            const auto series = backfilled.constFind(*source);
            if (series != backfilled.cend() && series->contains(day)) continue;
        }
        // Currency codes are upper-cased, so "usd" and "USD" land in one total.
        totals[day][sale.currency.toUpper()] += Decimal::fromDouble(sale.amount);
    }
    for (auto source = backfilled.cbegin(); source != backfilled.cend(); ++source) {
        if (sourceIDs && !sourceIDs->contains(source.key())) continue;
        // Backfilled days count only from startKey up to, but not including, today.
        for (auto day = source->cbegin(); day != source->cend(); ++day)
            if (day.key() >= startKey && day.key() < todayKey) RevenueAmounts::addInto(totals[day.key()], *day);
    }

    QList<MoneyPoint> points;
    for (const QString& key : localDayKeys(calendar, *start, todayKey)) {
        CurrencyAmounts amounts = totals.value(key);
        // Every local day gets a point, empty when it has no amounts. Negative totals are shown as
        // 0.
        for (auto it = amounts.begin(); it != amounts.end(); ++it)
            if (*it < Decimal(0)) *it = Decimal(0);
        points.append(MoneyPoint{SaleLedger::date(key, calendar), amounts});
    }
    return points;
}

// Empty when the window start cannot be computed.
QStringList windowDays(Instant asOf) {
    const RevenueWindow window(asOf);
    const auto start = utcWindowStart(window);
    if (!start) return {};
    return utcKeys(*start, window.dayStart);
}

std::optional<std::int64_t> change(const QList<MoneyPoint>& points, const QString& currency) {
    if (points.isEmpty()) return std::nullopt;
    // The target is one month before the last point. The base is the newest point from seven days
    // before the target through the target itself.
    const auto target = addingMonths(utc(), points.last().day, -1);
    if (!target) return std::nullopt;
    const Instant lower = *target - 7 * 86400.0;
    return changeAgainst(points, currency, [&](Instant day) { return day >= lower && day <= *target; });
}

std::optional<std::int64_t> changeSinceYesterday(const QList<MoneyPoint>& points, const QString& currency) {
    if (points.isEmpty()) return std::nullopt;
    const Instant last = points.last().day;
    return changeAgainst(points, currency, [&](Instant day) {
        const double before = last - day;
        // Measured in seconds: more than 12 hours and at most 36 hours before the last point. With
        // points at 12:00, the previous day sits 86400 seconds back.
        return before > 43200 && before <= 129600;
    });
}

std::optional<QString> changeText(std::optional<std::int64_t> change) { return signedText(change, "% vs last month"); }

std::optional<QString> yesterdayText(std::optional<std::int64_t> change) { return signedText(change, "% vs yesterday"); }

std::optional<QString> rangeText(const QList<MoneyPoint>& points, const QString& locale, const Calendar& calendar) {
    if (points.isEmpty()) return std::nullopt;
    const auto first = calendar.components(points.first().day);
    const auto last = calendar.components(points.last().day);
    // The year is left out only when both ends resolve to the same era and year; otherwise the
    // pattern includes it.
    const bool sameYear = first && last && first->era == last->era && first->year == last->year;
    const QString pattern = bestPattern(sameYear ? QStringLiteral("MMMd") : QStringLiteral("yMMMd"), locale);
    const QString a = calendar.format(points.first().day, pattern, locale);
    const QString b = calendar.format(points.last().day, pattern, locale);
    // Identical texts collapse to one date; otherwise the two are joined with an en dash.
    if (a == b) return a;
    return a + QStringLiteral(" \u2013 ") + b;
}

QString monthDayText(Instant day, const QString& locale, const Calendar& calendar) {
    return calendar.format(day, bestPattern(QStringLiteral("MMMd"), locale), locale);
}

QStringList currencies(const QList<MoneyPoint>& points) {
    // The map serves as an ordered set, so each code appears once and the keys come out sorted.
    QMap<QString, bool> codes;
    for (const MoneyPoint& p : points)
        for (auto it = p.amounts.cbegin(); it != p.amounts.cend(); ++it) codes.insert(it.key(), true);
    return codes.keys();
}

std::optional<QString> pickCurrency(const QStringList& available, const std::optional<QString>& preferred) {
    if (preferred && available.contains(*preferred)) return preferred;
    if (available.isEmpty()) return std::nullopt;
    // Without the preferred code, the smallest code in text order is chosen.
    return *std::min_element(available.cbegin(), available.cend());
}

double toDouble(const Decimal& amount) { return amount.toDouble(); }

} // namespace MoneyCardMath

namespace StripeHistorySeries {

// dailySales gets every local day from six months back up to, but not including, today, using
// empty amounts for days missing from localDaily. It is filled only when that start lies before
// today.
Result build(const DailySeries& daily, const DailySeries& localDaily, const CurrencyAmounts& allTime, Instant asOf,
             const Calendar& calendar) {
    Result result;
    if (const auto today = calendar.startOfDay(asOf)) {
        if (const auto start = monthsFromDay(calendar, *today, -MoneyCardMath::months); start && *start < *today) {
            const QString todayKey = SaleLedger::dayKey(*today, calendar);
            for (const QString& key : localDayKeys(calendar, *start, todayKey))
                if (key != todayKey) result.dailySales.insert(key, localDaily.value(key));
        }
    }

    const QStringList days = MoneyCardMath::windowDays(asOf);
    CurrencyAmounts running = allTime;
    // Walks the UTC window days newest first, starting from the current total. Each earlier day
    // records the running total at its end, then subtracts its own daily amount. Example: with an
    // all-time total of 100, today's 10 and yesterday's 5, yesterday records 90 and the day before
    // records 85.
    for (qsizetype i = days.size() - 1; i >= 0; --i) {
        // Each day keeps the total at its end; today's is recorded live.
        if (i != days.size() - 1) result.allTime.insert(days[i], running);
        RevenueAmounts::addInto(running, daily.value(days[i]), Decimal(-1));
    }
    return result;
}

} // namespace StripeHistorySeries
