#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "base/Decimal.h"
#include "revenue/RevenueConnection.h"
#include "revenue/RevenueHTTP.h"
#include "revenue/RevenuePeriod.h"

// The current MRR of one live Stripe account: its subscriptions that bring in
// money at the window's asOf, each item's price turned into a monthly amount
// with the discounts in force, one total per currency.
//
// Strict: whatever cannot be turned into a monthly amount with certainty
// (paused collection, tiered or transformed prices, tax-inclusive prices,
// items in another currency, product-restricted discounts, pages that
// contradict each other) fails the whole read with a sentence naming the
// cause. Amounts stay exact decimals throughout; a price given as
// "unit_amount_decimal" keeps every digit.
class StripeRecurringRevenue {
public:
    // A Stripe discount as the MRR rules read it.
    struct Discount {
        struct Coupon {
            QString duration;
            std::optional<Decimal> percent_off;
            std::optional<std::int64_t> amount_off;
            std::optional<QString> currency;
            // "applies_to" present with its products (any list, even empty).
            std::optional<QStringList> applies_to;
            // The coupon carries the key "applies_to" at all (null included).
            bool hasRestrictionMetadata = false;
        };
        QString id;
        std::int64_t start = 0;
        std::optional<std::int64_t> end;
        Coupon coupon;
    };

    explicit StripeRecurringRevenue(RevenueHTTP::Request request, CancelToken cancel = {});

    // Currency code to monthly amount (major units); empty when nothing counts.
    QCoro::Task<CurrencyAmounts> load(RevenueKey key, QUrl baseURL, RevenueWindow window) const;

    // The discounts in force at `now` (seconds since 1970), "once" ones left
    // out, in list order. Throws RevenueHistoryError for a list it cannot read.
    static QList<Discount> applicable(const QList<Discount>& discounts, std::int64_t now);
    // The amount after the discounts in force, compounded in list order; a
    // fixed amount never takes it below zero.
    static Decimal discounted(const Decimal& amount, const QList<Discount>& discounts, const QString& currency,
                              std::int64_t now);

    // Reads one discount object of a reply; throws DecodingError.
    static Discount discountFrom(const nlohmann::json& value);

    static QString testModeMessage();
    static QString secretKeyMessage();

private:
    RevenueHTTP::Request request_;
    CancelToken cancel_;
};
