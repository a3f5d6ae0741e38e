#include "net/JsonRequest.h"

#include <QNetworkRequest>

#include "base/JsonText.h"
#include "net/ApiSession.h"

namespace {

// The first text among error.message, error.detail and message; members that
// exist but hold no text are passed over.
QString refusalMessage(const nlohmann::json& object, int status) {
    auto textAt = [](const nlohmann::json& o, const char* key) -> const nlohmann::json* {
        if (!o.is_object()) return nullptr;
        auto it = o.find(key);
        return it != o.end() && it->is_string() ? &*it : nullptr;
    };
    if (auto e = object.find("error"); e != object.end()) {
        if (auto* m = textAt(*e, "message")) return QString::fromStdString(m->get<std::string>());
        if (auto* d = textAt(*e, "detail")) return QString::fromStdString(d->get<std::string>());
    }
    if (auto* m = textAt(object, "message")) return QString::fromStdString(m->get<std::string>());
    return QStringLiteral("HTTP %1").arg(status);
}

} // namespace

std::optional<nlohmann::json> parseReply(const QByteArray& body, JsonText::Numbers numbers, QString* error) {
    bool tooMany = false;
    auto parsed = JsonText::parse(body, JsonText::kMaxReplyValues, &tooMany, error, numbers);
    if (tooMany) throw NetworkError(NetworkError::Kind::tooLarge, ApiSession::tooManyValues());
    return parsed;
}

QString pathSegment(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// "." and ".." segments would climb the path (QUrl resolves them, even encoded).
bool hasDotSegment(const QString& encodedPath) {
    for (const QString& segment : encodedPath.split(QLatin1Char('/'))) {
        const QString decoded = QUrl::fromPercentEncoding(segment.toLatin1());
        if (decoded == QLatin1String(".") || decoded == QLatin1String("..")) return true;
    }
    return false;
}

QUrl jsonRequestUrl(const QUrl& base, const QString& path, const QueryItems& query) {
    QUrl url = base;
    QString joined = url.path(QUrl::FullyEncoded);
    if (!path.isEmpty()) {
        if (!joined.endsWith(QLatin1Char('/'))) joined += QLatin1Char('/');
        joined += path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    }
    // '?' and '#' written in the path stay in the path.
    joined.replace(QLatin1Char('?'), QLatin1String("%3F")).replace(QLatin1Char('#'), QLatin1String("%23"));
    url.setPath(joined, QUrl::TolerantMode);
    if (!query.empty()) {
        QString text;
        for (const auto& [name, value] : query) { // std::map: sorted by name
            if (!text.isEmpty()) text += QLatin1Char('&');
            text += QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
                    QString::fromLatin1(QUrl::toPercentEncoding(value));
        }
        url.setQuery(text, QUrl::StrictMode);
    }
    return url;
}

QCoro::Task<nlohmann::json> getJSON(QUrl base, QString path, QueryItems query, HeaderFields headers,
                                    CancelToken token, int timeoutMs) {
    const QUrl url = jsonRequestUrl(base, path, query);
    if (!url.isValid() || url.isRelative() || hasDotSegment(path))
        throw NetworkError(NetworkError::Kind::failed, QStringLiteral("The request address is not valid."));
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    HttpOptions options;
    options.token = token;
    options.timeoutMs = timeoutMs;
    const HttpReply reply = co_await ApiSession::send(request, "GET", {}, options);

    // A reply that is not JSON, or nests beyond the bound, reads as an empty
    // object; one whose framing could not vouch for its end and that is empty
    // or stops inside its value was cut short on the way. One of more values
    // than any real page holds is refused as the transport refuses more bytes:
    // its tree alone would cost hundreds of megabytes.
    auto parsed = parseReply(reply.body);
    if (!parsed && !reply.endChecked && (reply.body.trimmed().isEmpty() || JsonText::endsEarly(reply.body)))
        throw NetworkError(NetworkError::Kind::failed,
                           QStringLiteral("The server closed the connection before the reply was complete."));
    nlohmann::json object = parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::json::object();
    if (reply.status >= 500 && reply.status <= 599) throw ServerError(reply.status);
    if (reply.status >= 200 && reply.status <= 299) co_return object;
    throw APIError(reply.status, refusalMessage(object, reply.status));
}
