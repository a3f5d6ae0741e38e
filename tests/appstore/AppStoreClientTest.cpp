// The App Store Connect client: key files, the signed token (checked with the
// openssl command), the Pacific report calendar, the gzip member and the saved
// connection.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AppStoreTestSupport.h"
#include "appstore/AppStoreConnect.h"
#include "base/JsonText.h"
#include "platform/Calendar.h"
#include "support/TestSupport.h"

using namespace AppStoreConnect;
using appstore_test::fixture;
using appstore_test::fixturePath;
using appstore_test::fromB64url;
using appstore_test::gzipMember;
using appstore_test::GzipOptions;

namespace {

Credentials creds(const QString& key) {
    Credentials c;
    c.issuerID = QStringLiteral("57246542-96fe-1a63-e053-0824d011072a");
    c.keyID = QStringLiteral("2X9R4HXF34");
    c.vendorNumber = QStringLiteral("85412345");
    c.privateKey = key;
    return c;
}

// The token's signature checked by the openssl command line over the public key.
bool opensslVerifies(const QString& token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) return false;
    QTemporaryDir dir;
    QFile input(dir.filePath(QStringLiteral("input")));
    QFile sig(dir.filePath(QStringLiteral("sig.der")));
    if (!input.open(QIODevice::WriteOnly) || !sig.open(QIODevice::WriteOnly)) return false;
    input.write((parts[0] + QLatin1Char('.') + parts[1]).toUtf8());
    sig.write(appstore_test::derSignature(fromB64url(parts[2])));
    input.close();
    sig.close();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"),
                   fixturePath(QStringLiteral("p256-public.pem")), QStringLiteral("-signature"), sig.fileName(),
                   input.fileName()});
    openssl.waitForFinished(20000);
    return openssl.exitCode() == 0 && openssl.readAllStandardOutput().contains("Verified OK");
}

QString body(const QByteArray& pem) {
    QStringList lines = QString::fromLatin1(pem).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeFirst();
    lines.removeLast();
    return lines.join(QString());
}

Instant utc(int y, int mo, int d, int h, int mi = 0) { return *Calendar(QStringLiteral("UTC")).date(y, mo, d, h, mi); }

} // namespace

TEST(AppStoreClientTest, EveryAcceptedKeyFormSignsATokenOpensslVerifies) {
    const QByteArray pkcs8 = fixture(QStringLiteral("p256-pkcs8.pem"));
    const QByteArray sec1 = fixture(QStringLiteral("p256-sec1.pem"));
    ASSERT_FALSE(pkcs8.isEmpty());
    const QString b = body(pkcs8);
    const struct {
        const char* name;
        QString text;
    } forms[] = {
        {"PKCS #8 PEM", QString::fromLatin1(pkcs8)},
        {"SEC1 PEM", QString::fromLatin1(sec1)},
        {"bare base64", b},
        {"CRLF armour with leading blanks", QString::fromLatin1(pkcs8).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).prepend(QStringLiteral("   "))},
        {"armour on the same line", QStringLiteral("-----BEGIN PRIVATE KEY-----") + b + QStringLiteral("-----END PRIVATE KEY-----")},
        {"another label", QStringLiteral("-----BEGIN APPLE API KEY-----\n") + b + QStringLiteral("\n-----END APPLE API KEY-----\n")},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        EXPECT_NO_THROW(privateKey(form.text));
        const QString jwt = token(creds(form.text), Instant::fromUnix(1736100000));
        EXPECT_TRUE(opensslVerifies(jwt)) << jwt.toStdString();
        EXPECT_TRUE(appstore_test::verifies(jwt, fixture(QStringLiteral("p256-public.pem"))));
    }
}

TEST(AppStoreClientTest, KeysThatAreNotP256AreRefused) {
    const QString b = body(fixture(QStringLiteral("p256-pkcs8.pem")));
    QString url = b;
    url.replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_'));
    ASSERT_NE(url, b) << "the fixture should hold a + or a /";
    const struct {
        const char* name;
        QString text;
    } refused[] = {
        {"P-384", QString::fromLatin1(fixture(QStringLiteral("p384-pkcs8.pem")))},
        {"base64url characters", url},
        {"empty", QString()},
        {"armour only", QStringLiteral("-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----")},
        {"missing padding", b.left(b.size() - 2) + QStringLiteral("A")},
        {"text", QStringLiteral("hello world")},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_THROW(privateKey(r.text), KeyError);
        EXPECT_THROW(token(creds(r.text)), KeyError);
    }
}

