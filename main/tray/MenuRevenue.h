#pragma once

#include <optional>

#include <QList>
#include <QLocale>
#include <QString>

#include "revenue/RevenueSnapshot.h"
#include "tray/MenuFigure.h"

// The pure text and schedule rules of the revenue figures shown in the tray's
// tooltip, in the status menu's rows and beside the icon where the tray shows
// wide icons. `locale` is an ICU locale name ("en_US", "de_DE").
namespace MenuRevenue {

// The earliest fetch date of the recurring sources whose MRR counts (complete
// or saved, with MRR present); none when none has one.
std::optional<Instant> recurringCheckDate(const RecurringSnapshot& recurring);

// The figures that exist, in the order all time, MRR, ARR: the last-known
// all-time total with the date of its oldest part, and the known MRR and ARR
// with the recurring check date. Zero amounts are dropped; a figure with
// nothing left does not exist.
QList<MenuFigure> figures(const RevenueSnapshot& history, const RecurringSnapshot& recurring);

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
