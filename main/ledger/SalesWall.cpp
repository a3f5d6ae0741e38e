/*
 * Builds the weekly sales wall note from the ledger document's recent sales and decides when that
 * note is due. post() asks due() whether the scheduled weekday and time have come in a week not
 * yet posted. If so, build() takes the sales from the start of the current calendar week up to
 * now, counts them, and picks a best day and a top sale, keeping currencies apart when there are
 * several. The note carries a detail sentence and two sets of short card lines, whose texts pass
 * through cardAmount(), cardSafe() and customer().
 */
#include "ledger/SalesWall.h"

#include <algorithm>
#include <cmath>

#include <QMap>
#include <QTextBoundaryFinder>

#include "settings/Settings.h"
#include "ledger/SaleLedger.h"

namespace SalesWall {

namespace {

const QString kDot = QStringLiteral(" · ");
const QString kBest = QStringLiteral("Best this week: ");
const QString kBestTie = QStringLiteral("Best this week: a tie");

struct Piece {
    QString detail;
    QString card;
};

// A count of 1 reads 1 sale; every other number, 0 included, takes the plural.
QString countText(qint64 n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" sale") : QStringLiteral(" sales"));
}

qint64 atLeastOne(qint64 n) {
    return std::max<qint64>(n, 1);
}

// Count-only sales (zero amount or no currency) are counted but never summed or ranked by money.
bool isMoneySale(const LedgerSale& s) {
    return s.amount > 0 && !s.currency.isEmpty();
}

// Amounts that round to the same thousandth are treated as equal when looking for ties.
bool sameInThousandths(double a, double b) {
    return SaleLedger::thousandths(a) == SaleLedger::thousandths(b);
}

QString weekdayName(const QString& day, const Calendar& calendar) {
    // The day key is read back to its noon and formatted as a full weekday name; when the calendar
    // gives no name, the key itself is shown.
    const QString name = calendar.format(SaleLedger::date(day, calendar), QStringLiteral("EEEE"));
    return name.isEmpty() ? day : name;
}

// One day: its weekday; several with the same best value: a tie.
Piece bestPiece(const QStringList& days, const QString& valueText, const Calendar& calendar) {
    // A single best day is named, and several share the tie wording. The detail carries the value
    // after a dot; the card leaves it out.
    if (days.size() == 1) {
        const QString name = weekdayName(days.first(), calendar);
        return {kBest + name + kDot + valueText, kBest + name};
    }
    return {kBestTie + kDot + valueText, kBestTie};
}

// Per day key, the week's sales counted (each at least one).
QMap<QString, qint64> dayCounts(const QList<LedgerSale>& sales, const Calendar& calendar) {
    QMap<QString, qint64> counts;
    for (const LedgerSale& s : sales)
        counts[SaleLedger::dayKey(s.at, calendar)] += atLeastOne(s.count);
    return counts;
}

Piece bestByCount(const QMap<QString, qint64>& counts, const Calendar& calendar) {
    qint64 best = 0;
    // Every count is at least one, so the starting zero is replaced whenever any day exists.
    for (qint64 c : counts)
        best = std::max(best, c);
    QStringList days; // QMap keys come sorted ascending
    // All days equal to the maximum are collected, so two days with 5 sales each produce the tie
    // wording.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() == best) days.append(it.key());
    return bestPiece(days, countText(best), calendar);
}

Piece bestDay(const QList<LedgerSale>& moneySales, const QString& currency, const Calendar& calendar,
              const MoneyFormatter& money) {
    QMap<QString, double> sums;
    for (const LedgerSale& s : moneySales)
        sums[SaleLedger::dayKey(s.at, calendar)] += s.amount;
    // Dereferencing requires a non-empty map, and sums are not split by currency; build() calls
    // this only when money sales exist and all share one currency. Days compare in thousandths, so
    // 10.0004 and 10.0001 tie.
    const double best = *std::max_element(sums.cbegin(), sums.cend());
    QStringList days;
    for (auto it = sums.cbegin(); it != sums.cend(); ++it)
        if (sameInThousandths(it.value(), best)) days.append(it.key());
    return bestPiece(days, money(best, currency), calendar);
}

// The largest amount among the non-aggregate sales of `sales`, and every sale
// that equals it in thousandths.
struct Top {
    double amount = 0;
    QList<LedgerSale> sales;
};

std::optional<Top> largest(const QList<LedgerSale>& sales) {
    std::optional<Top> top;
    for (const LedgerSale& s : sales)
        if (!s.aggregate && s.amount > 0 && (!top || s.amount > top->amount)) top = Top{s.amount, {}};
    if (!top) return std::nullopt;
    for (const LedgerSale& s : sales)
        if (!s.aggregate && s.amount > 0 && sameInThousandths(s.amount, top->amount)) top->sales.append(s);
    return top;
}

QString whoOrTie(const Top& top) {
    // One top sale shows its customer; several show a tie.
    return top.sales.size() == 1 ? customer(top.sales.first()) : QStringLiteral("a tie");
}

