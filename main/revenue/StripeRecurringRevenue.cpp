/*
 * Computes the current monthly recurring revenue of one live Stripe account, one total per
 * upper-cased currency. load checks the key prefix, then pages through v1/subscriptions with a
 * "starting_after" cursor and hands each subscription to count. count drops those that bring in no
 * money now, fetches the full item list through allItems when the embedded one is incomplete or
 * discounted, and turns each item into a period amount and month count with itemAmount. Read is
 * shared across the whole walk: its totals collect every subscription's monthly money, and its id
 * sets make any repeated subscription or item fail the read. Anything that cannot be turned into a
 * certain monthly figure throws rather than being skipped.
 */
#include "revenue/StripeRecurringRevenue.h"

#include <cmath>

#include <QRegularExpression>
#include <QSet>

#include "base/DecodingError.h"
#include "revenue/RevenueHistoryError.h"
#include "revenue/RevenueMoney.h"
#include "revenue/RevenueReply.h"

using namespace RevenueReply;
using Discount = StripeRecurringRevenue::Discount;

namespace {

// load counts only keys with the restricted live prefix; a key with the secret live prefix gets
// its own refusal instead of being treated as a test key.
const QString kLiveRestricted = QStringLiteral("rk_live_");
const QString kLiveSecret = QStringLiteral("sk_live_");

// An absent discount list gives an empty one; each element goes through discountFrom, so a
// malformed discount fails the whole reply.
QList<Discount> discountList(const json& o, const char* key) {
    QList<Discount> list;
    if (const json* a = optional(o, key))
        for (const json& d : array(*a, key)) list.append(StripeRecurringRevenue::discountFrom(d));
    return list;
}

// The "inclusive" flags of a list of tax rates.
QList<bool> taxRates(const json& o, const char* key) {
    QList<bool> list;
    // Each rate must be an object with a boolean "inclusive". An absent list also gives an empty
    // list, so Subscription checks for the key itself when that difference matters.
    if (const json* a = optional(o, key))
        for (const json& r : array(*a, key)) list.append(boolAt(object(r, key), "inclusive"));
    return list;
}

struct Price {
    QString id;
    QString currency;
    std::optional<std::int64_t> unitAmount;
    std::optional<QString> unitAmountDecimal;
    QString billingScheme;
    std::optional<QString> taxBehavior;
    bool transformQuantity = false;
    struct Recurrence {
        QString interval;
        std::int64_t intervalCount = 0;
        QString usageType;
    };
    std::optional<Recurrence> recurring;

    static Price from(const json& value) {
        const json& o = object(value, "price");
        Price p{textAt(o, "id"), textAt(o, "currency"), optionalInteger(o, "unit_amount"),
                optionalText(o, "unit_amount_decimal"), textAt(o, "billing_scheme"), optionalText(o, "tax_behavior"),
                optional(o, "transform_quantity") != nullptr, std::nullopt};
        // Without "recurring" the price is one-off, and itemAmount gives no amount for it.
        if (const json* r = optional(o, "recurring")) {
            const json& ro = object(*r, "recurring");
            p.recurring = Recurrence{textAt(ro, "interval"), integerAt(ro, "interval_count"), textAt(ro, "usage_type")};
        }
        return p;
    }
};

struct Item {
    QString id;
    std::optional<std::int64_t> quantity;
    Price price;
    QList<Discount> discounts;
    QList<bool> taxRates;

    static Item from(const json& value) {
        const json& o = object(value, "item");
        return {textAt(o, "id"), optionalInteger(o, "quantity"), Price::from(required(o, "price")),
                discountList(o, "discounts"), ::taxRates(o, "tax_rates")};
    }
};

// One cursor page: "data" and a boolean "has_more" are both required, and each element is read by
// its own type's from.
template <typename Element> struct Page {
    QList<Element> data;
    bool hasMore = false;

    static Page from(const json& value) {
        const json& o = object(value, "page");
        Page page;
        for (const json& e : array(required(o, "data"), "data")) page.data.append(Element::from(e));
        page.hasMore = boolAt(o, "has_more");
        return page;
    }
};

struct Subscription {
    QString id;
    bool livemode = false;
    QString status;
    QString currency;
    bool cancelAtPeriodEnd = false;
    std::optional<std::int64_t> cancelAt;
    std::int64_t created = 0;
    std::int64_t periodStart = 0;
    std::int64_t periodEnd = 0;
    std::optional<std::int64_t> trialEnd;
    bool paused = false;
    std::optional<bool> automaticTax; // "automatic_tax"."enabled"
    std::optional<QList<bool>> defaultTaxRates;
    Page<Item> items;
    std::optional<Discount> discount;
    QList<Discount> discounts;

