// The signing module: ES256 over OpenSSL 3, loaded on first use.
#include <memory>
#include <string>

#include <QtGlobal>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/Es256.h"

namespace {

using Key = std::shared_ptr<EVP_PKEY>;

// Takes ownership of a key from OpenSSL; the shared pointer frees it with EVP_PKEY_free, so
// several wrappers can hold one key.
Key own(EVP_PKEY* key) { return Key(key, EVP_PKEY_free); }

// Only a key on P-256 signs ES256.
bool isP256(EVP_PKEY* key) {
    // A null pointer or a key of another type is refused before its curve is asked for.
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
    char group[64] = {};
    size_t length = 0;
    // A missing group parameter or a name longer than the buffer makes the call fail, and the key
    // is refused.
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
        return false;
    const std::string name(group, length);
    // The three spellings name the same curve; any other curve is refused.
    return name == "prime256v1" || name == "P-256" || name == "secp256r1";
}

class OpenSslKey : public Es256Key {
public:
    explicit OpenSslKey(Key key) : key_(std::move(key)) {}

    std::optional<QByteArray> sign(const QByteArray& message) const override {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!context) return std::nullopt;
        EVP_MD_CTX* ctx = context.get();
        const auto* bytes = reinterpret_cast<const unsigned char*>(message.constData());
        size_t derLength = 0;
        // The first EVP_DigestSign, with no output buffer, only reports the largest DER length the
        // signature can take.
        if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx, nullptr, &derLength, bytes, message.size()) != 1)
            return std::nullopt;
        QByteArray der(static_cast<qsizetype>(derLength), '\0');
        // This call hashes and signs in one step and lowers derLength to what was written, which
        // can be shorter because DER drops leading zero bytes of r and s.
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &derLength, bytes, message.size()) != 1)
            return std::nullopt;
        // r and s as two 32-byte big-endian numbers, not DER.
        const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLength));
        if (!sig) return std::nullopt;
        QByteArray raw(64, '\0');
        auto* out = reinterpret_cast<unsigned char*>(raw.data());
        // BN_bn2binpad left-pads each number with zeros to 32 bytes and answers -1 if it needs
        // more, so a short r still lands in its place.
        const bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(sig), out, 32) == 32 &&
                        BN_bn2binpad(ECDSA_SIG_get0_s(sig), out + 32, 32) == 32;
        ECDSA_SIG_free(sig);
        if (!ok) return std::nullopt;
        return raw;
    }

private:
    Key key_;
};

// Both key loaders return through here, so a null key or a key on another curve comes back as
// nullptr.
std::shared_ptr<Es256Key> wrap(Key key) {
    if (!isP256(key.get())) return nullptr;
    return std::make_shared<OpenSslKey>(std::move(key));
}

class OpenSslEs256 : public Es256 {
public:
    // PKCS #8 first, then SEC1 (RFC 5915).
    std::shared_ptr<Es256Key> keyFromDer(const QByteArray& der) override {
        const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
        if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, der.size())) {
            Key key = own(EVP_PKCS82PKEY(info));
            PKCS8_PRIV_KEY_INFO_free(info);
            if (auto k = wrap(key)) return k;
        }
        // d2i moved p past what it parsed, so it is reset before the SEC1 attempt; a PKCS #8 key
        // on another curve also ends up here.
        p = reinterpret_cast<const unsigned char*>(der.constData());
        if (EVP_PKEY* raw = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, der.size()))
            if (auto k = wrap(own(raw))) return k;
        return nullptr;
    }

    std::shared_ptr<Es256Key> keyFromPem(const QByteArray& pem) override {
        BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
        if (!bio) return nullptr;
        // No pass phrase callback: an encrypted key is not a key here.
        Key key = own(PEM_read_bio_PrivateKey(bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
        BIO_free(bio);
        return wrap(std::move(key));
    }
};

} // namespace

// The exported entry point hands out one function-local static signer, built on the first call and
// shared by every later one.
extern "C" Q_DECL_EXPORT Es256* bonkbell_es256() {
    static OpenSslEs256 signer;
    return &signer;
}
