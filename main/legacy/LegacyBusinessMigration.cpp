/*
 * Reads an older build's business folder into a validated Snapshot. The profile bytes are
 * size-bounded, parsed into LegacyProfile and checked rule by rule. Each business's optional logo
 * is then read confined beneath the resolved folder and must pass validateLogo. The fingerprint
 * hashes exactly the profile and logo bytes kept. Rule breaks become Error through fail, while a
 * malformed JSON shape surfaces as DecodingError, so a bad shape is reported before any rule is
 * tried.
 */
#include "legacy/LegacyBusinessMigration.h"

#include <cmath>
#include <limits>
#include <system_error>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>

#include <nlohmann/json.hpp>

#include "base/CurrencyCodes.h"
#include "base/DecodingError.h"
#include "base/JsonText.h"
#include "base/PngChunks.h"
#include "base/Sha256.h"
#include "platform/ConfinedFiles.h"
#include "wincards/WinCardBrandStorage.h"
#include "wincards/WinCardText.h"

using json = nlohmann::json;

namespace LegacyBusinessMigration {

namespace {

// Gives the text that leads every Error message. The return after the switch is reached only for a
// value outside the enumeration.
const char* failureName(Failure failure) {
    switch (failure) {
    case Failure::invalidProfile:
        return "invalidProfile";
    case Failure::invalidLogo:
        return "invalidLogo";
    case Failure::unsafeFile:
        return "unsafeFile";
    case Failure::changedSource:
        return "changedSource";
    case Failure::changedTarget:
        return "changedTarget";
    case Failure::conflict:
        return "conflict";
    case Failure::failedCommit:
        return "failedCommit";
    case Failure::uncertainCommit:
        return "uncertainCommit";
    }
    return "";
}

// The single throw point for Error, so each check reads as one line. [[noreturn]] lets callers
// rely on control never continuing.
[[noreturn]] void fail(Failure failure, const std::string& detail = {}) {
    throw Error(failure, detail);
}

// MARK: JSON shape (the reader's own errors)

const json& required(const json& object, const char* key) {
    // A key that is present but null counts as missing: "version": null gives keyNotFound, not
    // typeMismatch.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw DecodingError(DecodingError::Kind::keyNotFound, std::string("missing \"") + key + "\"");
    return *it;
}

[[noreturn]] void mismatch(const char* key, const char* expected) {
    throw DecodingError(DecodingError::Kind::typeMismatch, std::string("\"") + key + "\" is not " + expected);
}

QString string(const json& value, const char* key) {
    if (!value.is_string()) mismatch(key, "a string");
    return QString::fromStdString(value.get<std::string>());
}

// A whole number; a value beyond 64 bits reads as one no rule accepts.
qint64 integer(const json& value, const char* key) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // An unsigned value above qint64's maximum becomes -1. For example, a version of
        // 18446744073709551615 reads as -1, profileFromJSON turns it into version 0, and decode
        // rejects it as "not version 1".
        return u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ? -1
                                                                                  : static_cast<qint64>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A float is taken only when it is finite, whole and below 9e18 in size, so the cast
        // cannot overflow. 1.0 reads as 1, while 1.5 falls through to the mismatch.
        if (std::isfinite(d) && std::trunc(d) == d && std::abs(d) < 9.0e18) return static_cast<qint64>(d);
    }
    mismatch(key, "a whole number");
}

LegacyProfile::Business businessFromJSON(const json& value) {
    // The error names the parent list, since a list entry has no key of its own.
    if (!value.is_object()) mismatch("businesses", "a list of objects");
    LegacyProfile::Business b;
    b.id = string(required(value, "id"), "id");
    b.name = string(required(value, "name"), "name");
    const json& sources = required(value, "sourceIDs");
    if (!sources.is_array()) mismatch("sourceIDs", "a list");
    for (const json& s : sources)
        b.sourceIDs.append(string(s, "sourceIDs"));
    // Absent or null leaves the currency unset; any other non-string value is a type mismatch.
    if (const auto it = value.find("zeroRevenueCurrency"); it != value.end() && !it->is_null())
        b.zeroRevenueCurrency = string(*it, "zeroRevenueCurrency");
    return b;
}