    static Subscription from(const json& value) {
        const json& o = object(value, "subscription");
        Subscription s;
        s.id = textAt(o, "id");
        s.livemode = boolAt(o, "livemode");
        s.status = textAt(o, "status");
        s.currency = textAt(o, "currency");
        s.cancelAtPeriodEnd = boolAt(o, "cancel_at_period_end");
        s.cancelAt = optionalInteger(o, "cancel_at");
        s.created = integerAt(o, "created");
        s.periodStart = integerAt(o, "current_period_start");
        s.periodEnd = integerAt(o, "current_period_end");
        s.trialEnd = optionalInteger(o, "trial_end");
        // Any non-missing pause_collection marks the subscription paused, whatever it holds.
        s.paused = optional(o, "pause_collection") != nullptr;
        if (const json* t = optional(o, "automatic_tax")) s.automaticTax = boolAt(object(*t, "automatic_tax"), "enabled");
        // defaultTaxRates stays none when the key is absent, which itemAmount needs in order to
        // tell missing settings from an empty list of rates.
        if (optional(o, "default_tax_rates")) s.defaultTaxRates = taxRates(o, "default_tax_rates");
        // The embedded item page may be truncated; allItems decides whether to fetch the full
        // list.
        s.items = Page<Item>::from(required(o, "items"));
        if (const json* d = optional(o, "discount")) s.discount = StripeRecurringRevenue::discountFrom(*d);
        s.discounts = discountList(o, "discounts");
        return s;
    }
};

// Any status outside this list fails the read. Of these, count goes further only for "active" and
// "past_due".
const QStringList& knownStatuses() {
    static const QStringList list = {QStringLiteral("active"),   QStringLiteral("past_due"),
                                     QStringLiteral("trialing"), QStringLiteral("canceled"),
                                     QStringLiteral("unpaid"),   QStringLiteral("incomplete"),
                                     QStringLiteral("incomplete_expired"), QStringLiteral("paused")};
    return list;
}

// Running state of one load. totals, subscriptionIDs and itemIDs accumulate over every page, so a
// duplicate anywhere in the walk is caught.
struct Read {
    RevenueHTTP::Request request;
    CancelToken cancel;
    RevenueKey key;
    QUrl baseURL;
    std::int64_t now = 0;
    CurrencyAmounts totals;
    QSet<QString> subscriptionIDs;
    QSet<QString> itemIDs;
};

// Cancellation is checked before the request and again after the reply arrives. A forbidden reply
// becomes a sentence about the missing permission, other transport errors pass through unchanged,
// and any DecodingError while reading the page becomes an invalid-data error.
template <typename Element> QCoro::Task<Page<Element>> fetch(const Read& read, QString path, QueryItems query) {
    checkCancelled(read.cancel);
    const QNetworkRequest request = RevenueReply::get(RevenueReply::url(read.baseURL, path, query), read.key,
                                                      {{"Stripe-Version", "2024-06-20"}});
    QByteArray body;
    try {
        body = co_await read.request(request);
    } catch (const RevenueHistoryError& e) {
        if (isForbidden(e))
            throw invalid("Stripe MRR: This key needs Subscriptions Read permission for recurring revenue.");
        throw;
    }
    checkCancelled(read.cancel);
    try {
        co_return Page<Element>::from(parse(body));
    } catch (const DecodingError&) {
        throw invalid(
            "Stripe MRR: Incomplete subscription data or unexpanded discounts. Recurring totals were not updated.");
    }
}

// The embedded items are reused only when complete and free of item discounts. Their discounts are
// expanded without coupon.applies_to (see load's query), while this fetch expands it.
QCoro::Task<QList<Item>> allItems(const Read& read, const Subscription& s) {
    const bool discounted = std::any_of(s.items.data.cbegin(), s.items.data.cend(),
                                        [](const Item& i) { return !i.discounts.isEmpty(); });
    if (!s.items.hasMore && !discounted) co_return s.items.data;
    QList<Item> fetched;
    QSet<QString> ids;
    std::optional<QString> cursor;
    for (;;) {
        QueryItems query = {{QStringLiteral("limit"), QStringLiteral("100")},
                            {QStringLiteral("subscription"), s.id},
                            {QStringLiteral("expand[]"), QStringLiteral("data.discounts.coupon.applies_to")}};
        if (cursor) query.append({QStringLiteral("starting_after"), *cursor});
        const Page<Item> page = co_await fetch<Item>(read, QStringLiteral("v1/subscription_items"), query);
        for (const Item& item : page.data) {
            // An empty or already seen item id fails the read, since a repeat means the pages
            // overlapped.
            if (item.id.isEmpty() || ids.contains(item.id)) throw invalid("Stripe MRR: Repeated subscription item page.");
            ids.insert(item.id);
            fetched.append(item);
        }
        if (!page.hasMore) break;
        // A page that reports more but holds nothing gives no cursor to continue from.
        if (page.data.isEmpty()) throw invalid("Stripe MRR: Item pagination did not advance.");
        const QString next = page.data.last().id;
        // The same cursor twice would fetch the same page forever.
        if (cursor && *cursor == next) throw invalid("Stripe MRR: Item pagination did not advance.");
        cursor = next;
    }
    // Every item embedded in the subscription must reappear in the fetched list; a missing one
    // means the items changed between requests.
    for (const Item& embedded : s.items.data)
        if (!ids.contains(embedded.id))
            throw invalid("Stripe MRR: Subscription items changed during refresh. Refresh again.");
    co_return fetched;
}

const QRegularExpression& decimalPrice() {
    // Only plain digits with an optional fraction: "1250.5" passes, while "-3", "1e3" and ".5" are
    // refused before Decimal::parse sees them.
    static const QRegularExpression re(QStringLiteral("^[0-9]+(?:\\.[0-9]+)?$"));
    return re;
}

struct Pair {
    Decimal amount;
    std::int64_t months = 0;
};

// The period amount and months of one item; none for an item that brings in
// no fixed monthly money (no recurrence, metered).
std::optional<Pair> itemAmount(Read& read, const Subscription& s, const QString& currency, const Item& item) {
    // Item ids must be unique across the whole read, not just within one subscription.
    if (item.id.isEmpty() || read.itemIDs.contains(item.id)) throw invalid("Stripe MRR: Repeated subscription item.");
    read.itemIDs.insert(item.id);
    const Price& price = item.price;
    if (price.id.isEmpty()) throw invalid("Stripe MRR: Missing subscription price identity.");
    // The currency argument is already upper-cased by count, so only the price's code needs
    // converting.
    if (price.currency.toUpper() != currency)
        throw unsupported("Stripe MRR: Multi-currency prices need a matching subscription-currency amount; recurring "
                          "totals are unavailable.");
    if (!price.recurring) return std::nullopt;
    const auto& r = *price.recurring;
    if (r.usageType == QStringLiteral("metered")) return std::nullopt;
    // Once metered items are left out, only "licensed" with an interval count of at least 1 is
    // accepted.
    if (r.usageType != QStringLiteral("licensed") || r.intervalCount < 1)
        throw invalid("Stripe MRR: Invalid recurring price.");
    if (price.billingScheme != QStringLiteral("per_unit") || price.transformQuantity)
        throw unsupported("Stripe MRR: Tiered or transformed pricing is not supported yet.");
    const char* inclusive =
        "Stripe MRR: Tax-inclusive prices need a tax-exclusive value; recurring totals are unavailable.";
    if (price.taxBehavior == QStringLiteral("inclusive")) throw unsupported(inclusive);
    // Item rates and the subscription's default rates are checked together; a single inclusive
    // rate refuses the item.
    for (bool rate : item.taxRates + s.defaultTaxRates.value_or(QList<bool>{}))
        if (rate) throw unsupported(inclusive);
    if (price.taxBehavior != QStringLiteral("exclusive")) {
        if (!price.taxBehavior || *price.taxBehavior == QStringLiteral("unspecified")) {
            // An unspecified or missing tax behavior passes only if automatic tax is present and
            // disabled and default tax rates were given. Inclusive rates were already refused
            // above.
            if (!(s.automaticTax == false && s.defaultTaxRates))
                throw unsupported("Stripe MRR: Unspecified price tax behavior needs confirmed tax-exclusive "
                                  "subscription settings.");
        } else {
            throw invalid("Stripe MRR: Unknown tax behavior.");
        }
    }
    Decimal unit;
    if (price.unitAmountDecimal) {
        // Stripe's exact price in minor units, possibly with a fraction: read
        // as decimal text, never through a double.
        const auto parsed = decimalPrice().match(*price.unitAmountDecimal).hasMatch()
                                ? Decimal::parse(*price.unitAmountDecimal)
                                : std::nullopt;
        if (!parsed || parsed->isNaN()) throw invalid("Stripe MRR: Invalid decimal price.");
        unit = *parsed;
    } else if (price.unitAmount) {
        unit = Decimal(*price.unitAmount);
    } else {
        throw invalid("Stripe MRR: Missing subscription price.");
    }
    // A missing or negative quantity fails here, as does a negative unit price.
    if (unit < Decimal() || !item.quantity || *item.quantity < 0)
        throw invalid("Stripe MRR: Invalid subscription amount or quantity.");
    std::int64_t months = 0;
    // Months per period: month with count 3 gives 3, year with count 1 gives 12. A yearly count
    // too large to multiply by 12 falls through to the unsupported branch.
    if (r.interval == QStringLiteral("month"))
        months = r.intervalCount;
    else if (r.interval == QStringLiteral("year") && r.intervalCount <= std::numeric_limits<std::int64_t>::max() / 12)
        months = r.intervalCount * 12;
    else
        throw unsupported("Stripe MRR: Only monthly and yearly Stripe prices are supported. Daily or weekly plans "
                          "need review in Stripe.");
    // major(1, currency) is one minor unit in major units. For a two-decimal currency, unit 1250
    // and quantity 3 give 12.50 × 3 = 37.50 per period.
    Decimal amount = unit * RevenueMoney::major(1, currency) * Decimal(*item.quantity);
    // Item-level discounts apply to the period amount, before dividing by months.
    amount = StripeRecurringRevenue::discounted(amount, item.discounts, currency, read.now);
    // A NaN here means the Decimal arithmetic ran out of precision.
    if (amount.isNaN()) throw invalid("Stripe MRR: Subscription amount exceeds supported precision.");
    return Pair{amount, months};
}

// The checks run in order: identity and creation date first, then status, cancellation, period,
// trial and pause, before any item is fetched.
QCoro::Task<> count(Read& read, const Subscription& s) {
    if (s.id.isEmpty() || read.subscriptionIDs.contains(s.id))
        throw invalid("Stripe MRR: Repeated subscription page. Refresh again.");
    read.subscriptionIDs.insert(s.id);
    // Creation must fall between 0 and now, inclusive.
    if (s.created < 0 || s.created > read.now) throw invalid("Stripe MRR: Invalid subscription creation date.");
    if (!s.livemode) throw invalid("Stripe MRR: The live subscription response included test data.");
    if (!knownStatuses().contains(s.status)) throw invalid("Stripe MRR: Unknown subscription status.");
    if (s.status != QStringLiteral("active") && s.status != QStringLiteral("past_due")) co_return;
    // A subscription set to cancel, whether at period end or at a set time, is not counted.
    if (s.cancelAtPeriodEnd || s.cancelAt) co_return;
    // A counted subscription's current period must have started no earlier than creation and no
    // later than now, and must end after now.
    if (s.periodStart < s.created || s.periodStart > read.now || s.periodEnd <= read.now)
        throw invalid("Stripe MRR: An active subscription has an expired or invalid period. Refresh again.");
    // A trial still running at now brings in nothing yet.
    if (s.trialEnd && *s.trialEnd > read.now) co_return;
    if (s.paused)
        throw unsupported("Stripe MRR: Paused collection needs review in Stripe; recurring totals are unavailable.");
    const QString currency = s.currency.toUpper();
    RevenueMoney::major(0, currency);

    const QList<Item> items = co_await allItems(read, s);
    if (items.isEmpty()) throw invalid("Stripe MRR: An active subscription has no items.");
    QList<Pair> pairs;
    for (const Item& item : items)
        if (auto pair = itemAmount(read, s, currency, item)) pairs.append(*pair);

    // The single "discount" is added to "discounts" only when no entry there has the same id, so
    // it is never applied twice.
    QList<Discount> discounts = s.discounts;
    if (s.discount && std::none_of(discounts.cbegin(), discounts.cend(),
                                   [&](const Discount& d) { return d.id == s.discount->id; }))
        discounts.append(*s.discount);
    const QList<Discount> inForce = StripeRecurringRevenue::applicable(discounts, read.now);
    // With no subscription discount in force, each item is divided by its own months: a yearly
    // 120.00 adds 10.00.
    if (inForce.isEmpty() || pairs.isEmpty()) {
        for (const Pair& p : pairs) read.totals[currency] += p.amount / Decimal(p.months);
        co_return;
    }
    Decimal sum;
    // Subscription discounts apply to the summed period amounts, so every counted item must share
    // one month count; a monthly item next to a yearly one is refused.
    for (const Pair& p : pairs) {
        if (p.months != pairs.first().months)
            throw unsupported("Stripe MRR: Discounted mixed billing intervals are not supported yet.");
        sum += p.amount;
    }
    read.totals[currency] +=
        StripeRecurringRevenue::discounted(sum, inForce, currency, read.now) / Decimal(pairs.first().months);
}

} // namespace

