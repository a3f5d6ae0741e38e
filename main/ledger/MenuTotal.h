#pragma once

#include <QString>

#include "base/Instant.h"
#include "ledger/LedgerRecords.h"
#include "platform/Calendar.h"

// What the status item shows as today's sales.
struct MenuTotalText {
    enum class Kind { amount, hidden, mixed };
    Kind kind = Kind::hidden;
    double total = 0; // amount only
    QString currency; // amount only: upper-case code

    static MenuTotalText amount(double total, const QString& currency) {
        return {Kind::amount, total, currency};
    }
    static MenuTotalText hidden() { return {}; }
    static MenuTotalText mixed() { return {Kind::mixed, 0, {}}; }

    bool operator==(const MenuTotalText& o) const {
        return kind == o.kind && (kind != Kind::amount || (total == o.total && currency == o.currency));
    }
};

namespace MenuTotal {
// Today's total of the ledger's sales in the calendar: one currency gives its
// amount, several give `mixed`, none (or the figure switched off) `hidden`.
MenuTotalText text(const LedgerState& state, Instant now, const Calendar& calendar = Calendar::current(),
                   bool enabled = true);
} // namespace MenuTotal
