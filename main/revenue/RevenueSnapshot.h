#pragma once

#include <optional>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include "base/Instant.h"
#include "revenue/RevenuePeriod.h"

// How far one source's figures can be trusted.
class RevenueCoverage {
public:
    enum Value : unsigned char {
        complete,    // read in full for the current window
        unsupported, // the connection cannot supply this figure; the message says why
        unavailable, // nothing saved and nothing read (not yet, or the read failed)
        stale,       // saved by an earlier refresh, standing in for the current figure
        excluded,    // left out of every total; the message says why
    };

    constexpr RevenueCoverage(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static const QList<RevenueCoverage>& allCases();
    static std::optional<RevenueCoverage> fromRaw(const QString& raw);
    QString rawValue() const;

private:
    Value v_;
};

// Day key to currency to amount.
using DailySeries = QMap<QString, CurrencyAmounts>;

// What the sale ledger needs of a source's complete read, so that a business
// can count its milestones from its whole history as the ledger would have:
// every sale the sales watcher announces, at the amount it announces (before
// refunds), summed per day of the user's calendar from the first sale on, and
// each sale's provider id with its creation time on the provider's clock.
// The days are a few bytes a day however long the history, the sales some
// 100 bytes each. Never stored.
struct RevenueSalesHistory {
    struct Day {
        qint64 julianDay = 0;
        qint64 minorUnits = 0;
        friend bool operator==(const Day&, const Day&) = default;
    };
    struct Sale {
        QString id;
        qint64 created = 0; // Unix seconds, as the provider dates it
        friend bool operator==(const Sale&, const Sale&) = default;
    };
    QMap<QString, QList<Day>> days; // upper-case currency -> its days, oldest first
    QList<Sale> sales;              // every sale the days hold, newest first

    // "yyyy-MM-dd" of a Julian day number.
    static QString dayKey(qint64 julianDay);

    friend bool operator==(const RevenueSalesHistory&, const RevenueSalesHistory&) = default;
};

// One connection's revenue history.
struct RevenueSourceSnapshot {
    QString id; // the connection's id; the entry's identity
    QString name;
    std::optional<RevenuePeriodTotals> totals;
    RevenueCoverage coverage = RevenueCoverage::unavailable;
    std::optional<QString> message;
    std::optional<Instant> fetchedAt;
    std::optional<QString> currencyNote;
    std::optional<QString> sourceProjectID; // a RevenueCat connection's project
    // Never stored: UTC day keys, and day keys in the user's own calendar.
    std::optional<DailySeries> dailySeries;
    std::optional<DailySeries> localDailySeries;
    // Never stored: a complete read's sales per day over the whole history.
    std::optional<RevenueSalesHistory> salesHistory;

    // "id", "name" and "coverage" always; every other stored field only when
    // present; the two series never. Throws DecodingError / RevenueJson::EncodingError.
    static RevenueSourceSnapshot fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    friend bool operator==(const RevenueSourceSnapshot&, const RevenueSourceSnapshot&) = default;
};

// The history of every connection, in the store's order, for one window.
struct RevenueSnapshot {
    QList<RevenueSourceSnapshot> sources;
    RevenueWindow window;

    RevenueSnapshot(QList<RevenueSourceSnapshot> sources, RevenueWindow window)
        : sources(std::move(sources)), window(window) {}

    Instant asOf() const { return window.asOf; }
    Instant utcDay() const { return window.dayStart; }
    Instant utcWeekStart() const { return window.weekStart; }
    Instant utcMonthStart() const { return window.monthStart; }

    // Not empty, at least one source complete, every source complete or excluded.
    bool isComplete() const;
    // The strict total: only when complete and every counted source has the period.
    std::optional<CurrencyAmounts> totals(RevenuePeriod period) const;
    // The total of what was read fresh; saved figures hide it, sources that
    // cannot supply history do not.
    std::optional<CurrencyAmounts> knownTotals(RevenuePeriod period) const;
    // Complete or saved sources that carry an all-time map.
    QList<RevenueSourceSnapshot> lastKnownAllTimeSources() const;
    std::optional<CurrencyAmounts> lastKnownAllTime() const;
    // The oldest fetch time behind lastKnownAllTime().
    std::optional<Instant> lastKnownAllTimeCheckedAt() const;

    friend bool operator==(const RevenueSnapshot&, const RevenueSnapshot&) = default;
};

class RecurringMetric {
public:
    enum Value : unsigned char { mrr, arr };

    constexpr RecurringMetric(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static const QList<RecurringMetric>& allCases();
    QString rawValue() const; // "mrr", "arr"
    QString title() const;    // "MRR", "ARR"
    QString unit() const;     // "per month", "per year"
    // What a monthly amount is multiplied by: 1, 12.
    Decimal factor() const;

private:
    Value v_;
};

// One connection's current recurring revenue.
struct RecurringSourceSnapshot {
    QString id;
    QString name;
    std::optional<CurrencyAmounts> mrr;
    RevenueCoverage coverage = RevenueCoverage::unavailable;
    std::optional<QString> message;
    std::optional<Instant> fetchedAt;
    std::optional<QString> sourceProjectID;

    static RecurringSourceSnapshot fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    friend bool operator==(const RecurringSourceSnapshot&, const RecurringSourceSnapshot&) = default;
};

struct RecurringSnapshot {
    QList<RecurringSourceSnapshot> sources;

    bool isComplete() const;
    // The strict total: only when complete and every counted source has MRR.
    std::optional<CurrencyAmounts> totals(RecurringMetric metric) const;
    // Complete or saved sources with MRR whose id is not shared with another entry.
    std::optional<CurrencyAmounts> knownRecurringTotals(RecurringMetric metric) const;
    bool knownRecurringIsPartial() const;

    friend bool operator==(const RecurringSnapshot&, const RecurringSnapshot&) = default;
};

// The figure a revenue card shows.
class RevenueShareMetric {
public:
    enum Value : unsigned char { today, week, month, allTime, mrr, arr };

    constexpr RevenueShareMetric(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static const QList<RevenueShareMetric>& allCases();
    static std::optional<RevenueShareMetric> fromRaw(const QString& raw);
    QString rawValue() const;
    std::optional<RevenuePeriod> period() const;
    std::optional<RecurringMetric> recurring() const;
    QString title() const;

private:
    Value v_;
};
