#pragma once

#include <exception>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "share/CardRequest.h"

class Sleeper;

// Publishes one finished card PNG on the maker's web site and proves that its
// public page and image are served before any post links to them. Holds no
// state: every call uploads again, every transfer has a session of its own.
namespace WinCardUpload {

// The largest card uploaded, and the largest page or image body read back.
inline constexpr qint64 maxBytes = 524288;
// The largest reply to the upload itself.
inline constexpr qint64 maxReplyBytes = 4096;
inline constexpr int requestTimeoutMs = 12000;
inline constexpr int transferTimeoutMs = 30000;
// The card page's header and the value that marks an uploaded card.
inline constexpr char cardHeader[] = "X-BonkBell-Card";
inline constexpr char cardHeaderValue[] = "image-v1";

class Failure : public std::exception {
public:
    enum class Case { unavailable, tooLarge };
    explicit Failure(Case which);
    Case which() const { return which_; }
    // The sentence for the network "X".
    const char* what() const noexcept override { return description_.constData(); }
    // The sentence shown for this failure, for the network's display name.
    QString message(const QString& service) const { return message(which_, service); }
    static QString message(Case which, const QString& service);

private:
    Case which_;
    QByteArray description_;
};

// Uploads the card, checks its page and image, and answers the page address.
// `baseURL` is honoured only with `request`, and only as a loopback root (tests);
// otherwise the maker's site is used. Throws Failure, a cancellation
// (NetworkError::Kind::cancelled) or whatever the request function throws.
// `sleeper` paces the one retry (default: real time).
QCoro::Task<QUrl> preparePage(QByteArray png, CardRequestFunction request = {}, std::optional<QUrl> baseURL = {},
                              CancelToken token = {}, Sleeper* sleeper = nullptr);
// preparePage, then X's post-intent address for the page tagged for "x".
QCoro::Task<QUrl> prepare(QByteArray png, CardRequestFunction request = {}, std::optional<QUrl> baseURL = {},
                          CancelToken token = {}, Sleeper* sleeper = nullptr);

// The request function used when none is given: a session of its own for the
// one request, 12 s without a byte moving, 30 s for the whole transfer, a body
// of at most 4,096 bytes for a POST and 524,288 otherwise (announced or
// streamed: Failure unavailable beyond that).
QCoro::Task<HttpReply> send(CardRequest request, CancelToken token);

// The page a PNG is published under, for a site root.
QUrl pageURL(const QUrl& root, const QByteArray& png);

} // namespace WinCardUpload
