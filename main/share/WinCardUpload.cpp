/*
 * Uploads a card PNG to the maker's site, then confirms that the page named by the PNG's SHA-256
 * and the image beside it are served back before answering an X post-intent address. preparePage
 * checks the PNG, picks the root (the site, or a loopback root for tests), POSTs the image, checks
 * the JSON reply, and then sends a HEAD for the page and a GET for the image. One round of 404
 * answers is allowed, retried after a one-second pause. prepare wraps the page in the intent
 * address, and send sets body limits by method. Cancellation is checked before each request and
 * after the pause.
 */
#include "share/WinCardUpload.h"

#include <array>

#include "base/JsonText.h"
#include "base/Sha256.h"
#include "base/Sleeper.h"
#include "wincards/ShareLink.h"
#include "wincards/WinCardCopy.h"

namespace WinCardUpload {
namespace {

// The standard 8-byte PNG file signature; the explicit length keeps the embedded zero-free bytes
// exact.
const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);

// The root a caller may put in place of the maker's site: a bare loopback root.
bool isLoopbackRoot(const QUrl& url) {
    static const QStringList hosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                      QStringLiteral("::1")};
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           hosts.contains(url.host()) && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
           (url.path().isEmpty() || url.path() == QLatin1String("/"));
}

QUrl appended(const QUrl& root, const QString& path) {
    return root.resolved(QUrl(path));
}

CardRequest check(const QUrl& url, const QByteArray& method) {
    CardRequest r;
    r.url = url;
    r.method = method;
    r.timeoutMs = requestTimeoutMs;
    return r;
}

// The upload's own reply: 201 from the upload address, a small JSON object
// naming exactly the page the digest gives.
bool uploaded(const HttpReply& reply, const QUrl& uploadURL, const QUrl& page) {
    // An empty or different answering address is refused, so a redirected upload counts as failed.
    if (reply.status != 201 || reply.url.isEmpty() || reply.url != uploadURL) return false;
    if (reply.mimeType() != "application/json" || reply.body.size() > maxReplyBytes) return false;
    const auto json = JsonText::parse(reply.body);
    if (!json || !json->is_object()) return false;
    const auto url = json->find("url");
    if (url == json->end() || !url->is_string()) return false;
    // The JSON url must match the locally computed page in its fully encoded form, so the server
    // must name the same digest page.
    return QString::fromStdString(url->get<std::string>()) == page.toString(QUrl::FullyEncoded);
}

bool served(const HttpReply& reply, const QByteArray& mimeType, const std::optional<QByteArray>& expectedBody) {
    if (reply.mimeType() != mimeType || reply.header(cardHeader) != cardHeaderValue) return false;
    if (reply.body.size() > maxBytes) return false;
    // With no expected body, as for the page, only the type, header and size are checked.
    return !expectedBody || reply.body == *expectedBody;
}

} // namespace

// what() text is built once here, always with "X" as the service.
Failure::Failure(Case which) : which_(which), description_(message(which, QStringLiteral("X")).toUtf8()) {}

QString Failure::message(Case which, const QString& service) {
    if (which == Case::tooLarge) {
        // For example, "X" gives "an X preview" and any other service name gives "a " followed by
        // that name.
        const QString article = service == QLatin1String("X") ? QStringLiteral("an X") : QStringLiteral("a ") + service;
        return QStringLiteral("This card is too large for ") + article +
               QStringLiteral(" preview. You can still copy or save the image.");
    }
    return QStringLiteral("The public card preview could not be verified. No ") + service +
           QStringLiteral(" draft was opened. If the upload succeeded, its image is already public. You can try "
                          "again, or copy or save the image.");
}

QUrl pageURL(const QUrl& root, const QByteArray& png) {
    // The digest names the page, so identical PNG bytes always map to the same page address.
    return appended(root, QStringLiteral("share/card/") + sha256Hex(png));
}

