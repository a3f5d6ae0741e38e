#pragma once

#include <exception>
#include <functional>

#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "share/CardRequest.h"
#include "wincards/WinCardSpec.h"

// Proof that a revenue card's public page and its image are really served by
// the maker's site before an X draft links to them. Revenue cards are not
// uploaded: the card travels inside its own link.
namespace RevenueShareLinks {

// The largest card image read back.
inline constexpr qint64 maxImageBytes = 5000000;
inline constexpr int requestTimeoutMs = 12000;
inline constexpr char cardHeaderValue[] = "revenue-v1";

class Failure : public std::exception {
public:
    enum class Case { unavailable };
    Failure() = default;
    Case which() const { return Case::unavailable; }
    static QString description();
    const char* what() const noexcept override;
};

// X's post-intent address for the card's page tagged "x", once the page (HEAD,
// "text/html") and its image (GET of the path + ".png", a 1200 x 675 PNG)
// both answer 200 from their own address with "X-BonkBell-Card: revenue-v1".
// Throws Failure, a cancellation, or what the request function throws.
QCoro::Task<QUrl> prepare(WinCardSpec card, CardRequestFunction request = {}, CancelToken token = {});

// The request function used when none is given: a session of its own, 12 s
// without a byte moving, 30 s for the whole transfer, 5,000,000 bytes of body
// at most (Failure beyond that).
QCoro::Task<HttpReply> send(CardRequest request, CancelToken token);

} // namespace RevenueShareLinks

// One draft per share window at most: idle -> preparing -> completed, or back
// to idle when the preparation is cancelled or the address would not open.
struct RevenueXHandoff {
    bool preparing = false;
    bool completed = false;

    // Sets preparing when neither flag is set; false otherwise, changing nothing.
    bool begin();
    // Clears preparing; a completed hand-off stays completed.
    void cancel();
    // Opens the prepared address once: false unless preparing and not completed,
    // or when `open` answers false (the hand-off may then begin again).
    bool openPrepared(const QUrl& url, const std::function<bool(const QUrl&)>& open,
                      const std::function<void()>& dismiss);

    friend bool operator==(const RevenueXHandoff&, const RevenueXHandoff&) = default;
};
