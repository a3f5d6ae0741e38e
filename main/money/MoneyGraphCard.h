#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "base/Instant.h"
#include "money/MoneyCardMath.h"
#include "platform/Calendar.h"
#include "wincards/WinCardRect.h"
#include "wincards/WinCardRenderer.h"
#include "wincards/WinCardSpec.h"

// One point of the chart: the moment that stands for the day, and the amount
// in the chosen currency.
struct MoneyGraphValue {
    Instant day;
    double value = 0;

    friend bool operator==(const MoneyGraphValue&, const MoneyGraphValue&) = default;
};

// The money card's chart condensed for the shareable chart card.
struct MoneyGraphCardSpec {
    WinCardSpec text; // title, date range, amount and lines (caption, change)
    QString spoken;   // "MRR", "ARR", "all-time sales", "daily sales"
    QList<MoneyGraphValue> values; // oldest first
    bool bars = false;             // daily sales: bars instead of a line

    friend bool operator==(const MoneyGraphCardSpec&, const MoneyGraphCardSpec&) = default;
};

// One series of the money card in one currency as a 1200 x 675 chart card,
// drawn with the win card's paper, font, colours and badge.
namespace MoneyGraphCard {

inline constexpr int left = 60;
inline constexpr int right = 1140;
inline constexpr int plotBottom = 496;
inline constexpr int nameScale = 5;
inline constexpr int titleScale = 8;
inline constexpr int amountScale = 6;
inline constexpr int lineScale = 3;
inline constexpr int axisScale = 2;
inline constexpr int monthScale = 3;
inline constexpr WinCardRenderer::RGB area{236, 200, 58};

// None when there is nothing worth drawing: no values, daily sales without a
// positive day, or a line of fewer than two points.
std::optional<MoneyGraphCardSpec> spec(MoneyCardSeries series, const QString& currency,
                                       const QList<MoneyPoint>& points,
                                       const std::optional<CurrencyAmounts>& current,
                                       const Calendar& calendar = Calendar::current());
QByteArray png(const MoneyGraphCardSpec& spec, const std::optional<WinCardBrand>& brand = std::nullopt,
               const Calendar& calendar = Calendar::current());
WinCardRenderer::Buffer pixels(const MoneyGraphCardSpec& spec, const std::optional<WinCardBrand>& brand = std::nullopt,
                               const Calendar& calendar = Calendar::current());
// "MRR", "ARR", "all-time sales", "daily sales".
QString spoken(MoneyCardSeries series);
// "Jun 5 - Dec 4, 2026", "Dec 5, 2025 - Jun 3, 2026", or one date for one
// day: English month names, in the calendar's time zone.
QString rangeText(Instant first, Instant last, const Calendar& calendar);

// The drawing's parts, open for tests.
namespace detail {
// "1.5k", "2.5M", "500".
QString compact(double value);
// The text, or its head with "..." when wider than maxWidth at the scale.
QString fit(const QString& text, int maxWidth, int scale);
// 0, step, 2 x step, ... up to the first at or above the greatest value.
QList<double> ticks(const QList<double>& values);
WinCardRect plotRect(const QList<double>& ticks, int top);
} // namespace detail

} // namespace MoneyGraphCard
