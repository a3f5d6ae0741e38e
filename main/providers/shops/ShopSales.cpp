/*
 * Turns one poll's listed shop records into notes to announce, and updates a ShopMemory so the
 * same records on a later poll announce nothing again. Each shop function first keeps the records
 * that have an id and a readable created_at at or after the baseline, oldest first (`ordered`). It
 * then reads that shop's own fields to pick sales, renewals, new subscribers, failed payments and
 * refunds. Polar and Lemon Squeezy find refunds by growth of an order's refunded amount
 * (`refundGrowth`), Dodo Payments by a change of its refund status, and Whop yields no refunds or
 * failures. ShopMemory's JSON pair stores the memory, and reading rejects the whole of it on any
 * malformed part.
 */
#include "providers/shops/ShopSales.h"

#include <algorithm>
#include <utility>

#include <QRegularExpression>

#include "providers/ProviderValues.h"
#include "providers/refunds/RefundWatch.h"

using json = nlohmann::json;

namespace {

// kindOf tells a renewal from a sale by comparing against kRenewal, so a renewal headline must be
// this exact constant.
const QString kSomeone = QStringLiteral("A customer");
const QString kNewSale = QStringLiteral("New sale!");
const QString kNewSubscriber = QStringLiteral("New subscriber!");
const QString kRenewal = QStringLiteral("Renewal!");

// An amount in minor units. Beyond what any real payment reaches reads as 0,
// so a refunded amount can never make a difference that overflows.
qint64 minorAmount(const json* value) {
    const qint64 n = ShopSales::integer(value);
    // A negative amount also reads as 0, so it can never pass a caller's `total > 0` test or count
    // as refund growth.
    return n < 0 || n > MoneyScale::kLargestMinorAmount ? 0 : n;
}

// Absent stays absent; "usd" becomes "USD".
std::optional<QString> upper(const std::optional<QString>& code) {
    if (!code) return std::nullopt;
    return code->toUpper();
}

// Only kRenewal gives "renewal"; "New subscriber!", "Upgrade!" and "New sale!" all give "sale".
QString kindOf(const QString& headline) {
    return headline == kRenewal ? QStringLiteral("renewal") : QStringLiteral("sale");
}

// The first present candidate wins, in the order given. Since text() turns a blank string into
// none, a blank name falls through to the e-mail, and to "A customer" when every candidate is
// absent.
QString whoOf(std::initializer_list<std::optional<QString>> candidates) {
    for (const auto& c : candidates)
        if (c) return *c;
    return kSomeone;
}

// One record with its id and the object its fields are read from.
struct Entry {
    QString id;
    // Points into the caller's Records (for Lemon Squeezy, into the record's "attributes" object),
    // so an Entry must not outlive that list.
    const json* fields;
};

// Records with an id, created at or after `since`, oldest first; records of
// equal time keep the shop's order.
// The order of createdAscending, with each time read once rather than at
// every comparison.
QList<Entry> ordered(const QList<Entry>& entries, Instant since) {
    // Records without a readable created_at are dropped here, unlike in createdAscending, which
    // sorts them as the distant past.
    QList<std::pair<Instant, Entry>> timed;
    for (const Entry& e : entries) {
        const auto at = ShopSales::instant(member(e.fields, "created_at"));
        // The test is inclusive, so an order in the baseline's own second is kept.
        if (at && *at >= since) timed.append({*at, e});
    }
    // The sort is stable, so two orders in the same second stay in the order the shop listed them.
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<Entry> kept;
    for (const auto& [at, e] : timed) kept << e;
    return kept;
}

// Records whose id field is not a non-blank string are skipped; each kept entry reads its fields
// from the record itself.
QList<Entry> plainEntries(const ShopSales::Records& records, const char* idField) {
    QList<Entry> entries;
    for (const json& r : records)
        if (const auto id = ShopSales::text(member(&r, idField))) entries << Entry{*id, &r};
    return entries;
}

// What an order says about itself, as the refund-growth step needs it.
struct Order {
    QString id;
    QString status;
    // In minor units; 0 when absent, unreadable or out of range.
    qint64 refunded = 0;
    QString who;
    std::optional<QString> what;
    bool test = false;
    std::optional<QString> currency;
};

// Refunds announced by the growth of an order's refunded amount (Polar, Lemon
// Squeezy). `grown` says whether the status lets the amount count as grown.
void refundGrowth(const Order& o, bool grown, const QString& refundedStatus, bool refundNotes, ShopMemory& m,
                  QList<ShopSlap>& slaps) {
    const auto it = m.refunded.find(o.id);
    // An order never recorded counts as 0 refunded.
    const qint64 known = it == m.refunded.end() ? 0 : it->second;
    // Only growth counts. If the known amount is 500 and the order now says 1200, one note for the
    // 700-unit difference goes out under the id "…#refund#1200", so a later refund up to 1500 gets
    // its own id and note. An amount that stays or shrinks announces nothing here.
    if (o.refunded > known && grown) {
        if (refundNotes) {
            // A fully refunded order joins seen, so the seen checks treat it as announced from
            // then on.
            if (o.status == refundedStatus) ShopSales::remember(m.seen, o.id);
            slaps << ShopSlap{o.id + QStringLiteral("#refund#") + QString::number(o.refunded),
                              QStringLiteral("refund"),
                              RefundCopy::headline(QStringLiteral("refund")),
                              o.who,
                              o.what,
                              o.test,
                              MoneyScale::major(o.refunded - known, o.currency),
                              upper(o.currency)};
        }
        // Recorded only after growth that the status allows, so the next poll measures new refunds
        // from here.
        m.refunded[o.id] = o.refunded;
    } else if (!refundNotes && o.refunded >= 1) {
        // Taken in while the notes are off, so switching them on later
        // announces only refunds made after that.
        m.refunded[o.id] = o.refunded;
    }
}

// The caller supplies the id, so it decides whether the failure shares the order's seen entry or
// has its own.
ShopSlap missed(const QString& id, const QString& who, const std::optional<QString>& what, bool test, qint64 total,
                const std::optional<QString>& currency) {
    // A total of 0 gives a note with no amount and no currency.
    const bool priced = total >= 1;
    return ShopSlap{id,
                    QStringLiteral("missed"),
                    RefundCopy::headline(QStringLiteral("missed")),
                    who,
                    what,
                    test,
                    priced ? MoneyScale::major(total, currency) : std::nullopt,
                    priced ? upper(currency) : std::nullopt};
}

} // namespace

