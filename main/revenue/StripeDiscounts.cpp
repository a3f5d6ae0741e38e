// The Stripe discount rules of the MRR reader.
#include <QSet>

#include "revenue/RevenueHistoryError.h"
#include "revenue/RevenueMoney.h"
#include "revenue/RevenueReply.h"
#include "revenue/StripeRecurringRevenue.h"

using namespace RevenueReply;
using Discount = StripeRecurringRevenue::Discount;

namespace {

// The only durations applicable accepts; any other value of coupon.duration throws.
const QString kForever = QStringLiteral("forever");
const QString kRepeating = QStringLiteral("repeating");
const QString kOnce = QStringLiteral("once");

} // namespace

// Reads id, start, optional end and the coupon. hasRestrictionMetadata records whether the
// "applies_to" key appears at all, apart from whether optional() yields a value for it. Each
// product is read as text.
Discount StripeRecurringRevenue::discountFrom(const json& value) {
    const json& o = object(value, "discount");
    Discount d;
    d.id = textAt(o, "id");
    d.start = integerAt(o, "start");
    d.end = optionalInteger(o, "end");
    const json& c = object(required(o, "coupon"), "coupon");
    d.coupon.duration = textAt(c, "duration");
    if (const json* p = optional(c, "percent_off")) d.coupon.percent_off = number(*p, "percent_off");
    d.coupon.amount_off = optionalInteger(c, "amount_off");
    d.coupon.currency = optionalText(c, "currency");
    d.coupon.hasRestrictionMetadata = c.contains("applies_to");
    if (const json* a = optional(c, "applies_to")) {
        const json& products = array(required(object(*a, "applies_to"), "products"), "products");
        QStringList list;
        for (const json& p : products) list.append(text(p, "products"));
        d.coupon.applies_to = list;
    }
    return d;
}

// Every discount is validated, not only the running ones, so one bad discount fails the whole
// call. A discount runs while start <= now < end: with start 100 and end 200, it is in force at
// now 199 and not at now 200.
QList<Discount> StripeRecurringRevenue::applicable(const QList<Discount>& discounts, std::int64_t now) {
    QList<Discount> inForce;
    QSet<QString> ids;
    for (const Discount& d : discounts) {
        if (d.id.isEmpty() || ids.contains(d.id)) throw invalid("Stripe MRR: Invalid or repeated discount.");
        ids.insert(d.id);
        if (d.start < 0 || (d.end && d.start >= *d.end)) throw invalid("Stripe MRR: Invalid or repeated discount.");
        const QString& duration = d.coupon.duration;
        if (duration != kForever && duration != kRepeating && duration != kOnce)
            throw invalid("Stripe MRR: Unknown discount duration.");
        if (duration == kRepeating && !d.end) throw invalid("Stripe MRR: Repeating discount has no end date.");
        const bool running = d.start <= now && (!d.end || now < *d.end);
        // A "once" coupon takes money off one invoice, not every month.
        if (running && duration != kOnce) inForce.append(d);
    }
    return inForce;
}

Decimal StripeRecurringRevenue::discounted(const Decimal& amount, const QList<Discount>& discounts,
                                           const QString& currency, std::int64_t now) {
    // Discounts apply in list order, each to the running result, so order matters. On 50, "10 off"
    // then "20%" gives 32, while "20%" then "10 off" gives 30.
    Decimal running = amount;
    for (const Discount& d : applicable(discounts, now)) {
        const Discount::Coupon& c = d.coupon;
        if (!c.hasRestrictionMetadata)
            throw invalid("Stripe MRR: Stripe omitted discount restriction metadata. Recurring totals were not updated.");
        if (c.applies_to) throw unsupported("Stripe MRR: Product-restricted discounts are not supported yet.");
        if (!c.percent_off) {
            if (!c.amount_off) throw invalid("Stripe MRR: Missing discount amount.");
            // Only c.currency is upper-cased, so `currency` must already be upper case to match.
            if (*c.amount_off < 0 || !c.currency || c.currency->toUpper() != currency)
                throw unsupported("Stripe MRR: Discount currency does not match the subscription.");
            const Decimal off = RevenueMoney::major(*c.amount_off, currency);
            running = running - off;
            // An amount larger than the price floors the result at zero instead of going negative.
            if (running < Decimal()) running = Decimal();
        } else {
            const Decimal& percent = *c.percent_off;
            // A percent coupon that also has an amount_off is rejected, as is any percent outside
            // 0 to 100.
            if (percent.isNaN() || percent < Decimal() || percent > Decimal(100) || c.amount_off)
                throw invalid("Stripe MRR: Invalid percentage discount.");
            running = running * (Decimal(100) - percent) / Decimal(100);
        }
    }
    return running;
}
