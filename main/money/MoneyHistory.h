#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include "base/Instant.h"
#include "revenue/RevenuePeriod.h"
#include "revenue/RevenueSnapshot.h"

class RevenueCacheStorage;

// The money card's own per-day store of money figures, kept beside the revenue
// caches: per revenue source, MRR and all-time sales as recorded live, series
// read back from a provider or derived from revenue history, and the marks that
// keep a past-MRR read to once (and a failing one to once a day).
//
// A plain value: no input or output except load() and save(), no clock of its
// own. Day keys are "yyyy-MM-dd" and are not checked here; amounts are stored
// exactly as given.
class MoneyHistory {
public:
    enum class Kind { mrr, allTime, dailySales };
    // mrr, allTime, dailySales.
    static const QList<Kind>& allKinds();
    // "mrr", "allTime", "dailySales".
    static QString name(Kind kind);

    // The last failed past-MRR read.
    struct BackfillAttempt {
        QString configuration;
        Instant at;
        std::optional<QString> reason;

        friend bool operator==(const BackfillAttempt&, const BackfillAttempt&) = default;
    };

    struct Source {
        DailySeries mrr;               // recorded live
        DailySeries allTime;           // recorded live
        DailySeries backfilledMRR;     // read from a provider
        DailySeries backfilledAllTime; // derived from revenue history
        DailySeries dailySales;        // derived from revenue history; live daily sales come from the ledger
        std::optional<QString> backfilled;        // configuration of the stored past-MRR read
        std::optional<QString> backfilledMRRFrom; // first day of the stored past MRR
        std::optional<BackfillAttempt> backfillAttempt;

        // The live series of a kind; daily sales have none (always empty).
        DailySeries live(Kind kind) const;
        // Sets the live series of a kind; ignored for daily sales.
        void setLive(Kind kind, DailySeries days);
        // The backfilled series of a kind.
        const DailySeries& backfilledSeries(Kind kind) const;
        DailySeries& backfilledSeries(Kind kind);

        friend bool operator==(const Source&, const Source&) = default;
    };

    static constexpr int maxDays = 400;
    static constexpr double backfillRetryAfter = 86400;
    // "moneyCardHistory.v1".
    static QString defaultsKey();

    QMap<QString, Source> sources;

    // The connection's id, or "id|project" when a project is given.
    static QString key(const QString& id, const std::optional<QString>& projectID);

    // The stored history; empty when nothing is stored or the document cannot
    // be read (one log line then; the stored bytes stay until the next save).
    static MoneyHistory load(const RevenueCacheStorage& storage);
    // Stores the history; when it cannot be encoded nothing is stored.
    void save(RevenueCacheStorage& storage) const;

    // The document's bytes; none when a value has no JSON form (a NaN amount).
    std::optional<QByteArray> encode() const;
    // Throws DecodingError (or std::exception) when the bytes are not the document.
    static MoneyHistory decode(const QByteArray& bytes);

    // Stores one live day under the UTC day key of `day`.
    void record(const QString& source, Kind kind, Instant day, const CurrencyAmounts& amounts);
    // Stores one live day, replacing that day's whole entry, and trims.
    void record(const QString& source, Kind kind, const QString& dayKey, const CurrencyAmounts& amounts);
    // Keeps the newest 400 days.
    static void trim(DailySeries& days);
    // Stores a past-MRR read: replaces the backfilled series, sets the marks and
    // clears the attempt. With `supersedesSnapshots`, a changed configuration
    // drops the live days the read covers.
    void backfill(const QString& source, Kind kind, DailySeries days, const QString& configuration,
                  const std::optional<QString>& from, bool supersedesSnapshots);
    // Replaces a backfilled series; the marks stay.
    void replaceSeries(const QString& source, Kind kind, DailySeries days);
    // Backfilled and live days merged; live days win.
    DailySeries days(const QString& source, Kind kind) const;
    DailySeries backfilledDays(const QString& source, Kind kind) const;
    // Whether a past-MRR read with this configuration is due.
    bool shouldBackfill(const QString& source, const QString& configuration, Instant now) const;
    // Remembers a failed read; series and marks stay.
    void recordBackfillAttempt(const QString& source, const QString& configuration, Instant at,
                               const std::optional<QString>& reason);

    friend bool operator==(const MoneyHistory&, const MoneyHistory&) = default;
};
