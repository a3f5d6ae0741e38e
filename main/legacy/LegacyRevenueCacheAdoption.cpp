/*
 * Moves snapshots cached under older connection ids over to the current connections. adopt() reads
 * five stored values and checks them. For each accepted evidence mapping it may append a context
 * to an archive, holding older history and recurring entries the current caches lack, plus copies
 * of the current caches they would displace. The archive is written only when a context was
 * appended and none of the five values changed during the run; it is then read back and compared.
 * The result holds, for each connection not already cached, the newest archived entry rewritten to
 * its current id and scope, plus each distinct backup. Any failure gives an empty blocked result.
 */
#include "legacy/LegacyRevenueCacheAdoption.h"

#include <array>
#include <cmath>

#include <QSet>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "base/CurrencyCodes.h"
#include "base/DecodingError.h"
#include "base/Sha256.h"
#include "base/UuidText.h"
#include "revenue/RevenueJson.h"
#include "revenue/RevenueStore.h"

using json = nlohmann::json;

namespace LegacyRevenueCacheAdoption {

namespace {

using Bytes = std::optional<QByteArray>;

// Ends a run as blocked; adopt() turns it (and every other exception) into
// the empty blocked result.
struct Blocked {};

// MARK: - Stored forms

std::optional<QString> optionalText(const json& object, const char* key) {
    if (const json* v = RevenueJson::member(object, key)) return RevenueJson::text(*v, key);
    return std::nullopt;
}

// Padded standard Base64 only: the text must be exactly what encoding the
// decoded bytes gives back.
std::optional<QByteArray> optionalBytes(const json& object, const char* key) {
    const auto text = optionalText(object, key);
    if (!text) return std::nullopt;
    const QByteArray encoded = text->toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // "QQ" is refused even if it decodes, because the byte "A" encodes back as "QQ==".
    if (!decoded || decoded.decoded.toBase64() != encoded)
        throw DecodingError(DecodingError::Kind::dataCorrupted, std::string("\"") + key + "\" is not Base64");
    return std::move(decoded.decoded);
}

// Absent values leave the key out instead of writing null, and fromJSON reads a missing key as
// absent, so the record round-trips.
template <typename T> void put(json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = value->toJSON();
}
void put(json& object, const char* key, const std::optional<QString>& value) {
    if (value) object[key] = value->toStdString();
}
void putBytes(json& object, const char* key, const std::optional<QByteArray>& value) {
    if (value) object[key] = value->toBase64().toStdString();
}

// Every digest is taken over these bytes, so records are compared by their written text. A value
// with no written form throws, and adopt() turns that into a blocked result.
QByteArray canonicalText(const json& value) {
    const auto bytes = RevenueJson::write(value);
    if (!bytes) throw RevenueJson::EncodingError("the record has no JSON form");
    return *bytes;
}

// MARK: - Checks

bool validProject(const QString& project) {
    // The project must be 1 to 512 bytes of UTF-8, and each code point must be a Unicode letter,
    // mark or number, or '_' or '-'. "app_2-b" passes; "my app" fails on the space, and "" fails
    // on length.
    const qsizetype bytes = project.toUtf8().size();
    if (bytes < 1 || bytes > 512) return false;
    for (char32_t c : project.toUcs4()) {
        if (c == U'_' || c == U'-') continue;
        if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
    }
    return true;
}

// Two shapes pass. With a project, the legacy id must be "revenuecat:" plus that project, and the
// target must be either plain "revenuecat" under any scopes or the legacy id itself with an
// unchanged scope. Without a project, the legacy and target ids must be equal and so must both
// scopes, and the id must be "stripe" or "stripe:" followed by a standard UUID; 7 is the length of
// that prefix.
bool validEvidence(const Evidence& e) {
    const SourceMapping& m = e.mapping;
    if (!isSha256Hex(e.legacyScope) || !isSha256Hex(e.currentScope) || !isSha256Hex(m.ownershipFingerprint))
        return false;
    if (m.projectID) {
        if (!validProject(*m.projectID) || m.legacyID != QStringLiteral("revenuecat:") + *m.projectID)
            return false;
        if (m.targetID == QLatin1String("revenuecat")) return true;
        return m.targetID == m.legacyID && e.legacyScope == e.currentScope;
    }
    if (m.legacyID != m.targetID || e.legacyScope != e.currentScope) return false;
    static const QString stripePrefix = QStringLiteral("stripe:");
    return m.legacyID == QLatin1String("stripe") ||
           (m.legacyID.startsWith(stripePrefix) && UuidText::isStandard(QStringView(m.legacyID).mid(7)));
}

// Each key must be an ISO currency code and no amount may be NaN; an empty map passes.
bool validAmounts(const CurrencyAmounts& amounts) {
    for (auto it = amounts.cbegin(); it != amounts.cend(); ++it)
        if (!CurrencyCodes::isISOCode(it.key()) || it.value().isNaN()) return false;
    return true;
}

// A snapshot's project, when it names one, must be the mapping's.
template <typename Source> bool sameProject(const Source& source, const Evidence& e) {
    return !source.sourceProjectID ||
           (e.mapping.projectID && *e.mapping.projectID == *source.sourceProjectID);
}

// The time must be finite, not before the Unix epoch, and not after the run's single clock
// reading.
bool validTime(Instant at, Instant now) {
    return std::isfinite(at.unix()) && at.unix() >= 0 && at <= now;
}

// An old entry qualifies only when it was stored under the evidence's legacy scope and id and is
// complete. Its window must be the one RevenueWindow rebuilds from its asOf, it must have been
// fetched at that same instant, and all three totals must be present and valid.
bool validHistory(const HistoryEntry& entry, const Evidence& e, Instant now) {
    const RevenueSourceSnapshot& s = entry.source;
    if (entry.scope != e.legacyScope || s.id != e.mapping.legacyID) return false;
    if (!sameProject(s, e) || s.coverage != RevenueCoverage::complete) return false;
    const Instant asOf = entry.window.asOf;
    if (!validTime(asOf, now) || RevenueWindow(asOf) != entry.window) return false;
    if (!s.fetchedAt || *s.fetchedAt != asOf) return false;
    return s.totals && s.totals->today && s.totals->week && s.totals->allTime &&
           validAmounts(*s.totals->today) && validAmounts(*s.totals->week) &&
           validAmounts(*s.totals->allTime);
}

bool validRecurring(const RecurringEntry& entry, const Evidence& e, Instant now) {
    const RecurringSourceSnapshot& s = entry.source;
    if (entry.scope != e.legacyScope || s.id != e.mapping.legacyID) return false;
    if (!sameProject(s, e) || s.coverage != RevenueCoverage::complete) return false;
    if (!s.fetchedAt || !validTime(*s.fetchedAt, now)) return false;
    if (!s.mrr || !validAmounts(*s.mrr)) return false;
    // Each amount must also be non-negative and stay a number when multiplied by 12.
    for (const Decimal& amount : *s.mrr)
        if (amount < Decimal(0) || (amount * Decimal(12)).isNaN()) return false;
    return true;
}

// One older entry of an archived context: valid for its evidence, with its own
// digest and a cache digest, and recorded once per evidence; or absent with
// both digests. Throws Blocked.
template <typename Entry, typename Valid>
void checkArchivedEntry(const std::optional<Entry>& entry, const std::optional<QString>& entryDigest,
                        const std::optional<QString>& cacheDigest, const Evidence& evidence,
                        const QString& evidenceDigest, Instant now, Valid valid, QSet<QString>& used) {
    if (!entry) {
        if (entryDigest || cacheDigest) throw Blocked();
        return;
    }
    if (!valid(*entry, evidence, now) || entryDigest != digest(*entry) || !cacheDigest ||
        !isSha256Hex(*cacheDigest))
        throw Blocked();
    // used is shared by every context of the archive, so the same entry under the same evidence in
    // two contexts blocks, while the same entry under different evidence does not.
    const QString key = evidenceDigest + QLatin1Char(':') + *entryDigest;
    if (used.contains(key)) throw Blocked();
    used.insert(key);
}

// Any failure here blocks the whole run, so a damaged archive is never extended. The archive must
// be version 1. Each context needs valid evidence, at least one entry or backup, and a digest
// unlike any other context's. Its backups must fit maxStoredBytes and decode as caches; the
// decoded caches are discarded.
void validateArchive(const Archive& archive, Instant now) {
    if (archive.version != 1) throw Blocked();
    QSet<QString> contextDigests;
    QSet<QString> usedHistory;
    QSet<QString> usedRecurring;
    for (const Context& c : archive.contexts) {
        if (!validEvidence(c.evidence)) throw Blocked();
        if (!c.history && !c.recurring && !c.publicHistoryBackup && !c.publicRecurringBackup) throw Blocked();
        const QString contextDigest = digest(c);
        if (contextDigests.contains(contextDigest)) throw Blocked();
        contextDigests.insert(contextDigest);
        if ((c.publicHistoryBackup && c.publicHistoryBackup->size() > maxStoredBytes) ||
            (c.publicRecurringBackup && c.publicRecurringBackup->size() > maxStoredBytes))
            throw Blocked();
        if (c.publicHistoryBackup) decodeHistoryCache(*c.publicHistoryBackup);
        if (c.publicRecurringBackup) decodeRecurringCache(*c.publicRecurringBackup);
        const QString evidenceDigest = digest(c.evidence);
        checkArchivedEntry(c.history, c.historyDigest, c.historyCacheDigest, c.evidence, evidenceDigest, now,
                           validHistory, usedHistory);
        checkArchivedEntry(c.recurring, c.recurringDigest, c.recurringCacheDigest, c.evidence, evidenceDigest,
                           now, validRecurring, usedRecurring);
    }
}

// MARK: - The run

// The five values an adoption reads, in the order it reads them.
const std::array<QString, 5>& storedKeys() {
    // run indexes the values by position: 0 and 1 are the legacy caches, 2 and 3 the current
    // caches, and 4 the archive.
    static const std::array<QString, 5> keys = {legacyHistoryKey, legacyRecurringKey,
                                                RevenueStore::historyKey, RevenueStore::recurringKey,
                                                archiveKey};
    return keys;
}

std::array<Bytes, 5> readAll(const RevenueCacheStorage& storage) {
    std::array<Bytes, 5> values;
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = storage.data(storedKeys()[i]);
    return values;
}

// True when the current cache already holds the target under the current scope; such a connection
// gets no older candidate and takes nothing from the archive in the result.
template <typename Map> bool hit(const Map& cache, const Evidence& e) {
    const auto it = cache.constFind(e.mapping.targetID);
    return it != cache.cend() && it->scope == e.currentScope;
}

// True when the current cache holds the target under some other scope, which run() treats as
// displacing.
template <typename Map> bool heldUnderAnotherScope(const Map& cache, const Evidence& e) {
    const auto it = cache.constFind(e.mapping.targetID);
    return it != cache.cend() && it->scope != e.currentScope;
}

template <typename Entry, typename Map, typename Valid>
std::optional<Entry> candidate(const Map& old, const Evidence& e, bool currentHit, Instant now, Valid valid) {
    // The older entry is looked up by the legacy id, not the target id, and is dropped silently
    // when it fails its check.
    if (currentHit) return std::nullopt;
    const auto it = old.constFind(e.mapping.legacyID);
    if (it == old.cend()) return std::nullopt;
    if (!valid(*it, e, now)) return std::nullopt;
    return *it;
}

// An older snapshot as it stands for the current connection: its id, and the
// mapping's project (none for Stripe); the day series are never carried over.
template <typename Source> Source retargeted(Source source, const Evidence& e) {
    source.id = e.mapping.targetID;
    source.sourceProjectID = e.mapping.projectID;
    return source;
}

HistoryEntry rewritten(const HistoryEntry& old, const Evidence& e) {
    RevenueSourceSnapshot source = retargeted(old.source, e);
    // Only history snapshots carry day series, and both are cleared; the window is kept as stored.
    source.dailySeries.reset();
    source.localDailySeries.reset();
    return {e.currentScope, old.window, std::move(source)};
}

RecurringEntry rewritten(const RecurringEntry& old, const Evidence& e) {
    return {e.currentScope, retargeted(old.source, e)};
}

void appendDistinct(QList<QByteArray>& list, const std::optional<QByteArray>& value) {
    if (value && !list.contains(*value)) list.append(*value);
}

Result run(RevenueCacheStorage& storage, const QList<Evidence>& evidence, const Clock& clock) {
    // All five values are read once up front and each must fit maxStoredBytes; absent values stand
    // for empty caches and a default Archive.
    const std::array<Bytes, 5> first = readAll(storage);
    for (const Bytes& value : first)
        if (value && value->size() > maxStoredBytes) throw Blocked();
    const Instant now = clock.now();

    const auto oldHistory = first[0] ? decodeHistoryCache(*first[0]) : QMap<QString, HistoryEntry>();
    const auto oldRecurring = first[1] ? decodeRecurringCache(*first[1]) : QMap<QString, RecurringEntry>();
    const auto currentHistory = first[2] ? decodeHistoryCache(*first[2]) : QMap<QString, HistoryEntry>();
    const auto currentRecurring =
        first[3] ? decodeRecurringCache(*first[3]) : QMap<QString, RecurringEntry>();
    Archive archive = first[4] ? decodeArchive(*first[4]) : Archive();
    validateArchive(archive, now);

    QList<Evidence> accepted;
    // Invalid evidence is skipped and an exact repeat ignored, but two different valid evidences
    // naming one target block the run, since the result is keyed by target id.
    for (const Evidence& e : evidence) {
        if (!validEvidence(e) || accepted.contains(e)) continue;
        for (const Evidence& a : accepted)
            if (a.mapping.targetID == e.mapping.targetID) throw Blocked();
        accepted.append(e);
    }

    bool appended = false;
    QList<Context>& contexts = archive.contexts;
    for (const Evidence& e : accepted) {
        const bool historyHit = hit(currentHistory, e);
        const bool recurringHit = hit(currentRecurring, e);
        const auto history = candidate<HistoryEntry>(oldHistory, e, historyHit, now, validHistory);
        const auto recurring = candidate<RecurringEntry>(oldRecurring, e, recurringHit, now, validRecurring);
        const auto historyDigest = history ? std::optional(digest(*history)) : std::nullopt;
        const auto recurringDigest = recurring ? std::optional(digest(*recurring)) : std::nullopt;

        // An entry counts as new unless a context for this same evidence already records its
        // digest.
        bool historyNew = bool(historyDigest);
        bool recurringNew = bool(recurringDigest);
        bool coveredBefore = false;
        bool copiesKept = false;
        for (const Context& c : contexts) {
            // copiesKept scans every context, whatever its evidence, including those appended
            // earlier in this loop, so the current caches are copied at most once per run. Two
            // absent values compare equal, so when there are no current caches, any context
            // without backups counts as a match.
            if (c.publicHistoryBackup == first[2] && c.publicRecurringBackup == first[3]) copiesKept = true;
            if (c.evidence != e) continue;
            if (historyDigest && c.historyDigest == historyDigest) historyNew = false;
            if (recurringDigest && c.recurringDigest == recurringDigest) recurringNew = false;
            // An earlier context for this evidence holds an entry that the current cache does not
            // supersede.
            if ((c.history && !historyHit) || (c.recurring && !recurringHit)) coveredBefore = true;
        }
        const bool somethingNew = historyNew || recurringNew;
        const bool covered = history || recurring || coveredBefore;
        const bool displacing =
            heldUnderAnotherScope(currentHistory, e) || heldUnderAnotherScope(currentRecurring, e);

        bool append = false;
        bool keepCopies = false;
        // Copies are taken only when older data exists and the current cache holds the target
        // under another scope. New entries with copies already kept append without copies; nothing
        // new with no copies kept appends a context holding only copies; new entries without kept
        // copies append both. Otherwise a context is appended only for new entries and never
        // carries copies.
        if (covered && displacing) {
            append = somethingNew || !copiesKept;
            keepCopies = !(somethingNew && copiesKept);
        } else {
            append = somethingNew;
        }
        if (!append) continue;

        Context context;
        context.evidence = e;
        if (historyNew) {
            context.history = history;
            context.historyDigest = historyDigest;
            // Next to the entry's own digest goes the digest of the whole old cache value it came
            // from.
            if (first[0]) context.historyCacheDigest = sha256Hex(*first[0]);
        }
        if (recurringNew) {
            context.recurring = recurring;
            context.recurringDigest = recurringDigest;
            if (first[1]) context.recurringCacheDigest = sha256Hex(*first[1]);
        }
        if (keepCopies) {
            context.publicHistoryBackup = first[2];
            context.publicRecurringBackup = first[3];
        }
        contexts.append(std::move(context));
        appended = true;
    }

    // Re-reading all five values before any write blocks the run if anything changed them since
    // the first read, so no decision rests on stale bytes.
    if (readAll(storage) != first) throw Blocked();

    Result result;
    result.status = Status::unchanged;
    // Only an appended context causes a write; otherwise the status stays unchanged.
    if (appended) {
        const QByteArray bytes = encodeArchive(archive);
        if (bytes.size() > maxStoredBytes) throw Blocked();
        storage.set(bytes, archiveKey);
        // The archive must read back byte for byte, and the four cache values must still match the
        // first read, or the run blocks.
        const Bytes back = storage.data(archiveKey);
        if (!back || *back != bytes) throw Blocked();
        const std::array<Bytes, 5> after = readAll(storage);
        for (std::size_t i = 0; i < 4; ++i)
            if (after[i] != first[i]) throw Blocked();
        result.status = Status::adopted;
    }

    // The result is built from all contexts, old and new, whether or not anything was written. For
    // each connection without a current hit, the history entry with the latest asOf wins, and so
    // does the recurring entry with the latest fetchedAt. An equal time lets a later context
    // replace an earlier one, and each winner is rewritten to the current id and scope.
    for (const Evidence& e : accepted) {
        const bool historyHit = hit(currentHistory, e);
        const bool recurringHit = hit(currentRecurring, e);
        const QString& target = e.mapping.targetID;
        for (const Context& c : contexts) {
            if (c.evidence != e) continue;
            if (!historyHit && c.history) {
                const auto it = result.history.constFind(target);
                if (it == result.history.cend() || !(it->window.asOf > c.history->window.asOf))
                    result.history.insert(target, rewritten(*c.history, e));
            }
            if (!recurringHit && c.recurring && c.recurring->source.fetchedAt) {
                const auto it = result.recurring.constFind(target);
                if (it == result.recurring.cend() || !(it->source.fetchedAt > c.recurring->source.fetchedAt))
                    result.recurring.insert(target, rewritten(*c.recurring, e));
            }
        }
    }
    // Each backup is listed once per distinct byte value, in archive order.
    for (const Context& c : contexts) {
        appendDistinct(result.publicHistoryBackups, c.publicHistoryBackup);
        appendDistinct(result.publicRecurringBackups, c.publicRecurringBackup);
    }
    return result;
}

} // namespace

// MARK: - Records

Context Context::fromJSON(const json& value) {
    // Only evidence is required. Any other member may be missing and then stays absent, and Base64
    // members must be in the exact padded form.
    RevenueJson::requireObject(value, "context");
    Context c;
    c.evidence = Evidence::fromJSON(RevenueJson::requiredMember(value, "evidence"));
    if (const json* h = RevenueJson::member(value, "history")) c.history = HistoryEntry::fromJSON(*h);
    if (const json* r = RevenueJson::member(value, "recurring")) c.recurring = RecurringEntry::fromJSON(*r);
    c.historyDigest = optionalText(value, "historyDigest");
    c.recurringDigest = optionalText(value, "recurringDigest");
    c.historyCacheDigest = optionalText(value, "historyCacheDigest");
    c.recurringCacheDigest = optionalText(value, "recurringCacheDigest");
    c.publicHistoryBackup = optionalBytes(value, "publicHistoryBackup");
    c.publicRecurringBackup = optionalBytes(value, "publicRecurringBackup");
    return c;
}

json Context::toJSON() const {
    json object = {{"evidence", evidence.toJSON()}};
    put(object, "history", history);
    put(object, "recurring", recurring);
    put(object, "historyDigest", historyDigest);
    put(object, "recurringDigest", recurringDigest);
    put(object, "historyCacheDigest", historyCacheDigest);
    put(object, "recurringCacheDigest", recurringCacheDigest);
    putBytes(object, "publicHistoryBackup", publicHistoryBackup);
    putBytes(object, "publicRecurringBackup", publicRecurringBackup);
    return object;
}

Archive Archive::fromJSON(const json& value) {
    RevenueJson::requireObject(value, "archive");
    // The version must be a JSON integer; a fraction or a string is a type mismatch, not version
    // 0.
    const json& version = RevenueJson::requiredMember(value, "version");
    if (!version.is_number_integer())
        throw DecodingError(DecodingError::Kind::typeMismatch, "\"version\" is not a whole number");
    Archive archive;
    // Any version but 1 is refused by the adoption; one beyond int reads as 0.
    const auto v = version.is_number_unsigned() ? (version.get<std::uint64_t>() == 1 ? 1 : 0)
                                                : (version.get<std::int64_t>() == 1 ? 1 : 0);
    archive.version = v;
    const json& contexts = RevenueJson::requiredMember(value, "contexts");
    if (!contexts.is_array())
        throw DecodingError(DecodingError::Kind::typeMismatch, "\"contexts\" is not a list");
    // Each element must decode as a context, so one bad element fails the whole archive.
    for (const json& c : contexts)
        archive.contexts.append(Context::fromJSON(c));
    return archive;
}

json Archive::toJSON() const {
    json list = json::array();
    for (const Context& c : contexts)
        list.push_back(c.toJSON());
    return {{"version", version}, {"contexts", std::move(list)}};
}

QByteArray encodeArchive(const Archive& archive) {
    return canonicalText(archive.toJSON());
}

Archive decodeArchive(const QByteArray& bytes) {
    QString error;
    const auto document = RevenueJson::parse(bytes, &error);
    // A parse failure becomes a corrupted-data DecodingError carrying the parser's message.
    if (!document) throw DecodingError(DecodingError::Kind::dataCorrupted, error.toStdString());
    return Archive::fromJSON(*document);
}

QString digest(const HistoryEntry& entry) {
    return sha256Hex(canonicalText(entry.toJSON()));
}
QString digest(const RecurringEntry& entry) {
    return sha256Hex(canonicalText(entry.toJSON()));
}
QString digest(const Evidence& evidence) {
    return sha256Hex(canonicalText(evidence.toJSON()));
}
// The context digest covers every field, backups included, so two contexts equal in all fields
// share one digest and validateArchive blocks on them.
QString digest(const Context& context) {
    return sha256Hex(canonicalText(context.toJSON()));
}

Result adopt(RevenueCacheStorage& storage, const QList<Evidence>& evidence, const Clock& clock) {
    try {
        return run(storage, evidence, clock);
    } catch (...) {
        // Blocked, a record that does not decode or encode, or anything else:
        // nothing is adopted and the caller holds its caches.
        Result blocked;
        blocked.status = Status::blocked;
        return blocked;
    }
}

} // namespace LegacyRevenueCacheAdoption