// The two maps become JSON objects keyed by id, with the amounts written as 64-bit integers.
json ShopMemory::toJson() const {
    json refundedJson = json::object();
    for (const auto& [id, amount] : refunded) refundedJson[id.toStdString()] = static_cast<std::int64_t>(amount);
    json states = json::object();
    for (const auto& [id, state] : refundState) states[id.toStdString()] = state.toStdString();
    return json{{"seen", IDList::toJson(seen)},
                {"refunded", refundedJson},
                {"refundState", states},
                {"subscriptions", IDList::toJson(subscriptions)}};
}

// Reading is all or nothing: one missing key, a bad amount or a non-string state rejects the whole
// memory.
std::optional<ShopMemory> ShopMemory::fromJson(const json& v) {
    if (!v.is_object()) return std::nullopt;
    for (const char* key : {"seen", "refunded", "refundState", "subscriptions"})
        if (!v.contains(key)) return std::nullopt;
    auto seen = IDList::fromJson(v["seen"]);
    auto subscriptions = IDList::fromJson(v["subscriptions"]);
    if (!seen || !subscriptions || !v["refunded"].is_object() || !v["refundState"].is_object()) return std::nullopt;
    ShopMemory m;
    m.seen = std::move(*seen);
    m.subscriptions = std::move(*subscriptions);
    for (const auto& [id, amount] : v["refunded"].items()) {
        // The range matches minorAmount's, so any amount this file stores reads back.
        const auto n = wholeNumber(&amount, 0, MoneyScale::kLargestMinorAmount);
        if (!n) return std::nullopt;
        m.refunded[QString::fromStdString(id)] = *n;
    }
    for (const auto& [id, state] : v["refundState"].items()) {
        if (!state.is_string()) return std::nullopt;
        m.refundState[QString::fromStdString(id)] = QString::fromStdString(state.get<std::string>());
    }
    return m;
}

