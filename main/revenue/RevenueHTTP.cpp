/*
 * Sends a revenue GET on the shared session and turns the reply into body bytes or a
 * RevenueHistoryError.
 */
#include "revenue/RevenueHTTP.h"

#include "net/ApiSession.h"
#include "revenue/RevenueHistoryError.h"

namespace RevenueHTTP {

QCoro::Task<QByteArray> get(QNetworkRequest request) {
    HttpOptions options;
    // A transfer time-out of zero or less falls back to 60000 ms.
    options.timeoutMs = request.transferTimeout() > 0 ? request.transferTimeout() : kDefaultTimeoutMs;
    const HttpReply reply = co_await ApiSession::send(std::move(request), "GET", {}, options);
    if (reply.status == 0)
        throw RevenueHistoryError::invalidData(QStringLiteral("The provider returned an unreadable response."));
    if (reply.status < 200 || reply.status > 299) throw RevenueHistoryError::http(reply.status);
    co_return reply.body;
}

} // namespace RevenueHTTP
