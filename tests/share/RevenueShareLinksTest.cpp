/*
 * Tests RevenueShareLinks::prepare, which checks the site's card page with HEAD and its image with
 * GET, going through relay to a FakeHttpServer. On success it yields the post URL; otherwise it
 * throws Failure or passes a NetworkError through. A table of page/image pairs fixes which replies
 * are accepted, how many requests each case makes, and that peak memory stays bounded even for
 * PNGs whose chunks declare huge lengths. Further tests cover a card too large to encode, which
 * makes no request, and errors passing through unchanged. The last test covers the RevenueXHandoff
 * state, which allows one draft at a time.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "FakeShareSite.h"
#include "share/RevenueShareLinks.h"
#include "support/OutsideImages.h"
#include "support/PngFiles.h"
#include "support/TestSupport.h"
#include "wincards/RevenueDisplay.h"
#include "wincards/WinCardRenderer.h"

namespace {

using testing_support::FakeHttpServer;
using testing_support::runTask;

// Encodes a solid-colour image with Qt's own PNG writer. Its bytes differ from WinCardRenderer's
// output even at the card size, which tests that the check judges the image rather than the exact
// bytes.
QByteArray pngOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(QColor(255, 228, 92));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The default mark is the revenue card's. Rows pass "image-v1" to show that the mark of an
// uploaded card is refused here.
FakeHttpServer::Reply marked(FakeHttpServer::Reply reply, const QByteArray& mark = "revenue-v1") {
    reply.headers.append({"X-BonkBell-Card", mark});
    return reply;
}

// The card page and its image, as the maker's site serves them.
FakeHttpServer::Reply page(const QByteArray& type = "text/html; charset=utf-8") {
    return marked(FakeHttpServer::Reply::text(200, "", type));
}
FakeHttpServer::Reply image(const QByteArray& png) {
    return marked(FakeHttpServer::Reply::text(200, png, "image/png"));
}

class RevenueShareLinksTest : public ::testing::Test {
protected:
    struct Outcome {
        std::optional<QUrl> post;
        bool unavailable = false;
        std::optional<NetworkError::Kind> network;
    };
    // Sets post on success, unavailable on Failure, or network on NetworkError. Other exceptions
    // propagate.
    Outcome prepare(const WinCardSpec& spec, CancelToken token = {}) {
        Outcome out;
        try {
            out.post = runTask(RevenueShareLinks::prepare(spec, share_testing::relay(server, &RevenueShareLinks::send),
                                                          token));
        } catch (const RevenueShareLinks::Failure&) {
            out.unavailable = true;
        } catch (const NetworkError& e) {
            out.network = e.kind();
        }
        return out;
    }

    FakeHttpServer server;
    const WinCardSpec card = RevenueDisplay::card(RevenuePeriod::month, *Decimal::parse(std::string_view("1234.5")),
                                                  QStringLiteral("USD"), Instant::fromUnix(1780000000), true, false);
    const QByteArray cardPNG = WinCardRenderer::png(card);
    const QString pagePath = QStringLiteral("/share/revenue");
    const QString imagePath = QStringLiteral("/share/revenue.png");
};

TEST_F(RevenueShareLinksTest, TheDraftOpensOnlyWhenPageAndImageLookAsTheSiteSendsThem) {
    // Keeps the real card's first 40 bytes, then junk that cannot decode.
    QByteArray notAnImage = cardPNG.left(40) + QByteArray(400, 'z');
    // A card's own header, which the size check lets through, then a chunk
    // that a decoder believing it would clear two gigabytes for.
    const QByteArray lyingText =
        testing_support::pngChunk("tEXt", QByteArray("Description", 12) + QByteArray(60, 'x'), 0x7FFFFFF0u);
    // A signature and a header for the card's own size, followed by the lying chunk minus its last
    // four bytes.
    const QByteArray cardSizedLyingPNG = testing_support::pngSignature() +
                                         testing_support::pngHeader(WinCardSpec::width, WinCardSpec::height) +
                                         lyingText.chopped(4);
    struct Row {
        const char* name;
        FakeHttpServer::Reply page;
        FakeHttpServer::Reply image;
        bool accepted;
        int requests;
    };
    const QList<Row> rows = {
        {"html with a charset parameter", page(), image(cardPNG), true, 2},
        {"plain text page", page("text/plain"), image(cardPNG), false, 1},
        {"page not found", marked(FakeHttpServer::Reply::text(404, "", "text/html")), image(cardPNG), false, 1},
        {"page without the mark", FakeHttpServer::Reply::text(200, "", "text/html"), image(cardPNG), false, 1},
        {"page marked as an uploaded card", marked(FakeHttpServer::Reply::text(200, "", "text/html"), "image-v1"),
         image(cardPNG), false, 1},
        {"page moved elsewhere", FakeHttpServer::Reply::redirect(server.url("/share/other"), 302), image(cardPNG),
         false, 1},
        {"image marked as an uploaded card", page(),
         marked(FakeHttpServer::Reply::text(200, cardPNG, "image/png"), "image-v1"), false, 2},
        {"image 1200 x 676", page(), image(pngOf(1200, 676)), false, 2},
        {"image 1200 x 675 drawn by another encoder", page(), image(pngOf(1200, 675)), true, 2},
        {"image that does not decode", page(), image(notAnImage), false, 2},
        {"image whose text chunk declares 2^31 - 16 bytes", page(), image(testing_support::lyingPngs().first().bytes),
         false, 2},
        {"image of 1200 x 675 whose text chunk declares 2^31 - 16 bytes", page(), image(cardSizedLyingPNG),
         false, 2},
        {"image served as octets", page(), marked(FakeHttpServer::Reply::text(200, cardPNG, "application/octet-stream")),
         false, 2},
    };
    // Each row re-registers both routes. Rejected pages stop after the HEAD (1 request), while
    // rows that reach the image make 2.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.on("HEAD", pagePath, row.page);
        server.on("GET", imagePath, row.image);
        const qsizetype before = server.requests().size();
        // Resets the peak so that the check below sees only this row's prepare.
        testing_support::peakMemorySinceLastAsked();
        const qint64 held = testing_support::residentMemory();
        const Outcome out = prepare(card);
        // 64LL << 20 is 67,108,864 bytes. A decoder that trusted the chunk length of 2^31 - 16
        // would exceed it.
        EXPECT_LT(testing_support::peakMemorySinceLastAsked() - held, 64LL << 20);
        EXPECT_EQ(server.requests().size() - before, row.requests);
        if (row.accepted) {
            EXPECT_EQ(out.post, RevenueDisplay::xPostURL(card));
        } else {
            EXPECT_TRUE(out.unavailable);
        }
    }
    // Both requests carry the card code in their query.
    ASSERT_GE(server.requests().size(), 2);
    // Request 0 is the first row's HEAD, made before any GET.
    const auto& first = server.requests().at(0);
    EXPECT_EQ(first.method, "HEAD");
    EXPECT_EQ(first.query.queryItemValue(QStringLiteral("card")), RevenueDisplay::cardCode(card).value());
    EXPECT_EQ(server.requests().at(1).query.queryItemValue(QStringLiteral("card")),
              RevenueDisplay::cardCode(card).value());
}

TEST_F(RevenueShareLinksTest, ACardTooLargeForALinkAsksNothing) {
    WinCardSpec huge = card;
    // 200 extra lines make cardCode return nothing, so prepare must fail before contacting the
    // server.
    for (int i = 0; i < 200; ++i)
        huge.lines << QStringLiteral("line %1 of a card far too long to travel in its own link").arg(i);
    ASSERT_FALSE(RevenueDisplay::cardCode(huge));
    EXPECT_TRUE(prepare(huge).unavailable);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(RevenueShareLinksTest, TransferErrorsPassUnchanged) {
    // The co_return makes this a coroutine, so the throw surfaces when the task is awaited.
    auto timesOut = [](CardRequest, CancelToken) -> QCoro::Task<HttpReply> {
        throw NetworkError(NetworkError::Kind::timedOut, QStringLiteral("The request timed out."));
        co_return HttpReply();
    };
    try {
        runTask(RevenueShareLinks::prepare(card, timesOut));
        ADD_FAILURE() << "no error";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::timedOut);
    }

    // The HEAD is held so that the cancel below arrives while the transfer is still open. The
    // expected result is a cancelled NetworkError, not Failure.
    server.on("HEAD", pagePath, page().hold());
    CancelToken token;
    auto task = RevenueShareLinks::prepare(card, share_testing::relay(server, &RevenueShareLinks::send), token);
    ASSERT_TRUE(server.waitForRequests(1));
    token.cancel();
    try {
        runTask(std::move(task));
        ADD_FAILURE() << "no error";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::cancelled);
    }
}

TEST(RevenueXHandoffTest, OneDraftAtMost) {
    // A second begin is refused while a draft is being prepared.
    RevenueXHandoff h;
    EXPECT_TRUE(h.begin());
    EXPECT_FALSE(h.begin());

    int dismissed = 0;
    const QUrl url(QStringLiteral("https://x.com/intent/post?url=a"));
    // An opener that fails resets the state to {false, false} and does not call the dismiss
    // callback.
    EXPECT_FALSE(h.openPrepared(url, [](const QUrl&) { return false; }, [&] { ++dismissed; }));
    EXPECT_EQ(h, (RevenueXHandoff{false, false}));
    EXPECT_EQ(dismissed, 0);

    QList<QUrl> opened;
    // The comma expression appends and then returns true. Without begin, nothing is opened.
    EXPECT_FALSE(h.openPrepared(url, [&](const QUrl& u) { return opened << u, true; }, [&] { ++dismissed; }));
    EXPECT_TRUE(opened.isEmpty()); // not preparing
    ASSERT_TRUE(h.begin());
    // After begin, one successful open calls the opener once and the dismiss callback once.
    EXPECT_TRUE(h.openPrepared(url, [&](const QUrl& u) { return opened << u, true; }, [&] { ++dismissed; }));
    EXPECT_EQ(opened, QList<QUrl>{url});
    EXPECT_EQ(dismissed, 1);
    // Even after a successful open, and again after cancel leaves {false, true}, begin keeps
    // refusing.
    EXPECT_FALSE(h.begin());
    h.cancel();
    EXPECT_EQ(h, (RevenueXHandoff{false, true}));
    EXPECT_FALSE(h.begin());
}

} // namespace