LegacyProfile profileFromJSON(const QByteArray& bytes) {
    QString error;
    const auto document = JsonText::parse(bytes, &error);
    if (!document) throw DecodingError(DecodingError::Kind::dataCorrupted, error.toStdString());
    if (!document->is_object()) mismatch("profile", "an object");
    LegacyProfile profile;
    const qint64 version = integer(required(*document, "version"), "version");
    // Every version other than 1 collapses to 0 and is rejected only later in decode. So a version
    // 2 file whose businesses are malformed still throws DecodingError first.
    profile.version = version == 1 ? 1 : 0;
    const json& businesses = required(*document, "businesses");
    if (!businesses.is_array()) mismatch("businesses", "a list");
    for (const json& b : businesses)
        profile.businesses.append(businessFromJSON(b));
    return profile;
}

// MARK: Rules

bool isASCIIAlnum(char16_t c) {
    // Only ASCII letters and digits pass; accented letters and full-width digits do not.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// Every character ASCII and a letter, a digit or one of `extra`. A character
// made of several code points is never ASCII.
bool asciiOnly(const QString& text, QStringView extra) {
    // Walks UTF-16 code units, so each half of a surrogate pair is tested on its own and fails.
    for (QChar c : text)
        if (!isASCIIAlnum(c.unicode()) && !extra.contains(c)) return false;
    return true;
}

void checkBusiness(const LegacyProfile::Business& b, QSet<QString>& ids, QSet<QString>& sourceIDs) {
    const int idLength = WinCardText::characterCount(b.id);
    if (idLength < 1 || idLength > maxBusinessIDLength)
        fail(Failure::invalidProfile, "a business id's length");
    // The id also names the logo folder. Limiting it to letters, digits, '-' and '_' keeps '/' and
    // '.' out, so the path readSource builds stays one folder beneath the root.
    if (!asciiOnly(b.id, u"-_")) fail(Failure::invalidProfile, "a business id's characters");
    // The id set is shared across every business of the profile, so a repeat anywhere in the list
    // fails.
    if (ids.contains(b.id)) fail(Failure::invalidProfile, "a repeated business id");
    ids.insert(b.id);
    // Names are taken as the card letters them, never cleaned on the way in.
    if (b.name.isEmpty() || WinCardText::productName(b.name) != b.name)
        fail(Failure::invalidProfile, "a business name not in card lettering");
    if (b.sourceIDs.isEmpty() || b.sourceIDs.size() > maxSourceIDs)
        fail(Failure::invalidProfile, "a business's number of sources");
    if (b.zeroRevenueCurrency && !CurrencyCodes::isISOCode(*b.zeroRevenueCurrency))
        fail(Failure::invalidProfile, "a currency that is not an ISO 4217 code");
    for (const QString& s : b.sourceIDs) {
        const int length = WinCardText::characterCount(s);
        if (length < 1 || length > maxSourceIDLength) fail(Failure::invalidProfile, "a source id's length");
        // "revenuecat:" is 11 characters long, so the length check below demands at least one
        // project character after the colon. "revenuecat:p" (12) passes; the bare word or the
        // prefix alone fails.
        if (s == QLatin1String("revenuecat"))
            fail(Failure::invalidProfile, "a RevenueCat source without a project");
        if (s.startsWith(QLatin1String("revenuecat:")) && length < 12)
            fail(Failure::invalidProfile, "a RevenueCat source without a project");
        if (!asciiOnly(s, u"-_:")) fail(Failure::invalidProfile, "a source id's characters");
        // The source-id set spans all businesses, so one source id can belong to only one
        // business.
        if (sourceIDs.contains(s)) fail(Failure::invalidProfile, "a repeated source id");
        sourceIDs.insert(s);
    }
}

// MARK: Logos

// The number of images a PNG holds: the frame count of its animation control
// chunk when it has one (an animated PNG), else 1. Qt's reader does not see
// animation, so the chunks are looked at here.
quint64 pngImageCount(const QList<PngChunks::Chunk>& chunks) {
    for (const PngChunks::Chunk& chunk : chunks) {
        // The frame count comes from the first four bytes of the acTL data. A count of 1 still
        // counts as one image, while 0 or 2 makes validateLogo fail.
        if (chunk.type == QByteArrayView("acTL") && chunk.data.size() >= 8) return PngChunks::uint32At(chunk.data.data());
        // The control chunk comes before the image data.
        if (chunk.type == QByteArrayView("IDAT")) break;
    }
    // When no acTL chunk appears before the first IDAT, the PNG is a single still image.
    return 1;
}

bool validProvenanceSide(const json& value) {
    if (!value.is_number()) return false;
    const double d = value.get<double>();
    // Accepts integers and floats alike, so a width of 0, -3, NaN or 2e9 fails, while 1 to 1e9
    // passes.
    return std::isfinite(d) && d > 0 && d <= 1e9;
}

bool validProvenance(const QString& text) {
    const auto document = JsonText::parse(text.toUtf8());
    if (!document || !document->is_object()) return false;
    const auto version = document->find("version");
    // Only an integer 1 counts: 1.0 parses as a float and is refused.
    if (version == document->end() || !version->is_number_integer() || version->get<std::int64_t>() != 1)
        return false;
    const auto width = document->find("width");
    const auto height = document->find("height");
    // Both sides must be present and valid; extra keys in the record are ignored.
    return width != document->end() && height != document->end() && validProvenanceSide(*width) &&
           validProvenanceSide(*height);
}

} // namespace

