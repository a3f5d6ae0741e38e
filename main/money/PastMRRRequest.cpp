/*
 * Shared plumbing for the past-MRR readers. url() and get() prepare a keyed GET, and send() runs
 * it between cancellation checks, turning a 403 into the reader's own sentence. PastMRRReply reads
 * the reply's JSON strictly and throws Malformed on any shape it does not expect.
 */
#include "money/PastMRRRequest.h"

#include <limits>

#include "base/JsonText.h"
#include "revenue/RevenueReply.h"
#include "net/BaseAddress.h"
#include "net/JsonRequest.h"
#include "revenue/RevenueHistoryError.h"

namespace PastMRRRequest {

// The query is built here rather than by the helper so that each name and value is fully
// percent-encoded: a value {"a":1} goes out as %7B%22a%22%3A1%7D.
QUrl url(const QUrl& base, const QString& path, const Query& query, const QString& refusal) {
    if (!BaseAddress::isAllowed(base)) throw RevenueHistoryError::unsupported(refusal);
    QUrl url = jsonRequestUrl(base, path, {});
    QString text;
    for (const auto& [name, value] : query) {
        if (!text.isEmpty()) text += QLatin1Char('&');
        text += QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
                QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    if (!text.isEmpty()) url.setQuery(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) throw RevenueHistoryError::unsupported(refusal);
    return url;
}

QNetworkRequest get(const QUrl& url, const RevenueKey& key, const QList<QPair<QByteArray, QByteArray>>& headers) {
    return RevenueReply::get(url, key, headers);
}

void checkCancelled(const CancelToken& token) {
    if (token.isCancelled()) throw MoneyBackfillCancelled();
}

QCoro::Task<QByteArray> send(RevenueHTTP::Request request, QNetworkRequest prepared, CancelToken token,
                             QString forbidden) {
    checkCancelled(token);
    // The refusal is thrown after the handler, so it replaces the caught error; every other
    // failure is rethrown unchanged by throw;.
    bool refused = false;
    QByteArray body;
    try {
        body = co_await request(prepared);
    } catch (const RevenueHistoryError& e) {
        if (e.kind() != RevenueHistoryError::Case::http || e.status() != 403) throw;
        refused = true;
    }
    if (refused) throw RevenueHistoryError::invalidData(forbidden);
    // Checked again so that a backfill cancelled during the wait drops the reply.
    checkCancelled(token);
    co_return body;
}

} // namespace PastMRRRequest

namespace PastMRRReply {

json parse(const QByteArray& body) {
    auto parsed = parseReply(body, JsonText::Numbers::exact);
    if (!parsed) throw Malformed();
    return std::move(*parsed);
}

// A non-object throws Malformed even for an optional key; missing and null both give nullptr.
const json* optional(const json& object, const char* key) {
    if (!object.is_object()) throw Malformed();
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

const json& required(const json& object, const char* key) {
    const json* value = optional(object, key);
    if (!value) throw Malformed();
    return *value;
}

QString text(const json& value) {
    if (!value.is_string()) throw Malformed();
    return QString::fromStdString(value.get<std::string>());
}

// Unsigned values past the int64 range, such as 2^63, throw instead of being cast, and so do
// fractional numbers.
std::int64_t integer(const json& value) {
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) throw Malformed();
        return std::int64_t(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer()) throw Malformed();
    return value.get<std::int64_t>();
}

bool boolean(const json& value) {
    if (!value.is_boolean()) throw Malformed();
    return value.get<bool>();
}

const json& array(const json& value) {
    if (!value.is_array()) throw Malformed();
    return value;
}

} // namespace PastMRRReply
