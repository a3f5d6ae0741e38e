#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "base/Instant.h"
#include "ledger/LedgerRecords.h"
#include "money/MoneyBackfillPlan.h"
#include "money/MoneyCardMath.h"
#include "money/MoneyHistory.h"
#include "revenue/RevenueCacheStorage.h"
#include "revenue/RevenueConnection.h"
#include "revenue/RevenueHTTP.h"
#include "revenue/RevenueSnapshot.h"

class BusinessDirectory;
class RevenueStore;

// The data behind the money card. It records the day's MRR and all-time sales
// of every complete source into the money history whenever the revenue store
// publishes, reads past MRR once per connection in the background (the
// backfill), and answers the card's questions for the selected business, or
// for all businesses, from the current store, directory, history, ledger
// sales and clock: nothing is cached.
//
// Main thread only. willChange() comes before every change of the history
// and is forwarded from the store's and the directory's announcements.
class MoneyCardModel : public QObject {
    Q_OBJECT
public:
    using Connections = std::function<QList<RevenueConnection>()>;
    using Now = std::function<Instant()>;
    using Ledger = std::function<LedgerState()>;

    // Absent `request`, `now` and `ledger` mean the revenue code's HTTP GET,
    // the system clock and the sale ledger in the standard defaults.
    MoneyCardModel(RevenueStore& store, BusinessDirectory& businesses, Connections connections,
                   RevenueCacheStorage& storage = DefaultsCacheStorage::standard(), RevenueHTTP::Request request = {},
                   Now now = {}, Ledger ledger = {}, QObject* parent = nullptr);
    // A running backfill stops at its next step and writes nothing more.
    ~MoneyCardModel() override;

    const MoneyHistory& history() const { return history_; }
    RevenueStore& store() const { return store_; }
    BusinessDirectory& businesses() const { return businesses_; }

    // Record a whole (unscoped) snapshot; saves only when a day changed.
    void record(const RecurringSnapshot& recurring);
    void record(const RevenueSnapshot& snapshot);

    // Starts a past-MRR backfill unless one runs or none is due.
    void backfillIfNeeded();
    bool isBackfilling() const { return backfilling_; }
    // Ledger sales reloaded, then observers told.
    void reloadLedger();

    QString scopeName() const;
    std::optional<CurrencyAmounts> current(MoneyCardSeries series) const;
    QList<MoneyPoint> points(MoneyCardSeries series) const;
    std::optional<QString> historyNote(MoneyCardSeries series) const;
    QStringList emptyStateLines() const;
    bool hasContent() const;
    QStringList permissionProblems() const;
    QStringList currencies() const;

    static inline const QString allBusinesses = QStringLiteral("All businesses");
    static inline const QString connectSourceLine = QStringLiteral("Connect a sales source to see your numbers here.");
    static inline const QString noNumbersLine =
        QStringLiteral("No numbers yet. Your MRR, sales and charts fill in after the next sync.");
    static inline const QString chartsPermissionLine =
        QStringLiteral("RevenueCat: this key needs Charts & metrics read to show MRR.");
    static inline const QString subscriptionsPermissionLine =
        QStringLiteral("Stripe: this key needs Subscriptions read to show MRR.");
    static inline const QString invoicesPermissionLine =
        QStringLiteral("Stripe: this key needs Invoices read to show past MRR.");

Q_SIGNALS:
    void willChange();
    void historyChanged(const MoneyHistory& history);
    // A backfill ended (done, failed, cancelled or stopped).
    void backfillEnded();

private:
    RecurringSnapshot scopedRecurring() const;
    RevenueSnapshot scopedHistory() const;
    QStringList historyKeys(MoneyHistory::Kind kind) const;
    void setHistory(MoneyHistory history);
    static QCoro::Task<> backfill(QPointer<MoneyCardModel> self, QList<MoneyBackfillPlan::Job> jobs,
                                  CancelToken token, std::uint64_t generation);
    void backfillDone(std::uint64_t generation);

    MoneyHistory history_;
    RevenueStore& store_;
    BusinessDirectory& businesses_;
    RevenueCacheStorage& storage_;
    Connections connections_;
    RevenueHTTP::Request request_;
    Now now_;
    Ledger ledger_;
    bool backfilling_ = false;
    std::uint64_t generation_ = 0;
    CancelToken backfillToken_;
    QList<LedgerSale> ledgerSales_;
};
