#pragma once

#include <map>
#include <stdexcept>

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "base/JsonText.h"

// A reply outside 200-299 and 500-599 (0, 1xx, 3xx, 4xx, 600 and above): the
// provider refused the key or the request. Callers read `message`.
class APIError : public std::runtime_error {
public:
    APIError(int status, const QString& message)
        : std::runtime_error(message.toStdString()), status(status), message(message) {}
    int status;
    QString message;
};

// A 5xx reply: the provider is having trouble.
class ServerError : public std::runtime_error {
public:
    explicit ServerError(int status) : std::runtime_error(describe(status).toStdString()), status(status) {}
    int status;
    QString errorDescription() const { return describe(status); }

private:
    static QString describe(int status) {
        return QStringLiteral("The server had an error (HTTP %1).").arg(status);
    }
};

using QueryItems = std::map<QString, QString>;
using HeaderFields = std::map<QString, QString>;

// GET base/path?query with the headers, on the shared session, with a 20-second
// time-out (unless `timeoutMs` says otherwise) and no retries, never following a redirect. `path` is appended to the
// base's path as given (put outside identifiers through pathSegment); the query
// items go in sorted by name, percent-encoded. Answers the reply's JSON object,
// or an empty object for a 2xx whose body is not one. Throws ServerError (5xx),
// APIError (any other non-2xx) or NetworkError (no reply).
QCoro::Task<nlohmann::json> getJSON(QUrl base, QString path, QueryItems query = {}, HeaderFields headers = {},
                                    CancelToken token = {}, int timeoutMs = 20000);

// A reply's JSON value; none for text that is not JSON or nests deeper than
// JsonText::kMaxDepth. Throws NetworkError (tooLarge) for more values than
// JsonText::kMaxReplyValues, having built no more than that many.
std::optional<nlohmann::json> parseReply(const QByteArray& body, JsonText::Numbers numbers = JsonText::Numbers::plain,
                                         QString* error = nullptr);

// `text` percent-encoded as one path segment: "/", "?", "#" and "%" can neither
// add segments nor leave the path. getJSON refuses a "." or ".." segment.
QString pathSegment(const QString& text);

// The URL getJSON asks for (for callers that build their own request).
QUrl jsonRequestUrl(const QUrl& base, const QString& path, const QueryItems& query);
