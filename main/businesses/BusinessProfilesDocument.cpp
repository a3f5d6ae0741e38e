/*
 * Reads, checks and writes the JSON file of business profiles, and answers which business owns a
 * connection or a sale event. Decoding walks the parsed tree through small typed readers, each of
 * which throws a DecodingError that names the key at fault. It builds each profile and the
 * optional import receipt and repair record, and ends by calling validate, so every decoded
 * document has passed the model's rules. Encoding mirrors decoding key for key and always writes
 * the current version and the list form of sources. BusinessText holds the white-space, trimming
 * and UUID-text rules that names and stored IDs share.
 */
#include "businesses/BusinessProfilesDocument.h"

#include <QSet>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "base/DecodingError.h"
#include "base/JsonText.h"
#include "base/Sha256.h"
#include "businesses/BusinessProfileError.h"

using json = nlohmann::json;

namespace BusinessText {

// U+0009..U+000D and U+0085 are control characters, not Unicode category Z, so they are matched by
// range before the category test covers the space, line and paragraph separators.
bool isSpaceOrBreak(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    return (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

// Works on UTF-32 code points, so a surrogate pair is never split and each character is tested
// whole.
QString trimmed(const QString& text) {
    const std::u32string s = text.toStdU32String();
    size_t begin = 0, end = s.size();
    while (begin < end && isSpaceOrBreak(s[begin])) ++begin;
    while (end > begin && isSpaceOrBreak(s[end - 1])) --end;
    // When nothing is trimmed the input is returned as is, so isValidName's comparison
    // `trimmed(name) != name` is false exactly when neither end has white space.
    if (begin == 0 && end == s.size()) return text;
    return QString::fromStdU32String(s.substr(begin, end - begin));
}

// Braces are dropped and letters upper-cased, which gives the 36-character form that parseUUID
// accepts and the file stores.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// The shape is checked by hand before QUuid reads the text: exactly 36 characters, hyphens at
// positions 8, 13, 18 and 23, and hex digits elsewhere. Braced text has 38 characters and is
// refused by the length test.
std::optional<QUuid> parseUUID(const QString& text) {
    if (text.size() != 36) return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen) {
            if (c != QLatin1Char('-')) return std::nullopt;
        } else if (!std::isxdigit(c.unicode() < 128 ? c.unicode() : 'x')) {
            return std::nullopt;
        }
    }
    const QUuid id = QUuid::fromString(text);
    // QUuid::fromString gives the null UUID for text it cannot read, so a null result is accepted
    // only when the text itself spells the null UUID.
    if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return id;
}

} // namespace BusinessText

namespace {

using K = DecodingError::Kind;
using BusinessText::parseUUID;
using BusinessText::uuidText;

// Faults of shape or range throw DecodingError from here; a broken model rule goes through fail()
// as BusinessProfileError instead.
[[noreturn]] void corrupt(const std::string& what) { throw DecodingError(K::dataCorrupted, what); }

// A key that is present but holds JSON null counts as missing, so null and absence both give
// keyNotFound.
const json& required(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw DecodingError(K::keyNotFound, std::string("The business profiles have no \"") + key + "\".");
    return *it;
}

// Null reads as absent here too, so an optional member written as null decodes just like an
// omitted one.
const json* optional(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Returns `v` unchanged when `ok` holds, so callers can chain the check inline and call get<> only
// after it has passed.
const json& typed(const json& v, bool ok, const char* key, const char* type) {
    if (!ok) throw DecodingError(K::typeMismatch, std::string("\"") + key + "\" is not " + type + ".");
    return v;
}

const json& object(const json& v, const char* key) { return typed(v, v.is_object(), key, "an object"); }
const json& array(const json& v, const char* key) { return typed(v, v.is_array(), key, "an array"); }

QString text(const json& v, const char* key) {
    return QString::fromStdString(typed(v, v.is_string(), key, "text").get<std::string>());
}

bool boolean(const json& v, const char* key) { return typed(v, v.is_boolean(), key, "a boolean").get<bool>(); }

// Integers only: a fraction or a number beyond 64 bits is out of range.
std::uint64_t unsigned64(const json& v, const char* key) {
    // nlohmann marks non-negative integers as unsigned, so 5 returns here. -5 is an integer but
    // not unsigned and is reported as negative (dataCorrupted), while 1.5 or text reaches typed()
    // and throws typeMismatch.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) corrupt(std::string("\"") + key + "\" is negative.");
    typed(v, false, key, "an unsigned 64-bit integer");
    return 0;
}

// For example, 9223372036854775807 (INT64_MAX) is returned, while 9223372036854775808 parses as
// unsigned and is refused as out of range.
qint64 integer(const json& v, const char* key) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) corrupt(std::string("\"") + key + "\" is out of range.");
        return static_cast<qint64>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    typed(v, false, key, "an integer");
    return 0;
}

