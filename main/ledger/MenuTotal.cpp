/*
 * Sums today's sales, those whose day key in the calendar equals today's, per upper-case currency,
 * so "usd" and "USD" add up together; one currency shows its sum, several show mixed.
 */
#include "ledger/MenuTotal.h"

#include <QMap>

#include "ledger/SaleLedger.h"

namespace MenuTotal {

MenuTotalText text(const LedgerState& state, Instant now, const Calendar& calendar, bool enabled) {
    if (!enabled) return MenuTotalText::hidden();
    const QString today = SaleLedger::dayKey(now, calendar);
    QMap<QString, double> totals;
    for (const LedgerSale& sale : state.sales) {
        // Written as a negation so that NaN amounts are skipped as well as zero and negative ones.
        if (!(sale.amount > 0) || sale.currency.isEmpty()) continue;
        if (SaleLedger::dayKey(sale.at, calendar) != today) continue;
        totals[sale.currency.toUpper()] += sale.amount;
    }
    if (totals.size() == 1) return MenuTotalText::amount(totals.first(), totals.firstKey());
    return totals.isEmpty() ? MenuTotalText::hidden() : MenuTotalText::mixed();
}

} // namespace MenuTotal
