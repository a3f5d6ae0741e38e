#pragma once

#include <optional>

#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include "base/Decimal.h"
#include "base/Instant.h"

// Amounts in major units by currency code, exact decimals.
using CurrencyAmounts = QMap<QString, Decimal>;

// The case of `all` whose raw value is exactly `raw`.
template <typename Case> std::optional<Case> caseWithRawValue(const QList<Case>& all, const QString& raw) {
    for (Case c : all)
        if (c.rawValue() == raw) return c;
    return std::nullopt;
}

// The four periods every revenue figure is summed over.
class RevenuePeriod {
public:
    enum Value : unsigned char { today, week, month, allTime };

    constexpr RevenuePeriod(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // today, week, month, allTime.
    static const QList<RevenuePeriod>& allCases();
    // None for any text but the four raw values.
    static std::optional<RevenuePeriod> fromRaw(const QString& raw);

    QString rawValue() const;
    // "Today", "This Week", "This Month", "All Time".
    QString title() const;

private:
    Value v_;
};

// The UTC boundaries of one refresh. Computed in UTC so a sale falls into the
// same period on every machine.
struct RevenueWindow {
    Instant asOf;
    Instant dayStart;   // 00:00 UTC of asOf's date
    Instant weekStart;  // 00:00 UTC of the Monday on or before it
    Instant monthStart; // 00:00 UTC of the first of its month

    RevenueWindow() : RevenueWindow(Instant()) {}
    // The window of an instant: asOf floored to a whole second, weeks from
    // Monday. The week may start in the previous month.
    explicit RevenueWindow(Instant asOf);
    // The four instants exactly as given (decoding).
    static RevenueWindow fromParts(Instant asOf, Instant dayStart, Instant weekStart, Instant monthStart);

    // The UTC day key "yyyy-MM-dd" of an instant, the same in every time zone and locale.
    static QString day(Instant at);

    // "asOf", "dayStart" and "weekStart" are required; a missing or null
    // "monthStart" is worked out again from "asOf". Throws DecodingError.
    static RevenueWindow fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    friend bool operator==(const RevenueWindow&, const RevenueWindow&) = default;
};

// A connection's revenue per period and currency. An absent map means no
// figure for that period; an empty one means a figure of no revenue.
struct RevenuePeriodTotals {
    std::optional<CurrencyAmounts> today;
    std::optional<CurrencyAmounts> week;
    std::optional<CurrencyAmounts> month;
    std::optional<CurrencyAmounts> allTime;

    // All four maps present and empty.
    static RevenuePeriodTotals zero();

    const std::optional<CurrencyAmounts>& operator[](RevenuePeriod period) const;
    std::optional<CurrencyAmounts>& operator[](RevenuePeriod period);

    // Adds an amount dated `at` into every present map whose period holds
    // it; nothing when `at` is after the window's asOf. The currency text is
    // used as given.
    void add(const Decimal& amount, const QString& currency, Instant at, const RevenueWindow& window);

    // Absent maps are left out; a missing or null map reads as absent and
    // unknown keys are ignored. Amounts keep their exact digits (RevenueJson).
    // fromJSON throws DecodingError; toJSON throws RevenueJson::EncodingError for a NaN amount.
    static RevenuePeriodTotals fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    friend bool operator==(const RevenuePeriodTotals&, const RevenuePeriodTotals&) = default;
};

// Exact JSON of a currency map (object of code to number), shared by the
// snapshots' stored forms.
namespace RevenueAmounts {
CurrencyAmounts fromJSON(const nlohmann::json& value, const char* what);
nlohmann::json toJSON(const CurrencyAmounts& amounts);
// Adds `b` into `a` per currency, exactly.
void addInto(CurrencyAmounts& a, const CurrencyAmounts& b, const Decimal& factor = 1);
} // namespace RevenueAmounts
