#pragma once

#include <memory>
#include <optional>

#include <QByteArray>

// ES256 (ECDSA on P-256 over SHA-256) through OpenSSL 3. Only a connected App
// Store account signs anything, so OpenSSL lives in the signing module the
// first use loads (see Modules), not in every launch.
class Es256Key {
public:
    virtual ~Es256Key() = default;
    // The signature of `message` as r and s, two 32-byte big-endian numbers;
    // none when signing fails.
    virtual std::optional<QByteArray> sign(const QByteArray& message) const = 0;
};

class Es256 {
public:
    virtual ~Es256() = default;
    // A private key on P-256 from DER (PKCS #8, then SEC1), or from PEM text
    // without a pass phrase; null when it is not one.
    virtual std::shared_ptr<Es256Key> keyFromDer(const QByteArray& der) = 0;
    virtual std::shared_ptr<Es256Key> keyFromPem(const QByteArray& pem) = 0;

    // The module's signer, loaded at the first call; null (logged once) when
    // the module cannot be loaded.
    static Es256* openSsl();
};