// Goes through parseUUID, so 36-character text in either case is accepted; anything else is
// dataCorrupted naming `key`.
QUuid uuid(const json& v, const char* key) {
    const auto id = parseUUID(text(v, key));
    if (!id) corrupt(std::string("\"") + key + "\" is not a UUID.");
    return *id;
}

json uuidJSON(const QUuid& id) { return uuidText(id).toStdString(); }

// Each entry's own form is read by BusinessSource::fromJSON, and the list keeps the file's order.
QList<BusinessSource> sourceList(const json& v, const char* key) {
    QList<BusinessSource> out;
    for (const json& s : array(v, key)) out.append(BusinessSource::fromJSON(s));
    return out;
}

json sourceListJSON(const QList<BusinessSource>& sources) {
    json a = json::array();
    for (const auto& s : sources) a.push_back(s.toJSON());
    return a;
}

// Each member of the object becomes one entry keyed by its JSON key, and `value` receives the
// map's `key` for its error messages. A member that is not an object throws typeMismatch.
template <typename T, typename F> QMap<QString, T> textMap(const json& v, const char* key, F value) {
    QMap<QString, T> out;
    for (const auto& [k, item] : object(v, key).items()) out.insert(QString::fromStdString(k), value(item, key));
    return out;
}

// QMap iterates in key order and the JSON object sorts its keys too, so a written map always comes
// out in the same order.
template <typename T, typename F> json mapJSON(const QMap<QString, T>& map, F value) {
    json o = json::object();
    for (auto it = map.begin(); it != map.end(); ++it) o[it.key().toStdString()] = value(it.value());
    return o;
}

BusinessProfile decodeProfile(const json& v) {
    // Checks that each list entry is an object; the error message names the whole "businesses"
    // list.
    object(v, "businesses");
    BusinessProfile p;
    p.id = uuid(required(v, "id"), "id");
    p.name = text(required(v, "name"), "name");
    // The list form "sources" wins over the single "source". A null "sources" is a type mismatch,
    // while a null or missing "source" leaves the business with no sources.
    if (v.contains("sources")) {
        const json& sources = v.at("sources");
        if (sources.is_null()) throw DecodingError(K::typeMismatch, "\"sources\" is null.");
        p.sources = sourceList(sources, "sources");
    } else if (const json* single = optional(v, "source")) {
        p.sources = {BusinessSource::fromJSON(*single)};
    }
    // The brand must be an object holding usesLegacyBrand; logoAssetID may be omitted or null.
    const json& brand = object(required(v, "brand"), "brand");
    if (const json* asset = optional(brand, "logoAssetID")) p.brand.logoAssetID = uuid(*asset, "logoAssetID");
    p.brand.usesLegacyBrand = boolean(required(brand, "usesLegacyBrand"), "usesLegacyBrand");
    // An omitted sourceRevision keeps the default 0, and an omitted currency stays absent; the
    // currency's form is checked later by validate.
    if (const json* r = optional(v, "sourceRevision")) p.sourceRevision = unsigned64(*r, "sourceRevision");
    if (const json* c = optional(v, "zeroRevenueCurrency")) p.zeroRevenueCurrency = text(*c, "zeroRevenueCurrency");
    return p;
}

