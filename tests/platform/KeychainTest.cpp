// libsecret before any Qt header.
#include <libsecret/secret.h>

#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>

#include "base/Log.h"
#include "base/Paths.h"
#include "base/Sha256.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

// Each test uses its own service name, so that runs never see each other's items.
QString freshService() {
    return QStringLiteral("com.bonkbell.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Any item with the attributes service and account, whoever wrote it.
const SecretSchema* anySchema() {
    static const SecretSchema any = {"x",
                                     SECRET_SCHEMA_DONT_MATCH_NAME,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, {}}},
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
    return &any;
}

QString secretTool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("secret-tool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Labels of the items under (service, account) as the Secret Service lists
// them. Through secret-tool: libsecret's own search leaves part of every item
// it makes unfreed, which LeakSanitizer would lay at this test's door.
QStringList labelsOf(const QString& service, const QString& account) {
    QStringList labels;
    const QString listing = secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--unlock"),
                                        QStringLiteral("service"), service, QStringLiteral("account"), account});
    for (const QString& line : listing.split(u'\n'))
        if (line.startsWith(QLatin1String("label = "))) labels << line.mid(8);
    return labels;
}

} // namespace

TEST(KeychainTest, SaveReadOverwriteDeleteRoundTrip) {
    const QString svc = freshService();
    const testing_support::LogCapture logged;
    EXPECT_EQ(Keychain::read(QStringLiteral("paddle"), svc), std::nullopt);
    EXPECT_TRUE(logged.messages().isEmpty()) << "reading a missing item logs nothing";

    ASSERT_TRUE(Keychain::save(QStringLiteral("pdl_live_first"), QStringLiteral("paddle"), svc));
    EXPECT_EQ(Keychain::read(QStringLiteral("paddle"), svc), QStringLiteral("pdl_live_first"));

    ASSERT_TRUE(Keychain::save(QStringLiteral("pdl_live_second"), QStringLiteral("paddle"), svc));
    EXPECT_EQ(Keychain::read(QStringLiteral("paddle"), svc), QStringLiteral("pdl_live_second"));
    EXPECT_EQ(labelsOf(svc, QStringLiteral("paddle")), QStringList{QStringLiteral("Bonk Bell (paddle)")})
        << "a second save updates the one item";

    // Another service name does not see it; another account neither.
    EXPECT_EQ(Keychain::read(QStringLiteral("paddle"), freshService()), std::nullopt);
    EXPECT_EQ(Keychain::read(QStringLiteral("polar"), svc), std::nullopt);

    // The items of a service, and only of it, are listed by account.
    ASSERT_TRUE(Keychain::save(QStringLiteral("rk_live_x"), QStringLiteral("stripe.one"), svc));
    const auto listed = Keychain::accounts(svc);
    ASSERT_TRUE(listed);
    EXPECT_EQ(QSet<QString>(listed->begin(), listed->end()), (QSet<QString>{"paddle", "stripe.one"}));
    EXPECT_EQ(Keychain::accounts(freshService()), QStringList());
    Keychain::remove(QStringLiteral("stripe.one"), svc);

    Keychain::remove(QStringLiteral("paddle"), svc);
    EXPECT_EQ(Keychain::read(QStringLiteral("paddle"), svc), std::nullopt);
    Keychain::remove(QStringLiteral("paddle"), svc); // a missing item is no error
    EXPECT_EQ(Keychain::accounts(svc), QStringList());
    EXPECT_TRUE(logged.messages().isEmpty());
}

TEST(KeychainTest, SecretToolFindsWhatWasSaved) {
    const QString svc = freshService();
    const QString json =
        QStringLiteral("{\"issuer\":\"69a6de7e\",\"key\":\"-----BEGIN PRIVATE KEY-----\\nMIG\"}");
    ASSERT_TRUE(Keychain::save(json, QStringLiteral("appstore"), svc));
    EXPECT_EQ(secretTool({QStringLiteral("lookup"), QStringLiteral("service"), svc, QStringLiteral("account"),
                          QStringLiteral("appstore")}),
              json);
    Keychain::remove(QStringLiteral("appstore"), svc);
    EXPECT_EQ(secretTool({QStringLiteral("lookup"), QStringLiteral("service"), svc, QStringLiteral("account"),
                          QStringLiteral("appstore")}),
              QString());
}