std::optional<Piece> topLine(const QList<LedgerSale>& sales, const std::optional<QString>& currency,
                             const MoneyFormatter& money) {
    const auto top = largest(sales);
    // There is no line without a top sale, or without a single currency to format it in.
    if (!top || !currency) return std::nullopt;
    return Piece{QStringLiteral("Top sale: ") + money(top->amount, *currency) + kDot + whoOrTie(*top),
                 QStringLiteral("Top: ") + cardAmount(*currency, top->amount)};
}

std::optional<QString> phrase(const QList<LedgerSale>& moneySales, const QString& code,
                              const MoneyFormatter& money) {
    QList<LedgerSale> mine;
    // Top sale within one currency, with codes compared upper-cased.
    for (const LedgerSale& s : moneySales)
        if (s.currency.toUpper() == code) mine.append(s);
    const auto top = largest(mine);
    if (!top) return std::nullopt;
    return money(top->amount, code) + kDot + whoOrTie(*top);
}

QStringList lines(qint64 count, const QString& best, const QStringList& more) {
    // The count line and the best-day card always come first. At most four extra lines follow,
    // each cleaned and clipped to 28 characters, and any that come out empty are dropped; the
    // best-day line is kept even when empty.
    QStringList out{countText(count), cardSafe(best, 28)};
    for (const QString& line : more.mid(0, 4)) {
        const QString safe = cardSafe(line, 28);
        if (!safe.isEmpty()) out.append(safe);
    }
    return out;
}

// A whole, non-negative value of any size with "," between groups of three digits.
QString groupedWhole(double whole) {
    // Formatting the double with no decimals avoids a 64-bit integer, so values beyond its range
    // still group. The input must be whole and non-negative, since a minus sign would be grouped
    // as a digit.
    return SaleLedger::groupedDigits(QString::number(whole, 'f', 0));
}

} // namespace

QString weekKey(Instant at, const Calendar& calendar) {
    const auto c = calendar.components(at);
    // Uses the week-based year with the week number, so days early in January that fall in the
    // previous year's last week share its key. Without components the key is 0000-W00.
    return QString::asprintf("%04d-W%02d", c ? c->yearForWeekOfYear : 0, c ? c->weekOfYear : 0);
}

std::optional<QString> due(Instant now, const WallSchedule& schedule,
                           const std::optional<QString>& postedWeek, const Calendar& calendar) {
    const WallSchedule s = schedule.clamped();
    if (!s.enabled) return std::nullopt;
    const auto c = calendar.components(now);
    // Due only on the scheduled weekday; a week whose weekday passes without a call is not posted
    // on later days.
    if (!c || c->weekday != s.weekday) return std::nullopt;
    // Compares minutes since midnight: a 9:30 schedule is 570, so 9:29 (569) is not yet due and
    // any later time that day is.
    if (c->hour * 60 + c->minute < s.hour * 60 + s.minute) return std::nullopt;
    const QString key = weekKey(now, calendar);
    // A week already posted returns nothing; otherwise its key is returned.
    if (postedWeek && *postedWeek == key) return std::nullopt;
    return key;
}

std::optional<SalesWallNote> build(const LedgerState& state, Instant now, const Calendar& calendar,
                                   const MoneyFormatter& money) {
    const auto week = calendar.weekInterval(now);
    if (!week) return std::nullopt;
    QList<LedgerSale> sales;
    for (const LedgerSale& s : state.sales)
        if (s.at >= week->start && s.at <= now) sales.append(s);
    if (sales.isEmpty()) return std::nullopt;

    SalesWallNote note;
    for (const LedgerSale& s : sales)
        note.saleCount += atLeastOne(s.count);
    QList<LedgerSale> moneySales;
    QStringList currencies;
    for (const LedgerSale& s : sales) {
        if (!isMoneySale(s)) continue;
        moneySales.append(s);
        const QString code = s.currency.toUpper();
        // Distinct upper-cased codes; how many there are chooses the branch below.
        if (!currencies.contains(code)) currencies.append(code);
    }
    note.headline = QStringLiteral("Sales wall");
    note.who = countText(note.saleCount) + QStringLiteral(" this week");

    // With several currencies, the best day is chosen by sale count because amounts in different
    // currencies are never added together. Codes are sorted (EUR and USD kept apart), and each
    // currency gets its own top-sale phrase and card total. The plain lines say Kept apart instead
    // of amounts, and the note gets no amount.
    if (currencies.size() > 1) {
        const Piece best = bestByCount(dayCounts(sales, calendar), calendar);
        currencies.sort();
        note.detail =
            best.detail + kDot + currencies.join(QStringLiteral(" and ")) + QStringLiteral(" kept apart");
        QStringList phrases;
        for (const QString& code : currencies)
            if (const auto p = phrase(moneySales, code, money)) phrases.append(*p);
        if (!phrases.isEmpty()) note.detail += kDot + phrases.join(kDot);
        QStringList amounts;
        for (const QString& code : currencies) {
            double sum = 0;
            for (const LedgerSale& s : moneySales)
                if (s.currency.toUpper() == code) sum += s.amount;
            amounts.append(cardAmount(code, sum));
        }
        note.linesFull = lines(note.saleCount, best.card, amounts);
        note.linesPlain = lines(note.saleCount, best.card, {QStringLiteral("Kept apart")});
        return note;
    }

    // With one currency, the best day is by amount and a top-sale line is added; with none, only
    // count-only sales exist and the best day is by count.
    const std::optional<QString> currency =
        currencies.isEmpty() ? std::nullopt : std::optional<QString>(currencies.first());
    const Piece best = currency ? bestDay(moneySales, *currency, calendar, money)
                                : bestByCount(dayCounts(sales, calendar), calendar);
    const auto top = topLine(moneySales, currency, money);
    note.detail = best.detail + (top ? kDot + top->detail : QString());
    note.linesFull = lines(note.saleCount, best.card, top ? QStringList{top->card} : QStringList{});
    note.linesPlain =
        lines(note.saleCount, best.card, top ? QStringList{QStringLiteral("Top sale")} : QStringList{});
    // Only a single-currency week sets the note's total and currency.
    if (currency) {
        double sum = 0;
        for (const LedgerSale& s : moneySales)
            sum += s.amount;
        note.amount = sum;
        note.currency = currency;
    }
    return note;
}