// Always writes the list key "sources", so a profile read from the single "source" key is written
// back in list form. Absent optionals are omitted, which decodeProfile reads the same as null.
json encodeProfile(const BusinessProfile& p) {
    json brand = {{"usesLegacyBrand", p.brand.usesLegacyBrand}};
    if (p.brand.logoAssetID) brand["logoAssetID"] = uuidJSON(*p.brand.logoAssetID);
    json o = {{"id", uuidJSON(p.id)},
              {"name", p.name.toStdString()},
              {"sources", sourceListJSON(p.sources)},
              {"brand", brand},
              {"sourceRevision", p.sourceRevision}};
    if (p.zeroRevenueCurrency) o["zeroRevenueCurrency"] = p.zeroRevenueCurrency->toStdString();
    return o;
}

// All nine members are required, unlike the profile's optional ones; how the values relate to each
// other is checked afterwards by validate().
LegacyBusinessImportReceipt decodeReceipt(const json& v) {
    object(v, "legacyImportReceipt");
    LegacyBusinessImportReceipt r;
    r.importerVersion = integer(required(v, "importerVersion"), "importerVersion");
    r.sourceFingerprint = text(required(v, "sourceFingerprint"), "sourceFingerprint");
    r.sourceProfileSHA256 = text(required(v, "sourceProfileSHA256"), "sourceProfileSHA256");
    r.logoSHA256ByLegacyID = textMap<QString>(required(v, "logoSHA256ByLegacyID"), "logoSHA256ByLegacyID", text);
    r.businessIDs = textMap<QUuid>(required(v, "businessIDs"), "businessIDs", uuid);
    r.assetIDs = textMap<QUuid>(required(v, "assetIDs"), "assetIDs", uuid);
    r.sourceIDsByLegacyID = textMap<QStringList>(required(v, "sourceIDsByLegacyID"), "sourceIDsByLegacyID",
                                                 [](const json& list, const char* key) {
                                                     QStringList out;
                                                     for (const json& s : array(list, key)) out << text(s, key);
                                                     return out;
                                                 });
    r.resolvedSourcesByLegacyID = textMap<QList<BusinessSource>>(required(v, "resolvedSourcesByLegacyID"),
                                                                 "resolvedSourcesByLegacyID", sourceList);
    r.committedRevision = unsigned64(required(v, "committedRevision"), "committedRevision");
    return r;
}

json encodeReceipt(const LegacyBusinessImportReceipt& r) {
    auto str = [](const QString& s) { return json(s.toStdString()); };
    return {{"importerVersion", r.importerVersion},
            {"sourceFingerprint", str(r.sourceFingerprint)},
            {"sourceProfileSHA256", str(r.sourceProfileSHA256)},
            {"logoSHA256ByLegacyID", mapJSON(r.logoSHA256ByLegacyID, str)},
            {"businessIDs", mapJSON(r.businessIDs, uuidJSON)},
            {"assetIDs", mapJSON(r.assetIDs, uuidJSON)},
            {"sourceIDsByLegacyID", mapJSON(r.sourceIDsByLegacyID,
                                            [&](const QStringList& l) {
                                                json a = json::array();
                                                for (const auto& s : l) a.push_back(str(s));
                                                return a;
                                            })},
            {"resolvedSourcesByLegacyID", mapJSON(r.resolvedSourcesByLegacyID, sourceListJSON)},
            {"committedRevision", r.committedRevision}};
}

// QMap::keys() returns keys in sorted order, so equal lists mean the two maps have exactly the
// same set of keys.
template <typename T> bool sameKeys(const QMap<QString, T>& a, const QMap<QString, QUuid>& b) {
    return a.keys() == b.keys();
}

