/*
 * Decides where a key may go, and turns text from a setting or an environment variable into an
 * allowed address. checked() logs each refusal with the user info stripped, and fromEnvironment()
 * uses the fallback when the variable is unset, or empty without emptyCounts.
 */
#include "net/BaseAddress.h"

#include <QHostAddress>

#include "base/Log.h"

namespace BaseAddress {

bool isAllowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QUrl> checked(const QString& text, const QString& origin) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (isAllowed(url)) return url;
    // User info would carry a password: it never reaches the log.
    const QString shown = url.isValid() ? url.toString(QUrl::RemoveUserInfo) : text.simplified().left(200);
    log(QStringLiteral(
            "WARN %1: refused the address '%2': only https, or http to this computer, may carry a key")
            .arg(origin, shown));
    return std::nullopt;
}

std::optional<QUrl> fromEnvironment(const char* variable, const QUrl& fallback, bool emptyCounts) {
    if (!qEnvironmentVariableIsSet(variable)) return fallback;
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty() && !emptyCounts) return fallback;
    return checked(value, QString::fromLatin1(variable));
}

} // namespace BaseAddress
