#pragma once

#include <map>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "base/Instant.h"

// The order rules of the four shops (Polar, Lemon Squeezy, Dodo Payments,
// Whop): which listed records are new sales, renewals, new subscribers,
// refunds and failed payments. Pure functions over the records as they stand
// in a shop's reply and one memory passed in and out; the watcher supplies the
// baseline, the test flag and the refund-notes switch, and stores the memory.

// One note to slap.
struct ShopSlap {
    // The shop's id of what is announced; refunds and failed payments carry a
    // suffix ("#refund#…", "#missed") so each stays its own note.
    QString id;
    // "sale", "renewal", "refund" or "missed".
    QString kind;
    QString headline;
    // The buyer's name or e-mail, "A customer" when none is known.
    QString who;
    std::optional<QString> what;
    bool test = false;
    // In major units of `currency`.
    std::optional<double> amount;
    // Upper-cased.
    std::optional<QString> currency;

    friend bool operator==(const ShopSlap&, const ShopSlap&) = default;
};

// What one shop's rules have already decided.
struct ShopMemory {
    // Announced ids (with the failure suffix where there is one), oldest first.
    QStringList seen;
    // Per order, the refunded minor units already taken into account (Polar, Lemon Squeezy).
    std::map<QString, qint64> refunded;
    // Per payment, the refund status already taken into account (Dodo Payments).
    std::map<QString, QString> refundState;
    // Subscriptions whose first payment was seen (Dodo Payments), oldest first.
    QStringList subscriptions;

    static constexpr int cap = 500;

    nlohmann::json toJson() const;
    // All four keys with their types are required, and every refunded amount
    // lies from 0 to MoneyScale::kLargestMinorAmount; none otherwise.
    static std::optional<ShopMemory> fromJson(const nlohmann::json& v);

    friend bool operator==(const ShopMemory&, const ShopMemory&) = default;
};

namespace ShopSales {

using Records = QList<nlohmann::json>;

QList<ShopSlap> polar(const Records& records, Instant since, bool test, bool refundNotes, ShopMemory& memory);
// The test flag comes from each order's "test_mode".
QList<ShopSlap> lemon(const Records& records, Instant since, bool refundNotes, ShopMemory& memory);
QList<ShopSlap> dodo(const Records& records, Instant since, bool test, bool refundNotes, ShopMemory& memory);
// Whop yields sales only, so there is no refund switch.
QList<ShopSlap> whop(const Records& records, Instant since, bool test, ShopMemory& memory);

// Text trimmed of white space and line breaks; none when blank or not a string.
std::optional<QString> text(const nlohmann::json* value);
// A whole number: JSON integers as they are, other numbers cut toward zero,
// decimal integer text, then number text rounded half away from zero. Anything
// else, and anything outside the 64-bit range or not finite, is 0.
qint64 integer(const nlohmann::json* value);
// A finite number: a JSON number, or text (trimmed of blanks and tabs) that
// reads as one. Anything else, and infinities or NaN, is absent.
std::optional<double> decimal(const nlohmann::json* value);
// An internet date-time string; fractional seconds are dropped.
std::optional<Instant> instant(const nlohmann::json* value);
// a's "created_at" is earlier than b's; missing or unreadable is the distant past.
bool createdAscending(const nlohmann::json& a, const nlohmann::json& b);
// Appends an id the list lacks, keeping the newest ShopMemory::cap.
void remember(QStringList& list, const QString& id);

} // namespace ShopSales