QCoro::Task<QUrl> preparePage(QByteArray png, CardRequestFunction request, std::optional<QUrl> baseURL,
                              CancelToken token, Sleeper* sleeper) {
    // Size is judged before form, so an oversized input gets the tooLarge message even if it is
    // not a PNG.
    if (png.size() > maxBytes) throw Failure(Failure::Case::tooLarge);
    if (png.size() < 33 || !png.startsWith(pngSignature)) throw Failure(Failure::Case::unavailable);
    QUrl root = ShareLink::siteRoot();
    if (baseURL) {
        // A replacement root is accepted only together with a caller's request function and only
        // as a bare loopback root.
        if (!request || !isLoopbackRoot(*baseURL)) throw Failure(Failure::Case::unavailable);
        root = *baseURL;
    }
    CardRequestFunction sendRequest = request ? request : CardRequestFunction(&send);
    Sleeper& pause = sleeper ? *sleeper : Sleeper::system();

    CardRequest upload = check(appended(root, QStringLiteral("api/share-card")), "POST");
    upload.headers = {{"Content-Type", "image/png"}};
    upload.body = png;
    if (token.isCancelled()) CardTransfer::throwCancelled();
    const HttpReply reply = co_await sendRequest(upload, token);

    const QUrl page = pageURL(root, png);
    // The expected page is computed here, not taken from the reply, so the server cannot name
    // another page.
    if (!uploaded(reply, upload.url, page)) throw Failure(Failure::Case::unavailable);
    QUrl image = page;
    image.setPath(page.path() + QStringLiteral(".png"));

    // The page first, then its image; built before the loop, whose body awaits.
    std::array<CardRequest, 2> checks;
    checks[0] = check(page, "HEAD");
    checks[1] = check(image, "GET");
    // Allows exactly one more round after a 404.
    bool retried = false;
    for (;;) {
        bool notYet = false;
        for (const CardRequest& checkRequest : checks) {
            const QUrl& url = checkRequest.url;
            if (token.isCancelled()) CardTransfer::throwCancelled();
            const HttpReply answer = co_await sendRequest(checkRequest, token);
            // The address is checked before the status, so even a redirected 404 fails outright.
            if (answer.url != url) throw Failure(Failure::Case::unavailable);
            // A 404 on either request ends the round; the next round starts from the page again.
            if (answer.status == 404) {
                notYet = true;
                break;
            }
            const bool isImage = checkRequest.method == "GET";
            const QByteArray expectedType = isImage ? QByteArray("image/png") : QByteArray("text/html");
            // The image must come back byte for byte equal to the uploaded PNG.
            const std::optional<QByteArray> expectedBody = isImage ? std::optional<QByteArray>(png) : std::nullopt;
            if (answer.status != 200 || !served(answer, expectedType, expectedBody))
                throw Failure(Failure::Case::unavailable);
        }
        if (!notYet) break;
        // A page just made may not be served everywhere yet: one more look, a second later.
        if (retried) throw Failure(Failure::Case::unavailable);
        retried = true;
        // The pause takes the token, and the check after it stops a cancelled wait from going on.
        co_await pause.sleep(1.0, token);
        if (token.isCancelled()) CardTransfer::throwCancelled();
    }
    if (token.isCancelled()) CardTransfer::throwCancelled();
    co_return page;
}

QCoro::Task<QUrl> prepare(QByteArray png, CardRequestFunction request, std::optional<QUrl> baseURL, CancelToken token,
                          Sleeper* sleeper) {
    const QUrl page = co_await preparePage(png, request, baseURL, token, sleeper);
    if (token.isCancelled()) CardTransfer::throwCancelled();
    // The page is tagged "x" before becoming the intent address; no intent address means
    // unavailable.
    const auto intent = WinCardCopy::intentURL(ShareLink::tagged(page, QStringLiteral("x")));
    if (!intent) throw Failure(Failure::Case::unavailable);
    co_return *intent;
}

QCoro::Task<HttpReply> send(CardRequest request, CancelToken token) {
    CardTransfer::Bounds bounds;
    // The upload's JSON reply gets the small maxReplyBytes cap, while page and image replies get
    // maxBytes; an oversized reply counts as unavailable, not tooLarge.
    bounds.maxBodyBytes = request.method == "POST" ? maxReplyBytes : maxBytes;
    bounds.transferMs = transferTimeoutMs;
    bounds.oversized = std::make_exception_ptr(Failure(Failure::Case::unavailable));
    return CardTransfer::send(request, token, bounds);
}

} // namespace WinCardUpload
