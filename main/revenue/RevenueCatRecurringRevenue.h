#pragma once

#include <QList>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "base/Decimal.h"
#include "revenue/RevenueConnection.h"
#include "revenue/RevenueHTTP.h"
#include "revenue/RevenuePeriod.h"

// The current MRR of one RevenueCat project, from the MRR chart of
// RevenueCat's API version 2 for the refresh's UTC day, in one reporting
// currency, with an explicit store filter. Accepted only when it is exactly
// that day's value and the chart's summary agrees with it.
class RevenueCatRecurringRevenue {
public:
    // The reply.
    struct Chart {
        struct Value {
            std::int64_t cohort = 0; // the day, seconds since 1970 UTC
            bool incomplete = false;
            std::int64_t measure = 0;
            Decimal value;
        };
        struct Measure {
            QString display_name;
            QString unit;
        };
        QString object;
        QString yaxis_currency;
        QString resolution;
        QList<Value> values;
        QMap<QString, Decimal> summaryAverage; // "summary"."average"
        QList<Measure> measures;
        QString revenueType; // "user_selectors"."revenue_type"

        // Throws RevenueHistoryError for an omitted or non-empty
        // "unsupported_params", DecodingError for any other wrong shape.
        static Chart from(const nlohmann::json& value);
    };

    explicit RevenueCatRecurringRevenue(RevenueHTTP::Request request, CancelToken cancel = {});

    // A map with one entry: the currency to the day's MRR.
    QCoro::Task<CurrencyAmounts> load(RevenueKey key, QUrl baseURL, QString projectID, QStringList allowedStores,
                                      RevenueWindow window, QString currency) const;

    // A daily MRR chart in that currency with one measure and no negative values.
    static bool isMRRChart(const Chart& chart, const QString& currency);

    static QString filterText(const QStringList& stores);

private:
    RevenueHTTP::Request request_;
    CancelToken cancel_;
};
