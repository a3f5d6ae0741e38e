// The private key file and the ES256 token, over OpenSSL 3.
#include <cmath>

#include <QRegularExpression>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "appstore/AppStoreConnect.h"

namespace AppStoreConnect {

namespace {

using Key = std::shared_ptr<EVP_PKEY>;

Key own(EVP_PKEY* key) { return Key(key, EVP_PKEY_free); }

// Only a key on P-256 signs App Store Connect tokens.
bool isP256(EVP_PKEY* key) {
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
        return false;
    const std::string name(group, length);
    return name == "prime256v1" || name == "P-256" || name == "secp256r1";
}

// PKCS #8 first, then SEC1 (RFC 5915).
Key fromDer(const QByteArray& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, der.size())) {
        Key key = own(EVP_PKCS82PKEY(info));
        PKCS8_PRIV_KEY_INFO_free(info);
        if (isP256(key.get())) return key;
    }
    p = reinterpret_cast<const unsigned char*>(der.constData());
    if (EVP_PKEY* raw = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, der.size())) {
        Key key = own(raw);
        if (isP256(key.get())) return key;
    }
    return {};
}

Key fromPem(const QByteArray& pem) {
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    if (!bio) return {};
    // No pass phrase callback: an encrypted key is not a key here.
    Key key = own(PEM_read_bio_PrivateKey(bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    BIO_free(bio);
    return isP256(key.get()) ? key : Key();
}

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
    const QByteArray der = QByteArray::fromBase64(base64);
    if (Key key = fromDer(der)) return SigningKey{key};
    QByteArray pem = "-----BEGIN PRIVATE KEY-----\n";
    for (qsizetype at = 0; at < base64.size(); at += 64) pem += base64.mid(at, 64) + '\n';
    pem += "-----END PRIVATE KEY-----";
    if (Key key = fromPem(pem)) return SigningKey{key};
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

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) throw std::runtime_error("signing failed");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(ctx, EVP_MD_CTX_free);
    size_t derLength = 0;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.key.get()) != 1 ||
        EVP_DigestSign(ctx, nullptr, &derLength, reinterpret_cast<const unsigned char*>(message.constData()),
                       message.size()) != 1)
        throw std::runtime_error("signing failed");
    QByteArray der(static_cast<qsizetype>(derLength), '\0');
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &derLength,
                       reinterpret_cast<const unsigned char*>(message.constData()), message.size()) != 1)
        throw std::runtime_error("signing failed");
    // The token carries r and s as two 32-byte big-endian numbers, not DER.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLength));
    if (!sig) throw std::runtime_error("signing failed");
    QByteArray raw(64, '\0');
    const bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32) == 32 &&
                    BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) == 32;
    ECDSA_SIG_free(sig);
    if (!ok) throw std::runtime_error("signing failed");
    return input + QLatin1Char('.') + b64url(raw);
}

} // namespace AppStoreConnect
