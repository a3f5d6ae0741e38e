#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include "base/Instant.h"
#include "ledger/LedgerRecords.h"
#include "settings/WallSchedule.h"
#include "platform/Calendar.h"

// The weekly summary note of the week's sales.
struct SalesWallNote {
    QString headline;
    QString who;
    QString detail;
    std::optional<double> amount;
    std::optional<QString> currency;
    QStringList linesFull;
    QStringList linesPlain;
    qint64 saleCount = 0;

    bool operator==(const SalesWallNote&) const = default;
};

// Turns an amount and a currency code into money text for the note's detail.
using MoneyFormatter = std::function<QString(double amount, const QString& currency)>;

namespace SalesWall {

// The defaults key holding the week key of the last posted wall.
inline QString postedKey() {
    return QStringLiteral("salesWall.posted");
}

// "yyyy-Www" from the calendar's year of the week and week of the year.
QString weekKey(Instant at, const Calendar& calendar = Calendar::current());

// The week key when the wall is due: the scheduled weekday, at or after the
// scheduled minute, and not yet posted for that week. A missed day is not
// made up later in the week.
std::optional<QString> due(Instant now, const WallSchedule& schedule,
                           const std::optional<QString>& postedWeek,
                           const Calendar& calendar = Calendar::current());

// The wall's note from the week's sales up to `now`; none without sales.
std::optional<SalesWallNote> build(const LedgerState& state, Instant now, const Calendar& calendar,
                                   const MoneyFormatter& money);

struct Posting {
    QString weekKey;
    SalesWallNote note;
};
// `due` and then `build`. Writes nothing: recording the week is the caller's.
std::optional<Posting> post(const LedgerState& state, Instant now, const WallSchedule& schedule,
                            const std::optional<QString>& postedWeek, const Calendar& calendar,
                            const MoneyFormatter& money);

// The card-line helpers, open for tests.
// "$1,234.50", "EUR 12.00", "JPY 1,500".
QString cardAmount(const QString& currency, double amount);
// Only the card's characters, spaces collapsed, cut to `limit` with ".".
QString cardSafe(const QString& text, int limit);
// The payer as a note shows it: "A customer" when unknown, cut at 28 characters.
QString customer(const LedgerSale& sale);

} // namespace SalesWall
