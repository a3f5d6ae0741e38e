/*
 * Maps relay sources to and from their raw texts, picks the relay address, reads and writes the
 * stored inbox record, makes random tokens and performs one JSON request to the relay. base() and
 * Inbox::decode both check addresses with BaseAddress::isAllowed, so a refused text either falls
 * back to defaultBase() or gives no inbox. An Inbox comes either from stored keychain text
 * (decode) or from a creation reply (fromReply), and both go through read(), which requires a
 * valid inbox id, a non-empty key and an object of string hooks. send() builds the URL, adds the
 * bearer key and body, awaits ApiSession::send and turns the status into a JSON object or an
 * exception.
 */
#include "providers/relay/RelayProtocol.h"

#include <cerrno>

#include <sys/random.h>

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>

#include "base/JsonText.h"
#include "base/Log.h"
#include "net/ApiSession.h"
#include "net/JsonRequest.h"
#include "net/BaseAddress.h"
#include "platform/Defaults.h"

using nlohmann::json;

namespace Relay {

QString rawValue(RelaySource source) {
    // Any value other than revenuecat gives "shopify"; the enum has only these two.
    return source == RelaySource::revenuecat ? QStringLiteral("revenuecat") : QStringLiteral("shopify");
}

std::optional<RelaySource> sourceNamed(const QString& raw) {
    // Linear, case-sensitive search: "Shopify" or " shopify" gives none.
    for (RelaySource s : allSources)
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

QString title(RelaySource source) {
    return source == RelaySource::revenuecat ? QStringLiteral("RevenueCat") : QStringLiteral("Shopify");
}

const QUrl& defaultBase() {
    // A function-local static, built on the first call and shared afterwards.
    static const QUrl url(QStringLiteral("https://relay.bonkbell.app/"));
    return url;
}

namespace {

// A refused address is read again before every request: its line is logged once.
std::optional<QUrl> allowed(const QString& text, const QString& origin) {
    // StrictMode makes malformed text an invalid URL, and isAllowed then refuses it.
    const QUrl url(text, QUrl::StrictMode);
    if (BaseAddress::isAllowed(url)) return url;
    // Lives for the whole process. The key joins origin and shown text, so the same text refused
    // from the variable and from the setting is logged once for each.
    static QSet<QString> reported;
    // A valid URL is shown without user info, so no password reaches the log. An invalid one is
    // shown as its own text, with whitespace collapsed and cut to 200 characters.
    const QString shown = url.isValid() ? url.toString(QUrl::RemoveUserInfo) : text.simplified().left(200);
    if (!reported.contains(origin + shown)) {
        reported.insert(origin + shown);
        log(QStringLiteral("WARN relay: refused the address '%1' in %2: only https, or http to this computer, "
                           "may carry the inbox key; using %3")
                .arg(shown, origin, defaultBase().toString()));
    }
    return std::nullopt;
}

} // namespace

QUrl base(const Defaults& defaults) {
    const QString variable = qEnvironmentVariable("BONK_BELL_RELAY_BASE");
    // A set but refused variable returns defaultBase() here and never falls through to the
    // setting.
    if (!variable.isEmpty()) return allowed(variable, QStringLiteral("BONK_BELL_RELAY_BASE")).value_or(defaultBase());
    if (const auto setting = defaults.stringValue(QStringLiteral("relay.base")); setting && !setting->isEmpty())
        return allowed(*setting, QStringLiteral("the relay.base setting")).value_or(defaultBase());
    return defaultBase();
}

QString host(const QUrl& base) { return base.host().isEmpty() ? base.toString() : base.host(); }

bool isInboxID(const QString& id) {
    // Anchored at both ends, so the whole id must match. The {1,128} bound refuses empty text, and
    // 129 characters fail.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return form.match(id).hasMatch();
}

namespace {

std::optional<QString> text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<Inbox> read(const json& object, const QUrl& base) {
    if (!object.is_object()) return std::nullopt;
    const auto id = text(object, "inbox");
    const auto key = text(object, "key");
    auto hooks = object.find("hooks");
    // Each requirement is checked before anything is built, so a partial reply yields no inbox at
    // all.
    if (!id || !isInboxID(*id) || !key || key->isEmpty() || hooks == object.end() || !hooks->is_object())
        return std::nullopt;
    Inbox inbox{*id, *key, {}, base};
    for (auto it = hooks->begin(); it != hooks->end(); ++it) {
        // One non-string hook value rejects the whole inbox rather than being skipped.
        if (!it->is_string()) return std::nullopt;
        inbox.hooks[QString::fromStdString(it.key())] = QString::fromStdString(it->get<std::string>());
    }
    return inbox;
}

} // namespace

QString Inbox::encode() const {
    json h = json::object();
    for (const auto& [source, url] : hooks)
        h[source.toStdString()] = url.toStdString();
    // "base" is written so that decode later sends the key back only to the relay that issued it.
    const json object{{"base", base.toString().toStdString()},
                      {"hooks", h},
                      {"inbox", inbox.toStdString()},
                      {"key", key.toStdString()}};
    return QString::fromStdString(JsonText::write(object));
}

std::optional<Inbox> Inbox::decode(const QString& stored) {
    const auto parsed = JsonText::parse(stored.toUtf8());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // A record without "base" belongs to the default relay. A present but non-string or refused
    // base rejects the record instead of falling back.
    QUrl at = defaultBase();
    if (parsed->contains("base")) {
        const auto b = text(*parsed, "base");
        if (!b) return std::nullopt;
        at = QUrl(*b, QUrl::StrictMode);
        if (!BaseAddress::isAllowed(at)) return std::nullopt;
    }
    return read(*parsed, at);
}

std::optional<Inbox> Inbox::fromReply(const json& reply, const QUrl& base) { return read(reply, base); }

std::optional<QString> randomToken() {
    // The kernel's generator, as OpenSSL's would read it; a request of at
    // most 256 bytes is filled whole once the pool is ready, or fails.
    unsigned char bytes[32];
    ssize_t got = -1;
    do {
        // Flags 0 blocks until the pool is ready. A call interrupted by a signal is retried.
        got = getrandom(bytes, sizeof bytes, 0);
    } while (got < 0 && errno == EINTR);
    // A short fill or any other error gives none, so no token is built from unfilled bytes.
    if (got != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
    const QByteArray raw(reinterpret_cast<const char*>(bytes), sizeof bytes);
    // 32 bytes encode to 43 characters once padding is dropped: 32 × 4 / 3 = 42.67, rounded up.
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QCoro::Task<json> send(QUrl base, QByteArray method, QString path, QueryItems query, std::optional<json> body,
                       std::optional<QString> key, CancelToken token, int timeoutMs) {
    const QUrl url = jsonRequestUrl(base, path, query);
    // Nothing is sent for an unusable address; this is reported like a failed connection.
    if (!url.isValid() || url.isRelative())
        throw NetworkError(NetworkError::Kind::failed, QStringLiteral("The request address is not valid."));
    QNetworkRequest request(url);
    if (key) request.setRawHeader("Authorization", "Bearer " + key->toUtf8());
    QByteArray payload;
    if (body) {
        payload = QByteArray::fromStdString(JsonText::write(*body));
        request.setRawHeader("Content-Type", "application/json");
    }
    HttpOptions options;
    options.token = token;
    options.timeoutMs = timeoutMs;
    const HttpReply reply = co_await ApiSession::send(request, method, payload, options);

    auto parsed = parseReply(reply.body);
    // An unparseable or non-object body becomes an empty object, so a 2xx still answers an object.
    // An error reply then finds no "error" text.
    json object = parsed && parsed->is_object() ? std::move(*parsed) : json::object();
    if (reply.status >= 500 && reply.status <= 599) throw ServerError(reply.status);
    if (reply.status >= 200 && reply.status <= 299) co_return object;
    const auto message = text(object, "error");
    // For example, a 404 with {"error":"gone"} throws APIError(404, "gone"), and one with no such
    // text throws "HTTP 404".
    throw APIError(reply.status, message ? *message : QStringLiteral("HTTP %1").arg(reply.status));
}

} // namespace Relay
