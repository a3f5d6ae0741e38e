/*
 * Tests the upload and verification behind a share card page against a FakeHttpServer serving a
 * FakeShareSite. preparePage posts the PNG to api/share-card, then sends a HEAD for the card page
 * and a GET for its image. Each reply must match strictly or the call fails as unavailable. Size
 * and PNG signature are judged before any request, and a caller's root is used only when it is a
 * bare loopback address and a request function is given. Redirects are handed back rather than
 * followed, and a missing page is looked at once more after a one-second pause.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "FakeShareSite.h"
#include "share/WinCardUpload.h"
#include "support/ManualSleeper.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"
#include "wincards/ShareLink.h"
#include "wincards/WinCardRenderer.h"

namespace {

using share_testing::FakeShareSite;
using share_testing::pngOfSize;
using testing_support::FakeHttpServer;
using testing_support::runTask;
using Case = WinCardUpload::Failure::Case;

// The real sender, aimed here at the loopback fake server.
const CardRequestFunction realSend = &WinCardUpload::send;

// What a call ended with: the page address, or the failure it threw.
struct Outcome {
    std::optional<QUrl> page;
    std::optional<Case> failure;
    std::optional<NetworkError::Kind> network;
};

// Drives the task to its end with runTask and records exactly one of: the page, the Failure case,
// or the NetworkError kind. Any other exception escapes and fails the test.
Outcome run(QCoro::Task<QUrl>&& task) {
    Outcome out;
    try {
        out.page = runTask(std::move(task));
    } catch (const WinCardUpload::Failure& f) {
        out.failure = f.which();
    } catch (const NetworkError& e) {
        out.network = e.kind();
    }
    return out;
}

// A rejected reply must surface as unavailable, never as tooLarge or as a network error.
void expectAccepted(const Outcome& out, bool accepted) {
    if (accepted)
        EXPECT_TRUE(out.page);
    else
        EXPECT_EQ(out.failure, Case::unavailable);
}

class WinCardUploadTest : public ::testing::Test {
protected:
    // The site's root is the fake server's loopback address, so realSend reaches it; the default
    // token is never cancelled.
    Outcome upload(const QByteArray& png, testing_support::ManualSleeper* sleeper = nullptr, CancelToken token = {}) {
        return run(WinCardUpload::preparePage(png, realSend, site.root(), token, sleeper));
    }

    FakeHttpServer server;
    FakeShareSite site{server};
    // A real rendered PNG without a brand, so it passes the local size and signature checks.
    const QByteArray card = WinCardRenderer::png(WinCardSpec{QStringLiteral("New sale!"), QStringLiteral("Mar 5, 2026"),
                                                             QStringLiteral("$49.00"), {QStringLiteral("Pro yearly")},
                                                             std::nullopt, std::nullopt});
};

TEST_F(WinCardUploadTest, PublishesTheCardAndAnswersItsVerifiedPage) {
    site.publish(card);
    const Outcome out = upload(card);
    ASSERT_TRUE(out.page) << int(out.failure.value_or(Case::unavailable));
    // The page is the server's own page path for this card's digest.
    EXPECT_EQ(out.page->toString(), server.url(site.pagePath(card)).toString());

    // The requests come in order: the upload, a HEAD of the page, then a GET of the image.
    ASSERT_EQ(server.requests().size(), 3);
    const auto& post = server.requests()[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, QStringLiteral("/api/share-card"));
    EXPECT_EQ(post.header("content-type"), "image/png");
    EXPECT_EQ(post.body, card);
    // The upload carries no cookie and no authorization header.
    EXPECT_FALSE(post.hasHeader("cookie"));
    EXPECT_FALSE(post.hasHeader("authorization"));
    EXPECT_EQ(server.requests()[1].method, "HEAD");
    EXPECT_EQ(server.requests()[1].path, site.pagePath(card));
    EXPECT_EQ(server.requests()[2].method, "GET");
    EXPECT_EQ(server.requests()[2].path, site.imagePath(card));
}

TEST_F(WinCardUploadTest, SizeAndSignatureRulesComeBeforeAnyRequest) {
    struct Row {
        qsizetype size;
        bool signature;
        std::optional<Case> local; // none: passes the local checks and is uploaded
    };
    // The rows put the size limit between 524288 and 524289 bytes and the minimum between 32 and
    // 33. At 600000 bytes without a signature the result is tooLarge, so size is judged before the
    // signature; empty input is unavailable.
    const Row rows[] = {
        {524288, true, std::nullopt},  {524289, true, Case::tooLarge},  {600000, false, Case::tooLarge},
        {32, true, Case::unavailable}, {33, true, std::nullopt},        {33, false, Case::unavailable},
        {0, false, Case::unavailable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.size << " bytes, signature " << row.signature);
        // Rows without a signature are filled with 'x' bytes of the same size.
        const QByteArray png = row.signature ? pngOfSize(row.size) : QByteArray(row.size, 'x');
        // Published for every row, so each size that passes the local checks also verifies.
        site.publish(png);
        const qsizetype before = server.requests().size();
        const Outcome out = upload(png);
        if (row.local) {
            EXPECT_EQ(out.failure, row.local);
            // A locally refused card sends no request at all.
            EXPECT_EQ(server.requests().size(), before);
        } else {
            EXPECT_TRUE(out.page);
            ASSERT_GT(server.requests().size(), before);
            // The upload body is the card unchanged, at exactly the row's size.
            EXPECT_EQ(server.requests()[before].body.size(), row.size);
        }
    }
}

TEST_F(WinCardUploadTest, OnlyABareLoopbackRootStandsInForTheSiteAndOnlyWithARequestFunction) {
    const QString port = QString::number(server.port());
    struct Row {
        QString base;
        bool used;
    };
    const Row rows[] = {
        {QStringLiteral("http://127.0.0.1:%1/").arg(port), true},
        {QStringLiteral("http://127.0.0.1:%1").arg(port), true},
        {QStringLiteral("https://localhost/"), true},
        {QStringLiteral("http://[::1]:%1/").arg(port), true},
        {QStringLiteral("http://127.0.0.1:%1/api/").arg(port), false},
        {QStringLiteral("http://127.0.0.1:%1//").arg(port), false},
        {QStringLiteral("http://127.0.0.1:%1/?a=1").arg(port), false},
        {QStringLiteral("http://127.0.0.1:%1/#top").arg(port), false},
        {QStringLiteral("http://me@127.0.0.1:%1/").arg(port), false},
        {QStringLiteral("http://me:pw@127.0.0.1:%1/").arg(port), false},
        {QStringLiteral("ftp://127.0.0.1/"), false},
        {QStringLiteral("http://127.0.0.2/"), false},
        {QStringLiteral("https://bonkbell.app.evil.example/"), false},
        {QStringLiteral("https://bonkbell.app/"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.base.toStdString());
        share_testing::Recorder recorder;
        const Outcome out = run(WinCardUpload::preparePage(card, recorder.function(), QUrl(row.base)));
        // Every row therefore fails the same way; what differs is whether any request was made.
        EXPECT_EQ(out.failure, Case::unavailable); // the recorder answers 500
        if (row.used) {
            ASSERT_EQ(recorder.requests.size(), 1);
            // A used root has api/share-card resolved against it.
            EXPECT_EQ(recorder.requests[0].url, QUrl(row.base).resolved(QUrl(QStringLiteral("api/share-card"))));
        } else {
            EXPECT_TRUE(recorder.requests.isEmpty());
        }
    }

    // A loopback root without a request function of the caller's own is refused.
    site.publish(card);
    EXPECT_EQ(run(WinCardUpload::preparePage(card, {}, site.root())).failure, Case::unavailable);
    EXPECT_TRUE(server.requests().isEmpty());

    // A request function without a root goes to the maker's site.
    share_testing::Recorder recorder;
    run(WinCardUpload::preparePage(card, recorder.function()));
    ASSERT_EQ(recorder.requests.size(), 1);
    EXPECT_EQ(recorder.requests[0].url.toString(), QStringLiteral(BONKBELL_SITE_ROOT "api/share-card"));
    EXPECT_EQ(recorder.requests[0].method, "POST");
    // The request is a POST with a 12-second time-out.
    EXPECT_EQ(recorder.requests[0].timeoutMs, 12000);
}

TEST_F(WinCardUploadTest, TheUploadReplyMustBeACreatedSmallJsonNamingExactlyThePage) {
    const QString page = site.root().toString() + QStringLiteral("share/card/") + site.hex(card);
    const QString padding(4096, ' ');
    auto json = [](int status, const QString& url) {
        return FakeHttpServer::Reply::json(status, {{"url", url.toStdString()}});
    };
    FakeHttpServer::Reply tooLong = json(201, page);
    // Drops the closing brace, pads with spaces and adds the brace back: a body of n bytes becomes
    // (n-1) + (4097-n) + 1 = 4097 bytes of still valid JSON.
    tooLong.body = tooLong.body.left(tooLong.body.size() - 1) + QByteArray(4097 - tooLong.body.size(), ' ') + "}";
    FakeHttpServer::Reply exactly = tooLong;
    // Removes one padding space just before the brace, giving exactly 4096 bytes.
    exactly.body.remove(exactly.body.size() - 2, 1);
    FakeHttpServer::Reply announced = json(201, page);
    // Announces 5000 bytes in the length header whatever the body holds, so the limit also applies
    // to the announced length.
    announced.claimedLength = 5000;
    FakeHttpServer::Reply plain = json(201, page);
    plain.headers = {{"Content-Type", "text/plain"}};
    struct Row {
        const char* name;
        FakeHttpServer::Reply reply;
        bool accepted;
    };
    // The reply must be exactly 201, JSON by content type and at most 4096 bytes. Its url string
    // must equal the expected page character for character, with no trailing slash and the digest
    // in lower case.
    const QList<Row> rows = {
        {"201 with the page", json(201, page), true},
        {"200 in place of 201", json(200, page), false},
        {"a trailing slash", json(201, page + QStringLiteral("/")), false},
        {"upper-case digest", json(201, site.root().toString() + QStringLiteral("share/card/") + site.hex(card).toUpper()),
         false},
        {"another content type", plain, false},
        {"a body of 4,096 bytes", exactly, true},
        {"a body of 4,097 bytes", tooLong, false},
        {"an announced length over the limit", announced, false},
        {"no url", FakeHttpServer::Reply::json(201, {{"link", page.toStdString()}}), false},
        {"url not a text", FakeHttpServer::Reply::json(201, {{"url", 1}}), false},
        {"not JSON", FakeHttpServer::Reply::text(201, "url=" + page.toUtf8(), "application/json"), false},
    };
    ASSERT_EQ(exactly.body.size(), 4096);
    ASSERT_EQ(tooLong.body.size(), 4097);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Republished before each row, after which only the upload reply is replaced.
        site.publish(card);
        server.on("POST", QStringLiteral("/api/share-card"), row.reply);
        expectAccepted(upload(card), row.accepted);
    }
}

TEST_F(WinCardUploadTest, ARedirectIsHandedBackNotFollowed) {
    site.publish(card);
    server.on("GET", QStringLiteral("/elsewhere"), FakeShareSite::image(card));
    server.on("POST", QStringLiteral("/elsewhere"), site.uploaded(card));
    // A 301 on the upload fails the call, and so does a 301 on the image below. /elsewhere would
    // have answered correctly, yet it is never asked.
    server.on("POST", QStringLiteral("/api/share-card"), FakeHttpServer::Reply::redirect(server.url("/elsewhere"), 301));
    EXPECT_EQ(upload(card).failure, Case::unavailable);
    server.on("POST", QStringLiteral("/api/share-card"), site.uploaded(card));
    server.on("GET", site.imagePath(card), FakeHttpServer::Reply::redirect(server.url("/elsewhere"), 301));
    EXPECT_EQ(upload(card).failure, Case::unavailable);
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/elsewhere")).isEmpty());
}

TEST_F(WinCardUploadTest, APageNotFoundYetIsLookedAtOnceMoreASecondLater) {
    testing_support::ManualSleeper sleeper;
    site.publish(card);
    // The page is not found on the first HEAD and is found on the second.
    server.on("HEAD", site.pagePath(card), QList{FakeHttpServer::Reply::text(404, ""), FakeShareSite::page()});
    auto task = WinCardUpload::preparePage(card, realSend, site.root(), {}, &sleeper);
    ASSERT_TRUE(sleeper.waitForPause(1));
    // A single pause of one second.
    EXPECT_EQ(sleeper.pauses(), QList<double>{1.0});
    EXPECT_EQ(server.requests().size(), 2); // nothing is sent during the pause
    sleeper.wake();
    EXPECT_EQ(run(std::move(task)).page, server.url(site.pagePath(card)));
    // Two looks at the page and one at the image.
    EXPECT_EQ(server.requestsTo(site.pagePath(card)).size(), 2);
    EXPECT_EQ(server.requestsTo(site.imagePath(card)).size(), 1);

    // Not found again after the one retry: given up.
    server.on("HEAD", site.pagePath(card), QList{FakeShareSite::page(), FakeHttpServer::Reply::text(404, "")});
    server.on("GET", site.imagePath(card), FakeHttpServer::Reply::text(404, ""));
    auto again = WinCardUpload::preparePage(card, realSend, site.root(), {}, &sleeper);
    ASSERT_TRUE(sleeper.waitForPause(2));
    sleeper.wake();
    EXPECT_EQ(run(std::move(again)).failure, Case::unavailable);
    // Two pauses in all across both calls, so the second call retried once only before giving up.
    EXPECT_EQ(sleeper.pauses().size(), 2);
}

TEST_F(WinCardUploadTest, CancellingDuringThePauseEndsTheCallAndSendsNothingMore) {
    testing_support::ManualSleeper sleeper;
    site.publish(card);
    // The page is never found, so the call always reaches the pause.
    server.on("HEAD", site.pagePath(card), FakeHttpServer::Reply::text(404, ""));
    CancelToken token;
    auto task = WinCardUpload::preparePage(card, realSend, site.root(), token, &sleeper);
    ASSERT_TRUE(sleeper.waitForPause(1));
    const qsizetype sent = server.requests().size();
    // Cancelling while paused and then waking ends the call with a cancelled NetworkError.
    token.cancel();
    sleeper.wake();
    EXPECT_EQ(run(std::move(task)).network, NetworkError::Kind::cancelled);
    // A short wait shows that nothing more is sent after the cancel.
    testing_support::wait(100);
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(WinCardUploadTest, ThePageAndImageMustBeServedAsTheSiteServesCards) {
    QByteArray changed = card;
    // Flips the lowest bit of the middle byte, giving a same-length image that differs in one
    // byte.
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 1);
    FakeHttpServer::Reply lowerName = FakeShareSite::page();
    lowerName.headers = {{"Content-Type", "text/html"}, {"x-bonkbell-card", "image-v1"}};
    FakeHttpServer::Reply upperValue = FakeShareSite::page();
    upperValue.headers = {{"Content-Type", "text/html"}, {"X-BonkBell-Card", "Image-V1"}};
    FakeHttpServer::Reply revenue = FakeShareSite::page();
    revenue.headers = {{"Content-Type", "text/html"}, {"X-BonkBell-Card", "revenue-v1"}};
    FakeHttpServer::Reply noHeader = FakeHttpServer::Reply::text(200, "", "text/html");
    FakeHttpServer::Reply longPage = FakeShareSite::page();
    // One byte over 512 KiB, announced in the length header.
    longPage.claimedLength = 524289;
    struct Row {
        const char* name;
        std::optional<FakeHttpServer::Reply> page;
        std::optional<FakeHttpServer::Reply> image;
        bool accepted;
    };
    // The mark header's name may be in any case, but its value must match exactly. A different
    // mark fails, and so do no mark, a text page, a 500, a page announced over the limit, and an
    // image that is not byte for byte the card served as an image.
    const QList<Row> rows = {
        {"header name in lower case", lowerName, std::nullopt, true},
        {"header value in other case", upperValue, std::nullopt, false},
        {"the revenue mark", revenue, std::nullopt, false},
        {"no header", noHeader, std::nullopt, false},
        {"a page announcing more than 512 KiB", longPage, std::nullopt, false},
        {"a page that is text", FakeHttpServer::Reply::text(200, "", "text/plain").withHeader("X-BonkBell-Card", "image-v1"),
         std::nullopt, false},
        {"a page with a 500", FakeHttpServer::Reply::text(500, ""), std::nullopt, false},
        {"an image one byte different", std::nullopt, FakeShareSite::image(changed), false},
        {"an image one byte short", std::nullopt, FakeShareSite::image(card.left(card.size() - 1)), false},
        {"an image served as text/html", std::nullopt,
         FakeHttpServer::Reply::text(200, card, "text/html").withHeader("X-BonkBell-Card", "image-v1"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        site.publish(card);
        // Only the reply a row gives is replaced; the other keeps the one publish set.
        if (row.page) server.on("HEAD", site.pagePath(card), *row.page);
        if (row.image) server.on("GET", site.imagePath(card), *row.image);
        expectAccepted(upload(card), row.accepted);
    }
}

TEST_F(WinCardUploadTest, TheDraftLinksThePageOnTheMakersSiteTaggedForX) {
    FakeShareSite maker(server, ShareLink::siteRoot());
    maker.publish(card);
    // prepare() wraps the verified page in a draft; the relay sends its requests to the fake site
    // mounted at the public root.
    const QUrl intent = runTask(WinCardUpload::prepare(card, share_testing::relay(server, realSend)));
    const QString page = QStringLiteral(BONKBELL_SITE_ROOT "share/card/") + maker.hex(card);
    EXPECT_EQ(intent.scheme(), QStringLiteral("https"));
    EXPECT_EQ(intent.host(), QStringLiteral(BONKBELL_X_HOST));
    EXPECT_EQ(intent.path(), QStringLiteral("/intent/post"));
    const QUrlQuery query(intent);
    // The draft carries a single query item, the url.
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 1);
    // The page address carries the card-x ref tag.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded), page + QStringLiteral("?ref=card-x"));
}

TEST_F(WinCardUploadTest, FailureTextsNameTheNetwork) {
    // The article follows the network name: "an X" but "a Threads".
    EXPECT_EQ(WinCardUpload::Failure::message(Case::tooLarge, QStringLiteral("X")),
              QStringLiteral("This card is too large for an X preview. You can still copy or save the image."));
    EXPECT_EQ(WinCardUpload::Failure::message(Case::tooLarge, QStringLiteral("Threads")),
              QStringLiteral("This card is too large for a Threads preview. You can still copy or save the image."));
    EXPECT_EQ(WinCardUpload::Failure::message(Case::unavailable, QStringLiteral("Bluesky")),
              QStringLiteral("The public card preview could not be verified. No Bluesky draft was opened. If the "
                             "upload succeeded, its image is already public. You can try again, or copy or save "
                             "the image."));
    // A Failure's what() is its message with X as the network, in UTF-8.
    EXPECT_STREQ(WinCardUpload::Failure(Case::unavailable).what(),
                 WinCardUpload::Failure::message(Case::unavailable, QStringLiteral("X")).toUtf8().constData());
}

} // namespace
