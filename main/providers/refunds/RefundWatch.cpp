/*
 * Turns Stripe charges and invoices, Paddle past-due transactions and App Store refund rows into
 * refund and failed-payment facts. stripeCharge and stripeInvoice flatten reply objects into
 * views, and minor and text read their numbers and strings. The stripe and paddle rules then
 * compare the views with a RefundMemory: a run on an unprimed memory only records, and later runs
 * report what grew or is new. The memory is persisted as one JSON record in Defaults, and each id
 * list is capped, with the amount maps trimmed in step with their order lists.
 */
#include "providers/refunds/RefundWatch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QLocale>
#include <QRegularExpression>

#include "base/JsonText.h"
#include "platform/Defaults.h"
#include "providers/ProviderValues.h"

using nlohmann::json;

namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");
// Fallback for `who` when a charge or invoice names no one; every view field `who` ends up
// non-empty.
const QString kSomeone = QStringLiteral("A customer");

// Unlike RefundWatch::text, keeps the string untrimmed and keeps an empty one; only an absent or
// non-string value is none.
std::optional<QString> stringOf(const json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

// True only when livemode is present and exactly false; a missing or non-boolean livemode counts
// as live, so `test` stays false.
bool falseLivemode(const json& object) {
    const json* live = member(&object, "livemode");
    return live && live->is_boolean() && !live->get<bool>();
}

// A missing or non-boolean key reads as false.
bool flag(const json& object, const char* key) {
    const json* v = member(&object, key);
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<QString> upperOrNone(const std::optional<QString>& code) {
    if (!code) return std::nullopt;
    return code->toUpper();
}

void remember(QStringList& ids, const QString& id) { IDList::remember(ids, id, RefundMemory::cap); }

// Overwrites the value, moves the id to the end of `order` as the most recent, then drops the
// oldest ids from both the list and the map while the list is over the cap. At the cap, a new id
// makes the list 401 long, so its first id is taken and erased from the map too.
void rememberIn(std::map<QString, qint64>& values, QStringList& order, const QString& id, qint64 value) {
    values[id] = value;
    order.removeAll(id);
    order.append(id);
    while (order.size() > RefundMemory::cap) values.erase(order.takeFirst());
}

void rememberRefund(const StripeChargeView& c, RefundMemory& m) {
    rememberIn(m.stripeRefunded, m.stripeOrder, c.id, c.refundedMinor);
}

void rememberAttempt(const StripeInvoiceView& i, RefundMemory& m) {
    rememberIn(m.stripeAttempts, m.attemptOrder, i.id, i.attemptCount);
}

// Zero or negative minor amounts give none, so the fact shows no money.
std::optional<double> scaled(qint64 minor, const std::optional<QString>& currency) {
    return minor > 0 ? MoneyScale::major(minor, currency) : std::nullopt;
}

// Works for any view with currency, who, what and test members; the currency is upper-cased here.
template <typename View>
RefundFact factOf(const View& v, QString id, QString kind, std::optional<double> amount) {
    return RefundFact{std::move(id), std::move(kind), amount, upperOrNone(v.currency), v.who, v.what, v.test};
}


// std::map iterates by id, so the JSON object is ordered by id; recency lives only in the separate
// order lists.
json idMap(const std::map<QString, qint64>& values) {
    json o = json::object();
    for (const auto& [id, value] : values) o[id.toStdString()] = static_cast<std::int64_t>(value);
    return o;
}


// A non-object, or any value that is not a whole 64-bit number, makes the whole map none, and so
// fromJson fails.
std::optional<std::map<QString, qint64>> readMap(const json& v) {
    if (!v.is_object()) return std::nullopt;
    std::map<QString, qint64> values;
    for (const auto& [id, value] : v.items()) {
        const auto n = wholeNumber(&value, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
        if (!n) return std::nullopt;
        values[QString::fromStdString(id)] = *n;
    }
    return values;
}

} // namespace

// The money text is dropped when the callback returns empty, and an amount without a currency is
// never shown. With amount 12.5, currency "EUR" and what "Pro plan", the detail is the callback's
// text, the separator, then "Pro plan".
std::pair<QString, QString> RefundFact::lines(const std::function<QString(double, const QString&)>& money) const {
    QStringList parts;
    if (amount && currency) {
        const QString m = money(*amount, *currency);
        if (!m.isEmpty()) parts << m;
    }
    if (what && !what->isEmpty()) parts << *what;
    return {RefundCopy::headline(kind), parts.join(kSeparator)};
}

QString RefundCopy::headline(const QString& kind) {
    return kind == QLatin1String("refund") ? QStringLiteral("Came back") : QStringLiteral("Didn't go through");
}

// Writes exactly the eight keys fromJson requires, so a saved memory reads back whole.
json RefundMemory::toJson() const {
    return {{"stripeReady", stripeReady},       {"stripeRefunded", idMap(stripeRefunded)},
            {"stripeOrder", IDList::toJson(stripeOrder)}, {"stripeFailed", IDList::toJson(stripeFailed)},
            {"stripeAttempts", idMap(stripeAttempts)}, {"attemptOrder", IDList::toJson(attemptOrder)},
            {"paddleReady", paddleReady},       {"paddleSeen", IDList::toJson(paddleSeen)}};
}

// All or nothing: one missing key or wrong type rejects the record. Extra keys are ignored, and
// nothing checks that the maps and their order lists agree.
std::optional<RefundMemory> RefundMemory::fromJson(const json& v) {
    if (!v.is_object()) return std::nullopt;
    for (const char* k : {"stripeReady", "stripeRefunded", "stripeOrder", "stripeFailed", "stripeAttempts",
                          "attemptOrder", "paddleReady", "paddleSeen"})
        if (!v.contains(k)) return std::nullopt;
    if (!v["stripeReady"].is_boolean() || !v["paddleReady"].is_boolean()) return std::nullopt;
    auto refunded = readMap(v["stripeRefunded"]);
    auto attempts = readMap(v["stripeAttempts"]);
    auto order = IDList::fromJson(v["stripeOrder"]);
    auto failed = IDList::fromJson(v["stripeFailed"]);
    auto attemptOrder = IDList::fromJson(v["attemptOrder"]);
    auto seen = IDList::fromJson(v["paddleSeen"]);
    if (!refunded || !attempts || !order || !failed || !attemptOrder || !seen) return std::nullopt;
    RefundMemory m;
    m.stripeReady = v["stripeReady"].get<bool>();
    m.stripeRefunded = std::move(*refunded);
    m.stripeOrder = std::move(*order);
    m.stripeFailed = std::move(*failed);
    m.stripeAttempts = std::move(*attempts);
    m.attemptOrder = std::move(*attemptOrder);
    m.paddleReady = v["paddleReady"].get<bool>();
    m.paddleSeen = std::move(*seen);
    return m;
}

// A missing value, unparsable text or a rejected record all give a default memory with both ready
// flags false, so the next run of each rule primes again rather than reporting every charge as
// new.
RefundMemory RefundMemory::load(const Defaults& d, const QString& storageKey) {
    const auto bytes = d.dataValue(storageKey);
    if (!bytes) return {};
    const auto parsed = JsonText::parse(*bytes);
    if (!parsed) return {};
    return fromJson(*parsed).value_or(RefundMemory{});
}

void RefundMemory::save(const RefundMemory& memory, Defaults& d, const QString& storageKey) {
    std::string text;
    try {
        text = JsonText::write(memory.toJson());
    } catch (const std::exception&) {
        return; // the next run compares against the record still stored
    }
    // Reached only when encoding succeeded, so a failed encode never overwrites the stored record.
    d.setData(storageKey, QByteArray::fromStdString(text));
}

// Only the Paddle fields are carried over; stripeReady and all Stripe lists and maps return to
// their defaults.
void RefundMemory::resetStripe(Defaults& d, const QString& storageKey) {
    const RefundMemory old = load(d, storageKey);
    RefundMemory fresh;
    fresh.paddleReady = old.paddleReady;
    fresh.paddleSeen = old.paddleSeen;
    save(fresh, d, storageKey);
}

// Always uses the default key, so only the shared record is touched.
void RefundMemory::resetPaddle(Defaults& d) {
    RefundMemory m = load(d);
    m.paddleReady = false;
    m.paddleSeen.clear();
    save(m, d);
}

namespace RefundWatch {

std::optional<QString> text(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const QString t = QString::fromStdString(value->get<std::string>()).trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

qint64 minor(const json* value) {
    if (!value) return 0;
    if (value->is_number_integer() || value->is_number_unsigned())
        return wholeNumber(value, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()).value_or(0);
    if (value->is_number_float()) return int64Of(std::trunc(value->get<double>())).value_or(0);
    if (!value->is_string()) return 0;
    const QString t = QString::fromStdString(value->get<std::string>());
    // Compiled once and shared by all calls.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (integer.match(t).hasMatch()) {
        bool ok = false;
        const qint64 n = (t.startsWith(QLatin1Char('+')) ? t.mid(1) : t).toLongLong(&ok);
        if (ok) return n;
    }
    bool ok = false;
    const double d = QLocale::c().toDouble(t.trimmed(), &ok);
    if (!ok) return 0;
    return int64Of(std::round(d)).value_or(0);
}

namespace {

// The money of a charge that went back to the payer, in minor units. An
// authorisation not captured took nothing, so its release or expiry gives
// nothing back. Only succeeded refunds count: those of the embedded list when
// it is complete, else Stripe's amount_refunded (which counts pending refunds
// too) less the pending ones the list shows. Stripe also lists the release of
// a partial capture's uncaptured rest as a refund (amount_refunded includes
// it, up to the charge's amount); that rest was never taken, so it is left out.
qint64 wentBack(const json& o) {
    const json* captured = member(&o, "captured");
    // Only an explicit false means uncaptured; a missing "captured" field is treated as captured.
    if (captured && *captured == false) return 0;
    qint64 refunded = std::max<qint64>(0, minor(member(&o, "amount_refunded")));
    const json* refunds = member(&o, "refunds");
    // The embedded list is used only when refunds.data is an array; otherwise amount_refunded
    // stands as read.
    if (const json* data = member(refunds, "data"); data && data->is_array()) {
        const json* more = member(refunds, "has_more");
        qint64 succeeded = 0;
        qint64 pending = 0;
        for (const json& refund : *data) {
            const auto status = stringOf(member(&refund, "status"));
            const qint64 amount = std::max<qint64>(0, minor(member(&refund, "amount")));
            if (status == QLatin1String("succeeded")) {
                // An overflowing sum makes the whole charge count as nothing refunded.
                if (__builtin_add_overflow(succeeded, amount, &succeeded)) return 0;
            } else if (status == QLatin1String("pending") || status == QLatin1String("requires_action")) {
                if (__builtin_add_overflow(pending, amount, &pending)) return 0;
            }
        }
        // The list is complete only when has_more is exactly false. With amount_refunded 1500 and
        // a list of 1000 succeeded and 500 pending: if has_more is true, 1500 - 500 gives 1000; if
        // has_more is false, the list's 1000 is used directly.
        const bool complete = more && *more == false;
        refunded = complete ? succeeded : std::max<qint64>(0, refunded - pending);
    }
    qint64 rest = 0;
    // The uncaptured rest is computed only when both fields are present; an overflow gives 0. With
    // amount 5000, amount_captured 3000 and amount_refunded 2000 from the release, rest is 2000
    // and the result is 0. A capture above the amount gives a negative rest, which is clamped to
    // 0.
    if (const json* taken = member(&o, "amount_captured"); captured && taken)
        if (__builtin_sub_overflow(minor(member(&o, "amount")), minor(taken), &rest)) rest = 0;
    // Both sides are at least 0 here: the difference cannot overflow.
    return std::max<qint64>(0, refunded - std::max<qint64>(0, rest));
}

} // namespace

std::optional<StripeChargeView> stripeCharge(const json& o) {
    const auto id = stringOf(member(&o, "id"));
    // The id must be a string starting "ch_" or "py_" that passes isPlainID; anything else yields
    // no view.
    if (!id || !(id->startsWith(QLatin1String("ch_")) || id->startsWith(QLatin1String("py_"))) || !isPlainID(*id))
        return std::nullopt;
    StripeChargeView v;
    v.id = *id;
    const json* billing = member(&o, "billing_details");
    // Who is the billing name, else the billing email, else receipt_email, else the generic
    // customer.
    auto who = text(member(billing, "name"));
    if (!who) who = text(member(billing, "email"));
    if (!who) who = text(member(&o, "receipt_email"));
    v.who = who.value_or(kSomeone);
    v.status = stringOf(member(&o, "status"));
    v.amountMinor = minor(member(&o, "amount"));
    v.refundedMinor = wentBack(o);
    v.currency = stringOf(member(&o, "currency"));
    v.what = text(member(&o, "description"));
    v.test = falseLivemode(o);
    return v;
}

// Needs an "in_" id that passes isPlainID. What is the first line item's description, else the
// invoice description, else the invoice number. The amount comes from amount_due.
std::optional<StripeInvoiceView> stripeInvoice(const json& o) {
    const auto id = stringOf(member(&o, "id"));
    if (!id || !id->startsWith(QLatin1String("in_")) || !isPlainID(*id)) return std::nullopt;
    StripeInvoiceView v;
    v.id = *id;
    const json* lines = member(member(&o, "lines"), "data");
    const json* first = lines && lines->is_array() && !lines->empty() ? &lines->front() : nullptr;
    v.what = text(member(first, "description"));
    if (!v.what) v.what = text(member(&o, "description"));
    if (!v.what) v.what = text(member(&o, "number"));
    // The charge id feeds the failed list: only a plain id is kept.
    v.chargeID = stringOf(member(&o, "charge"));
    if (v.chargeID && !isPlainID(*v.chargeID)) v.chargeID.reset();
    v.status = stringOf(member(&o, "status"));
    v.attempted = flag(o, "attempted");
    v.paid = flag(o, "paid");
    v.attemptCount = minor(member(&o, "attempt_count"));
    v.amountMinor = minor(member(&o, "amount_due"));
    v.currency = stringOf(member(&o, "currency"));
    auto who = text(member(&o, "customer_name"));
    if (!who) who = text(member(&o, "customer_email"));
    v.who = who.value_or(kSomeone);
    v.test = falseLivemode(o);
    return v;
}

QList<RefundFact> stripe(const QList<StripeChargeView>& charges, const QList<StripeInvoiceView>& invoices,
                         RefundMemory& m) {
    QList<RefundFact> facts;
    // Priming: every charge's refunded amount and failed status is recorded, and each attempted
    // invoice's count and charge id are recorded, whether or not it is paid. No facts are
    // returned, so only changes after this run are reported.
    if (!m.stripeReady) {
        for (const auto& c : charges) {
            rememberRefund(c, m);
            if (c.status == QLatin1String("failed")) remember(m.stripeFailed, c.id);
        }
        for (const auto& i : invoices) {
            if (!i.attempted) continue;
            rememberAttempt(i, m);
            if (i.chargeID) remember(m.stripeFailed, *i.chargeID);
        }
        m.stripeReady = true;
        return facts;
    }
    for (const auto& c : charges) {
        const auto known = m.stripeRefunded.find(c.id);
        // A charge not in memory counts as 0 refunded, so one first seen with a refund reports its
        // whole refunded amount.
        const qint64 before = known == m.stripeRefunded.end() ? 0 : known->second;
        // A failed charge is reported once, while its id stays in the failed list; later runs only
        // update its refund value.
        if (c.status == QLatin1String("failed")) {
            rememberRefund(c, m);
            if (!m.stripeFailed.contains(c.id)) {
                remember(m.stripeFailed, c.id);
                facts << factOf(c, c.id + QStringLiteral("#missed"), QStringLiteral("missed"),
                                scaled(c.amountMinor, c.currency));
            }
        } else if (c.refundedMinor > before) {
            // Both sides are at least 0 here, so the difference cannot overflow.
            const qint64 fresh = before >= 0 ? c.refundedMinor - before : c.refundedMinor;
            // The fact id carries the new total, so each increase has a distinct id. With a stored
            // 1000 and a new total of 2500, the fresh amount is 1500 and the id ends
            // "#refund#2500".
            facts << factOf(c, c.id + QStringLiteral("#refund#") + QString::number(c.refundedMinor),
                            QStringLiteral("refund"), MoneyScale::major(fresh, c.currency));
            rememberRefund(c, m);
        } else {
            // An unchanged or smaller refund total still replaces the stored one, so a decrease
            // lowers the baseline for the next comparison.
            rememberRefund(c, m);
        }
    }
    for (const auto& i : invoices) {
        // Failing means attempted, unpaid, with a positive count, and open or uncollectible. Other
        // invoices are neither reported nor recorded.
        const bool failing = i.attempted && !i.paid && i.attemptCount > 0 &&
                             (i.status == QLatin1String("open") || i.status == QLatin1String("uncollectible"));
        if (!failing) continue;
        // The charge already produced a missed note, from the charge itself or an earlier invoice,
        // so only the count is recorded and no second note is made.
        if (i.chargeID && m.stripeFailed.contains(*i.chargeID)) {
            rememberAttempt(i, m);
            continue;
        }
        const auto known = m.stripeAttempts.find(i.id);
        // Only a count above the stored one reports again; the count in the fact id gives each
        // retry its own id. With a stored 1 and a new count of 2, the id ends "#missed#2".
        if (known != m.stripeAttempts.end() && known->second >= i.attemptCount) continue;
        rememberAttempt(i, m);
        // Recorded so the same charge, seen failed among the charges, does not report a second
        // note.
        if (i.chargeID) remember(m.stripeFailed, *i.chargeID);
        facts << factOf(i, i.id + QStringLiteral("#missed#") + QString::number(i.attemptCount),
                        QStringLiteral("missed"), scaled(i.amountMinor, i.currency));
    }
    return facts;
}

QList<RefundFact> paddle(const QList<PaddlePastDueView>& views, RefundMemory& m) {
    QList<RefundFact> facts;
    for (const auto& v : views) {
        // Only past_due transactions with an id are considered; ids stay in the list until the cap
        // evicts them, so a transaction that returns to past_due is not reported again while it is
        // listed.
        if (v.status != QLatin1String("past_due") || v.id.isEmpty()) continue;
        if (!m.paddleReady) {
            remember(m.paddleSeen, v.id);
            continue;
        }
        if (m.paddleSeen.contains(v.id)) continue;
        remember(m.paddleSeen, v.id);
        // There is no positive check here, unlike `scaled`; only an absent amount leaves the fact
        // without money.
        const auto amount = v.amountMinor ? MoneyScale::major(*v.amountMinor, v.currency) : std::nullopt;
        facts << factOf(v, QStringLiteral("paddle:") + v.id + QStringLiteral("#missed"), QStringLiteral("missed"),
                        amount);
    }
    // Set even when `views` is empty, so an empty first run primes with nothing and every past-due
    // id of the next run is reported.
    m.paddleReady = true;
    return facts;
}

QList<RefundFact> appStore(const QList<StoreRefundRow>& rows, const QString& day) {
    struct Group {
        QString title;
        QString currency;
        qint64 units = 0;
        double proceeds = 0;
    };
    QList<Group> groups;
    for (const StoreRefundRow& r : rows) {
        // Rows with no units, no positive proceeds (NaN included) or no currency are skipped.
        if (r.units <= 0 || !(r.proceeds > 0) || r.currency.isEmpty()) continue;
        const QString code = r.currency.toUpper();
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.title == r.title && g.currency == code; });
        // Groups are kept in first-seen order and found by a linear search on title and
        // upper-cased currency.
        if (it == groups.end()) it = groups.insert(groups.end(), Group{r.title, code});
        // Units are counted from one report: saturate rather than wrap.
        it->units = r.units > std::numeric_limits<qint64>::max() - it->units ? std::numeric_limits<qint64>::max()
                                                                              : it->units + r.units;
        it->proceeds += r.proceeds;
    }
    QList<RefundFact> facts;
    for (const Group& g : groups) {
        // The ids depend only on the day, title and currency, so the same day's report yields the
        // same ids again. Two "Pro" USD rows with 1 and 2 units give one fact reading "3 refunds".
        const QString key = g.title + QLatin1Char('|') + g.currency;
        const QString what = QString::number(g.units) + (g.units == 1 ? QStringLiteral(" refund") : QStringLiteral(" refunds"));
        facts << RefundFact{QStringLiteral("appstore-refund-") + day + QLatin1Char('-') + key, QStringLiteral("refund"),
                            g.proceeds, g.currency, g.title.isEmpty() ? QStringLiteral("App Store") : g.title, what,
                            false};
    }
    return facts;
}

} // namespace RefundWatch
