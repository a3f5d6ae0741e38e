#pragma once

#include <QString>

#include "base/Instant.h"
#include "ledger/LedgerRecords.h"
#include "platform/Calendar.h"
#include "support/QtPrinters.h"

namespace ledger_test {

inline Instant utc(const char* text) {
    return *Rfc3339::parse(QString::fromLatin1(text));
}

inline const Calendar& utcCalendar() {
    static const Calendar cal(QStringLiteral("UTC"), QStringLiteral("en_US"));
    return cal;
}

// A one-part sale whose part carries the event's id, as a single-amount event gives.
inline LedgerInput sale(const QString& id, double amount, const QString& currency, Instant at) {
    LedgerInput in;
    in.kind = QStringLiteral("sale");
    in.at = at;
    in.id = id;
    in.source = QStringLiteral("inbox");
    in.count = 1;
    in.parts = {LedgerPart{id, amount, currency, 1, std::nullopt}};
    return in;
}

} // namespace ledger_test