namespace ShopSales {

std::optional<QString> text(const json* value) { return RefundWatch::text(value); }

qint64 integer(const json* value) { return RefundWatch::minor(value); }

std::optional<double> decimal(const json* value) { return finiteNumber(value); }

// Removes the first run of "." followed by digits anywhere in the text, so "12:00:05.123456Z"
// becomes "12:00:05Z" before Rfc3339::parse sees it.
std::optional<Instant> instant(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    // Static, so the pattern is built once and shared by every call.
    static const QRegularExpression fraction(QStringLiteral("\\.\\d+"));
    QString t = QString::fromStdString(value->get<std::string>());
    const auto match = fraction.match(t);
    if (match.hasMatch()) t.remove(match.capturedStart(), match.capturedLength());
    return Rfc3339::parse(t);
}

bool createdAscending(const json& a, const json& b) {
    const Instant past = Instant::distantPast();
    return instant(member(&a, "created_at")).value_or(past) < instant(member(&b, "created_at")).value_or(past);
}

void remember(QStringList& list, const QString& id) { IDList::remember(list, id, ShopMemory::cap); }

// Records are keyed by "id". Polar's rules: a paid or partially refunded order with a positive
// total is announced once, and refunds come from the growth of "refunded_amount".
QList<ShopSlap> polar(const Records& records, Instant since, bool test, bool refundNotes, ShopMemory& m) {
    QList<ShopSlap> slaps;
    for (const Entry& e : ordered(plainEntries(records, "id"), since)) {
        const json* r = e.fields;
        const json* customer = member(r, "customer");
        // The buyer is the customer's name, then the customer's e-mail, then "billing_name".
        Order o{e.id,
                text(member(r, "status")).value_or(QString()),
                minorAmount(member(r, "refunded_amount")),
                whoOf({text(member(customer, "name")), text(member(customer, "email")), text(member(r, "billing_name"))}),
                text(member(member(r, "product"), "name")),
                test,
                text(member(r, "currency"))};
        // Falls back to the order description when the product has no name.
        if (!o.what) o.what = text(member(r, "description"));
        const qint64 total = minorAmount(member(r, "total_amount"));
        const bool paid = o.status == QLatin1String("paid");
        // partially_refunded also counts, so an order that was already partly refunded when first
        // listed still gets its sale note.
        if ((paid || o.status == QLatin1String("partially_refunded")) && total > 0 && !m.seen.contains(o.id)) {
            const auto reason = text(member(r, "billing_reason"));
            // billing_reason picks the headline; any other or missing reason stays "New sale!".
            // "Upgrade!" still has the kind "sale" through kindOf.
            QString headline = kNewSale;
            if (reason == QLatin1String("subscription_create")) headline = kNewSubscriber;
            else if (reason == QLatin1String("subscription_cycle") || reason == QLatin1String("subscription_meter_cycle"))
                headline = kRenewal;
            else if (reason == QLatin1String("subscription_update")) headline = QStringLiteral("Upgrade!");
            slaps << ShopSlap{o.id, kindOf(headline), headline, o.who, o.what, test,
                              MoneyScale::major(total, o.currency), upper(o.currency)};
            remember(m.seen, o.id);
        }
        // A paid order already in seen may also grow, so a refund listed while the status still
        // says paid is caught.
        const bool grown = o.status == QLatin1String("refunded") || o.status == QLatin1String("partially_refunded") ||
                           (paid && m.seen.contains(o.id));
        // Runs after the sale decision, so a sale and a refund of the same order in one poll come
        // out in that order.
        refundGrowth(o, grown, QStringLiteral("refunded"), refundNotes, m, slaps);
    }
    return slaps;
}

// Lemon Squeezy lists JSON:API resources: the id is on the record and the fields are under
// "attributes", or on the record itself when "attributes" is not an object.
QList<ShopSlap> lemon(const Records& records, Instant since, bool refundNotes, ShopMemory& m) {
    QList<Entry> entries;
    for (const json& r : records) {
        const auto id = text(member(&r, "id"));
        if (!id) continue;
        const json* attributes = member(&r, "attributes");
        entries << Entry{*id, attributes && attributes->is_object() ? attributes : &r};
    }
    QList<ShopSlap> slaps;
    for (const Entry& e : ordered(entries, since)) {
        const json* a = e.fields;
        // Only a JSON true marks an order as test mode; a missing flag or a flag of another type
        // means live.
        const json* testMode = member(a, "test_mode");
        Order o{e.id,
                text(member(a, "status")).value_or(QString()),
                minorAmount(member(a, "refunded_amount")),
                whoOf({text(member(a, "user_name")), text(member(a, "user_email"))}),
                text(member(member(a, "first_order_item"), "product_name")),
                testMode && testMode->is_boolean() && testMode->get<bool>(),
                text(member(a, "currency"))};
        const qint64 total = minorAmount(member(a, "total"));
        // "partial_refund" is Lemon Squeezy's name for a partly refunded order; such an order
        // still gets its sale note once.
        if ((o.status == QLatin1String("paid") || o.status == QLatin1String("partial_refund")) && total > 0 &&
            !m.seen.contains(o.id)) {
            slaps << ShopSlap{o.id, QStringLiteral("sale"), kNewSale, o.who, o.what, o.test,
                              MoneyScale::major(total, o.currency), upper(o.currency)};
            remember(m.seen, o.id);
        }
        // A failed order is noted once even while refund notes are off, so switching them on later
        // does not announce old failures.
        if (o.status == QLatin1String("failed") && !m.seen.contains(o.id)) {
            // Kept under the plain order id: the same order paid later is
            // not announced as a sale.
            remember(m.seen, o.id);
            if (refundNotes) slaps << missed(o.id, o.who, o.what, o.test, total, o.currency);
        }
        // Only refunded or partial_refund statuses let the refunded amount count as grown.
        const bool grown = o.status == QLatin1String("refunded") || o.status == QLatin1String("partial_refund");
        refundGrowth(o, grown, QStringLiteral("refunded"), refundNotes, m, slaps);
    }
    return slaps;
}

// Dodo Payments lists payments keyed by "payment_id". Subscriptions decide between new subscriber
// and renewal, and refunds come from changes in "refund_status" rather than from amounts.
QList<ShopSlap> dodo(const Records& records, Instant since, bool test, bool refundNotes, ShopMemory& m) {
    QList<ShopSlap> slaps;
    for (const Entry& e : ordered(plainEntries(records, "payment_id"), since)) {
        const json* r = e.fields;
        const json* customer = member(r, "customer");
        const QString status = text(member(r, "status")).value_or(QString());
        const qint64 total = minorAmount(member(r, "total_amount"));
        const auto currency = text(member(r, "currency"));
        const QString who = whoOf({text(member(customer, "name")), text(member(customer, "email"))});
        const auto refundStatus = text(member(r, "refund_status"));
        std::optional<QString> subscription = text(member(r, "subscription_id"));
        // "subscription_ids" is used only when "subscription_id" is absent, and only if every
        // entry is a string; the first entry is then taken.
        if (const json* ids = member(r, "subscription_ids");
            !subscription && ids && ids->is_array() && !ids->empty() &&
            std::all_of(ids->begin(), ids->end(), [](const json& s) { return s.is_string(); }))
            subscription = QString::fromStdString(ids->front().get<std::string>());
        const json* multiFlag = member(r, "is_multi_subscription");
        const bool multi = multiFlag && multiFlag->is_boolean() && multiFlag->get<bool>();

        // A payment whose refund status is "full" is never announced as a sale.
        if (status == QLatin1String("succeeded") && total > 0 && refundStatus != QLatin1String("full") &&
            !m.seen.contains(e.id)) {
            QString headline = kNewSale;
            // A payment of several subscriptions, or of none, stays "New sale!".
            if (!multi && subscription) {
                // The first payment of a subscription makes it known and reads "New subscriber!",
                // and later payments of it read "Renewal!". The subscriptions list keeps only the
                // newest ShopMemory::cap ids, so a subscription that drops out reads as new again.
                if (m.subscriptions.contains(*subscription)) {
                    headline = kRenewal;
                } else {
                    remember(m.subscriptions, *subscription);
                    headline = kNewSubscriber;
                }
            }
            slaps << ShopSlap{e.id, kindOf(headline), headline, who, std::nullopt, test,
                              MoneyScale::major(total, currency), upper(currency)};
            remember(m.seen, e.id);
        }
        if (status == QLatin1String("failed")) {
            // The suffix keeps the failure apart from the payment's sale id, so each is decided
            // once on its own.
            const QString failure = e.id + QStringLiteral("#missed");
            if (!m.seen.contains(failure)) {
                remember(m.seen, failure);
                if (refundNotes) slaps << missed(failure, who, std::nullopt, test, total, currency);
            }
        }
        // Payments without a refund status are done.
        if (!refundStatus) continue;
        // With notes off the status is still recorded, so switching notes on later announces only
        // changes made after that.
        if (!refundNotes) {
            m.refundState[e.id] = *refundStatus;
            continue;
        }
        const auto known = m.refundState.find(e.id);
        // An unchanged status announces nothing. Going from none to "partial" to "full" gives two
        // notes.
        if (known != m.refundState.end() && known->second == *refundStatus) continue;
        m.refundState[e.id] = *refundStatus;
        const QString refund = QStringLiteral("refund");
        if (*refundStatus == QLatin1String("full")) {
            // Adding the payment to seen means that, if it had not been announced yet, it never
            // will be.
            remember(m.seen, e.id);
            slaps << ShopSlap{e.id + QStringLiteral("#refund#full"), refund, RefundCopy::headline(refund), who,
                              std::nullopt, test, MoneyScale::major(total, currency), upper(currency)};
        } else if (*refundStatus == QLatin1String("partial")) {
            slaps << ShopSlap{e.id + QStringLiteral("#refund#partial"), refund, RefundCopy::headline(refund), who,
                              QStringLiteral("Part of it came back"), test, std::nullopt, std::nullopt};
        }
    }
    return slaps;
}

// Whop: only payments with status "paid" and substatus "succeeded" that are not yet seen become
// notes, and ShopMemory serves only as the seen list.
QList<ShopSlap> whop(const Records& records, Instant since, bool test, ShopMemory& m) {
    QList<ShopSlap> slaps;
    for (const Entry& e : ordered(plainEntries(records, "id"), since)) {
        const json* r = e.fields;
        if (m.seen.contains(e.id) || text(member(r, "status")) != QLatin1String("paid") ||
            text(member(r, "substatus")) != QLatin1String("succeeded"))
            continue;
        const json* total = member(r, "total");
        if (!total || !total->is_object()) continue;
        // decimal accepts a JSON number or numeric text, such as "49.00".
        const auto amount = decimal(member(total, "amount"));
        // Already in major units; beyond any real payment counts as unreadable.
        if (!amount || *amount <= 0 || *amount > static_cast<double>(MoneyScale::kLargestMinorAmount)) continue;
        auto currency = text(member(total, "currency"));
        // The payment's own currency is used when the total has none.
        if (!currency) currency = text(member(r, "currency"));
        const json* user = member(r, "user");
        const QString who =
            whoOf({text(member(user, "name")), text(member(r, "customer_email")), text(member(user, "username"))});
        std::optional<QString> what;
        // Only the first line item names the product: its product title, else its label, else its
        // variant title.
        if (const json* items = member(r, "line_items"); items && items->is_array() && !items->empty()) {
            const json* first = &items->front();
            what = text(member(first, "product_title"));
            if (!what) what = text(member(first, "label"));
            if (!what) what = text(member(first, "variant_title"));
        }
        const auto reason = text(member(r, "billing_reason"));
        const QString headline = reason == QLatin1String("subscription_create") ? kNewSubscriber
                                 : reason == QLatin1String("subscription_cycle") ? kRenewal
                                                                                : kNewSale;
        slaps << ShopSlap{e.id, kindOf(headline), headline, who, what, test, amount, upper(currency)};
        remember(m.seen, e.id);
    }
    return slaps;
}

} // namespace ShopSales