// The message is "name: detail", for example "invalidLogo: too large", or the bare name when there
// is no detail.
Error::Error(Failure failure, const std::string& detail)
    : std::runtime_error(detail.empty() ? std::string(failureName(failure))
                                        : std::string(failureName(failure)) + ": " + detail),
      failure_(failure) {}

LegacyProfile LegacyProfile::decode(const QByteArray& bytes) {
    // The size is checked before parsing, so more than 65,536 bytes never reach the JSON reader.
    if (bytes.size() > profileLimit) fail(Failure::invalidProfile, "too large");
    const LegacyProfile profile = profileFromJSON(bytes);
    if (profile.version != 1) fail(Failure::invalidProfile, "not version 1");
    if (profile.businesses.isEmpty() || profile.businesses.size() > maxBusinesses)
        fail(Failure::invalidProfile, "the number of businesses");
    QSet<QString> ids;
    QSet<QString> sourceIDs;
    // The two sets carry across businesses, and the first broken rule of the first offending
    // business is the one reported.
    for (const Business& b : profile.businesses)
        checkBusiness(b, ids, sourceIDs);
    return profile;
}

void validateLogo(const QByteArray& bytes) {
    if (bytes.size() > logoLimit) fail(Failure::invalidLogo, "too large");
    // Both caps apply, so the smaller of logoLimit and the store's limit is the one that binds.
    if (bytes.size() > WinCardBrandStorage::maxStoredFileBytes)
        fail(Failure::invalidLogo, "larger than a logo store writes");
    if (!PngChunks::hasSignature(bytes)) fail(Failure::invalidLogo, "not a PNG");
    // The pixel budget passed in is 512 × 512 = 262,144. From here on, decoding works on the bytes
    // PngChunks::read returns, not on the input.
    const auto png = PngChunks::read(bytes, qint64(maxLogoSide) * maxLogoSide);
    if (!png)
        fail(Failure::invalidLogo, "not a PNG a decoder may take (its chunks, size, image data or text)");
    QBuffer buffer;
    // fromRawData does not copy, so png must outlive the buffer and the reader; all three are
    // locals of this call.
    buffer.setData(QByteArray::fromRawData(png->bytes.data(), png->bytes.size()));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is decided from the content, so the reader gets no hint from anything else.
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead() || reader.format() != "png") fail(Failure::invalidLogo, "not a PNG");
    if (pngImageCount(png->chunks) != 1) fail(Failure::invalidLogo, "not exactly one image");
    const QSize size = reader.size();
    // The size comes from the header and is checked before the full decode, so an oversized image
    // is refused without decoding it.
    if (size.width() < 1 || size.height() < 1 || std::max(size.width(), size.height()) > maxLogoSide)
        fail(Failure::invalidLogo, "its size");
    // The Description text must be a JSON object such as {"version":1,"width":…,"height":…} that
    // meets validProvenance.
    if (!validProvenance(reader.text(QStringLiteral("Description"))))
        fail(Failure::invalidLogo, "no provenance record");
    // The full decode runs last, only after every cheaper check has passed.
    if (reader.read().isNull()) fail(Failure::invalidLogo, "does not decode");
}

