#pragma once

#include <memory>

#include <QCoreApplication>

#include "base/Clock.h"
#include "businessdirectory/BusinessDirectory.h"
#include "money/MoneyCardModel.h"
#include "money/MoneyTestSupport.h"
#include "revenue/RevenueStore.h"

namespace moneycard_test {

// 2026-12-16 15:00 UTC.
inline const Instant kNow = Instant::fromUnix(1797433200);

// 119 days of MRR before today rising from 400 to 636 USD.
inline MoneyHistory fixtureHistory() {
    MoneyHistory history;
    const QString key = MoneyHistory::key(QStringLiteral("stripe"), std::nullopt);
    for (int d = 119; d >= 1; --d) {
        const auto amount = Decimal::parse(std::to_string(400 + 2 * (119 - d)));
        history.record(key, MoneyHistory::Kind::mrr, kNow - d * 86400.0, {{QStringLiteral("USD"), *amount}});
    }
    return history;
}

// Today's MRR of 638 USD from a complete source.
inline RecurringSnapshot fixtureRecurring() {
    return RecurringSnapshot{{RecurringSourceSnapshot{
        QStringLiteral("stripe"), QStringLiteral("Shop"), CurrencyAmounts{{QStringLiteral("USD"), money_test::dec("638")}},
        RevenueCoverage::complete, std::nullopt, kNow - 600, std::nullopt}}};
}

// A money card model over a real revenue store and business directory with
// fixture figures: 120 days of MRR rising from 400 to 638 USD, today's MRR
// published by a complete source, and a few ledger sales in the last weeks.
struct MoneyCardFixture {
    MoneyCardFixture() {
        fixtureHistory().save(storage);
        for (int d = 1; d < 40; d += 3)
            ledger.sales.append(LedgerSale{QStringLiteral("s%1").arg(d), kNow - d * 86400.0, 9.0 + d,
                                           QStringLiteral("USD"), std::nullopt, QStringLiteral("stripe"), 1, false,
                                           std::nullopt});
        store.publish(fixtureRecurring());
        model = std::make_unique<MoneyCardModel>(
            store, *directory, [this] { return connections; }, storage, RevenueHTTP::get, [] { return kNow; },
            [this] { return ledger; });
        model->reloadLedger();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    money_test::MemoryStorage storeStorage;
    money_test::MemoryStorage storage;
    FixedClock clock{kNow};
    QList<RevenueConnection> connections;
    RevenueStore store{[this] { return connections; }, storeStorage, RevenueHTTP::Request(), clock};
    std::unique_ptr<BusinessDirectory> directory = BusinessDirectory::ephemeral();
    LedgerState ledger;
    std::unique_ptr<MoneyCardModel> model;
};

} // namespace moneycard_test
