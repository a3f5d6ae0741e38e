#pragma once

#include <optional>

#include <QList>
#include <QLocale>
#include <QString>

#include "tray/MenuFigure.h"

// The pure text and schedule rules of the revenue figures shown in the tray's
// tooltip, in the status menu's rows and beside the icon where the tray shows
// wide icons. `locale` is an ICU locale name ("en_US", "de_DE").
namespace MenuRevenue {

// What the revenue store knows, already summed per currency: the last-known
// all-time totals and when their oldest part was read, and the known MRR and
// ARR totals.
struct Known {
    std::optional<MenuFigure::Amounts> allTime;
    std::optional<Instant> allTimeCheckedAt;
    std::optional<MenuFigure::Amounts> mrr;
    std::optional<Instant> recurringCheckedAt;
    std::optional<MenuFigure::Amounts> arr;
};

// One recurring source as far as the check date cares: whether its coverage is
// complete or stale with its MRR present, and when it was fetched.
struct RecurringSourceRead {
    bool counts = false;
    std::optional<Instant> fetchedAt;
};

// The earliest fetch date of the sources that count; none when none has one.
std::optional<Instant> recurringCheckDate(const QList<RecurringSourceRead>& sources);

// The figures that exist, in the order all time, MRR, ARR. Zero amounts are
// dropped; a figure with nothing left does not exist.
QList<MenuFigure> figures(const Known& known);

QString defaultLocale();

// Currency text with the currency's minor digits, rounded half up; a code the
// formatter cannot use gives "<code> <plain amount>".
QString money(const Decimal& amount, const QString& currency, const QString& locale = defaultLocale());
// "<label>: <amounts>", with " (as of <Mon d>)" once the figure is more than a
// day old.
QString row(const MenuFigure& figure, Instant now, const QString& locale = defaultLocale());
// The amount and its suffix ("$1,200.00 all time"), or "Mixed" for several currencies.
QString barTitle(const MenuFigure& figure, const QString& locale = defaultLocale());
QString tooltip(MenuBarMetric metric, const std::optional<MenuFigure>& figure,
                const QString& locale = defaultLocale());

// Whether a background read of the revenue figures is due: never read, or at
// least 5 minutes (money moved) or 30 minutes since the last read, and never
// before twenty times the last read's duration.
bool readIsDue(std::optional<double> sinceLastRead, bool moneyMoved, double lastReadTook);

} // namespace MenuRevenue