std::optional<Posting> post(const LedgerState& state, Instant now, const WallSchedule& schedule,
                            const std::optional<QString>& postedWeek, const Calendar& calendar,
                            const MoneyFormatter& money) {
    // The schedule is checked first, so the ledger is scanned only when due; a due week without
    // sales still returns nothing.
    const auto key = due(now, schedule, postedWeek, calendar);
    if (!key) return std::nullopt;
    auto note = build(state, now, calendar, money);
    if (!note) return std::nullopt;
    return Posting{*key, *note};
}

QString cardAmount(const QString& currency, double amount) {
    const QString code = currency.toUpper();
    QString number;
    // JPY is shown in whole units; every other currency to cents.
    if (code == u"JPY") {
        const double whole = std::round(amount);
        number = (whole < 0 ? QStringLiteral("-") : QString()) + groupedWhole(std::fabs(whole));
    } else {
        // Rounding to cents before splitting keeps the parts consistent: 1234.567 becomes 123457
        // cents, whole 1,234 and rest 57, giving $1,234.57 for USD or EUR 1,234.57. A tiny
        // negative such as -0.004 rounds to negative zero, which is not below zero, so no minus
        // sign appears.
        const double cents = std::round(amount * 100.0);
        const double magnitude = std::fabs(cents);
        const double whole = std::floor(magnitude / 100.0);
        const int rest = static_cast<int>(magnitude - whole * 100.0);
        number = (cents < 0 ? QStringLiteral("-") : QString()) + groupedWhole(whole) + u'.' +
                 QString::asprintf("%02d", rest);
    }
    // Only USD uses a symbol; every other code, JPY included, shows as the code and a space.
    return code == u"USD" ? u'$' + number : code + u' ' + number;
}

QString cardSafe(const QString& text, int limit) {
    static const QString allowed =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 $.,:-'/+!?");
    // Character by character as a person sees them: an accented letter or an
    // emoji made of several code points becomes one space.
    QString out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    for (qsizetype to = finder.toNextBoundary(); to >= 0; from = to, to = finder.toNextBoundary()) {
        const QStringView cluster = QStringView(text).mid(from, to - from);
        // A cluster of exactly one UTF-16 unit from the allowed set is kept as is; each other
        // cluster becomes one space.
        out.append(cluster.size() == 1 && allowed.contains(cluster.front()) ? cluster.front() : QChar(u' '));
    }
    // Runs of spaces collapse to one and the ends are trimmed, so a line made only of removed
    // characters becomes empty.
    while (out.contains(QStringLiteral("  ")))
        out.replace(QStringLiteral("  "), QStringLiteral(" "));
    while (out.startsWith(u' '))
        out.remove(0, 1);
    while (out.endsWith(u' '))
        out.chop(1);
    if (out.size() <= limit) return out;
    // A text that is too long is cut to limit - 1, stripped of trailing spaces and ended with a
    // period, so with limit 28 a 40-character text becomes at most 27 characters plus the period.
    out.truncate(std::max(limit - 1, 0));
    while (out.endsWith(u' '))
        out.chop(1);
    return out + u'.';
}

QString customer(const LedgerSale& sale) {
    // Trimmed name, with A customer when the name is absent or blank.
    const QString who = sale.who.value_or(QString()).trimmed();
    if (who.isEmpty()) return QStringLiteral("A customer");
    // A name whose first 28 characters, as Settings::prefixCharacters counts them, are the whole
    // name is shown as is; a longer name keeps 27 of them and gets an ellipsis.
    if (Settings::prefixCharacters(who, 28) == who) return who;
    return Settings::prefixCharacters(who, 27) + QStringLiteral("…");
}

} // namespace SalesWall
