// The application itself, started with an App Store connection in the keychain
// and BONK_BELL_ASC_BASE on a fake App Store Connect, slaps yesterday's report.
#include <QFile>

#include <gtest/gtest.h>

#include "AppStoreTestSupport.h"
#include "appstore/AppStoreConnect.h"
#include "platform/Keychain.h"
#include "providers/AppProcess.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

using testing_support::FakeHttpServer;
using testing_support::spinUntil;
using testing_support::TempDir;

TEST(AppStoreEndToEndTest, TheRunningApplicationSlapsYesterdaysReport) {
    TempDir home;
    // The process ID in the service name keeps this run's keychain entry apart from other runs in
    // the same session.
    const QString service = QStringLiteral("com.bonkbell.test.e2e.appstore.%1").arg(QCoreApplication::applicationPid());
    const QString key = QString::fromLatin1(appstore_test::fixture(QStringLiteral("p256-pkcs8.pem")));
    AppStoreConnect::Credentials c;
    c.issuerID = QStringLiteral("57246542-96fe-1a63-e053-0824d011072a");
    c.keyID = QStringLiteral("2X9R4HXF34");
    c.vendorNumber = QStringLiteral("85412345");
    c.privateKey = key;
    // Stored before the app starts, so the app finds the connection at launch.
    ASSERT_TRUE(Keychain::save(QString::fromUtf8(c.encode()), QStringLiteral("appstore"), service));

    FakeHttpServer apple;
    QStringList tokensRefused;
    apple.on("GET", "/v1/salesReports", [&](const FakeHttpServer::Request& r) {
        const QString token = QString::fromLatin1(r.header("authorization").mid(7));
        if (!appstore_test::verifies(token, appstore_test::fixture(QStringLiteral("p256-public.pem")))) {
            tokensRefused << token;
            return FakeHttpServer::Reply::json(401, {{"errors", nlohmann::json::array()}});
        }
        // The report of the day asked for, dated the way Apple writes it.
        const QDate day = QDate::fromString(appstore_test::item(r, "filter[reportDate]"), QStringLiteral("yyyy-MM-dd"));
        // The row is dated with the day the app asked for, in Apple's MM/dd/yyyy form, so the
        // report always matches the request. Its 2 units give "2 sales".
        appstore_test::Row row;
        row.begin = day.toString(QStringLiteral("MM/dd/yyyy"));
        row.units = QStringLiteral("2");
        return FakeHttpServer::Reply::text(200, appstore_test::gzipMember(appstore_test::report({row}).toUtf8()),
                                           "application/a-gzip");
    });

    // BONK_BELL_ASC_BASE points the app at the fake server. A ready hour of 0 makes yesterday due
    // as soon as the app runs.
    e2e::AppProcess app(home, service,
                        {{QStringLiteral("BONK_BELL_ASC_BASE"), apple.url(QStringLiteral("/")).toString()},
                         // Yesterday's report is due at any hour.
                         {QStringLiteral("BONK_BELL_ASC_READY_HOUR"), QStringLiteral("0")}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    // Waits up to 30 s for a "slap: " line in the app's log.
    const bool slapped = spinUntil([&] { return app.logText().contains(QStringLiteral("slap: ")); }, 30000);
    // The app is stopped and the keychain entry removed before any ASSERT, so a failed check
    // cannot leave the entry behind.
    app.stop();
    Keychain::remove(QStringLiteral("appstore"), service);

    const QString text = app.logText();
    ASSERT_TRUE(slapped) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(", relay off, App Store connected, Polar off, "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("App Store yesterday! | 2 sales \u00B7 "))) << text.toStdString();
    EXPECT_TRUE(tokensRefused.isEmpty());
    ASSERT_EQ(apple.requests().size(), 1) << "one request for the day, then nothing";
    const QString yesterday = appstore_test::item(apple.requests()[0], "filter[reportDate]");
    EXPECT_TRUE(text.contains(QStringLiteral("appstore: ") + yesterday + QStringLiteral(": 2 sales")));
    const QString secret = key.split(QLatin1Char('\n')).at(1).left(40);
    EXPECT_FALSE(text.contains(secret));
    QFile settings(home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    // The settings file records the fetched day under "appstore.done".
    EXPECT_TRUE(stored.contains(("\"appstore.done\":\"" + yesterday + "\"").toUtf8())) << stored.toStdString();
    EXPECT_FALSE(stored.contains(secret.toUtf8()));
}
