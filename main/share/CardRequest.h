#pragma once

#include <exception>
#include <functional>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "net/ApiSession.h"

// One request to the maker's web site, as the share code makes it. Locally
// cached data is never used.
struct CardRequest {
    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Longest stretch without a byte moving.
    int timeoutMs = 12000;
};

// Sends one request and answers the reply (any status), or throws: the
// transport's NetworkError, a cancellation, or a failure of the caller's own.
// Tests pass one to reach a loopback copy of the site.
using CardRequestFunction = std::function<QCoro::Task<HttpReply>(CardRequest, CancelToken)>;

namespace CardTransfer {

// Bounds of one exchange with the maker's site.
struct Bounds {
    // The reply body, announced and streamed.
    qint64 maxBodyBytes = 0;
    // The whole transfer, however slowly its bytes keep coming.
    int transferMs = 30000;
    // Thrown for a longer body; none: NetworkError tooLarge.
    std::exception_ptr oversized;
};

// Sends the request through a session of its own (no cookies, credentials or
// cache, redirects handed back, never followed), dropped when the call ends.
QCoro::Task<HttpReply> send(CardRequest request, CancelToken token, Bounds bounds);

// The cancellation error of the share code (NetworkError::Kind::cancelled).
[[noreturn]] void throwCancelled();
bool isCancellation(const std::exception_ptr& error);

} // namespace CardTransfer
