#pragma once

#include <optional>

#include <QString>

#include "platform/TextStyles.h"
#include "revenue/RevenueSnapshot.h"

class QLabel;
class QWidget;

// The figure blocks of the Revenue window's scroll area: amounts, the period
// and recurring tiles, the subscription notes, the status line and one row
// per connection. Every text is plain text: names, messages and notes come
// from providers. Object names let tests and styles find the parts.
namespace RevenueFigureBlocks {

// The text styles the blocks and the view use.
using Style = TextStyles::Style;

// A plain-text label in a style, in the secondary colour when asked.
using TextStyles::label;

QWidget* amounts(const std::optional<CurrencyAmounts>& amounts, bool prominent);
QWidget* periodTile(RevenuePeriod period, const RevenueSnapshot& history);
QWidget* recurringTile(RecurringMetric metric, const RecurringSnapshot& recurring);
// The subscription notes (two or three lines).
QWidget* subscriptionNotes(const RecurringSnapshot& recurring);
// The store's message or the empty-state line; none when there is nothing to say.
QWidget* statusLine(const RevenueSnapshot& history, const std::optional<QString>& message, bool unassignedOnly);
// One line per reason why tiles read "—" (RevenueFigures::missingReasons);
// none when there is none.
QWidget* missingReasons(const QStringList& reasons);
QWidget* connectionRow(const RevenueSourceSnapshot& source, const RevenueSnapshot& history,
                       const RecurringSnapshot& recurring);

} // namespace RevenueFigureBlocks
