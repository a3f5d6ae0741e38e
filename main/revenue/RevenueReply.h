#pragma once

#include <cstdint>

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "base/CancelToken.h"
#include "base/Decimal.h"
#include "revenue/RevenueConnection.h"
#include "revenue/RevenueHistoryError.h"

// What the provider readers share: their request addresses and headers, and
// strict reading of a reply's JSON. A member that is missing or null is
// absent; a member of another JSON type fails the whole reply with a
// DecodingError, which the refresh steps tell apart from every other failure.
namespace RevenueReply {

using json = nlohmann::json;
using QueryItems = QList<QPair<QString, QString>>;

// The base address with `path` appended, and the query items in the order
// given (a name may repeat), names and values percent-encoded as every
// character but the unreserved ones, so a space is "%20" and a JSON text
// arrives exactly as written.
QUrl url(const QUrl& base, const QString& path, const QueryItems& query);

// A GET with a 30-second transfer time-out, "Authorization: Bearer <key>" and
// the extra headers.
QNetworkRequest get(const QUrl& url, const RevenueKey& key, const QList<QPair<QByteArray, QByteArray>>& headers = {});

// A reader's sentences as errors.
RevenueHistoryError invalid(const char* sentence);
RevenueHistoryError unsupported(const char* sentence);
// The provider's 403 refusal, which each reader explains with its own sentence.
bool isForbidden(const RevenueHistoryError& error);

// Throws RevenueCancelled once the token is cancelled.
void checkCancelled(const CancelToken& token);

// The reply's JSON (fractions kept exact); DecodingError when it is not JSON.
json parse(const QByteArray& body);

// The failures of a reply of the wrong shape: `key` is not of `type` ("text",
// "an object", ...), or a required member is missing or null.
[[noreturn]] void mismatch(const char* key, const char* type);
[[noreturn]] void missing(const char* key);

const json* optional(const json& object, const char* key);
const json& required(const json& object, const char* key);
QString text(const json& value, const char* key);
std::int64_t integer(const json& value, const char* key);
bool boolean(const json& value, const char* key);
// Any JSON number, exactly as written.
Decimal number(const json& value, const char* key);
const json& object(const json& value, const char* key);
const json& array(const json& value, const char* key);

// Members of an object, required or optional.
inline QString textAt(const json& o, const char* key) { return text(required(o, key), key); }
inline std::int64_t integerAt(const json& o, const char* key) { return integer(required(o, key), key); }
inline bool boolAt(const json& o, const char* key) { return boolean(required(o, key), key); }
std::optional<QString> optionalText(const json& o, const char* key);
std::optional<std::int64_t> optionalInteger(const json& o, const char* key);

// Decimal text of whole seconds.
inline QString seconds(std::int64_t s) { return QString::number(qlonglong(s)); }

} // namespace RevenueReply
