#pragma once

#include <exception>

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "revenue/RevenueConnection.h"
#include "revenue/RevenueHTTP.h"

// A past-MRR read that stopped because its backfill was cancelled. The money
// card's backfill takes it as the order to stop without a word.
class MoneyBackfillCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "the past-MRR read was cancelled"; }
};

// What the two past-MRR readers share: their request addresses and headers.
namespace PastMRRRequest {

using Query = QList<QPair<QString, QString>>;

// The base address with `path` appended and the query items in the order
// given, names and values percent-encoded as every character but the
// unreserved ones (a JSON text arrives exactly as written). Throws
// RevenueHistoryError::unsupported(`refusal`) unless the base is https, or
// http to this computer, so a key never travels anywhere else.
QUrl url(const QUrl& base, const QString& path, const Query& query, const QString& refusal);

// A GET with a 30-second transfer time-out and "Authorization: Bearer <key>".
QNetworkRequest get(const QUrl& url, const RevenueKey& key, const QList<QPair<QByteArray, QByteArray>>& headers = {});

// Throws MoneyBackfillCancelled once the token is cancelled.
void checkCancelled(const CancelToken& token);

// One request through `request`, the token checked before it is sent and
// after the reply. A 403 becomes RevenueHistoryError::invalidData(`forbidden`),
// the reader's own sentence; every other failure passes unchanged.
QCoro::Task<QByteArray> send(RevenueHTTP::Request request, QNetworkRequest prepared, CancelToken token,
                             QString forbidden);

} // namespace PastMRRRequest

// Strict reading of a past-MRR reply. A member that is missing or null is
// absent; one of another type, or a reply that is not JSON, throws Malformed,
// which each reader turns into its own sentence.
namespace PastMRRReply {

using json = nlohmann::json;
struct Malformed {};

// The reply's JSON, nesting bounded, fractions kept exact.
json parse(const QByteArray& body);
const json* optional(const json& object, const char* key);
const json& required(const json& object, const char* key);
QString text(const json& value);
std::int64_t integer(const json& value);
bool boolean(const json& value);
const json& array(const json& value);

} // namespace PastMRRReply
