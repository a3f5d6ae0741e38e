/*
 * Decodes and encodes the revenue cache entries and whole cache documents as JSON. Each entry
 * type's fromJSON first requires an object, then reads its members through RevenueJson and throws
 * at the first one that is missing or malformed. Its toJSON writes the same keys back. Two
 * templates turn a whole document into a map from id to entry and back, and the four public cache
 * functions only instantiate them. Status converts to and from its raw text.
 */
#include "revenue/RevenueCacheEntries.h"

#include <nlohmann/json.hpp>

#include "base/DecodingError.h"
#include "revenue/RevenueJson.h"

using json = nlohmann::json;

namespace LegacyRevenueCacheAdoption {

namespace {

// A missing member and a member that is not text both throw through RevenueJson, which is given
// the key to name.
QString requiredText(const json& object, const char* key) {
    return RevenueJson::text(RevenueJson::requiredMember(object, key), key);
}

// An entry's throw is not caught here, so one bad entry fails the whole document. A parse failure
// becomes a DecodingError of kind dataCorrupted that carries the parser's message.
template <typename Entry> QMap<QString, Entry> decodeCache(const QByteArray& bytes) {
    QString error;
    const auto document = RevenueJson::parse(bytes, &error);
    if (!document) throw DecodingError(DecodingError::Kind::dataCorrupted, error.toStdString());
    RevenueJson::requireObject(*document, "cache");
    QMap<QString, Entry> cache;
    for (const auto& [id, entry] : document->items()) cache.insert(QString::fromStdString(id), Entry::fromJSON(entry));
    return cache;
}

template <typename Entry> QByteArray encodeCache(const QMap<QString, Entry>& cache) {
    json document = json::object();
    // The map's keys become the object's keys one to one, because QMap keys are unique.
    for (auto it = cache.cbegin(); it != cache.cend(); ++it) document[it.key().toStdString()] = it.value().toJSON();
    const auto bytes = RevenueJson::write(document);
    // The write gives none when the document has no JSON form, such as a NaN amount inside a
    // snapshot.
    if (!bytes) throw RevenueJson::EncodingError("the cache has no JSON form");
    return *bytes;
}

} // namespace

SourceMapping SourceMapping::fromJSON(const json& value) {
    RevenueJson::requireObject(value, "mapping");
    SourceMapping m;
    m.legacyID = requiredText(value, "legacyID");
    m.targetID = requiredText(value, "targetID");
    // The project id is optional: when it is absent it stays none, and when it is present but not
    // text it throws.
    if (const json* project = RevenueJson::member(value, "projectID")) m.projectID = RevenueJson::text(*project, "projectID");
    m.ownershipFingerprint = requiredText(value, "ownershipFingerprint");
    return m;
}

json SourceMapping::toJSON() const {
    json object = {{"legacyID", legacyID.toStdString()},
                   {"targetID", targetID.toStdString()},
                   {"ownershipFingerprint", ownershipFingerprint.toStdString()}};
    // The project id is left out when none, so decoding the result gives back an equal mapping.
    if (projectID) object["projectID"] = projectID->toStdString();
    return object;
}

HistoryEntry HistoryEntry::fromJSON(const json& value) {
    RevenueJson::requireObject(value, "entry");
    return {requiredText(value, "scope"), RevenueWindow::fromJSON(RevenueJson::requiredMember(value, "window")),
            RevenueSourceSnapshot::fromJSON(RevenueJson::requiredMember(value, "source"))};
}

json HistoryEntry::toJSON() const {
    return {{"scope", scope.toStdString()}, {"window", window.toJSON()}, {"source", source.toJSON()}};
}

RecurringEntry RecurringEntry::fromJSON(const json& value) {
    RevenueJson::requireObject(value, "entry");
    return {requiredText(value, "scope"),
            RecurringSourceSnapshot::fromJSON(RevenueJson::requiredMember(value, "source"))};
}

json RecurringEntry::toJSON() const { return {{"scope", scope.toStdString()}, {"source", source.toJSON()}}; }

Evidence Evidence::fromJSON(const json& value) {
    RevenueJson::requireObject(value, "evidence");
    return {SourceMapping::fromJSON(RevenueJson::requiredMember(value, "mapping")), requiredText(value, "legacyScope"),
            requiredText(value, "currentScope")};
}

json Evidence::toJSON() const {
    return {{"mapping", mapping.toJSON()},
            {"legacyScope", legacyScope.toStdString()},
            {"currentScope", currentScope.toStdString()}};
}

QString rawValue(Status status) {
    switch (status) {
    case Status::unchanged: return QStringLiteral("unchanged");
    case Status::adopted: return QStringLiteral("adopted");
    case Status::blocked: return QStringLiteral("blocked");
    }
    // This is reached only for a value outside the three enumerators.
    return {};
}

std::optional<Status> statusFromRaw(const QString& raw) {
    // Matches by comparing against each enumerator's rawValue, so the two functions stay inverses.
    // Any other text, including a different letter case, gives none.
    for (Status s : {Status::unchanged, Status::adopted, Status::blocked})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

QMap<QString, HistoryEntry> decodeHistoryCache(const QByteArray& bytes) { return decodeCache<HistoryEntry>(bytes); }
QMap<QString, RecurringEntry> decodeRecurringCache(const QByteArray& bytes) {
    return decodeCache<RecurringEntry>(bytes);
}
QByteArray encodeHistoryCache(const QMap<QString, HistoryEntry>& cache) { return encodeCache(cache); }
QByteArray encodeRecurringCache(const QMap<QString, RecurringEntry>& cache) { return encodeCache(cache); }

} // namespace LegacyRevenueCacheAdoption
