#pragma once

#include <map>
#include <optional>

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "net/JsonRequest.h"

class Defaults;

// The webhook sources the relay collects. The raw value is the path segment
// of the relay's source requests, the "source" of a relay event and the text
// stored in "relay.sources".
enum class RelaySource { revenuecat, shopify };

// The client side of the maker's webhook relay: where it is, the one request
// operation, the stored inbox and the RevenueCat authorization value.
namespace Relay {

// Every source, in raw-value order.
inline constexpr RelaySource allSources[] = {RelaySource::revenuecat, RelaySource::shopify};
QString rawValue(RelaySource source);
// Exactly "revenuecat" or "shopify".
std::optional<RelaySource> sourceNamed(const QString& raw);
// "RevenueCat", "Shopify".
QString title(RelaySource source);

// The relay's public address.
const QUrl& defaultBase();
// BONK_BELL_RELAY_BASE when set and not empty, else the "relay.base" setting
// when it holds text, else defaultBase(). The relay receives the inbox key and
// the webhook secrets, so the chosen text must be https, or http to this
// computer; anything else gives defaultBase() (never the setting behind a
// refused variable) and one log line per refused text. Read for every request.
QUrl base(const Defaults& defaults);
// The host of `base`, or its whole text when it has none (log lines show only this).
QString host(const QUrl& base);

// An inbox id as the relay hands it out: 1 to 128 letters, digits, "_" and "-".
// Anything else is refused before it reaches a path or the keychain.
bool isInboxID(const QString& id);

// The inbox on the relay: its id, its secret bearer key, the webhook URL of
// each source, and the relay address it was made at. The key is sent only
// there: a later change of the relay address never receives it.
struct Inbox {
    QString inbox;
    QString key;
    std::map<QString, QString> hooks;
    QUrl base;

    // {"base", "hooks", "inbox", "key"}: the keychain item "relay".
    QString encode() const;
    // Needs "inbox" (an inbox id), "key" (text) and "hooks" (an object of
    // texts); "base" when present must be an allowed address (absent: the
    // default relay). Anything else is no inbox.
    static std::optional<Inbox> decode(const QString& text);
    // The same three fields of a "v1/inboxes" reply; `base` is where it was asked.
    static std::optional<Inbox> fromReply(const nlohmann::json& reply, const QUrl& base);

    bool sameAs(const Inbox& other) const { return inbox == other.inbox && key == other.key; }
};

// 32 bytes from the system's secure random source as URL-safe base64 without
// padding: 43 characters. None when the random source reports a failure: no
// secret is ever made from unfilled bytes.
std::optional<QString> randomToken();

// One request to the relay: `path` below `base`, the query items, a JSON body
// (with "Content-Type: application/json") and the bearer key, each only when
// given; 20 seconds, once, never following a redirect. Answers the reply's
// JSON object (an empty one for a 2xx body that is not one). Throws
// ServerError for 5xx, APIError for every other non-2xx (the message is the
// reply's top-level "error" text, else "HTTP <status>"), NetworkError when
// no reply came.
QCoro::Task<nlohmann::json> send(QUrl base, QByteArray method, QString path, QueryItems query = {},
                                 std::optional<nlohmann::json> body = std::nullopt,
                                 std::optional<QString> key = std::nullopt, CancelToken token = {},
                                 int timeoutMs = 20000);

} // namespace Relay