StripeRecurringRevenue::StripeRecurringRevenue(RevenueHTTP::Request request, CancelToken cancel)
    : request_(std::move(request)), cancel_(std::move(cancel)) {}

QString StripeRecurringRevenue::testModeMessage() {
    return QStringLiteral("Test-mode Stripe is excluded from recurring revenue.");
}

QString StripeRecurringRevenue::secretKeyMessage() {
    return QStringLiteral("Stripe MRR: This account is connected with an unrestricted secret key, which is not used "
                          "for recurring revenue. Connect a restricted key with read access.");
}

QCoro::Task<CurrencyAmounts> StripeRecurringRevenue::load(RevenueKey key, QUrl baseURL, RevenueWindow window) const {
    // A live secret key is a live account: leaving it out as if it were a
    // test account would let MRR look complete without it.
    if (key.reveal().startsWith(kLiveSecret)) throw RevenueHistoryError::unsupported(secretKeyMessage());
    // Any key without the restricted live prefix is treated as test mode and excluded.
    if (!key.reveal().startsWith(kLiveRestricted)) throw RevenueHistoryError::excluded(testModeMessage());
    Read read{request_, cancel_, std::move(key), std::move(baseURL)};
    // now is asOf floored to whole seconds, and is used for every date check and the created[lte]
    // bound.
    read.now = std::int64_t(std::floor(window.asOf.unix()));

    std::optional<QString> cursor;
    for (;;) {
        // status=all returns every status so count can refuse unknown ones. The expansions bring
        // in coupons' applies_to for the discount rules and item discounts for allItems' check.
        QueryItems query = {{QStringLiteral("limit"), QStringLiteral("100")},
                            {QStringLiteral("status"), QStringLiteral("all")},
                            {QStringLiteral("created[lte]"), seconds(read.now)},
                            {QStringLiteral("expand[]"), QStringLiteral("data.discounts.coupon.applies_to")},
                            {QStringLiteral("expand[]"), QStringLiteral("data.discount.coupon.applies_to")},
                            {QStringLiteral("expand[]"), QStringLiteral("data.items.data.discounts")}};
        if (cursor) query.append({QStringLiteral("starting_after"), *cursor});
        const Page<Subscription> page = co_await fetch<Subscription>(read, QStringLiteral("v1/subscriptions"), query);
        // Subscriptions are counted one at a time, since count may itself fetch item pages and
        // updates the shared Read.
        for (const Subscription& s : page.data) co_await count(read, s);
        if (!page.hasMore) break;
        if (page.data.isEmpty()) throw invalid("Stripe MRR: Subscription pagination did not advance.");
        const QString next = page.data.last().id;
        if (cursor && *cursor == next) throw invalid("Stripe MRR: Subscription pagination did not advance.");
        cursor = next;
    }
    // Each total, and twelve times it, must stay within Decimal precision; otherwise the whole
    // read fails.
    for (auto it = read.totals.cbegin(); it != read.totals.cend(); ++it)
        if (it.value().isNaN() || (it.value() * Decimal(12)).isNaN())
            throw invalid("Stripe MRR: Recurring amount exceeds supported precision.");
    co_return read.totals;
}