// A repeated value shrinks the set: {"a": X, "b": X} gives a set of 1 against 2 values, so the
// result is false.
template <typename T> bool distinctValues(const QMap<QString, T>& map) {
    const QList<T> values = map.values();
    return QSet<T>(values.begin(), values.end()).size() == values.size();
}

void fail(BusinessProfileError::Case c) { throw BusinessProfileError(c); }

} // namespace

BusinessProfile BusinessProfile::make(const QUuid& id, const QString& name, const std::optional<BusinessSource>& source,
                                      const BusinessBrandReference& brand) {
    BusinessProfile p{id, name, {}, brand, 0, std::nullopt};
    p.setSource(source);
    return p;
}

std::optional<BusinessSource> BusinessProfile::source() const {
    if (sources.size() == 1) return sources.first();
    return std::nullopt;
}

void BusinessProfile::setSource(const std::optional<BusinessSource>& source) {
    sources.clear();
    if (source) sources.append(*source);
}

json LegacyBusinessImportReceipt::toJSON() const { return encodeReceipt(*this); }

// Every failure here is importConflict except what BusinessSource::validate throws for a resolved
// source.
void LegacyBusinessImportReceipt::validate() const {
    using E = BusinessProfileError;
    if (importerVersion != 1) fail(E::importConflict);
    if (!isSha256Hex(sourceFingerprint) || !isSha256Hex(sourceProfileSHA256)) fail(E::importConflict);
    for (const QString& digest : logoSHA256ByLegacyID)
        if (!isSha256Hex(digest)) fail(E::importConflict);
    // No two legacy entries may map to the same new business, or to the same asset.
    if (!distinctValues(businessIDs) || !distinctValues(assetIDs)) fail(E::importConflict);
    // Each legacy business needs both its source IDs and its resolved sources, and an asset may
    // belong only to a legacy ID that also has a business.
    if (!sameKeys(sourceIDsByLegacyID, businessIDs) || !sameKeys(resolvedSourcesByLegacyID, businessIDs))
        fail(E::importConflict);
    for (const QString& key : assetIDs.keys())
        if (!businessIDs.contains(key)) fail(E::importConflict);
    // Logo digests are keyed exactly like the asset IDs: one digest for each imported logo, and
    // none without an asset.
    if (logoSHA256ByLegacyID.keys() != assetIDs.keys()) fail(E::importConflict);
    for (const auto& list : resolvedSourcesByLegacyID) {
        // `seen` is reset for each list, so only duplicates within one legacy entry are refused;
        // the same source under two legacy IDs passes this check.
        QSet<BusinessSource> seen;
        for (const BusinessSource& s : list) {
            if (seen.contains(s)) fail(E::importConflict);
            seen.insert(s);
            s.validate();
        }
    }
}

