/*
 * Confirms that a revenue card's page and its PNG image are served as expected before answering
 * the X post address. prepare takes both addresses from RevenueDisplay, sends a HEAD for the page,
 * then a GET for the image, and refuses on any mismatch; isCardImage checks the image's declared
 * size before decoding it. RevenueXHandoff is separate plain state that the caller drives through
 * begin, cancel and openPrepared.
 */
#include "share/RevenueShareLinks.h"

#include <array>

#include <QBuffer>
#include <QImageReader>

#include "base/PngChunks.h"
#include "wincards/RevenueDisplay.h"

namespace RevenueShareLinks {
namespace {

bool isCardImage(const QByteArray& body) {
    // The byte cap comes first, so nothing over maxImageBytes is even parsed.
    if (body.size() > maxImageBytes) return false;
    const auto png = PngChunks::read(body, qint64(WinCardSpec::width) * WinCardSpec::height);
    if (!png) return false;
    // fromRawData wraps the bytes without copying; `png` outlives the buffer and reader within
    // this function.
    QByteArray bytes = QByteArray::fromRawData(png->bytes.data(), png->bytes.size());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // A card is 1200 x 675; nothing larger needs decoding to be refused.
    if (reader.size() != QSize(WinCardSpec::width, WinCardSpec::height)) return false;
    // Qt counts this limit in megabytes, and the decoded card at 4 bytes per pixel needs 1200 ×
    // 675 × 4 = 3,240,000 bytes.
    reader.setAllocationLimit(16);
    const QImage image = reader.read();
    return !image.isNull() && image.size() == QSize(WinCardSpec::width, WinCardSpec::height);
}

} // namespace

QString Failure::description() {
    return QStringLiteral(
        "The card preview is unavailable. No X draft was opened. You can still copy or save the image.");
}

const char* Failure::what() const noexcept {
    // Built once on first use, which works because every Failure carries the same description.
    static const QByteArray text = description().toUtf8();
    return text.constData();
}

QCoro::Task<QUrl> prepare(WinCardSpec card, CardRequestFunction request, CancelToken token) {
    const auto page = RevenueDisplay::shareURL(card);
    if (!page) throw Failure();
    const auto post = RevenueDisplay::xPostURL(card);
    if (!post) throw Failure();
    QUrl image = *page;
    // For example, a page path "/c/abc" gives "/c/abc.png", keeping the rest of the page address.
    image.setPath(page->path() + QStringLiteral(".png"));
    if (!image.isValid()) throw Failure();
    CardRequestFunction sendRequest = request ? request : CardRequestFunction(&send);

    std::array<CardRequest, 2> checks;
    checks[0].url = *page;
    checks[0].method = "HEAD";
    checks[1].url = image;
    checks[1].method = "GET";
    // The page is checked before the image; a failure on the page throws before the image is
    // fetched.
    for (CardRequest& check : checks) {
        check.timeoutMs = requestTimeoutMs;
        if (token.isCancelled()) CardTransfer::throwCancelled();
        const HttpReply reply = co_await sendRequest(check, token);
        const bool isImage = check.method == "GET";
        // The reply's address must equal the request's, so a redirect handed back fails.
        if (reply.status != 200 || reply.url != check.url || reply.header("X-BonkBell-Card") != cardHeaderValue)
            throw Failure();
        if (reply.mimeType() != (isImage ? QByteArray("image/png") : QByteArray("text/html"))) throw Failure();
        if (isImage && !isCardImage(reply.body)) throw Failure();
    }
    if (token.isCancelled()) CardTransfer::throwCancelled();
    co_return *post;
}

QCoro::Task<HttpReply> send(CardRequest request, CancelToken token) {
    CardTransfer::Bounds bounds;
    bounds.maxBodyBytes = maxImageBytes;
    // An oversized body therefore surfaces as Failure, not as NetworkError tooLarge.
    bounds.oversized = std::make_exception_ptr(Failure());
    return CardTransfer::send(request, token, bounds);
}

} // namespace RevenueShareLinks

bool RevenueXHandoff::begin() {
    // A completed hand-off never begins again, so a window opens at most one draft.
    if (preparing || completed) return false;
    preparing = true;
    return true;
}

void RevenueXHandoff::cancel() {
    preparing = false;
}

bool RevenueXHandoff::openPrepared(const QUrl& url, const std::function<bool(const QUrl&)>& open,
                                   const std::function<void()>& dismiss) {
    if (!preparing || completed) return false;
    preparing = false;
    // preparing is already cleared, so after a failed open begin can succeed again.
    if (!open(url)) return false;
    completed = true;
    // Dismissal happens only after the address actually opened.
    dismiss();
    return true;
}
