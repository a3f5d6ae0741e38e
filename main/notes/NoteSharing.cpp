/*
 * Turns a note's event into the one a win card shows. A test gives none, as does an event that has
 * no card title and is not of a money kind. A titled event passes through as it is. A money event
 * is copied and gets a title chosen by how many sales it holds, its ledger day's date and, when
 * its ledger parts agree, a total.
 */
#include "notes/NoteSharing.h"

#include <cmath>

#include <QSet>

#include "ledger/SaleBook.h"
#include "ledger/SaleLedger.h"

namespace NoteSharing {

std::optional<MonkeyEvent> event(const MonkeyEvent& e, const Calendar& calendar) {
    if (e.isTest()) return std::nullopt;
    if (e.winTitle) return e;
    if (!SaleLedger::moneyKinds().contains(e.kind)) return std::nullopt;

    MonkeyEvent out = e;
    // Units of 3 give "Sales!". An aggregate counts as several unless its source is "appstore".
    const bool several = (e.units && *e.units > 1) ||
                         (e.aggregate.value_or(false) && e.source.value_or(QString()) != QLatin1String("appstore"));
    if (several) out.winTitle = QStringLiteral("Sales!");
    else if (e.kind.contains(QLatin1String("renewal"))) out.winTitle = QStringLiteral("Renewal!");
    else out.winTitle = QStringLiteral("New sale!");

    if (e.ledgerDay) out.at = Rfc3339::format(SaleLedger::date(*e.ledgerDay, calendar));

    // With no ledger input the parts list stays empty, so no amount is set below.
    const auto input = SaleLedger::input(SaleBook::fields(e), calendar);
    const QList<LedgerPart> parts = input ? input->parts : QList<LedgerPart>();
    QSet<QString> currencies;
    bool allPositive = true;
    double sum = 0;
    for (const LedgerPart& part : parts) {
        currencies.insert(part.currency);
        if (!(part.amount > 0) || !std::isfinite(part.amount)) allPositive = false;
        sum += part.amount;
    }
    out.winAmount.reset();
    out.winCurrency.reset();
    // Parts of 4.99 and 9.99 in one currency give 14.98. A second currency, an empty currency, no
    // parts at all or any part at or below zero leaves the amount unset.
    if (currencies.size() == 1 && !currencies.begin()->isEmpty() && allPositive && sum > 0 && std::isfinite(sum)) {
        out.winAmount = sum;
        out.winCurrency = *currencies.begin();
    }
    out.winLinesFull.reset();
    out.winLinesPlain.reset();
    return out;
}

} // namespace NoteSharing
