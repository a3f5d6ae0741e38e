#include "base/Sha256.h"

#include <algorithm>

#include <openssl/evp.h>

QString sha256Hex(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest only fails when the library cannot allocate; the digest is then
    // left zeroed rather than uninitialised.
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_sha256(),
                   nullptr) != 1)
        length = 0;
    if (length != 32) {
        std::fill(std::begin(digest), std::begin(digest) + 32, 0);
        length = 32;
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

bool isSha256Hex(const QString& text) {
    if (text.size() != 64) return false;
    for (QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}
