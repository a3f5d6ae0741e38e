// A card is published with three transfers (upload, page, image), each on a
// session of its own. These show what one publication costs against a
// loopback copy of the site, and what a fresh session adds to one transfer.

#include <benchmark/benchmark.h>

#include "base/Sha256.h"
#include "share/WinCardUpload.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "wincards/WinCardRenderer.h"

namespace {

using testing_support::FakeHttpServer;

// Rendered once per benchmark, outside the timed loop, so only the transfers are measured.
QByteArray card() {
    return WinCardRenderer::png(WinCardSpec{QStringLiteral("New sale!"), QStringLiteral("Mar 5, 2026"),
                                            QStringLiteral("$49.00"), {QStringLiteral("Pro yearly")}, {}, {}},
                                WinCardBrand{QStringLiteral("Acme Apps"), std::nullopt});
}

// The site's three answers for this card.
void publish(FakeHttpServer& server, const QByteArray& png) {
    // The page path is the SHA-256 hex of the PNG, so the routes below match these exact bytes.
    const QString page = QStringLiteral("/share/card/") + sha256Hex(png);
    // The upload answers 201 with a link back to the same loopback server, so the later requests
    // stay local.
    server.on("POST", QStringLiteral("/api/share-card"),
              FakeHttpServer::Reply::json(201, {{"url", server.url(page).toString().toStdString()}}));
    server.on("HEAD", page,
              FakeHttpServer::Reply::text(200, "", "text/html").withHeader("X-BonkBell-Card", "image-v1"));
    // The image route is the page path plus .png, and both it and the HEAD reply carry the same
    // card header.
    server.on("GET", page + QStringLiteral(".png"),
              FakeHttpServer::Reply::text(200, png, "image/png").withHeader("X-BonkBell-Card", "image-v1"));
}

void publishAndVerify(benchmark::State& state) {
    FakeHttpServer server;
    const QByteArray png = card();
    publish(server, png);
    // The real sender, so each iteration goes over the loopback wire rather than through a stub.
    const CardRequestFunction send = &WinCardUpload::send;
    for (auto _ : state)
        benchmark::DoNotOptimize(testing_support::runTask(WinCardUpload::preparePage(png, send, server.url("/"))));
    state.counters["png_bytes"] = double(png.size());
}

// Run once with ownSession true and once with it false; the gap between the two timings is what a
// fresh session adds to one GET of the card.
void oneTransfer(benchmark::State& state, bool ownSession) {
    FakeHttpServer server;
    const QByteArray png = card();
    server.on("GET", QStringLiteral("/card.png"), FakeHttpServer::Reply::text(200, png, "image/png"));
    HttpOptions options;
    options.ownSession = ownSession;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            testing_support::runTask(ApiSession::send(QNetworkRequest(server.url("/card.png")), "GET", {}, options)));
}

void transferOnItsOwnSession(benchmark::State& state) { oneTransfer(state, true); }
void transferOnTheSharedSession(benchmark::State& state) { oneTransfer(state, false); }

} // namespace

BENCHMARK(publishAndVerify)->Unit(benchmark::kMillisecond);
BENCHMARK(transferOnItsOwnSession)->Unit(benchmark::kMillisecond);
BENCHMARK(transferOnTheSharedSession)->Unit(benchmark::kMillisecond);