// "Café" passes. " Café" fails the trim test. "A\tB" fails because tab is a control character
// (Cc), and a zero-width joiner fails as a format character (Cf).
bool BusinessProfilesDocument::isValidName(const QString& name) {
    if (name.isEmpty() || BusinessText::trimmed(name) != name) return false;
    for (char32_t c : name.toStdU32String())
        if ((U_GET_GC_MASK(c) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0) return false;
    return true;
}

void BusinessProfilesDocument::validateName(const QString& name) {
    if (!isValidName(name)) fail(BusinessProfileError::invalidName);
}

// The order of the checks decides which error a document that breaks several rules throws: the
// version first, then each business's ID, name and sources in list order, then the references.
void BusinessProfilesDocument::validate() const {
    using E = BusinessProfileError;
    if (version != currentVersion) fail(E::unsupportedVersion);
    // Retired IDs must be unique among themselves, and no live business may reuse one; both
    // failures are duplicateID.
    const QSet<QUuid> retired(retiredBusinessIDs.begin(), retiredBusinessIDs.end());
    if (retired.size() != retiredBusinessIDs.size()) fail(E::duplicateID);
    QSet<QUuid> ids;
    QSet<BusinessSource> owned;
    for (const BusinessProfile& b : businesses) {
        if (ids.contains(b.id) || retired.contains(b.id)) fail(E::duplicateID);
        ids.insert(b.id);
        validateName(b.name);
        // `owned` spans all businesses, so a source belongs to at most one business, which is what
        // lets owner() return the first match.
        for (const BusinessSource& s : b.sources) {
            s.validate();
            if (owned.contains(s)) fail(E::sourceAlreadyAssigned);
            owned.insert(s);
        }
        // An ill-formed currency throws invalidSource. It must be exactly three letters A–Z: "EUR"
        // passes, while "eur" and "EURO" fail.
        if (b.zeroRevenueCurrency) {
            const QString& c = *b.zeroRevenueCurrency;
            if (c.size() != 3) fail(E::invalidSource);
            for (QChar ch : c)
                if (ch < QLatin1Char('A') || ch > QLatin1Char('Z')) fail(E::invalidSource);
        }
    }
    // The selected and default IDs may be absent, but when present they must name a live business;
    // a retired ID fails as unknownBusiness.
    if (selectedBusinessID && !ids.contains(*selectedBusinessID)) fail(E::unknownBusiness);
    if (defaultBusinessID && !ids.contains(*defaultBusinessID)) fail(E::unknownBusiness);
    if (legacyImportReceipt) {
        legacyImportReceipt->validate();
        // The receipt's committedRevision may equal the document's revision but never exceed it.
        if (revision < legacyImportReceipt->committedRevision) fail(E::importConflict);
    }
    if (sourceBusinessRepair) {
        if (sourceBusinessRepair->version != SourceBusinessRepairRecord::currentVersion) fail(E::invalidSource);
        // Keys are tested with parseUUID, which accepts either case of the 36-character form.
        for (const QString& key : sourceBusinessRepair->mergedBusinessIDs.keys())
            if (!parseUUID(key)) fail(E::invalidSource);
    }
}

BusinessProfilesDocument BusinessProfilesDocument::decode(const QByteArray& bytes) {
    // Through the bounded reader: a document nested past its bound is refused
    // before anything recurses over it.
    auto parsed = JsonText::parse(bytes);
    if (!parsed) corrupt("The business profiles are not JSON.");
    const json root = std::move(*parsed);
    object(root, "the business profiles");
    // The version decides how the rest reads, so it is checked before anything else.
    const qint64 version = integer(required(root, "version"), "version");
    // Versions 1 and 2 are read by the same code below; any other number stops decoding before the
    // rest is read.
    if (version != 1 && version != 2) fail(BusinessProfileError::unsupportedVersion);

    BusinessProfilesDocument d;
    // The decoded document is always stamped with the current version, so validate's version test
    // passes and a version 1 file is written back as version 2 on the next encode.
    d.version = currentVersion;
    d.revision = unsigned64(required(root, "revision"), "revision");
    d.didMigrateSourceInventory = boolean(required(root, "didMigrateSourceInventory"), "didMigrateSourceInventory");
    for (const json& b : array(required(root, "businesses"), "businesses")) d.businesses.append(decodeProfile(b));
    if (const json* s = optional(root, "selectedBusinessID")) d.selectedBusinessID = uuid(*s, "selectedBusinessID");
    for (const json& r : array(required(root, "retiredBusinessIDs"), "retiredBusinessIDs"))
        d.retiredBusinessIDs.append(uuid(r, "retiredBusinessIDs"));
    if (const json* s = optional(root, "defaultBusinessID")) d.defaultBusinessID = uuid(*s, "defaultBusinessID");
    if (const json* r = optional(root, "legacyImportReceipt")) d.legacyImportReceipt = decodeReceipt(*r);
    if (const json* r = optional(root, "sourceBusinessRepair")) {
        const json& repair = object(*r, "sourceBusinessRepair");
        SourceBusinessRepairRecord record;
        record.version = integer(required(repair, "version"), "version");
        record.mergedBusinessIDs = textMap<QUuid>(required(repair, "mergedBusinessIDs"), "mergedBusinessIDs", uuid);
        if (const json* name = optional(repair, "backupFileName")) record.backupFileName = text(*name, "backupFileName");
        d.sourceBusinessRepair = record;
    }
    // Validation runs on every decode, so a file that parses but breaks a rule throws
    // BusinessProfileError rather than DecodingError.
    d.validate();
    return d;
}

QByteArray BusinessProfilesDocument::encode() const {
    json businessesJSON = json::array();
    for (const auto& b : businesses) businessesJSON.push_back(encodeProfile(b));
    json retired = json::array();
    for (const auto& id : retiredBusinessIDs) retired.push_back(uuidJSON(id));
    json o = {{"version", version},
              {"revision", revision},
              {"didMigrateSourceInventory", didMigrateSourceInventory},
              {"businesses", businessesJSON},
              {"retiredBusinessIDs", retired}};
    // Absent optionals are left out rather than written as null; decode reads both cases the same
    // way.
    if (selectedBusinessID) o["selectedBusinessID"] = uuidJSON(*selectedBusinessID);
    if (defaultBusinessID) o["defaultBusinessID"] = uuidJSON(*defaultBusinessID);
    if (legacyImportReceipt) o["legacyImportReceipt"] = encodeReceipt(*legacyImportReceipt);
    if (sourceBusinessRepair) {
        json repair = {{"version", sourceBusinessRepair->version},
                       {"mergedBusinessIDs", mapJSON(sourceBusinessRepair->mergedBusinessIDs, uuidJSON)}};
        if (sourceBusinessRepair->backupFileName)
            repair["backupFileName"] = sourceBusinessRepair->backupFileName->toStdString();
        o["sourceBusinessRepair"] = repair;
    }
    // nlohmann's objects keep their keys sorted; dump() is compact.
    return QByteArray::fromStdString(o.dump());
}

// A linear search that returns null when no business has `id`. The pointer points into
// `businesses` and stays good only until that list changes.
const BusinessProfile* BusinessProfilesDocument::business(const QUuid& id) const {
    for (const auto& b : businesses)
        if (b.id == id) return &b;
    return nullptr;
}

// Returns the first business that lists `source`; validate allows at most one such business.
std::optional<QUuid> BusinessProfilesDocument::owner(const BusinessSource& source) const {
    for (const auto& b : businesses)
        if (b.sources.contains(source)) return b.id;
    return std::nullopt;
}

std::optional<QUuid> BusinessProfilesDocument::owner(const std::optional<QString>& eventSource,
                                                     const std::optional<QString>& projectID) const {
    const auto source = BusinessSource::eventSource(eventSource, projectID);
    if (!source) return std::nullopt;
    return owner(*source);
}

std::optional<QUuid> BusinessProfilesDocument::presentationOwner(const std::optional<QString>& eventSource,
                                                                 const std::optional<QString>& projectID) const {
    // An event whose source is formed but owned by no business gets no owner; it does not fall
    // back.
    if (const auto source = BusinessSource::eventSource(eventSource, projectID)) return owner(*source);
    // An event that names a source from which no BusinessSource is formed also gets no owner,
    // rather than falling back to the selected or default business.
    if (eventSource) return std::nullopt;
    if (selectedBusinessID) return selectedBusinessID;
    if (defaultBusinessID) return defaultBusinessID;
    // With neither a selection nor a default, only a document with exactly one business gives an
    // answer; zero or several businesses give none.
    if (businesses.size() == 1) return businesses.first().id;
    return std::nullopt;
}