TEST(AppStoreClientTest, HeaderAndClaimsAreCompactSortedAndLiveFiveMinutes) {
    const QString jwt = token(creds(QString::fromLatin1(fixture(QStringLiteral("p256-pkcs8.pem")))),
                              Instant::fromUnix(1736100000.75));
    const QStringList parts = jwt.split(QLatin1Char('.'));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(fromB64url(parts[0]), QByteArray(R"({"alg":"ES256","kid":"2X9R4HXF34","typ":"JWT"})"));
    EXPECT_EQ(fromB64url(parts[1]),
              QByteArray(R"({"aud":"appstoreconnect-v1","exp":1736100300,"iat":1736100000,)"
                         R"("iss":"57246542-96fe-1a63-e053-0824d011072a"})"));
    EXPECT_EQ(fromB64url(parts[2]).size(), 64);
    for (const QString& part : parts) {
        EXPECT_FALSE(part.contains(QLatin1Char('='))) << part.toStdString();
        EXPECT_FALSE(part.contains(QLatin1Char('+')) || part.contains(QLatin1Char('/')));
    }
}

TEST(AppStoreClientTest, Base64UrlHasNoPadding) {
    EXPECT_EQ(b64url(QByteArray("\xfb\xff", 2)), QStringLiteral("-_8"));
    EXPECT_EQ(b64url("a"), QStringLiteral("YQ"));
    EXPECT_EQ(b64url(""), QString());
}

TEST(AppStoreClientTest, TheReportIsDueFromEightPacific) {
    // 5 January 2025 is winter time (UTC-8): 08:00 Pacific is 16:00 UTC.
    EXPECT_FALSE(reportIsDue(utc(2025, 1, 5, 15, 59)));
    EXPECT_EQ(latestReportDay(utc(2025, 1, 5, 15, 59)), QStringLiteral("2025-01-03"));
    EXPECT_TRUE(reportIsDue(utc(2025, 1, 5, 16, 0)));
    EXPECT_EQ(latestReportDay(utc(2025, 1, 5, 16, 0)), QStringLiteral("2025-01-04"));
    // Summer time (UTC-7): 08:00 Pacific is 15:00 UTC.
    EXPECT_FALSE(reportIsDue(utc(2025, 7, 1, 14, 59)));
    EXPECT_TRUE(reportIsDue(utc(2025, 7, 1, 15, 0)));
    EXPECT_FALSE(reportIsDue(utc(2025, 7, 1, 23, 0), 24));
    EXPECT_EQ(pacificDay(utc(2025, 1, 6, 7, 59)), QStringLiteral("2025-01-05"));
}

TEST(AppStoreClientTest, YesterdayIsThePreviousPacificCalendarDay) {
    const struct {
        Instant now;
        const char* yesterday;
    } cases[] = {
        {utc(2024, 3, 1, 20), "2024-02-29"},
        {utc(2025, 3, 1, 20), "2025-02-28"},
        {utc(2025, 1, 1, 8), "2024-12-31"},
        // Spring forward on 9 March 2025: 02:30 on the 9th never existed.
        {utc(2025, 3, 10, 9, 30), "2025-03-09"}, // 02:30 PDT on the 10th
        {utc(2025, 3, 9, 10, 30), "2025-03-08"}, // 03:30 PDT on the 9th
        {utc(2025, 3, 9, 7, 59), "2025-03-07"},  // 23:59 PST on the 8th
        // Fall back on 2 November 2025: 01:30 happens twice.
        {utc(2025, 11, 2, 8, 30), "2025-11-01"}, // 01:30 PDT
        {utc(2025, 11, 2, 9, 30), "2025-11-01"}, // 01:30 PST
        {utc(2025, 11, 3, 7, 30), "2025-11-01"}, // 23:30 PST on the 2nd
        {utc(2025, 11, 3, 8, 30), "2025-11-02"}, // 00:30 PST on the 3rd
    };
    for (const auto& c : cases) EXPECT_EQ(reportDay(c.now), QString::fromLatin1(c.yesterday)) << c.now.unix();
}

TEST(AppStoreClientTest, LabelsAreShortAndLeaveOtherTextAlone) {
    EXPECT_EQ(label(QStringLiteral("2025-01-05")), QStringLiteral("Sun Jan 5"));
    EXPECT_EQ(label(QStringLiteral("2024-02-29")), QStringLiteral("Thu Feb 29"));
    for (const char* text : {"2024-13-45", "2025-02-30", "2025-1-5", "yesterday", "", "2025-01-05x"})
        EXPECT_EQ(label(QString::fromLatin1(text)), QString::fromLatin1(text));
}

