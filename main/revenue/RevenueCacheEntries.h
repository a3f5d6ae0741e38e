#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include "revenue/RevenuePeriod.h"
#include "revenue/RevenueSnapshot.h"

// The entries of the revenue caches, and the records that tie an older
// build's cached source to a current connection. They are named for the
// adoption of older caches, which reads and rewrites them, but live here
// because the revenue store keeps its own caches as maps of them.
//
// Stored forms: object keys are the field names; every member is required
// unless marked optional; unknown keys are ignored. Decoding throws
// DecodingError, encoding RevenueJson::EncodingError (a NaN amount).
namespace LegacyRevenueCacheAdoption {

// One source of an older build's revenue caches that may be adopted: its id
// there, the current connection id, the RevenueCat project (none for Stripe),
// and a fingerprint of which business owned it.
struct SourceMapping {
    QString legacyID;
    QString targetID;
    std::optional<QString> projectID;
    QString ownershipFingerprint; // 64 lower-case hexadecimal digits

    static SourceMapping fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    friend bool operator==(const SourceMapping&, const SourceMapping&) = default;
};

// One connection's cached history, with the scope and window it was read under.
struct HistoryEntry {
    QString scope;
    RevenueWindow window;
    RevenueSourceSnapshot source;

    static HistoryEntry fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// One connection's cached recurring revenue, with its scope.
struct RecurringEntry {
    QString scope;
    RecurringSourceSnapshot source;

    static RecurringEntry fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    friend bool operator==(const RecurringEntry&, const RecurringEntry&) = default;
};

// A mapping bound to the scope the older build's entries carry and to the
// connection's current scope.
struct Evidence {
    SourceMapping mapping;
    QString legacyScope;
    QString currentScope;

    static Evidence fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    friend bool operator==(const Evidence&, const Evidence&) = default;
};

enum class Status { unchanged, adopted, blocked };
QString rawValue(Status status);
std::optional<Status> statusFromRaw(const QString& raw);

// What an adoption answers: the adopted entries keyed by the current
// connection id, and the saved copies of the current caches it holds. A
// blocked result has everything empty.
struct Result {
    QMap<QString, HistoryEntry> history;
    QMap<QString, RecurringEntry> recurring;
    Status status = Status::unchanged;
    QList<QByteArray> publicHistoryBackups;
    QList<QByteArray> publicRecurringBackups;

    friend bool operator==(const Result&, const Result&) = default;
};

// A whole cache document: a JSON object from id to entry. Decoding fails as a
// whole when any entry does; encoding writes compact JSON with exact amounts.
QMap<QString, HistoryEntry> decodeHistoryCache(const QByteArray& bytes);
QMap<QString, RecurringEntry> decodeRecurringCache(const QByteArray& bytes);
QByteArray encodeHistoryCache(const QMap<QString, HistoryEntry>& cache);
QByteArray encodeRecurringCache(const QMap<QString, RecurringEntry>& cache);

} // namespace LegacyRevenueCacheAdoption