TEST(KeychainTest, TextIsKeptExactlyAndInvalidUtf8ReadsAsAbsent) {
    const QString svc = freshService();
    const QString text = QStringLiteral("clé 🔑 ключ\n  trailing  ");
    ASSERT_TRUE(Keychain::save(text, QStringLiteral("relay"), svc));
    EXPECT_EQ(Keychain::read(QStringLiteral("relay"), svc), text);

    // An item another program wrote with bytes that are not UTF-8.
    const char bad[] = {'\xff', '\xfe', 'k', 'e', 'y'};
    SecretValue* value = secret_value_new(bad, sizeof bad, "application/octet-stream");
    ASSERT_TRUE(secret_password_store_binary_sync(anySchema(), SECRET_COLLECTION_DEFAULT, "raw", value,
                                                  nullptr, nullptr, "service", svc.toUtf8().constData(),
                                                  "account", "binary", nullptr));
    secret_value_unref(value);
    const testing_support::LogCapture logged;
    EXPECT_EQ(Keychain::read(QStringLiteral("binary"), svc), std::nullopt);
    EXPECT_TRUE(logged.messages().isEmpty());
    Keychain::remove(QStringLiteral("binary"), svc);
    Keychain::remove(QStringLiteral("relay"), svc);
}

TEST(KeychainTest, ServiceNameRule) {
    struct Case {
        std::optional<QString> env;
        QString appId;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("com.example.other"), QStringLiteral("com.bonkbell.mac"),
         QStringLiteral("com.example.other")},
        {QString(), QStringLiteral("com.bonkbell.mac"), QString()}, // present but empty still counts
        {std::nullopt, QStringLiteral("com.bonkbell.mac"), QStringLiteral("com.bonkbell.mac")},
        {std::nullopt, QString(), QStringLiteral("com.bonkbell.mac.unbundled")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Keychain::serviceFor(c.env, c.appId), c.expected);
}

// Without any Secret Service on the bus a read is absent and the log says why in
// one line, once for the run; a save reports false and names the account. Run in a child process whose bus address leads
// nowhere, because libsecret keeps its connection for the life of a process.
TEST(KeychainTest, NoSecretServiceFailsQuietlyWithOneLogLine) {
    if (qEnvironmentVariableIsSet("BONKBELL_KEYCHAIN_CHILD")) {
        EXPECT_EQ(Keychain::read(QStringLiteral("paddle"), QStringLiteral("svc")), std::nullopt);
        EXPECT_FALSE(
            Keychain::save(QStringLiteral("secret-value"), QStringLiteral("paddle"), QStringLiteral("svc")));
        return;
    }
    const QString logFile = QDir::temp().filePath(
        QStringLiteral("bonkbell-keychain-%1.log").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BONKBELL_KEYCHAIN_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/bonkbell-bus"));
    env.insert(QStringLiteral("BONK_BELL_LOG"), logFile);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KeychainTest.NoSecretServiceFailsQuietlyWithOneLogLine")});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "ended by signal " << child.exitCode();
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    QFile f(logFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    f.remove();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(
        lines[0].contains(QStringLiteral("  WARN keychain: the Secret Service isn't answering (")))
        << lines[0].toStdString();
    EXPECT_TRUE(
        lines[1].contains(QStringLiteral("  ERROR keychain save 'paddle' failed (the Secret Service isn't answering)")))
        << lines[1].toStdString();
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("secret-value")));
}

TEST(Sha256Test, DigestsInLowerCaseHex) {
    EXPECT_EQ(sha256Hex(QByteArray()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(sha256Hex(QByteArrayLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(sha256Hex(QByteArray(1000000, 'a')),
              QStringLiteral("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"));
}