std::optional<QByteArray> read(const QString& file, const QString& beneath, qint64 limit) {
    try {
        // Only ConfinedFiles::Unsafe is translated into an Error. A missing file stays none, and
        // any other exception passes through unchanged.
        return ConfinedFiles::read(file, beneath, limit);
    } catch (const ConfinedFiles::Unsafe& e) {
        fail(Failure::unsafeFile, e.what());
    }
}

bool isLink(const QString& path) {
    return ConfinedFiles::isLink(path);
}

void requireDirectory(const QString& path) {
    try {
        ConfinedFiles::requireDirectory(path);
    } catch (const ConfinedFiles::Unsafe& e) {
        fail(Failure::unsafeFile, e.what());
    }
}

QString sha256(const QByteArray& bytes) {
    return sha256Hex(bytes);
}

QString fingerprint(const QByteArray& profileData, const QMap<QString, QByteArray>& logos) {
    json logoDigests = json::object();
    for (auto it = logos.cbegin(); it != logos.cend(); ++it)
        logoDigests[it.key().toStdString()] = sha256(it.value()).toStdString();
    // nlohmann's objects keep their keys in byte order, at every level.
    const json identity = {{"logos", logoDigests}, {"profile", sha256(profileData).toStdString()}};
    return sha256(QByteArray::fromStdString(JsonText::write(identity)));
}

Snapshot readSource(const QString& directory) {
    const QString given = QDir::cleanPath(directory);
    // The link test runs on the path as given, before it is resolved. This refuses the folder
    // itself being a link while letting canonicalFilePath resolve links higher up.
    if (isLink(given)) fail(Failure::unsafeFile, "the folder itself is a symbolic link");
    const QString resolved = QFileInfo(given).canonicalFilePath();
    // canonicalFilePath is empty when the path does not exist; the given path is then used and
    // requireDirectory fails on it.
    const QString root = resolved.isEmpty() ? given : resolved;
    requireDirectory(root);

    Snapshot snapshot;
    snapshot.directory = root;
    const auto profile = read(root + QStringLiteral("/profile.json"), root, profileLimit);
    if (!profile) fail(Failure::invalidProfile, "no profile.json");
    snapshot.profileData = *profile;
    snapshot.profile = LegacyProfile::decode(*profile);
    for (const auto& business : snapshot.profile.businesses) {
        const auto logo =
            read(root + QLatin1Char('/') + business.id + QStringLiteral("/logo.png"), root, logoLimit);
        // A business without a logo simply gets no entry in logos, and the read goes on.
        if (!logo) continue;
        // A logo that is present but fails validation aborts the whole read, so a snapshot never
        // holds an unchecked logo.
        validateLogo(*logo);
        snapshot.logos.insert(business.id, *logo);
    }
    // Computed after every logo is read, so the fingerprint covers exactly the bytes the snapshot
    // keeps.
    snapshot.fingerprint = fingerprint(snapshot.profileData, snapshot.logos);
    return snapshot;
}

} // namespace LegacyBusinessMigration
