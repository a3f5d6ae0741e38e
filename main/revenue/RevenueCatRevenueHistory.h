#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "revenue/RevenueConnection.h"
#include "revenue/RevenueHTTP.h"
#include "revenue/RevenuePeriod.h"

// The revenue of one RevenueCat project for the four periods, from the
// revenue chart of RevenueCat's API version 2: the chart's summary total from
// each period's first UTC day up to today, in one reporting currency, with an
// explicit store filter and both sales channels. A start day shared by two
// periods is asked for once. No day series.
//
// Failures: RevenueHistoryError (sentences in the source), the request
// function's own failures, DecodingError for a reply of the wrong shape, and
// RevenueCancelled.
class RevenueCatRevenueHistory {
public:
    explicit RevenueCatRevenueHistory(RevenueHTTP::Request request, CancelToken cancel = {});

    QCoro::Task<RevenuePeriodTotals> load(RevenueKey key, QUrl baseURL, QString projectID, QStringList allowedStores,
                                          RevenueWindow window, QString currency = QStringLiteral("USD")) const;

    // The compact filter text: the stores, then the two sales channels.
    static QString filterText(const QStringList& stores);

private:
    RevenueHTTP::Request request_;
    CancelToken cancel_;
};
