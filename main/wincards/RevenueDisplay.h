#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QUrl>

#include "base/Decimal.h"
#include "base/Instant.h"
#include "revenue/RevenueSnapshot.h"
#include "wincards/WinCardSpec.h"

// The revenue cards of the Revenue window: whether one can be made, its
// texts, the money text of every card, and the card's public page, which
// carries the whole card in its link. Pure: nothing here reads or writes.
namespace RevenueDisplay {

// The longest amount text a card holds, and the longest card code in a link.
inline constexpr int maxAmountLength = 20;
inline constexpr int maxCodeLength = 2048;

// The card as compact JSON with sorted keys, base64url without padding;
// nothing when longer than maxCodeLength.
std::optional<QString> cardCode(const WinCardSpec& card);
// The inverse of cardCode: nothing for a code that is not a card.
std::optional<WinCardSpec> cardFromCode(const QString& code);
// "<site root>share/revenue?card=<code>".
std::optional<QUrl> shareURL(const WinCardSpec& card);
// X's post-intent page for the page tagged "x".
std::optional<QUrl> xPostURL(const WinCardSpec& card);

// The recurring snapshot as cards count it: a complete direct RevenueCat
// source with MRR hides the relay's RevenueCat sources.
RecurringSnapshot shareRecurring(const RecurringSnapshot& snapshot);
std::optional<CurrencyAmounts> shareTotals(RevenueShareMetric metric, const RevenueSnapshot& history,
                                           const RecurringSnapshot& recurring, bool isBusiness,
                                           const std::optional<QString>& zeroRevenueCurrency);
// Sorted codes of the totals, with the all-time codes for a period metric.
QStringList shareCurrencies(RevenueShareMetric metric, const std::optional<CurrencyAmounts>& totals,
                            const std::optional<CurrencyAmounts>& allTime);
std::optional<WinCardSpec> shareCard(RevenueShareMetric metric, const RevenueSnapshot& history,
                                     const RecurringSnapshot& recurring, bool isBusiness,
                                     const std::optional<QString>& zeroRevenueCurrency, bool unassigned,
                                     const QString& currency, bool showAmount);
WinCardSpec card(RevenuePeriod period, const Decimal& amount, const QString& currency, Instant asOf, bool showAmount,
                 bool converted);
WinCardSpec recurringCard(RecurringMetric metric, const Decimal& amount, const QString& currency, Instant asOf,
                          bool showAmount);

bool needsShareRefresh(const RecurringSnapshot& snapshot);
// Names of the sources that keep the recurring cards from being shared.
QStringList recurringShareBlockers(const RecurringSnapshot& snapshot);
std::optional<QString> recurringShareBlockedText(const RecurringSnapshot& snapshot);

// "USD 1234567.50": the code, a space, the amount rounded half away from zero
// to the currency's minor digits, no grouping, never "-0".
QString money(const Decimal& amount, const QString& currency);

} // namespace RevenueDisplay
