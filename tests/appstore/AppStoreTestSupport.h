/*
 * Helpers shared by the App Store tests. They load fixture files and build gzip bodies by hand
 * around zlib, so tests can send broken or unusual ones. They check ECDSA SHA-256 signed tokens
 * against a public PEM with OpenSSL, and write tab-separated daily sales reports from Row values.
 * report() joins reportHeader() with one line() per Row, and gzipMember() wraps that text for a
 * fake server's reply. item() reads a request's query value back, so tests can see what the client
 * asked for.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include "appstore/AppStoreConnect.h"
#include "support/FakeHttpServer.h"

namespace appstore_test {

// The codes of the test key's connection.
inline const QString kIssuer = QStringLiteral("57246542-96fe-1a63-e053-0824d011072a");
inline const QString kKeyID = QStringLiteral("2X9R4HXF34");
inline const QString kVendor = QStringLiteral("85412345");

// Returns an empty array when the file cannot be opened. BONKBELL_TEST_DATA comes from the build.
inline QByteArray fixture(const QString& name) {
    QFile f(QStringLiteral(BONKBELL_TEST_DATA "/appstore/fixtures/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline QString fixturePath(const QString& name) {
    return QStringLiteral(BONKBELL_TEST_DATA "/appstore/fixtures/") + name;
}

// Raw DEFLATE (no zlib header) of `data`.
inline QByteArray deflateRaw(const QByteArray& data, int level = 6) {
    z_stream z{};
    // Window bits of -15 make zlib write bare DEFLATE, with no zlib header or Adler-32, as gzip
    // needs. The buffer is sized by deflateBound so one Z_FINISH call fits, and it is then cut to
    // total_out.
    deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

// Little-endian order, as in the gzip trailer: 0x12345678 becomes the bytes 78 56 34 12.
inline QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// A null field leaves its part out. An empty but non-null array still sets the flag and writes an
// empty part.
struct GzipOptions {
    QByteArray extra;   // FEXTRA when not null
    QByteArray name;    // FNAME when not null (zero added)
    QByteArray comment; // FCOMMENT when not null (zero added)
    bool headerCrc = false;
    std::optional<quint32> isize; // the true size unless given
    std::optional<quint32> crc;   // the true CRC-32 unless given
};

// One gzip member (RFC 1952) carrying `data`, built by hand around zlib's DEFLATE.
inline QByteArray gzipMember(const QByteArray& data, const GzipOptions& o = {}) {
    // Flag bits as RFC 1952 assigns them: 2 is the header CRC, 4 extra, 8 name and 16 comment.
    unsigned char flags = 0;
    if (!o.extra.isNull()) flags |= 4;
    if (!o.name.isNull()) flags |= 8;
    if (!o.comment.isNull()) flags |= 16;
    if (o.headerCrc) flags |= 2;
    // The magic bytes and method 8 (DEFLATE), then the flags, four zero bytes of modification
    // time, a zero extra-flags byte and the OS byte. That makes ten header bytes in all.
    QByteArray out("\x1f\x8b\x08", 3);
    out += static_cast<char>(flags);
    out += QByteArray("\0\0\0\0\0\x03", 6);
    if (!o.extra.isNull()) {
        // The extra field is preceded by its length as two little-endian bytes.
        out += static_cast<char>(o.extra.size() & 0xFF);
        out += static_cast<char>((o.extra.size() >> 8) & 0xFF);
        out += o.extra;
    }
    if (!o.name.isNull()) out += o.name + QByteArray(1, '\0');
    if (!o.comment.isNull()) out += o.comment + QByteArray(1, '\0');
    if (o.headerCrc) {
        // The header CRC is the low 16 bits of the CRC-32 over every header byte written so far.
        const quint32 c = crc32(0, reinterpret_cast<const Bytef*>(out.constData()), static_cast<uInt>(out.size()));
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>((c >> 8) & 0xFF);
    }
    out += deflateRaw(data);
    // The trailer holds the CRC-32 of the uncompressed data, then its size cut to 32 bits. Either
    // value can be overridden to build a broken trailer.
    const quint32 c = crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size()));
    out += le32(o.crc.value_or(c));
    out += le32(o.isize.value_or(static_cast<quint32>(data.size())));
    return out;
}

inline QByteArray fromB64url(const QString& text) {
    return QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The DER form of a raw r‖s ECDSA signature, for verifiers that want it.
inline QByteArray derSignature(const QByteArray& raw) {
    // The first 32 bytes are r and the next 32 are s. ECDSA_SIG_set0 hands both to sig, so
    // ECDSA_SIG_free releases them as well.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()) + 32, 32, nullptr);
    ECDSA_SIG_set0(sig, r, s);
    unsigned char* der = nullptr;
    // i2d_ECDSA_SIG allocates der. It is copied into out before OPENSSL_free releases it.
    const int n = i2d_ECDSA_SIG(sig, &der);
    QByteArray out(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// Whether a token's signature verifies over its header and claims with the
// public key in `publicPem` (OpenSSL's library, in process).
inline bool verifies(const QString& token, const QByteArray& publicPem) {
    const QStringList parts = token.split(QLatin1Char('.'));
    // A token must have three dot-separated parts, and its signature must decode to exactly 64 raw
    // bytes. Anything else returns false before OpenSSL is used.
    if (parts.size() != 3) return false;
    const QByteArray raw = fromB64url(parts[2]);
    if (raw.size() != 64) return false;
    const QByteArray der = derSignature(raw);
    // The signed input is the first two parts as sent, joined by a dot.
    const QByteArray input = (parts[0] + QLatin1Char('.') + parts[1]).toUtf8();
    BIO* bio = BIO_new_mem_buf(publicPem.constData(), static_cast<int>(publicPem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Both calls must return 1. Any failure, as with a PEM that won't parse, yields false.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der.constData()), der.size(),
                                     reinterpret_cast<const unsigned char*>(input.constData()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// A daily sales summary table: the usual header and the given rows.
inline const QString& reportHeader() {
    // Twenty tab-separated column names. line() writes its fields in this same order.
    static const QString header = QStringLiteral(
        "Provider\tProvider Country\tSKU\tDeveloper\tTitle\tVersion\tProduct Type Identifier\tUnits\t"
        "Developer Proceeds\tBegin Date\tEnd Date\tCustomer Currency\tCountry Code\tCurrency of Proceeds\t"
        "Apple Identifier\tCustomer Price\tPromo Code\tParent Identifier\tSubscription\tPeriod");
    return header;
}

// The defaults describe one sale of APP1 on 01/05/2025, so tests change only what they need.
struct Row {
    QString sku = QStringLiteral("APP1");
    QString title = QStringLiteral("Pixel Pal");
    QString type = QStringLiteral("1");
    QString units = QStringLiteral("1");
    QString proceeds = QStringLiteral("0.70");
    QString begin = QStringLiteral("01/05/2025");
    QString currency = QStringLiteral("USD");
    QString appleID = QStringLiteral("1001");
    QString price = QStringLiteral("0.99");
    QString parent;
    QString subscription;
};

inline Row row(const char* appleID, const char* sku, const QString& title, const char* units = "1",
               const char* type = "1", const char* parent = "") {
    Row r;
    r.appleID = QString::fromLatin1(appleID);
    r.sku = QString::fromLatin1(sku);
    r.title = title;
    r.units = QString::fromLatin1(units);
    r.type = QString::fromLatin1(type);
    r.parent = QString::fromLatin1(parent);
    return r;
}

inline QString line(const Row& r) {
    // begin fills both date columns, and currency fills both currency columns. Promo code and
    // period stay empty, giving twenty fields.
    return QStringList{QStringLiteral("APPLE"), QStringLiteral("US"), r.sku, QStringLiteral("Dev"), r.title,
                       QStringLiteral("1.0"), r.type, r.units, r.proceeds, r.begin, r.begin, r.currency,
                       QStringLiteral("US"), r.currency, r.appleID, r.price, QString(), r.parent, r.subscription,
                       QString()}
        .join(QLatin1Char('\t'));
}

inline QString report(const QList<Row>& rows) {
    QStringList lines{reportHeader()};
    for (const Row& r : rows) lines << line(r);
    // Every line ends with a newline, the last one included.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// A query item by its decoded name ("filter[reportDate]").
inline QString item(const testing_support::FakeHttpServer::Request& r, const char* name) {
    // Returns an empty string when the name is absent. Tests compare with QString() to show a
    // parameter was left out.
    for (const auto& [n, v] : r.query.queryItems(QUrl::FullyDecoded))
        if (n == QLatin1String(name)) return v;
    return {};
}

} // namespace appstore_test
