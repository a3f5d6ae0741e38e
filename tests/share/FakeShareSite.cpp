/*
 * Builds a fake share site on top of FakeHttpServer, plus a Recorder that stands in for the
 * network. Page and image paths are addressed by the SHA-256 hex of the PNG. publish registers the
 * upload, page and image replies that a correctly behaving site would give. Recorder keeps every
 * request it is handed and answers each with its current status and no body.
 */
#include "FakeShareSite.h"

#include <memory>

#include "base/Sha256.h"

namespace share_testing {

// Example: size 20 gives the 8-byte signature plus 12 filler bytes. Size 5 adds no filler, and
// left(5) cuts the signature itself to 5 bytes.
QByteArray pngOfSize(qsizetype size, char filler) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.append(QByteArray(std::max<qsizetype>(0, size - png.size()), filler));
    return png.left(size);
}

FakeShareSite::FakeShareSite(FakeHttpServer& server, QUrl publicRoot)
    : server_(server), root_(publicRoot.isEmpty() ? server.url(QStringLiteral("/")) : publicRoot) {}

QString FakeShareSite::hex(const QByteArray& png) const {
    return sha256Hex(png);
}

FakeHttpServer::Reply FakeShareSite::uploaded(const QByteArray& png) const {
    // The root is joined by plain string concatenation, so it must end in a slash for the path to
    // come out right.
    const QString url = root_.toString() + QStringLiteral("share/card/") + hex(png);
    return FakeHttpServer::Reply::json(201, {{"url", url.toStdString()}, {"expires", "2027-12-16"}});
}

FakeHttpServer::Reply FakeShareSite::page() {
    return FakeHttpServer::Reply::text(200, "<html><head></head></html>", "text/html; charset=utf-8")
        .withHeader("X-BonkBell-Card", "image-v1");
}

FakeHttpServer::Reply FakeShareSite::image(const QByteArray& png) {
    return FakeHttpServer::Reply::text(200, png, "image/png").withHeader("X-BonkBell-Card", "image-v1");
}

void FakeShareSite::publish(const QByteArray& png) {
    server_.on("POST", QStringLiteral("/api/share-card"), uploaded(png));
    server_.on("HEAD", pagePath(png), page());
    server_.on("GET", imagePath(png), image(png));
}

namespace {

// Echoes the request URL and the given status, with an empty body.
QCoro::Task<HttpReply> recorded(CardRequest request, int status) {
    HttpReply reply;
    reply.status = status;
    reply.url = request.url;
    co_return reply;
}

} // namespace

CardRequestFunction Recorder::function() {
    // Captures this, so the Recorder must outlive the function. status is read on each call, so
    // changes made after function() still apply.
    return [this](CardRequest request, CancelToken) {
        requests.append(request);
        return recorded(request, status);
    };
}

} // namespace share_testing
