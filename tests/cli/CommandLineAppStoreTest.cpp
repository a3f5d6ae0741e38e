// The built application started with the App Store options, against a fake App
// Store Connect on loopback that checks each token's signature against the
// test key, with the connection in the real Secret Service.
#include <QFile>

#include <gtest/gtest.h>

#include "../appstore/AppStoreTestSupport.h"
#include "appstore/AppStoreConnect.h"
#include "base/Clock.h"
#include "platform/Keychain.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "../providers/AppProcess.h"
#include "CliProcess.h"
#include "CliTraces.h"

using appstore_test::kIssuer;
using appstore_test::kKeyID;
using appstore_test::kVendor;
using appstore_test::row;
using cli_test::Cli;
using cli_test::HeardNotices;
using cli_test::logOf;
using nlohmann::json;
using testing_support::FakeHttpServer;
using testing_support::TempDir;
using Reply = FakeHttpServer::Reply;

namespace {

// Printed as the first line of every connect attempt, including those refused before any request
// is made, so each connect case below expects it at index 0.
const QString kChecking =
    QStringLiteral("Checking with Apple (when its sales reports are slow, this can take a few minutes)\u2026");
// Printed with exit code 1 by --appstore-apps and --appstore-report once no connection is stored.
const QString kNotConnected = QStringLiteral("App Store isn't connected. Run --connect-appstore first.");

// The private key piped to --connect-appstore; tokens signed with it verify against the
// p256-public.pem fixture that FakeAppStore checks.
QByteArray privateKey() { return appstore_test::fixture(QStringLiteral("p256-pkcs8.pem")); }

// Well-formed issuer, key ID and vendor number; the key itself goes on standard input as the
// second argument of cli.run.
QStringList connectArgs() { return {QStringLiteral("--connect-appstore"), kIssuer, kKeyID, kVendor}; }

// App Store Connect's sales report endpoint. A token that does not verify with
// the test key's public half gets Apple's 401; otherwise `status` decides: 200
// sends the rows dated the day asked for, anything else Apple's error object.
struct FakeAppStore {
    // Every test reaches it through environment(), which points the built application at its root
    // URL.
    FakeHttpServer server;
    // Read per request, so a test can change it between commands; 200 serves rows, any other value
    // serves an error object carrying errorDetail.
    int status = 200;
    QString errorDetail;
    // Served for every 200 answer, whatever day is asked; the handler rewrites their dates, not
    // these.
    QList<appstore_test::Row> rows;
    // Each filter[reportDate] asked, in arrival order; tests count requests by its size and read
    // the latest day with last().
    QStringList days;
    // Bearer token of each request, kept so the end of a test can check every one was signed with
    // the piped key.
    QStringList tokens;

    FakeAppStore() {
        server.on("GET", "/v1/salesReports", [this](const FakeHttpServer::Request& r) {
            const QString day = appstore_test::item(r, "filter[reportDate]");
            days << day;
            // mid(7) drops the seven characters of "Bearer " ahead of the token.
            const QString token = QString::fromLatin1(r.header("authorization").mid(7));
            tokens << token;
            // The signature is checked before status, so an unsigned or wrongly signed token gets
            // 401 even when a test set status to 200.
            if (!appstore_test::verifies(token, appstore_test::fixture(QStringLiteral("p256-public.pem"))))
                return Reply::json(401, {{"errors", json::array()}});
            if (status != 200)
                return Reply::json(status, {{"errors", json::array({{{"status", std::to_string(status)},
                                                                     {"detail", errorDetail.toStdString()}}})}});
            // A copy is dated, so rows keeps its own values for later requests.
            QList<appstore_test::Row> dated = rows;
            const QDate date = QDate::fromString(day, QStringLiteral("yyyy-MM-dd"));
            // Each row gets the asked day in Apple's column form, e.g. "2025-01-05" becomes
            // "01/05/2025", which is what the "seen <day>" lines rely on.
            for (auto& row : dated) row.begin = date.toString(QStringLiteral("MM/dd/yyyy"));
            // The report text is gzipped as one member and sent with Apple's content type.
            return Reply::text(200, appstore_test::gzipMember(appstore_test::report(dated).toUtf8()),
                               "application/a-gzip");
        });
    }

