#pragma once

// The adoption of an older build's revenue caches. Its entry and evidence
// types live with the revenue store, which keeps its own caches as maps of
// them; the adoption record and the adoption itself join them here.
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include "base/Clock.h"
#include "revenue/RevenueCacheEntries.h"
#include "revenue/RevenueCacheStorage.h"

namespace LegacyRevenueCacheAdoption {

// Where the adoption record is kept in the user defaults.
inline const QString archiveKey = QStringLiteral("legacy.revenueCacheAdoption.v1");
// The older build's caches, keyed by its own source ids; read, never written.
inline const QString legacyHistoryKey = QStringLiteral("personal.revenueHistory.v1");
inline const QString legacyRecurringKey = QStringLiteral("personal.recurringRevenue.v1");
// The bound on every stored value read, every saved cache copy and the archive written.
inline constexpr qsizetype maxStoredBytes = 16'777'216;

// One adoption step for one piece of evidence: the older entries as they
// were read (each with its digest and the digest of the whole older cache it
// came from), and copies of the current caches when the step could displace
// what they hold. Stored only inside the archive.
struct Context {
    Evidence evidence;
    std::optional<HistoryEntry> history;
    std::optional<RecurringEntry> recurring;
    std::optional<QString> historyDigest;
    std::optional<QString> recurringDigest;
    std::optional<QString> historyCacheDigest;
    std::optional<QString> recurringCacheDigest;
    std::optional<QByteArray> publicHistoryBackup;   // Base64 in JSON
    std::optional<QByteArray> publicRecurringBackup; // Base64 in JSON

    // Throws DecodingError (a copy that is not padded standard Base64 included).
    static Context fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    friend bool operator==(const Context&, const Context&) = default;
};

// The append-only record of every adoption step, in order.
struct Archive {
    int version = 1;
    QList<Context> contexts;

    // Throws DecodingError.
    static Archive fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    friend bool operator==(const Archive&, const Archive&) = default;
};

// The stored archive: compact JSON with object keys in byte order at every
// level. Throws RevenueJson::EncodingError when a value has no JSON form.
QByteArray encodeArchive(const Archive& archive);
// Throws DecodingError.
Archive decodeArchive(const QByteArray& bytes);

// The digest of a record: lower-case hex SHA-256 of its compact JSON text with
// keys sorted at every level. The text is the one the archive stores, so a
// digest made now is the digest recomputed from a stored archive later.
// Throws RevenueJson::EncodingError.
QString digest(const HistoryEntry& entry);
QString digest(const RecurringEntry& entry);
QString digest(const Evidence& evidence);
QString digest(const Context& context);

// Carries the older caches' entries over to current connections whose
// mapping the evidence proves, recording every step in the archive under
// archiveKey (the only key it writes). It never fails: anything unexpected
// (an oversized or unreadable value, an archive that does not validate,
// conflicting evidence, data that changed while it ran) answers `blocked`
// with an empty result. Synchronous; `clock` gives the one "now" of the run.
Result adopt(RevenueCacheStorage& storage, const QList<Evidence>& evidence,
             const Clock& clock = Clock::system());

} // namespace LegacyRevenueCacheAdoption
