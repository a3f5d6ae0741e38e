#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "base/Decimal.h"
#include "base/Instant.h"
#include "ledger/LedgerRecords.h"
#include "money/MoneyHistory.h"
#include "platform/Calendar.h"
#include "revenue/RevenuePeriod.h"
#include "revenue/RevenueSnapshot.h"

// The four series the money card can show.
class MoneyCardSeries {
public:
    enum Value : unsigned char { mrr, arr, allTime, dailySales };

    constexpr MoneyCardSeries(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static const QList<MoneyCardSeries>& allCases();
    // None for any text but the four names.
    static std::optional<MoneyCardSeries> fromRaw(const QString& raw);
    // "mrr", "arr", "allTime", "dailySales".
    QString rawValue() const;
    // "MRR", "ARR", "All time", "Daily sales".
    QString title() const;

private:
    Value v_;
};

// One day of a series: the moment that stands for the day (12:00 of it) and
// its amounts by currency.
struct MoneyPoint {
    Instant day;
    CurrencyAmounts amounts;

    friend bool operator==(const MoneyPoint&, const MoneyPoint&) = default;
};

// Turns the money history and the ledger's sales into the card's day points
// and the short texts beside a chart. Stateless: "now" always comes in.
//
// MRR, ARR and all-time points are UTC days at 12:00 UTC; daily-sales points
// are the calendar's local days at 12:00 local time. Months are subtracted
// with the day clamped to the month's end (a month before March 31 is the last
// day of February).
namespace MoneyCardMath {

// The window in months (the revenue history's daily series cover the same).
inline constexpr int months = 6;

// 12:00 UTC of a "year-month-day" key; none unless the key holds exactly three numbers.
std::optional<Instant> date(const QString& day);

// The days every listed source has within the last 6 months (UTC), amounts
// summed per currency, oldest first.
QList<MoneyPoint> series(const MoneyHistory& history, const QStringList& sources, MoneyHistory::Kind kind,
                         Instant asOf);
// Every amount times 12.
QList<MoneyPoint> arr(const QList<MoneyPoint>& points);
// "revenuecat:<project>" for a RevenueCat sale with a project, none without
// one; the source as recorded otherwise; none for an empty source.
std::optional<QString> ledgerSourceID(const LedgerSale& sale);
// One point per local day of the last 6 months through today. Past days of a
// source that has a backfilled day take that day in place of its ledger sales.
QList<MoneyPoint> dailySales(const QList<LedgerSale>& sales, const std::optional<QStringList>& sourceIDs,
                             const QMap<QString, DailySeries>& backfilled, Instant asOf,
                             const Calendar& calendar = Calendar::current());
// The UTC day keys of the window, oldest first.
QStringList windowDays(Instant asOf);

// Whole percent against the point a month before the last (within a week
// before that); none without a positive base there.
std::optional<std::int64_t> change(const QList<MoneyPoint>& points, const QString& currency);
// Whole percent against the point 12 to 36 hours before the last.
std::optional<std::int64_t> changeSinceYesterday(const QList<MoneyPoint>& points, const QString& currency);
// "+12% vs last month", "-3% vs last month".
std::optional<QString> changeText(std::optional<std::int64_t> change);
// "+0% vs yesterday".
std::optional<QString> yesterdayText(std::optional<std::int64_t> change);

// "Jun 3 – Dec 4" or "Dec 5, 2025 – Jun 3, 2026" in the locale's own order,
// in the calendar's time zone; one date when both ends read the same.
std::optional<QString> rangeText(const QList<MoneyPoint>& points, const QString& locale, const Calendar& calendar);

// "Jun 3": abbreviated month and day in the locale's own order, in the calendar's zone.
QString monthDayText(Instant day, const QString& locale, const Calendar& calendar);

// Every currency of the points, once, in text order.
QStringList currencies(const QList<MoneyPoint>& points);
// The preferred code when available, else the first available in text order.
std::optional<QString> pickCurrency(const QStringList& available, const std::optional<QString>& preferred);
double toDouble(const Decimal& amount);

// Gregorian months added to an instant in a calendar, keeping the time of day
// and clamping the day to the target month's length.
std::optional<Instant> addingMonths(const Calendar& calendar, Instant at, int months);

} // namespace MoneyCardMath

// Past all-time and daily-sales series derived from Stripe revenue history.
namespace StripeHistorySeries {

struct Result {
    DailySeries dailySales; // local days, today left out
    DailySeries allTime;    // UTC days, today left out

    friend bool operator==(const Result&, const Result&) = default;
};

// `daily` by UTC day, `localDaily` by local day, `allTime` the current total.
Result build(const DailySeries& daily, const DailySeries& localDaily, const CurrencyAmounts& allTime, Instant asOf,
             const Calendar& calendar = Calendar::current());

} // namespace StripeHistorySeries