    QList<QPair<QString, QString>> environment() const {
        // Both variables go to every process a test starts, so the command line and the running
        // application talk to the same fake.
        return {{QStringLiteral("BONK_BELL_ASC_BASE"), server.url(QStringLiteral("/")).toString()},
                // The connection check asks for yesterday at any hour.
                {QStringLiteral("BONK_BELL_ASC_READY_HOUR"), QStringLiteral("0")}};
    }
};

// Nothing of the App Store's is in the preferences file.
bool storesNoAppStoreState(const TempDir& home) {
    QFile settings(home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
    // True when the file is absent or no quoted key begins with "appstore; a plain text search, so
    // any such key counts.
    return !settings.open(QIODevice::ReadOnly) || !settings.readAll().contains("\"appstore");
}

} // namespace

// One home, one keychain service and one fake App Store Connect per test.
class CommandLineAppStoreTest : public ::testing::Test {
protected:
    // gtest runs TearDown after a failed assertion too, so the real Secret Service never keeps
    // this test's item.
    void TearDown() override { Keychain::remove(QStringLiteral("appstore"), service); }

    // Members are built in declaration order: cli needs home, service and apple's address, so it
    // is declared after all three.
    TempDir home;
    const QString service = cli_test::testService("asc");
    FakeAppStore apple;
    const Cli cli{home, service, apple.environment()};
    // Counts notices heard on this test's service; each take() below checks how many one command
    // caused.
    HeardNotices notices{service};
};

TEST_F(CommandLineAppStoreTest, AKeyFileConnectsListsAppsReportsAndDisconnects) {
    // Units 2, 1 and 1 make the 4 sales; the $2.80 total implies $0.70 a unit, which the $2.10 for
    // 3 chosen units later confirms. The second row has no title and prints as "Untitled".
    apple.rows = {row("1001", "PAL", QStringLiteral("Pixel Pal"), "2"),
                  row("1002", "BARE", QString(), "1"),
                  // The parent app sold nothing that day: the purchase is listed on its own.
                  row("2001", "GEMS", QStringLiteral("Gem Pack\x1b]0;owned\x07"), "1", "IA1", "OTHER")};

    // Surrounding white space and the case of the two codes do not matter.
    const auto connected = cli.run({QStringLiteral("--connect-appstore"), QStringLiteral(" ") + kIssuer.toUpper(),
                                    kKeyID.toLower(), kVendor + QStringLiteral(" ")},
                                   "\n" + privateKey() + "\n\n");
    // Everything after needs a stored connection, so a failed connect ends the test here.
    ASSERT_EQ(connected.code, 0) << connected.out.toStdString();
    // Connecting makes exactly one request: the newest report day, which the ready hour of 0 makes
    // yesterday.
    ASSERT_EQ(apple.days.size(), 1);
    const QString day = apple.days.at(0);
    // Lines from index 3 on are the app list, which --appstore-apps and --appstore-apps all print
    // again unchanged.
    const QStringList expected{
        kChecking,
        QStringLiteral("App Store connected (vendor 85412345). Newest report: ") + AppStoreConnect::label(day) +
            QStringLiteral(": 4 sales \u00B7 $2.80"),
        QStringLiteral("One note a day with yesterday's sales, after Apple's report is out (about 8 a.m. Pacific)."),
        QStringLiteral("Apps (every app on the account counts; pick with --appstore-apps <apple-id>,\u2026):"),
        QStringLiteral("  [ ] 1001  Pixel Pal  seen ") + day,
        QStringLiteral("  [ ] 1002  Untitled  seen ") + day,
        QStringLiteral("  [ ] 2001  Gem Pack ]0;owned (In-App Purchase)  seen ") + day,
    };
    // In the output, the escape byte of the third title shows as a space and the bell byte is
    // gone, so text from Apple reaches the terminal without control characters.
    EXPECT_EQ(connected.lines(), expected) << connected.out.toStdString();
    // A connect sends one notice on the service; listing and reports send none.
    EXPECT_EQ(notices.take(), 1);
    // The loop the connection started was stopped before it could mark a day delivered.
    QFile settings(home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    // The settings file exists after connecting but holds no appstore.done key.
    EXPECT_FALSE(settings.readAll().contains("appstore.done"));

    // What is stored: the trimmed codes in their one case, and the key.
    const auto stored = Keychain::read(QStringLiteral("appstore"), service);
    ASSERT_TRUE(stored);
    // The keychain item is encoded text; decode fails on anything that is not stored credentials,
    // hence the ASSERT.
    const auto creds = AppStoreConnect::Credentials::decode(stored->toUtf8());
    ASSERT_TRUE(creds);
    // The padded, re-cased codes on the command line come back exactly as the test constants.
    EXPECT_EQ(creds->issuerID, kIssuer);
    EXPECT_EQ(creds->keyID, kKeyID);
    EXPECT_EQ(creds->vendorNumber, kVendor);
    // The blank lines piped around the PEM are trimmed away before storing.
    EXPECT_EQ(creds->privateKey, QString::fromLatin1(privateKey()).trimmed());
    // An empty choice means every app counts, as the connect output says.
    EXPECT_TRUE(creds->chosenApps().empty());

    const QString statusLine = QStringLiteral("App Store: connected (vendor 85412345, key 2X9R4HXF34); last report ") +
                               AppStoreConnect::label(day) + QStringLiteral(": 4 sales \u00B7 $2.80");
    // --status reports the last report from what the connect stored; the days count at the end
    // shows it asks Apple nothing.
    EXPECT_TRUE(cli.run({QStringLiteral("--status")}).lines().contains(statusLine));

    // Listing alone changes nothing and tells nobody.
    const auto listed = cli.run({QStringLiteral("--appstore-apps")});
    EXPECT_EQ(listed.code, 0);
    // Output identical to the list printed at connect time.
    EXPECT_EQ(listed.lines(), expected.mid(3));
    EXPECT_EQ(notices.take(), 0);

    // Empty pieces are dropped, the rest trimmed, deduplicated and sorted by the watcher.
    const auto chosen = cli.run({QStringLiteral("--appstore-apps"), QStringLiteral("2001,, 1001,2001")});
    EXPECT_EQ(chosen.code, 0) << chosen.out.toStdString();
    EXPECT_EQ(chosen.lines(),
              (QStringList{QStringLiteral("Apps (only the ticked ones count; --appstore-apps all counts every app):"),
                           QStringLiteral("  [x] 1001  Pixel Pal  seen ") + day,
                           QStringLiteral("  [ ] 1002  Untitled  seen ") + day,
                           QStringLiteral("  [x] 2001  Gem Pack ]0;owned (In-App Purchase)  seen ") + day}));
    // Changing the choice sends a notice, unlike listing.
    EXPECT_EQ(notices.take(), 1);
    EXPECT_TRUE(cli.run({QStringLiteral("--status")}).lines().contains(statusLine +
                                                                      QStringLiteral("; counting apps 1001, 2001")));

    // The report of a given day counts only the chosen apps now.
    const auto report = cli.run({QStringLiteral("--appstore-report"), QStringLiteral("2025-01-05")});
    EXPECT_EQ(report.code, 0) << report.out.toStdString();
    // An explicit day is passed to Apple as given.
    EXPECT_EQ(apple.days.last(), QStringLiteral("2025-01-05"));
    // 1001 and 2001 sold 2 + 1 = 3 units at $2.10; 1002's single unit is left out and said so. The
    // Note line is printed only, as the notice count of 0 shows.
    EXPECT_TRUE(report.out.startsWith(QStringLiteral("2025-01-05 (Pacific): 3 sales \u00B7 $2.10 (1 unit of apps not "
                                                     "chosen left out)\nNote: App Store yesterday! | 3 sales \u00B7 ")))
        << report.out.toStdString();
    EXPECT_EQ(notices.take(), 0);

    // Clearing the choice lists every app again, still as last seen on the newest day.
    const auto all = cli.run({QStringLiteral("--appstore-apps"), QStringLiteral("all")});
    EXPECT_EQ(all.code, 0);
    EXPECT_EQ(all.lines(), expected.mid(3));
    // Clearing the choice counts as a change and sends a notice.
    EXPECT_EQ(notices.take(), 1);

    const auto removed = cli.run({QStringLiteral("--disconnect"), QStringLiteral("appstore")});
    EXPECT_EQ(removed.code, 0);
    EXPECT_EQ(removed.out, QStringLiteral("Disconnected.\n"));
    EXPECT_EQ(notices.take(), 1);
    // Disconnecting removes the keychain item itself, not only the settings.
    EXPECT_EQ(Keychain::read(QStringLiteral("appstore"), service), std::nullopt);
    EXPECT_TRUE(cli.run({QStringLiteral("--status")}).lines().contains(QStringLiteral("App Store: not connected")));
    // Both commands are refused before any request: the days count stays at 2 below.
    for (const QStringList& args : {QStringList{QStringLiteral("--appstore-apps")},
                                    QStringList{QStringLiteral("--appstore-report"), QStringLiteral("2025-01-05")}}) {
        const auto refused = cli.run(args);
        EXPECT_EQ(refused.code, 1);
        EXPECT_EQ(refused.out, kNotConnected + QStringLiteral("\n"));
    }

    // Every request was signed with the piped key, which is never printed or logged.
    EXPECT_EQ(apple.days.size(), 2);
    for (const QString& token : apple.tokens)
        EXPECT_TRUE(appstore_test::verifies(token, appstore_test::fixture(QStringLiteral("p256-public.pem"))));
    // The first 40 characters of the PEM's first body line; enough to spot the key in output or in
    // the log.
    const QString secret = QString::fromLatin1(privateKey()).split(QLatin1Char('\n')).at(1).left(40);
    for (const auto& out : {connected.out, listed.out, chosen.out, report.out}) EXPECT_FALSE(out.contains(secret));
    EXPECT_FALSE(logOf(home).contains(secret));
    // The log does name the chosen apps, so the secret search above runs on a log with content.
    EXPECT_TRUE(logOf(home).contains(QStringLiteral("appstore: counting apps 1001, 2001")));
}

TEST_F(CommandLineAppStoreTest, TheReportShowsWhatAppleAnswersForTheDay) {
    // One unit each at $0.70 gives 2 sales and $1.40; product type ZZ9 is counted but reported as
    // unknown.
    apple.rows = {row("1001", "PAL", QStringLiteral("Pixel Pal"), "1"),
                  row("1003", "ODD", QStringLiteral("Oddity"), "1", "ZZ9")};
    // Each later command needs the stored connection; the connect's own notice is taken here so
    // the last check counts only the reports.
    ASSERT_EQ(cli.run(connectArgs(), privateKey()).code, 0);
    ASSERT_EQ(notices.take(), 1);

    struct Case {
        const char* day;
        int status;
        QString detail;
        QStringList printed;
        int code;
    };
    // 404 still exits 0 and prints Apple's detail; 403 and 429 exit 1. The 403 detail's escape
    // byte again prints as a space.
    const QList<Case> cases{
        {"2025-01-05", 200, {},
         {QStringLiteral("2025-01-05 (Pacific): 2 sales \u00B7 $1.40"),
          QStringLiteral("Note: App Store yesterday! | 2 sales \u00B7 $1.40 to you | Oddity \u00B7 Pixel Pal"),
          QStringLiteral("Product types not in Apple's list (counted): ZZ9")},
         0},
        // Only the form is checked here; Apple judges the date.
        {"2024-13-45", 404, QStringLiteral("There are no sales for the date specified."),
         {QStringLiteral("2024-13-45 (Pacific): no report. Apple: There are no sales for the date specified.")}, 0},
        {"2025-01-06", 403, QStringLiteral("Forbidden\x1b[2J here"),
         {QStringLiteral("This key isn't allowed to read sales. It needs to be a Team key (not an individual key) "
                         "with the Sales role; if Apple still says no, make one with the Finance role. (Apple: "
                         "Forbidden [2J here)")},
         1},
        {"2025-01-07", 429, {},
         {QStringLiteral("App Store Connect is rate-limiting this key. Bonk Bell will slow down and retry.")}, 1},
    };
    for (const Case& c : cases) {
        // Names the day in any failure inside this iteration.
        SCOPED_TRACE(c.day);
        // Set before the run: the fake reads status and detail when the request arrives.
        apple.status = c.status;
        apple.errorDetail = c.detail;
        const auto result = cli.run({QStringLiteral("--appstore-report"), QString::fromLatin1(c.day)});
        EXPECT_EQ(apple.days.last(), QString::fromLatin1(c.day));
        EXPECT_EQ(result.lines(), c.printed) << result.out.toStdString();
        EXPECT_EQ(result.code, c.code);
    }

    // Rows whose numbers no report holds are left out of the totals, and said so.
    apple.status = 200;
    // The 1e300 and inf units are left out of the totals, which stay at 2 sales and $1.40, and one
    // line counts the 2 rows dropped.
    apple.rows << row("1001", "PAL", QStringLiteral("Pixel Pal"), "1e300") << row("1004", "INF", QStringLiteral("Endless"), "inf");
    const auto leftOut = cli.run({QStringLiteral("--appstore-report"), QStringLiteral("2025-01-08")});
    EXPECT_EQ(leftOut.code, 0);
    EXPECT_EQ(leftOut.lines(),
              (QStringList{QStringLiteral("2025-01-08 (Pacific): 2 sales \u00B7 $1.40"),
                           QStringLiteral("Note: App Store yesterday! | 2 sales \u00B7 $1.40 to you | Oddity \u00B7 Pixel Pal"),
                           QStringLiteral("Product types not in Apple's list (counted): ZZ9"),
                           QStringLiteral("2 row(s) with numbers out of range left out")}))
        << leftOut.out.toStdString();
    // Back to the first two rows, so the later requests sum only to 2 sales.
    apple.rows = apple.rows.mid(0, 2);

    // Without a day: the newest day whose report is out at 8 a.m. Pacific.
    const QString before = AppStoreConnect::latestReportDay(Clock::system().now(), 8);
    const auto newest = cli.run({QStringLiteral("--appstore-report")});
    const QString after = AppStoreConnect::latestReportDay(Clock::system().now(), 8);
    EXPECT_EQ(newest.code, 0) << newest.out.toStdString();
    const QString asked = apple.days.last();
    EXPECT_TRUE(asked == before || asked == after) << asked.toStdString();
    EXPECT_TRUE(newest.out.startsWith(asked + QStringLiteral(" (Pacific): 2 sales"))) << newest.out.toStdString();

    // Apple unreachable: its address answers nothing.
    QList<QPair<QString, QString>> gone = apple.environment();
    // Only the address changes; the ready hour from apple.environment() is kept.
    gone[0].second = QStringLiteral("http://127.0.0.1:9/");
    // Same home and service, so the stored connection is used and only the network fails.
    const Cli offline{home, service, gone};
    const auto unreachable = offline.run({QStringLiteral("--appstore-report"), QStringLiteral("2025-01-05")});
    EXPECT_EQ(unreachable.code, 1);
    EXPECT_TRUE(unreachable.out.startsWith(QStringLiteral("Couldn't reach App Store Connect: ")))
        << unreachable.out.toStdString();
    // The failure is one line: the prefix plus the reason.
    EXPECT_EQ(unreachable.lines().size(), 1);

    // A malformed day is refused before Apple is asked.
    const auto asks = apple.days.size();
    const auto malformed = cli.run({QStringLiteral("--appstore-report"), QStringLiteral("5 Jan 2025")});
    // A malformed day exits 2, unlike Apple's refusals, which exit 1.
    EXPECT_EQ(malformed.code, 2);
    EXPECT_EQ(malformed.out, QStringLiteral("Give the day as YYYY-MM-DD (a Pacific-time day).\n"));
    // No request was made for the refused day.
    EXPECT_EQ(apple.days.size(), asks);

    // Reports are only printed.
    EXPECT_EQ(notices.take(), 0);
}

TEST_F(CommandLineAppStoreTest, ADayWithoutAReportStillConnects) {
    // Every request, including the connect's check, answers 404 with Apple's no-sales detail.
    apple.status = 404;
    apple.errorDetail = QStringLiteral("There are no sales for the date specified.");
    const auto connected = cli.run(connectArgs(), privateKey());
    EXPECT_EQ(connected.code, 0) << connected.out.toStdString();
    ASSERT_EQ(apple.days.size(), 1);
    EXPECT_EQ(connected.lines(),
              (QStringList{kChecking,
                           QStringLiteral("App Store connected (vendor 85412345). Newest report: ") +
                               AppStoreConnect::label(apple.days.at(0)) +
                               QStringLiteral(": no report (Apple makes none for a day with no sales)"),
                           QStringLiteral("One note a day with yesterday's sales, after Apple's report is out (about "
                                          "8 a.m. Pacific)."),
                           QStringLiteral("Apps: none listed yet (Apple's report names an app only on a day it had "
                                          "activity). Every app counts.")}));
    EXPECT_EQ(notices.take(), 1);
    // The connection is stored even though the day had no report.
    EXPECT_TRUE(Keychain::read(QStringLiteral("appstore"), service).has_value());
}

TEST_F(CommandLineAppStoreTest, ARefusedKeyExitsOneAndStoresNothing) {
    // Only the status is forced; tokens still verify, so the 401 comes from status, not from the
    // signature check.
    apple.status = 401;

    const auto refused = cli.run(connectArgs(), privateKey());
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.lines(),
              (QStringList{kChecking, QStringLiteral("Apple didn't accept this key. Check the Issuer ID and Key ID "
                                                     "belong to this .p8 file, and that the key hasn't been revoked.")}));
    // The key was tried once against Apple before being refused.
    EXPECT_EQ(apple.days.size(), 1);
    EXPECT_EQ(notices.take(), 0);
    EXPECT_EQ(Keychain::read(QStringLiteral("appstore"), service), std::nullopt);
    // Neither the keychain nor the preferences file keeps anything of the refused connection.
    EXPECT_TRUE(storesNoAppStoreState(home));
    EXPECT_TRUE(cli.run({QStringLiteral("--status")}).lines().contains(QStringLiteral("App Store: not connected")));
}

TEST_F(CommandLineAppStoreTest, AMalformedKeyOrCodeIsRefusedBeforeAnyRequest) {
    // The message names the test's key ID, so it reads the Key ID argument, not the key file.
    const QString notAKey = QStringLiteral("That isn't an App Store Connect private key. Use the AuthKey_2X9R4HXF34.p8 "
                                           "file you downloaded when you made the key (Apple only lets you download "
                                           "it once).");
    struct Case {
        const char* what;
        QStringList args;
        QByteArray key;
        QString sentence;
    };
    // Four bad keys share one message; each bad code has its own. None of the cases reaches Apple.
    const QList<Case> cases{
        {"text", connectArgs(), "not a key at all\n", notAKey},
        {"a P-384 key", connectArgs(), appstore_test::fixture(QStringLiteral("p384-pkcs8.pem")), notAKey},
        {"a public key", connectArgs(), appstore_test::fixture(QStringLiteral("p256-public.pem")), notAKey},
        {"a cut key", connectArgs(), privateKey().left(privateKey().size() / 2), notAKey},
        {"issuer", {QStringLiteral("--connect-appstore"), QStringLiteral("57246542-96fe-1a63-e053"), kKeyID, kVendor},
         privateKey(),
         QStringLiteral("The Issuer ID is the long code at the top of Users and Access \u2192 Integrations \u2192 App "
                        "Store Connect API, like 57246542-96fe-1a63-e053-0824d011072a.")},
        {"key id", {QStringLiteral("--connect-appstore"), kIssuer, QStringLiteral("2X9-R4"), kVendor}, privateKey(),
         QStringLiteral("The Key ID is the short code next to the key in that list (and in the file name "
                        "AuthKey_<Key ID>.p8).")},
        {"vendor", {QStringLiteral("--connect-appstore"), kIssuer, kKeyID, QStringLiteral("8541")}, privateKey(),
         QStringLiteral("The vendor number is all digits. In App Store Connect open Payments and Financial Reports; "
                        "it's at the top left, under your legal entity name.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = cli.run(c.args, c.key);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.lines(), (QStringList{kChecking, c.sentence})) << result.out.toStdString();
    }
    // Every one of the seven cases was refused before any request was made.
    EXPECT_TRUE(apple.days.isEmpty());
    EXPECT_EQ(notices.take(), 0);
    EXPECT_EQ(Keychain::read(QStringLiteral("appstore"), service), std::nullopt);
    // Refusals write no App Store keys to the preferences file.
    EXPECT_TRUE(storesNoAppStoreState(home));

    // A key file of exactly the largest size still connects.
    QByteArray padded = privateKey();
    // Pads with newlines to exactly 1024 × 1024 bytes; they are whitespace around the PEM, which
    // is trimmed.
    padded += QByteArray(1024 * 1024 - padded.size(), '\n');
    const auto largest = cli.run(connectArgs(), padded);
    // A key file of exactly this size is accepted and connects.
    EXPECT_EQ(largest.code, 0) << largest.out.toStdString();
    EXPECT_TRUE(Keychain::read(QStringLiteral("appstore"), service).has_value());
}

TEST(CommandLineAppStoreEndToEndTest, AConnectionFromTheCommandLineMakesTheRunningApplicationReport) {
    TempDir home;
    const QString service = cli_test::testService("asce2e");
    FakeAppStore apple;
    apple.rows = {row("1001", "PAL", QStringLiteral("Pixel Pal"), "3")};

    // The application starts before any connection exists, so it first logs App Store off.
    e2e::AppProcess app(home, service, apple.environment());
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    EXPECT_TRUE(app.logText().contains(QStringLiteral("App Store off"))) << app.logText().toStdString();

    const Cli cli{home, service, apple.environment()};
    const auto connected = cli.run(connectArgs(), privateKey());
    EXPECT_EQ(connected.code, 0) << connected.out.toStdString();
    // The connect from the command line makes the running application reload within 20 seconds.
    const bool reloaded = testing_support::spinUntil(
        [&] { return app.logText().contains(QStringLiteral("keys changed from the command line; reloading")); }, 20000);
    // The application's own watcher asks for the day and slaps it.
    const bool slapped =
        reloaded && testing_support::spinUntil([&] { return app.logText().contains(QStringLiteral("slap: ")); }, 30000);
    // Stopped and the item removed before the assertions, so a failure leaves no process or key
    // behind.
    app.stop();
    Keychain::remove(QStringLiteral("appstore"), service);
    const QString text = app.logText();
    ASSERT_TRUE(reloaded) << text.toStdString();
    ASSERT_TRUE(slapped) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("App Store yesterday! | 3 sales \u00B7 "))) << text.toStdString();
    // One request from the connect's check, one from the application's watcher.
    ASSERT_EQ(apple.days.size(), 2);
    // Both asked for the same day, yesterday, because the ready hour is 0.
    EXPECT_EQ(apple.days.at(0), apple.days.at(1));
    // The application's log never shows the piped key either.
    EXPECT_FALSE(text.contains(QString::fromLatin1(privateKey()).split(QLatin1Char('\n')).at(1).left(40)));
}
