#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "base/Decimal.h"
#include "base/Instant.h"
#include "money/MoneyHistory.h"
#include "revenue/RevenueConnection.h"
#include "revenue/RevenueHTTP.h"
#include "revenue/RevenuePeriod.h"

// Which connections need a one-time read of past MRR now. A read that worked
// is kept under its configuration and never repeated; a changed configuration
// is read again at once; a failed one waits a day.
namespace MoneyBackfillPlan {

struct Job {
    enum class Reader { revenueCat, stripe };

    QString connectionID;  // the RevenueConnection to read
    QString historyKey;    // its source in the money history
    QString configuration; // what exactly is read
    Reader reader;

    friend bool operator==(const Job&, const Job&) = default;
};

// The due jobs, in the connections' order. Stripe and RevenueCat connections
// only; others never get one.
QList<Job> pending(const QList<RevenueConnection>& connections, const MoneyHistory& history, Instant now);

} // namespace MoneyBackfillPlan

// Past MRR of a RevenueCat project: the daily MRR chart of the money card's
// six-month window in one currency, with an explicit store filter, as one
// amount per UTC day. One request, no paging, no retry; a failure keeps
// nothing. Cancelled (MoneyBackfillCancelled) before sending and after the reply.
class RevenueCatMRRBackfill {
public:
    // The 9 stores MRR may be filtered by.
    static const QStringList& stores();
    // "USD,app_store,play_store": the currency, then the stores once each in text order.
    static QString configuration(const QString& currency, const QStringList& allowedStores);

    explicit RevenueCatMRRBackfill(RevenueHTTP::Request request, CancelToken cancel = {});

    // Day key -> MRR in `currency`. The project and stores are checked before
    // anything is sent (RevenueHistoryError::unsupported).
    QCoro::Task<QMap<QString, Decimal>> load(RevenueKey key, QUrl baseURL, QString projectID,
                                             QStringList allowedStores, QString currency,
                                             RevenueWindow window) const;

    // The chart reply as day key -> MRR; throws RevenueHistoryError.
    static QMap<QString, Decimal> parse(const QByteArray& body, const QString& currency);

private:
    RevenueHTTP::Request request_;
    CancelToken cancel_;
};
