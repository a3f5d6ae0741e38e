#pragma once

#include <functional>
#include <map>
#include <optional>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

class Defaults;

// Refund and failed-payment notes: the facts that become quiet notes, the
// flattened views of provider objects the rules read, the rules themselves and
// the memory that keeps their decisions across polls and launches. The rules are
// pure: callers load the memory, apply a rule and save it with no await in
// between, then deliver the facts.

// One refund ("refund") or failed payment ("missed") to show.
struct RefundFact {
    QString id;
    QString kind;
    // In major units of `currency`.
    std::optional<double> amount;
    // Upper-cased.
    std::optional<QString> currency;
    QString who;
    std::optional<QString> what;
    bool test = false;

    // The note's headline and detail; `money` writes an amount in a currency.
    // The detail is the money text (when amount and currency are both known)
    // and `what`, joined with " · "; empty when neither is there.
    std::pair<QString, QString> lines(const std::function<QString(double, const QString&)>& money) const;

    friend bool operator==(const RefundFact&, const RefundFact&) = default;
};

namespace RefundCopy {
// "Came back" for "refund", "Didn't go through" for anything else.
QString headline(const QString& kind);
} // namespace RefundCopy

struct StripeChargeView {
    QString id;
    std::optional<QString> status;
    qint64 amountMinor = 0;
    // The money that went back: succeeded refunds, without the release of an
    // uncaptured authorisation or of a partial capture's uncaptured rest.
    qint64 refundedMinor = 0;
    std::optional<QString> currency;
    QString who;
    std::optional<QString> what;
    bool test = false;
    friend bool operator==(const StripeChargeView&, const StripeChargeView&) = default;
};

struct StripeInvoiceView {
    QString id;
    std::optional<QString> status;
    bool attempted = false;
    bool paid = false;
    qint64 attemptCount = 0;
    qint64 amountMinor = 0;
    std::optional<QString> currency;
    std::optional<QString> chargeID;
    QString who;
    std::optional<QString> what;
    bool test = false;
    friend bool operator==(const StripeInvoiceView&, const StripeInvoiceView&) = default;
};

struct PaddlePastDueView {
    QString id;
    std::optional<QString> status;
    std::optional<qint64> amountMinor;
    std::optional<QString> currency;
    QString who;
    std::optional<QString> what;
    bool test = false;
    friend bool operator==(const PaddlePastDueView&, const PaddlePastDueView&) = default;
};

// One refund row of a day's App Store report: units counted positive, proceeds
// positive in major units, currency upper-cased.
struct StoreRefundRow {
    QString title;
    qint64 units = 0;
    double proceeds = 0;
    QString currency;
};

// What the rules have already seen. "refundMemory" is shared: the Paddle rule
// uses its Paddle fields and the legacy Stripe account its Stripe fields; every
// other Stripe account has a record of its own.
struct RefundMemory {
    bool stripeReady = false;
    std::map<QString, qint64> stripeRefunded;
    QStringList stripeOrder;
    QStringList stripeFailed;
    std::map<QString, qint64> stripeAttempts;
    QStringList attemptOrder;
    bool paddleReady = false;
    QStringList paddleSeen;

    // Each list keeps at most this many ids; each map only the ids of its list.
    static constexpr int cap = 400;
    static QString key() { return QStringLiteral("refundMemory"); }

    nlohmann::json toJson() const;
    // All eight keys with their types are required; none otherwise.
    static std::optional<RefundMemory> fromJson(const nlohmann::json& v);

    // The stored record, or the empty memory when it is missing or unreadable.
    static RefundMemory load(const Defaults& d, const QString& storageKey = key());
    // Written as data; a memory that cannot be encoded leaves the stored one.
    static void save(const RefundMemory& memory, Defaults& d, const QString& storageKey = key());
    // Empties the Stripe fields (the next Stripe run primes again); keeps Paddle's.
    static void resetStripe(Defaults& d, const QString& storageKey);
    // Empties the Paddle fields of "refundMemory"; keeps Stripe's.
    static void resetPaddle(Defaults& d);

    friend bool operator==(const RefundMemory&, const RefundMemory&) = default;
};

namespace RefundWatch {

// A charge ("ch_…" or "py_…" id) or an invoice ("in_…"); none for any other object.
std::optional<StripeChargeView> stripeCharge(const nlohmann::json& object);
std::optional<StripeInvoiceView> stripeInvoice(const nlohmann::json& object);

// New refunds and failures among an account's charges and invoices. The first
// run on an unprimed memory only primes it.
QList<RefundFact> stripe(const QList<StripeChargeView>& charges, const QList<StripeInvoiceView>& invoices,
                         RefundMemory& memory);
// Newly past-due Paddle transactions; the first run only primes.
QList<RefundFact> paddle(const QList<PaddlePastDueView>& views, RefundMemory& memory);
// One fact per title and currency of a report day's refund rows.
QList<RefundFact> appStore(const QList<StoreRefundRow>& rows, const QString& day);

// A whole number from a reply value: integers as they are, other numbers cut
// toward zero, decimal integer text, then decimal text rounded half away from
// zero. Anything else, and anything outside the 64-bit range or not finite, 0.
qint64 minor(const nlohmann::json* value);
// Text trimmed of white space and line breaks; none when blank or not text.
std::optional<QString> text(const nlohmann::json* value);

} // namespace RefundWatch
