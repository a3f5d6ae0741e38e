/*
 * Turns relay webhook events into MonkeyEvent notes and a source's health block into warning text.
 * note picks the kind and headline from the event's source, kind and type fields, and builds the
 * who and detail lines from its customer, product, order, money and store. warning compares the
 * health block's times, read with date, to decide which single message applies, using
 * shopifyEventName for topic names. All functions depend only on their arguments.
 */
#include "providers/relay/RelayNotes.h"

#include <QDateTime>

#include "base/FormatMoney.h"
#include "providers/ProviderValues.h"

using nlohmann::json;

namespace RelayNotes {

namespace {

// Far above any real purchase, in major units.
constexpr double kLargestAmount = 1e13;

std::optional<QString> textAt(const json& object, const char* key) {
    const json* v = member(&object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

} // namespace

// Codes match exactly and are case-sensitive.
std::optional<QString> storeName(const QString& code) {
    static const std::map<QString, QString> names{
        {QStringLiteral("APP_STORE"), QStringLiteral("App Store")},
        {QStringLiteral("MAC_APP_STORE"), QStringLiteral("Mac App Store")},
        {QStringLiteral("PLAY_STORE"), QStringLiteral("Google Play")},
        {QStringLiteral("AMAZON"), QStringLiteral("Amazon")},
        {QStringLiteral("STRIPE"), QStringLiteral("Stripe")},
        {QStringLiteral("RC_BILLING"), QStringLiteral("Web")},
        {QStringLiteral("PADDLE"), QStringLiteral("Paddle")},
        {QStringLiteral("PROMOTIONAL"), QStringLiteral("Promo")},
    };
    auto it = names.find(code);
    return it == names.end() ? std::nullopt : std::optional(it->second);
}

bool isAppStore(const QString& code) {
    return code == QLatin1String("APP_STORE") || code == QLatin1String("MAC_APP_STORE") ||
           code == QLatin1String("PLAY_STORE") || code == QLatin1String("AMAZON");
}

MonkeyEvent note(const json& event) {
    std::optional<double> amount;
    // The amount counts only when it is a JSON number, positive and at most kLargestAmount;
    // otherwise no money text is built.
    if (const json* a = member(&event, "amount"); a && a->is_number()) {
        const double value = a->get<double>();
        if (value > 0 && value <= kLargestAmount) amount = value;
    }
    std::optional<QString> currency = textAt(event, "currency");
    if (currency && !isCurrencyCode(currency->toUpper())) currency.reset();
    const std::optional<QString> money =
        amount && currency ? std::optional(formatMoney(*amount, *currency)) : std::nullopt;
    const auto customer = nonEmpty(member(&event, "customer"));
    const auto product = nonEmpty(member(&event, "product"));
    const auto order = nonEmpty(member(&event, "order"));
    const std::optional<QString> source = textAt(event, "source");

    MonkeyEvent e;
    // Only the exact lower-case "shopify" source takes this path; any other or missing source
    // follows the RevenueCat rules.
    if (source == QLatin1String("shopify")) {
        e.kind = QStringLiteral("sale");
        e.headline = QStringLiteral("New order!");
        const std::optional<QString> orderText =
            order ? std::optional(QStringLiteral("Order ") + *order) : std::nullopt;
        // Who is the customer, else "Order " plus the order, else the generic customer. The order
        // text joins the detail only when a customer took the who slot, so it never appears twice.
        e.who = customer ? *customer : orderText.value_or(QStringLiteral("A customer"));
        e.detail = joinPresent({money, product, customer ? orderText : std::nullopt});
        e.amount = amount;
    } else {
        // A missing store gives empty text, which is not mobile and has no store name.
        const QString store = textAt(event, "store").value_or(QString());
        const bool mobile = isAppStore(store);
        const QString sale = mobile ? QStringLiteral("mobile_sale") : QStringLiteral("sale");
        const auto type = textAt(event, "type");
        if (textAt(event, "kind") == QLatin1String("trial")) {
            e.kind = QStringLiteral("onboarding");
            e.headline = QStringLiteral("Free trial started!");
        } else if (type == QLatin1String("RENEWAL")) {
            e.kind = mobile ? QStringLiteral("mobile_renewal") : QStringLiteral("renewal");
            e.headline = QStringLiteral("Renewal!");
        } else {
            e.kind = sale;
            // Any other or missing type, including a purchase type not listed, reads as a new
            // subscriber.
            e.headline = type == QLatin1String("NON_RENEWING_PURCHASE") ? QStringLiteral("New purchase!")
                         : type == QLatin1String("TEST")                 ? QStringLiteral("RevenueCat test!")
                                                                         : QStringLiteral("New subscriber!");
        }
        e.who = customer.value_or(QStringLiteral("A customer"));
        e.detail = joinPresent({money, product, storeName(store)});
        if (e.kind != QLatin1String("onboarding")) e.amount = amount;
    }
    const json* test = member(&event, "test");
    // True only for a boolean true.
    e.test = test && test->is_boolean() && test->get<bool>();
    e.at = textAt(event, "at");
    e.currency = currency;
    e.source = source;
    e.externalID = textAt(event, "id");
    return e;
}

std::optional<Instant> date(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value->get<std::string>());
    // Internet date-times only: a date, "T", a time and a zone.
    if (text.size() < 20 || text.at(10) != QLatin1Char('T')) return std::nullopt;
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Text parsed as local time, which means no zone was given, is rejected. Milliseconds survive
    // as the fraction of the seconds.
    if (!at.isValid() || at.timeSpec() == Qt::LocalTime) return std::nullopt;
    return Instant::fromUnix(at.toMSecsSinceEpoch() / 1000.0);
}

QString shopifyEventName(const QString& topic) {
    static const std::map<QString, QString> names{
        {QStringLiteral("carts/create"), QStringLiteral("Cart creation")},
        {QStringLiteral("carts/update"), QStringLiteral("Cart update")},
        {QStringLiteral("checkouts/create"), QStringLiteral("Checkout creation")},
        {QStringLiteral("checkouts/update"), QStringLiteral("Checkout update")},
        {QStringLiteral("orders/paid"), QStringLiteral("Order payment")},
        {QStringLiteral("orders/updated"), QStringLiteral("Order update")},
        {QStringLiteral("orders/fulfilled"), QStringLiteral("Order fulfillment")},
        {QStringLiteral("orders/cancelled"), QStringLiteral("Order cancellation")},
    };
    auto it = names.find(topic);
    return it == names.end() ? topic : it->second;
}

std::optional<QString> warning(RelaySource source, const json& health) {
    const auto lastEvent = date(member(&health, "last_event_at"));
    const auto rejectedAt = date(member(&health, "rejected_at"));
    const auto rejected = textAt(health, "rejected");
    // A refusal needs both its time and its text, and it wins only when it is newer than the last
    // good event or no good event exists. It takes precedence over the other warnings.
    if (rejectedAt && rejected && (!lastEvent || *rejectedAt > *lastEvent)) return plainLine(*rejected, 300);
    const auto topic = textAt(health, "ignored_topic");
    // Applies to any source, not only Shopify, but only while no purchase time is recorded; the
    // topic's name is kept to 80 characters.
    if (topic && !date(member(&health, "last_purchase_at")))
        return QStringLiteral("Your Shopify webhook sends \u201C") + plainLine(shopifyEventName(*topic), 80) +
               QStringLiteral("\u201D events. In Shopify, add a webhook for Order payment (and delete this one).");
    // Checked last, and for the Shopify source only.
    if (source == RelaySource::shopify && date(member(&health, "unpaid_order_at")) &&
        !date(member(&health, "paid_webhook_at")))
        return QStringLiteral("An order came in unpaid, so it didn\u2019t slap. To get a note when it\u2019s paid, "
                              "add an Order payment webhook in Shopify with the same URL.");
    return std::nullopt;
}

} // namespace RelayNotes
