#pragma once

#include <functional>

#include <QByteArray>
#include <QNetworkRequest>

#include <qcoro/qcorotask.h>

// The transport of every revenue read. The readers never call it directly:
// they are handed a request function (the store's, or a refresh run's guarded
// wrapper around it), so tests and runs can stand in their own.
namespace RevenueHTTP {

// One prepared request (address, headers, time-out) to the reply body.
using Request = std::function<QCoro::Task<QByteArray>(QNetworkRequest)>;

// Used when a request sets no transfer time-out of its own.
constexpr int kDefaultTimeoutMs = 60000;

// Sends the request unchanged on the process's one session (no disk cache, no
// cookies stored or sent) and answers the body of a 2xx reply, as it is.
// A redirect is never followed, since the request carries a key, and an
// address that is neither https nor http to this computer is refused before
// anything is sent. Throws RevenueHistoryError::http(status) for any other
// status (the body is never read), invalidData("The provider returned an
// unreadable response.") when no HTTP status came back, and the session's
// NetworkError unchanged for a transport failure. No retries.
QCoro::Task<QByteArray> get(QNetworkRequest request);

} // namespace RevenueHTTP
