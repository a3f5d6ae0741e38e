/*
 * Turns a CardRequest into one bounded network call and recognises the share code's cancellation
 * error.
 */
#include "share/CardRequest.h"

#include <QNetworkRequest>

namespace CardTransfer {

QCoro::Task<HttpReply> send(CardRequest request, CancelToken token, Bounds bounds) {
    QNetworkRequest out(request.url);
    for (const auto& [name, value] : request.headers)
        out.setRawHeader(name, value);
    HttpOptions options;
    options.timeoutMs = bounds.transferMs;
    // request.timeoutMs limits the gap between bytes, while bounds.transferMs limits the whole
    // exchange.
    options.idleTimeoutMs = request.timeoutMs;
    options.maxBodyBytes = bounds.maxBodyBytes;
    options.token = token;
    options.ownSession = true;
    try {
        HttpReply reply = co_await ApiSession::send(out, request.method, request.body, options);
        co_return reply;
    } catch (const NetworkError& e) {
        // Only tooLarge with a replacement error set is swapped; every other error passes through
        // unchanged.
        if (e.kind() != NetworkError::Kind::tooLarge || !bounds.oversized) throw;
    }
    std::rethrow_exception(bounds.oversized);
}

void throwCancelled() {
    throw NetworkError(NetworkError::Kind::cancelled, QStringLiteral("The request was cancelled."));
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        // A null pointer is not a cancellation and answers false.
        if (error) std::rethrow_exception(error);
    } catch (const NetworkError& e) {
        return e.kind() == NetworkError::Kind::cancelled;
    } catch (...) {
    }
    return false;
}

} // namespace CardTransfer
