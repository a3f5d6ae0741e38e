/*
 * Builds authenticated GET requests to a provider and reads its JSON replies strictly. url() joins
 * a path and a percent-encoded query onto a base address, and get() adds a time-out, a bearer
 * header and any extra headers. parse() turns a body into JSON. optional() and required() find
 * members, and the typed readers convert a value or throw DecodingError naming the key, through
 * mismatch() and missing().
 */
#include "revenue/RevenueReply.h"

#include <limits>

#include "base/DecodingError.h"
#include "base/JsonText.h"
#include "net/JsonRequest.h"
#include "revenue/RevenueHistoryError.h"

namespace RevenueReply {

namespace {

// With nothing excluded or included, only unreserved characters pass unescaped, so "a b&c" becomes
// "a%20b%26c" and a '&' or '=' inside a value cannot split the query.
QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

} // namespace

void mismatch(const char* key, const char* type) {
    throw DecodingError(DecodingError::Kind::typeMismatch, std::string("\"") + key + "\" is not " + type);
}

void missing(const char* key) {
    throw DecodingError(DecodingError::Kind::keyNotFound, std::string("missing \"") + key + "\"");
}

QUrl url(const QUrl& base, const QString& path, const QueryItems& query) {
    QUrl result = base;
    if (!path.isEmpty()) {
        QString joined = result.path(QUrl::FullyEncoded);
        // Joins with exactly one slash: base path "/v1" or "/v1/" plus "charges" both give
        // "/v1/charges".
        if (!joined.endsWith(QLatin1Char('/'))) joined += QLatin1Char('/');
        joined += path;
        // The path was read FullyEncoded and is set back in StrictMode, so escapes already in the
        // base path are kept as they are.
        result.setPath(joined, QUrl::StrictMode);
    }
    QString text;
    for (const auto& [name, value] : query) {
        if (!text.isEmpty()) text += QLatin1Char('&');
        text += encoded(name) + QLatin1Char('=') + encoded(value);
    }
    // An empty list leaves the base address's own query untouched instead of clearing it.
    if (!query.isEmpty()) result.setQuery(text, QUrl::StrictMode);
    return result;
}

QNetworkRequest get(const QUrl& url, const RevenueKey& key, const QList<QPair<QByteArray, QByteArray>>& headers) {
    QNetworkRequest request(url);
    // Milliseconds, so 30 seconds.
    request.setTransferTimeout(30000);
    request.setRawHeader("Authorization", "Bearer " + key.reveal().toUtf8());
    // Set after Authorization, so an extra header with that name replaces the bearer value.
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    return request;
}

RevenueHistoryError invalid(const char* sentence) { return RevenueHistoryError::invalidData(QString::fromUtf8(sentence)); }
RevenueHistoryError unsupported(const char* sentence) {
    return RevenueHistoryError::unsupported(QString::fromUtf8(sentence));
}
// Only an HTTP failure with status 403 counts; other kinds never match, whatever their status.
bool isForbidden(const RevenueHistoryError& e) { return e.kind() == RevenueHistoryError::Case::http && e.status() == 403; }

void checkCancelled(const CancelToken& token) {
    if (token.isCancelled()) throw RevenueCancelled();
}

json parse(const QByteArray& body) {
    QString error;
    // On failure, parseReply's message fills `error` and becomes part of the DecodingError text.
    auto value = parseReply(body, JsonText::Numbers::exact, &error);
    if (!value) throw DecodingError(DecodingError::Kind::dataCorrupted, "the reply is not JSON: " + error.toStdString());
    return std::move(*value);
}

const json* optional(const json& object, const char* key) {
    // A non-object container fails with the key, reading as "<key> is not in an object".
    if (!object.is_object()) mismatch(key, "in an object");
    const auto it = object.find(key);
    // A null member counts as absent, so required() reports it as missing rather than as a type
    // mismatch.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& required(const json& object, const char* key) {
    const json* value = optional(object, key);
    if (!value) missing(key);
    return *value;
}

QString text(const json& value, const char* key) {
    if (!value.is_string()) mismatch(key, "text");
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::int64_t integer(const json& value, const char* key) {
    // Signed integers pass as they are. Floating values such as 3.0 never pass. Unsigned ones pass
    // only up to the int64 maximum, so 18446744073709551615 fails.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::int64_t(value.get<std::uint64_t>());
    // mismatch() is [[noreturn]], so no value needs returning here.
    mismatch(key, "a 64-bit integer");
}

bool boolean(const json& value, const char* key) {
    if (!value.is_boolean()) mismatch(key, "a boolean");
    return value.get<bool>();
}

Decimal number(const json& value, const char* key) {
    // Accepts a JSON number or a value JsonText::exactNumberText recognises. If Decimal::fromJSON
    // yields nothing, control falls through to the mismatch.
    if (value.is_number() || JsonText::exactNumberText(value)) {
        if (const auto d = Decimal::fromJSON(value)) return *d;
    }
    mismatch(key, "a number");
}

const json& object(const json& value, const char* key) {
    if (!value.is_object()) mismatch(key, "an object");
    return value;
}

const json& array(const json& value, const char* key) {
    if (!value.is_array()) mismatch(key, "an array");
    return value;
}

// Missing or null gives nullopt, but a present member of the wrong type still throws.
std::optional<QString> optionalText(const json& o, const char* key) {
    const json* v = optional(o, key);
    if (!v) return std::nullopt;
    return text(*v, key);
}

std::optional<std::int64_t> optionalInteger(const json& o, const char* key) {
    const json* v = optional(o, key);
    if (!v) return std::nullopt;
    return integer(*v, key);
}

} // namespace RevenueReply
