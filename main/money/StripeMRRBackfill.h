#pragma once

#include <optional>

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "revenue/RevenueConnection.h"
#include "revenue/RevenueHTTP.h"
#include "revenue/RevenuePeriod.h"
#include "revenue/RevenueSnapshot.h"

// Past MRR of a Stripe account, per UTC day of the money card's window,
// rebuilt from its paid subscription invoices: every licensed recurring line
// becomes a monthly rate over the period it covers, and a day's MRR is the sum
// of the rates whose periods cover the end of that day (24:00 UTC).
//
// A read keeps nothing between calls and returns nothing partial: any failure
// ends it with a RevenueHistoryError whose sentence the backfill records, or
// with MoneyBackfillCancelled once its token is cancelled (tested before and
// after every request). Requests go one at a time, each awaited.
class StripeMRRBackfill {
public:
    struct Result {
        DailySeries days;            // UTC day key -> upper-case currency -> monthly amount
        std::optional<QString> from; // first complete day when the invoice list was cut short
        int requests = 0;            // invoice and line pages read

        friend bool operator==(const Result&, const Result&) = default;
    };

    // The configuration under which the money history records a Stripe read.
    static inline const QString configuration = QStringLiteral("stripe-invoices,1");
    static constexpr int maxPages = 30;     // invoice pages of 100
    static constexpr int maxLinePages = 10; // line pages of 100 per invoice
    static constexpr int lookbackDays = 366;

    explicit StripeMRRBackfill(RevenueHTTP::Request request, CancelToken cancel = {});

    // Only a live-mode restricted key is read ("rk_live_"); a secret or
    // test-mode key fails before any request.
    QCoro::Task<Result> load(RevenueKey key, QUrl baseURL, RevenueWindow window) const;

private:
    RevenueHTTP::Request request_;
    CancelToken cancel_;
};
