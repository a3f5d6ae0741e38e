#pragma once

#include <QTimeZone>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "revenue/RevenueConnection.h"
#include "revenue/RevenueHTTP.h"
#include "revenue/RevenuePeriod.h"
#include "revenue/RevenueSnapshot.h"

// The revenue history of one live Stripe account: every charge created up to
// the window's asOf, counted when live, succeeded, paid and captured, at what
// was captured, less its succeeded refunds at the times they were made (but
// not the release of a partial capture's uncaptured rest, which Stripe also
// lists as a refund). An authorisation released or expired is neither. Gives the four period
// totals per currency and two day series of the last six months, keyed by
// UTC day and by the user's own calendar day; and, for a business's
// milestones, the sales as the ledger counts them.
//
// Strict: a repeated charge or refund, impossible amounts or dates, refunds
// that do not belong to their charge or exceed it, or pages that do not
// advance fail the whole read with one sentence; no partial figure is ever
// returned. Failures of the request function, DecodingError for a reply of
// the wrong shape and RevenueCancelled pass through.
class StripeRevenueHistory {
public:
    struct Import {
        RevenuePeriodTotals totals; // all four maps present
        DailySeries daily;          // UTC day keys
        DailySeries localDaily;     // day keys of the given time zone
        // The sales as the sales watcher announces them (the counted charges,
        // at what was captured, before refunds) per day of the given time
        // zone over the whole history, and every one of them, newest first;
        // none when a day's sum does not fit 64 bits.
        std::optional<RevenueSalesHistory> sales;
        friend bool operator==(const Import&, const Import&) = default;
    };

    // How many calendar months before the refresh day the series reach back.
    static constexpr int seriesMonths = 6;

    // `cancel` is tested before each request and after each reply.
    explicit StripeRevenueHistory(RevenueHTTP::Request request, CancelToken cancel = {});

    // `calendar` is the zone whose days key `localDaily` (the user's own by default).
    QCoro::Task<Import> importHistory(RevenueKey key, QUrl baseURL, RevenueWindow window,
                                      QTimeZone calendar = QTimeZone::systemTimeZone()) const;
    QCoro::Task<RevenuePeriodTotals> load(RevenueKey key, QUrl baseURL, RevenueWindow window) const;

    // "yyyy-MM-dd" of the instant's date in that zone.
    static QString localDay(Instant at, const QTimeZone& calendar);

    // The sentences of keys that are not read.
    static QString testModeMessage();
    static QString secretKeyMessage();

private:
    RevenueHTTP::Request request_;
    CancelToken cancel_;
};