TEST(AppStoreClientTest, GzipMembersWithEveryOptionalFieldUnpack) {
    const QByteArray text = appstore_test::report({{}}).toUtf8();
    const struct {
        const char* name;
        GzipOptions options;
    } cases[] = {
        {"plain", {}},
        {"FEXTRA", {QByteArray("AB\x04\x00wxyz", 8), {}, {}, false, {}, {}}},
        {"FNAME", {{}, QByteArray("report.txt"), {}, false, {}, {}}},
        {"FCOMMENT", {{}, {}, QByteArray("daily"), false, {}, {}}},
        {"FHCRC", {{}, {}, {}, true, {}, {}}},
        {"all four", {QByteArray("xy"), QByteArray("r.txt"), QByteArray("c"), true, {}, {}}},
        {"wrong CRC-32", {{}, {}, {}, false, {}, 0xDEADBEEF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = gunzip(gzipMember(text, c.options));
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, text);
    }
    // An empty content is still a member.
    EXPECT_EQ(gunzip(gzipMember(QByteArray())), QByteArray());
}

TEST(AppStoreClientTest, MalformedMembersAreRefused) {
    const QByteArray text("Units\n1\n");
    const QByteArray good = gzipMember(text);
    QByteArray badMethod = good;
    badMethod[2] = 7;
    QByteArray noZero("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);
    noZero += QByteArray(20, 'n');
    QByteArray concatenated = gzipMember("a") + gzipMember("b");
    QByteArray damaged = good;
    damaged[10] = 0x07; // a final block of the reserved type
    QByteArray trailingGarbage = good.left(good.size() - 8) + QByteArray("zz") + good.right(8);
    QByteArray reserved5 = good, reserved6 = good, reserved7 = good;
    reserved5[3] = 0x20;
    reserved6[3] = 0x40;
    reserved7[3] = char(0x80 | 0x01); // beside FTEXT, which is ignored
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"17 bytes", good.left(17)},
        {"method 7", badMethod},
        {"not gzip", QByteArray("Provider\tUnits\n")},
        {"FNAME without its zero", noZero},
        {"ISIZE one too many", gzipMember(text, {{}, {}, {}, false, static_cast<quint32>(text.size() + 1), {}})},
        {"ISIZE one too few", gzipMember(text, {{}, {}, {}, false, static_cast<quint32>(text.size() - 1), {}})},
        {"truncated body", good.left(12) + good.right(8)},
        {"header only", QByteArray("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + QByteArray(8, '\0')},
        {"FEXTRA longer than the member", QByteArray("\x1f\x8b\x08\x04\0\0\0\0\0\x03\xff\x7f", 12) + good.mid(10)},
        {"damaged DEFLATE", damaged},
        {"bytes after the stream", trailingGarbage},
        {"two members", concatenated},
        {"reserved flag bit 5", reserved5},
        {"reserved flag bit 6", reserved6},
        {"reserved flag bit 7", reserved7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GunzipFailure why = GunzipFailure::tooLarge;
        EXPECT_EQ(gunzip(c.bytes, &why), std::nullopt);
        EXPECT_EQ(why, GunzipFailure::malformed);
    }
}

// A download cut short leaves stream bytes where the trailer should be: read
// as a size they would claim anything up to 4 GiB.
TEST(AppStoreClientTest, AMemberCutAnywhereIsMalformedNeverTooLarge) {
    const QByteArray whole = gzipMember(appstore_test::report({{}, {}, {}}).toUtf8());
    ASSERT_TRUE(gunzip(whole).has_value());
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        GunzipFailure why = GunzipFailure::tooLarge;
        EXPECT_EQ(gunzip(whole.left(cut), &why), std::nullopt);
        EXPECT_EQ(why, GunzipFailure::malformed);
    }
}

TEST(AppStoreClientTest, ABombIsRefusedWithoutUnpackingIt) {
    // 1 GiB of zeros: one MiB deflated and fully flushed (byte-aligned, no
    // history) is a piece that can be repeated; then the final empty block.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    char out[1 << 16];
    const auto run = [&](const QByteArray& in, int flush) {
        QByteArray produced;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z.avail_in = static_cast<uInt>(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            produced.append(out, static_cast<qsizetype>(sizeof out - z.avail_out));
        } while (z.avail_out == 0);
        return produced;
    };
    const QByteArray piece = run(zeros, Z_FULL_FLUSH);
    const QByteArray end = run(QByteArray(), Z_FINISH);
    deflateEnd(&z);
    const QByteArray deflated = piece.repeated(1024) + end;
    const QByteArray head("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    const QByteArray honest = head + deflated + appstore_test::le32(0) + appstore_test::le32(1u << 30);
    // ISIZE that lies: the inflation itself must stop at the bound.
    const QByteArray lying = head + deflated + appstore_test::le32(0) + appstore_test::le32(100);
    for (const QByteArray* bomb : {&honest, &lying}) {
        GunzipFailure why = GunzipFailure::malformed;
        EXPECT_EQ(gunzip(*bomb, &why), std::nullopt);
        EXPECT_EQ(why, GunzipFailure::tooLarge);
    }
    GunzipFailure why = GunzipFailure::malformed;
    EXPECT_EQ(gunzip(gzipMember(QByteArray(2048, 'x')), &why, 1024), std::nullopt);
    EXPECT_EQ(why, GunzipFailure::tooLarge);
}

TEST(AppStoreClientTest, CredentialsKeepTheirJsonForm) {
    Credentials c = creds(QStringLiteral("KEY"));
    const QByteArray bare = c.encode();
    EXPECT_EQ(bare, QByteArray(R"({"issuerID":"57246542-96fe-1a63-e053-0824d011072a","keyID":"2X9R4HXF34",)"
                               R"("privateKey":"KEY","vendorNumber":"85412345"})"));
    c.appleIDs = QStringList{QStringLiteral("123")};
    c.businessForApp = Routes{{QStringLiteral("sku:APP1"), QUuid::fromString(QStringLiteral("6f1c2b9e-0d4a-4b8e-9f3e-2a1b5c7d9e0f"))}};
    c.businessReportRevision = QUuid::fromString(QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));
    const QByteArray full = c.encode();
    EXPECT_TRUE(full.contains(R"("businessForApp":{"sku:APP1":"6F1C2B9E-0D4A-4B8E-9F3E-2A1B5C7D9E0F"})"));
    EXPECT_EQ(Credentials::decode(full), c);
    EXPECT_EQ(Credentials::decode(bare), creds(QStringLiteral("KEY")));
    for (const char* broken : {R"({"issuerID":"a","keyID":"b","vendorNumber":"c"})", R"({"issuerID":1,"keyID":"b","vendorNumber":"c","privateKey":"d"})",
                               R"({"issuerID":"a","keyID":"b","vendorNumber":"c","privateKey":"d","businessForApp":{"k":"no uuid"}})",
                               "not json", "[]"})
        EXPECT_EQ(Credentials::decode(QByteArray(broken)), std::nullopt) << broken;
}

TEST(AppStoreClientTest, ChoosingAppsAndAssigningBusinessesRenewTheRevisionOnlyOnChange) {
    const QUuid shop = QUuid::createUuid();
    Credentials c = creds(QStringLiteral("KEY"));
    c.chooseApps({QStringLiteral("1"), QStringLiteral("2")});
    EXPECT_EQ(c.businessReportRevision, std::nullopt) << "no assignment yet";
    c.assignBusiness(shop, QStringLiteral("sku:APP1"));
    ASSERT_TRUE(c.businessReportRevision && c.businessForApp);
    const QUuid first = *c.businessReportRevision;
    c.chooseApps({QStringLiteral("2"), QStringLiteral("1")});
    EXPECT_EQ(c.businessReportRevision, first) << "the same set in another order";
    EXPECT_EQ(c.appleIDs, (QStringList{QStringLiteral("2"), QStringLiteral("1")}));
    c.assignBusiness(std::nullopt, QStringLiteral("sku:NEVER"));
    EXPECT_EQ(c.businessReportRevision, first) << "removing a key never assigned";
    c.assignBusiness(shop, QStringLiteral("sku:APP1"));
    EXPECT_EQ(c.businessReportRevision, first) << "the same assignment again";
    c.chooseApps({});
    EXPECT_NE(c.businessReportRevision, first);
    EXPECT_EQ(c.appleIDs, std::nullopt);
    const QUuid second = *c.businessReportRevision;
    c.assignBusiness(std::nullopt, QStringLiteral("sku:APP1"));
    EXPECT_NE(c.businessReportRevision, second);
    EXPECT_EQ(c.businessForApp, Routes{}) << "the map stays, empty";
}
