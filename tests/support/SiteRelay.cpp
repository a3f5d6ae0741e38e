/*
 * Rewrites the scheme, host and port of each request to the fake server's loopback address, then
 * hands it to `inner`.
 */
#include "support/SiteRelay.h"

namespace testing_support {
namespace {

QCoro::Task<HttpReply> relayed(CardRequest request, CancelToken token, quint16 port,
                               CardRequestFunction inner) {
    const QUrl asked = request.url;
    QUrl there = asked;
    there.setScheme(QStringLiteral("http"));
    there.setHost(QStringLiteral("127.0.0.1"));
    there.setPort(port);
    request.url = there;
    HttpReply reply = co_await inner(request, token);
    // Only a reply from exactly the relayed address gets the asked-for URL back; a reply from
    // elsewhere keeps its own.
    if (reply.url == there) reply.url = asked;
    co_return reply;
}

} // namespace

CardRequestFunction relay(const FakeHttpServer& server, CardRequestFunction inner) {
    const quint16 port = server.port();
    // The server is read only here; the function keeps its port and `inner`.
    return [port, inner](CardRequest request, CancelToken token) {
        return relayed(request, token, port, inner);
    };
}

} // namespace testing_support
