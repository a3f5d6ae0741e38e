/*
 * Turns a money series into a fixed-size image card. spec() converts the points into plain values
 * in one currency and adds the title, date range, headline amount and change lines; it returns
 * nothing when there is too little to chart. pixels() draws the optional brand name, the title,
 * the amount with a change line beside it, the other lines, the chart and the date. png() encodes
 * the result. The detail helpers pick axis ticks and short labels, size the plot and cut text to a
 * width, and drawChart() relies on all of them.
 */
#include "money/MoneyGraphCard.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <QPoint>

#include "wincards/RevenueDisplay.h"
#include "wincards/WinCardText.h"

using namespace WinCardRenderer;
namespace Colors = WinCardRenderer::Palette;

namespace MoneyGraphCard {

namespace {

constexpr int kW = WinCardSpec::width;
constexpr int kH = WinCardSpec::height;

// Fixed English names: the card reads the same whatever the user's language.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A month outside 1 to 12 gives an empty name instead of reading past the table.
QString monthName(int month) { return month >= 1 && month <= 12 ? QLatin1String(kMonths[month - 1]) : QString(); }

// For example, month 3 and day 5 give "Mar 5". With the year, ", " and the year padded to four
// digits follow.
QString dayText(const Calendar::Components& c, bool withYear) {
    QString text = monthName(c.month) + u' ' + QString::number(c.day);
    if (withYear) text += QStringLiteral(", ") + QString::asprintf("%04d", c.year);
    return text;
}

// std::to_chars with no format writes the shortest text that reads back as the same double,
// independent of locale.
QString shortest(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return QString::fromLatin1(buffer, int(end - buffer));
}

// A value the chart can place: anything not finite counts as nothing.
double finite(double v) { return std::isfinite(v) ? v : 0; }

// Zero or negative sizes draw nothing, so callers can pass clipped widths without checking them.
void fill(Buffer& b, int x, int y, int w, int h, RGB color) {
    if (w > 0 && h > 0) fillRect(b, kW, kH, x, y, w, h, color);
}

void text(Buffer& b, const QString& s, int x, int y, int scale) { draw(s, b, kW, kH, x, y, scale, Colors::ink); }

// ticks() always ends above zero (at least 1, or a multiple of a positive step), so topValue is
// never zero. Values above the top tick or below zero are clamped to the plot edges.
void drawChart(const MoneyGraphCardSpec& spec, Buffer& b, int top, const Calendar& calendar) {
    QList<double> values;
    for (const auto& v : spec.values) values.append(finite(v.value));
    const QList<double> ticks = detail::ticks(values);
    const WinCardRect p = detail::plotRect(ticks, top);
    const int bottom = p.y + p.h;
    const double topValue = ticks.last();
    const auto height = [&](double v) {
        return int(std::round(std::max(0.0, std::min(v, topValue)) / topValue * p.h));
    };

    // Each tick above zero gets a dashed gridline (6 pixels drawn every 12), and each label is
    // right-aligned 12 pixels left of the plot.
    for (double t : ticks) {
        const int y = bottom - height(t);
        if (t > 0)
            for (int x = p.x; x < p.x + p.w; x += 12) fill(b, x, y, std::min(6, p.x + p.w - x), 2, Colors::shade);
        const QString label = detail::compact(t);
        text(b, label, p.x - 12 - textWidth(label, axisScale), y - 7, axisScale);
    }
    // Without values, only the axis is drawn.
    if (values.isEmpty()) return;

    const Instant first = spec.values.first().day;
    const Instant last = spec.values.last().day;
    // At least 1, so a single point or a run of points all on one instant does not divide by zero.
    const double span = std::max(1.0, last - first);
    const auto xAt = [&](Instant day) { return p.x + int(std::round((day - first) / span * p.w)); };

    // The first tick is the first day of the month of the first value. When that falls before the
    // first value, it moves to the next month, so a series starting mid-month gets its first line
    // on the following month's 1st.
    std::optional<Instant> tick;
    if (const auto c = calendar.components(first)) {
        tick = calendar.date(c->year, c->month, 1);
        if (tick && *tick < first) tick = MoneyCardMath::addingMonths(calendar, *tick, 1);
    }
    // A chart spans months, not centuries: a far-flung series still ends.
    for (int n = 0; tick && *tick <= last && n < 1200; ++n) {
        const int x = xAt(*tick);
        for (int y = p.y; y < bottom; y += 12) fill(b, x, y, 2, std::min(6, bottom - y), Colors::shade);
        const auto c = calendar.components(*tick);
        const QString name = c ? monthName(c->month) : QString();
        // A month label that would run past the plot's right edge is left out.
        if (x + 6 + textWidth(name, monthScale) <= p.x + p.w) text(b, name, x + 6, bottom + 10, monthScale);
        tick = MoneyCardMath::addingMonths(calendar, *tick, 1);
    }

    const qsizetype n = values.size();
    // Each value gets a slot of p.w / n pixels. For example, a 600-pixel plot with 100 values
    // gives slots of 6, so bars are 5 wide. With 182 values, the slot is about 3.3 and floor minus
    // 1 gives 2. Zero and negative values draw no bar, and a positive bar is at least 2 pixels
    // tall.
    if (spec.bars) {
        const double slot = double(p.w) / double(n);
        int barWidth = int(std::floor(slot)) - 1;
        if (barWidth < 3) barWidth = 2;
        for (qsizetype i = 0; i < n; ++i) {
            if (!(values[i] > 0)) continue;
            const int x = p.x + int(std::round(double(i) * slot));
            const int barTop = std::min(bottom - 2, bottom - height(values[i]));
            fill(b, x, barTop, barWidth, bottom - barTop, Colors::ink);
        }
    } else {
        QList<QPoint> points;
        for (qsizetype i = 0; i < n; ++i)
            points.append(QPoint(xAt(spec.values[i].day), bottom - height(values[i])));
        // Linear interpolation at column c. It is only called when a.x() < z.x(), so the divisor
        // is never zero.
        const auto columnY = [](QPoint a, QPoint z, int c) {
            return a.y() + int(std::round(double(c - a.x()) / double(z.x() - a.x()) * double(z.y() - a.y())));
        };
        for (qsizetype i = 1; i < n; ++i) {
            const QPoint a = points[i - 1], z = points[i];
            // Segments that do not move right (same or backward x) get no area fill.
            if (a.x() >= z.x()) continue;
            for (int c = a.x(); c <= z.x(); ++c) {
                const int y = columnY(a, z, c);
                fill(b, c, y, 1, bottom - y, area);
            }
        }
        // The stroke goes over the whole area, 4 pixels thick and without gaps on steep slopes.
        fill(b, points[0].x(), points[0].y() - 2, 1, 4, Colors::ink);
        for (qsizetype i = 1; i < n; ++i) {
            const QPoint a = points[i - 1], z = points[i];
            if (a.x() == z.x()) {
                fill(b, z.x(), z.y() - 2, 1, 4, Colors::ink);
            } else if (a.x() < z.x()) {
                int previous = a.y();
                for (int c = a.x(); c <= z.x(); ++c) {
                    const int y = columnY(a, z, c);
                    // Each column covers the span from the previous column's y to this one's, plus
                    // 2 pixels on each side.
                    fill(b, c, std::min(previous, y) - 2, 1, std::abs(y - previous) + 4, Colors::ink);
                    previous = y;
                }
            }
        }
    }
    // A 3-pixel baseline is drawn under the plot.
    fill(b, p.x, bottom, p.w, 3, Colors::shade);
}

} // namespace

namespace detail {

// Values of a million or more are divided and get "M"; values of a thousand or more get "k". The
// result is rounded to one decimal place. For example, 1500 gives "1.5k", and 999950 gives 999.95,
// which rounds to 1000 and prints "1000k". Negative values get no suffix. Whole results are
// printed through long long, and the 1e15 bound keeps that cast in range.
QString compact(double value) {
    QString suffix;
    if (value >= 1'000'000) {
        value /= 1'000'000;
        suffix = QStringLiteral("M");
    } else if (value >= 1000) {
        value /= 1000;
        suffix = QStringLiteral("k");
    }
    const double rounded = std::round(value * 10) / 10;
    if (rounded == std::trunc(rounded) && std::abs(rounded) < 1e15)
        return QString::number(static_cast<long long>(rounded)) + suffix;
    return shortest(rounded) + suffix;
}

// Assumes about 6 scaled units per character: c is the width in scale units, and k is how many
// characters fit. For example, width 600 at scale 5 gives c = 120 and k = 20, so the text becomes
// 17 characters plus "...". When c is below 17, the text is cut to k characters with no ellipsis.
QString fit(const QString& s, int maxWidth, int scale) {
    if (fits(s, maxWidth, scale)) return s;
    const int c = maxWidth / scale;
    const int k = c < -6 ? 0 : std::max(0, (c + 1) / 6);
    if (c >= 17) return WinCardText::prefix(s, k - 3) + QStringLiteral("...");
    return WinCardText::prefix(s, k);
}

// The step is the first of c, 2c or 5c (c growing tenfold each round) that covers the maximum in
// at most 5 steps. For example, a maximum of 730 starts at c = 10: 73, 37 and 15 steps are too
// many, so c becomes 100, where 8 steps is too many and 200 gives 4. The ticks are then 0, 200,
// 400, 600, 800, stopping at the first tick that reaches the maximum, and there are at most 7.
QList<double> ticks(const QList<double>& values) {
    double m = 0;
    bool any = false;
    for (double v : values)
        if (std::isfinite(v)) {
            m = any ? std::max(m, v) : v;
            any = true;
        }
    // No finite values, or a maximum that is not positive, gives the default axis 0 to 1.
    if (!any || !(m > 0)) return {0, 1};
    double c = std::pow(10.0, std::floor(std::log10(m)) - 1);
    if (!(c > 0)) return {0, 1}; // below what a double can step through
    double step = 0;
    while (step == 0) {
        for (double s : {c, 2 * c, 5 * c})
            if (std::ceil(m / s) <= 5) {
                step = s;
                break;
            }
        c *= 10;
    }
    QList<double> out;
    for (int k = 0; k <= 6; ++k) {
        out.append(k * step);
        if (k * step >= m) break;
    }
    return out;
}

// The plot's left edge sits 72 pixels past the widest tick label, and its height is at least 40.
WinCardRect plotRect(const QList<double>& ticks, int top) {
    int widest = 0;
    for (double t : ticks) widest = std::max(widest, textWidth(compact(t), axisScale));
    // Labels of absurd amounts may not push the plot off the card.
    const int x = std::min(widest + 72, right - 40);
    return WinCardRect{x, top, right - x, std::max(40, plotBottom - top)};
}

} // namespace detail

// Lower-case spoken names.
QString spoken(MoneyCardSeries series) {
    switch (series) {
    case MoneyCardSeries::mrr:
        return QStringLiteral("MRR");
    case MoneyCardSeries::arr:
        return QStringLiteral("ARR");
    case MoneyCardSeries::allTime:
        return QStringLiteral("all-time sales");
    case MoneyCardSeries::dailySales:
        return QStringLiteral("daily sales");
    }
    return {};
}

// A range within one day gives only the end date. The start shows its year only when the era or
// year differs from the end's, for example "Mar 5 - Apr 2, " followed by the year. Dates the
// calendar cannot split give empty text.
QString rangeText(Instant first, Instant last, const Calendar& calendar) {
    const auto a = calendar.components(first);
    const auto z = calendar.components(last);
    if (!a || !z) return {};
    const QString end = dayText(*z, true);
    if (a->era == z->era && a->year == z->year && a->month == z->month && a->day == z->day) return end;
    return dayText(*a, a->era != z->era || a->year != z->year) + QStringLiteral(" - ") + end;
}

// A point without the currency counts as 0. Nothing is returned when there are no points, when
// daily sales have no positive day, or when any other series has fewer than two points. The
// headline amount is the sum of all points for daily sales. For other series it is the current
// figure in that currency, or else the last point's value.
std::optional<MoneyGraphCardSpec> spec(MoneyCardSeries series, const QString& currency,
                                       const QList<MoneyPoint>& points,
                                       const std::optional<CurrencyAmounts>& current, const Calendar& calendar) {
    const bool daily = series == MoneyCardSeries::dailySales;
    QList<MoneyGraphValue> values;
    bool positive = false;
    for (const MoneyPoint& p : points) {
        const double v = MoneyCardMath::toDouble(p.amounts.value(currency, Decimal(0)));
        values.append(MoneyGraphValue{p.day, v});
        positive = positive || v > 0;
    }
    if (values.isEmpty() || (daily && !positive) || (!daily && values.size() < 2)) return std::nullopt;

    Decimal amount;
    if (daily) {
        for (const MoneyPoint& p : points) amount += p.amounts.value(currency, Decimal(0));
    } else if (current && current->contains(currency)) {
        amount = current->value(currency);
    } else {
        amount = points.last().amounts.value(currency, Decimal(0));
    }

    QStringList lines;
    switch (series) {
    case MoneyCardSeries::mrr:
        lines << QStringLiteral("Monthly recurring revenue");
        break;
    case MoneyCardSeries::arr:
        lines << QStringLiteral("Annualized recurring revenue");
        break;
    case MoneyCardSeries::allTime:
        lines << QStringLiteral("All-time sales");
        break;
    case MoneyCardSeries::dailySales:
        lines << QStringLiteral("Sales by day, last 6 months");
        break;
    }
    // For daily sales, the change line compares today with yesterday. Other series use the change
    // across their points. When the text helper gives nothing, no line is added.
    if (daily) {
        if (const auto t = MoneyCardMath::yesterdayText(MoneyCardMath::changeSinceYesterday(points, currency)))
            lines << QStringLiteral("Today ") + *t;
    } else if (const auto t = MoneyCardMath::changeText(MoneyCardMath::change(points, currency))) {
        lines << *t;
    }

    MoneyGraphCardSpec out;
    out.text = WinCardSpec{series.title(),
                           rangeText(values.first().day, values.last().day, calendar),
                           RevenueDisplay::money(amount, currency),
                           lines,
                           std::nullopt,
                           std::nullopt};
    out.spoken = spoken(series);
    out.values = values;
    out.bars = daily;
    return out;
}

// The brand name, when present, moves the title down to y 109. With an amount, the last of two or
// more lines is taken out of the list and drawn beside the amount only if it fits whole. Either
// way it is not drawn again below. The remaining lines follow 31 pixels apart, and the chart
// starts 45 pixels under the last of them.
Buffer pixels(const MoneyGraphCardSpec& spec, const std::optional<WinCardBrand>& brand, const Calendar& calendar) {
    Buffer b = paper();
    int y = left;
    const QString name = brand && brand->name ? WinCardText::productName(*brand->name) : QString();
    if (!name.isEmpty()) {
        text(b, detail::fit(name, right - left, nameScale), left, left, nameScale);
        y = 109;
    }
    text(b, detail::fit(spec.text.title, right - left, titleScale), left, y, titleScale);

    QStringList lines;
    for (const QString& line : spec.text.lines)
        if (!line.isEmpty()) lines << line;

    int row = y + 70;
    if (spec.text.amountText && !spec.text.amountText->isEmpty()) {
        const QString amount = detail::fit(*spec.text.amountText, right - left, amountScale);
        text(b, amount, left, y + 70, amountScale);
        if (lines.size() >= 2) {
            // The change line sits beside the amount, whole or not at all.
            const QString change = lines.takeLast();
            const int x = left + textWidth(amount, amountScale) + 24;
            if (fits(change, right - x, lineScale)) text(b, change, x, y + 89, lineScale);
        }
        row = y + 124;
    }
    int chartTop = row + 14;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const int lineY = row + 31 * int(k);
        text(b, detail::fit(lines[k], right - left, lineScale), left, lineY, lineScale);
        chartTop = lineY + 45;
    }
    drawChart(spec, b, chartTop, calendar);

    QString date = spec.text.dateText;
    // A date wider than 780 pixels at scale 4 is cut to 29 characters followed by "...".
    if (!fits(date, 780, 4)) date = WinCardText::prefix(date, 29) + QStringLiteral("...");
    text(b, date, left, 567, 4);
    badge(b);
    return b;
}

QByteArray png(const MoneyGraphCardSpec& spec, const std::optional<WinCardBrand>& brand, const Calendar& calendar) {
    return encode(pixels(spec, brand, calendar));
}

} // namespace MoneyGraphCard
