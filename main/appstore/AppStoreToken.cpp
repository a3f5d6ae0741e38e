// The private key file and the ES256 token (signed through the signing module).
#include <cmath>

#include <QRegularExpression>

#include "appstore/AppStoreConnect.h"
#include "platform/Es256.h"

namespace AppStoreConnect {

namespace {

// Standard base64 with its padding (RFC 4648 section 4); "-" and "_" are not in it.
bool isStandardBase64(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$"));
    return !text.isEmpty() && form.match(text).hasMatch();
}

QByteArray compact(const nlohmann::json& object) {
    // nlohmann keeps object members sorted by key; dump() writes no blanks.
    return QByteArray::fromStdString(object.dump());
}

} // namespace

SigningKey privateKey(const QString& text) {
    static const QRegularExpression armour(QStringLiteral("-----(BEGIN|END) [A-Z ]+-----"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString stripped = text;
    stripped.remove(armour);
    const QString joined = stripped.split(space, Qt::SkipEmptyParts).join(QString());
    if (!isStandardBase64(joined)) throw KeyError();
    const QByteArray base64 = joined.toLatin1();
    Es256* es256 = Es256::openSsl();
    if (!es256) throw std::runtime_error("the signing module is missing");
    const QByteArray der = QByteArray::fromBase64(base64);
    if (auto key = es256->keyFromDer(der)) return SigningKey{key};
    QByteArray pem = "-----BEGIN PRIVATE KEY-----\n";
    for (qsizetype at = 0; at < base64.size(); at += 64) pem += base64.mid(at, 64) + '\n';
    pem += "-----END PRIVATE KEY-----";
    if (auto key = es256->keyFromPem(pem)) return SigningKey{key};
    throw KeyError();
}

QString b64url(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString token(const Credentials& credentials, Instant now) {
    const SigningKey key = privateKey(credentials.privateKey);
    const double seconds = std::trunc(now.unix());
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e15) throw std::runtime_error("the clock is out of range");
    const auto iat = static_cast<std::int64_t>(seconds);
    const nlohmann::json header = {{"alg", "ES256"}, {"kid", credentials.keyID.toStdString()}, {"typ", "JWT"}};
    const nlohmann::json claims = {{"aud", "appstoreconnect-v1"},
                                   {"exp", iat + 300},
                                   {"iat", iat},
                                   {"iss", credentials.issuerID.toStdString()}};
    const QString input = b64url(compact(header)) + QLatin1Char('.') + b64url(compact(claims));
    const QByteArray message = input.toUtf8();

    const auto raw = key.key->sign(message);
    if (!raw) throw std::runtime_error("signing failed");
    return input + QLatin1Char('.') + b64url(*raw);
}

} // namespace AppStoreConnect
