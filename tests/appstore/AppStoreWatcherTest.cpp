// The App Store watcher and its report request against a fake App Store
// Connect on loopback that checks every bearer token against the test key's
// public half and the exact query, with the credentials in the real Secret
// Service of the test session.
#include <QFile>

#include <gtest/gtest.h>

#include "AppStoreTestSupport.h"
#include "appstore/AppStoreSalesWatcher.h"
#include "base/JsonText.h"
#include "base/ProviderKinds.h"
#include "net/JsonRequest.h"
#include "platform/Calendar.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/ManualSleeper.h"
#include "support/TestSupport.h"

using appstore_test::item;
using appstore_test::kIssuer;
using appstore_test::kKeyID;
using appstore_test::kVendor;
using AppStoreConnect::Credentials;
using AppStoreConnect::Summary;
using Fetch = AppStoreSalesWatcher::Fetch;
using Reply = testing_support::FakeHttpServer::Reply;
using testing_support::FakeHttpServer;
using testing_support::LogCapture;
using testing_support::ManualSleeper;
using testing_support::runTask;
using testing_support::spinUntil;
using testing_support::TempDefaults;

namespace {


// Builds a UTC instant; the dereference relies on the date being valid.
Instant utc(int y, int mo, int d, int h, int mi = 0) { return *Calendar(QStringLiteral("UTC")).date(y, mo, d, h, mi); }
// 08:00 on 5 January 2025 in Pacific winter time; yesterday is the 4th.
const Instant kEight = utc(2025, 1, 5, 16);

// The trimmed PEM text of the test's private key.
QString keyText() { return QString::fromLatin1(appstore_test::fixture(QStringLiteral("p256-pkcs8.pem"))).trimmed(); }
// A piece of the private key that must never show up anywhere.
QString keySecret() { return keyText().split(QLatin1Char('\n')).at(1).left(40); }

// The credentials every connected test stores and fetches with. The keychain entry saved by
// connect must decode to exactly these.
Credentials credentials() {
    Credentials c;
    c.issuerID = kIssuer;
    c.keyID = kKeyID;
    c.vendorNumber = kVendor;
    c.privateKey = keyText();
    return c;
}

// The default list holds one default Row, which is one sale. Every row gets the given begin date,
// so a test can send a report for another day.
QString dayReport(const QString& begin, QList<appstore_test::Row> rows = {{}}) {
    for (auto& r : rows) r.begin = begin;
    return appstore_test::report(rows);
}

// A 200 reply carrying the text as one gzip member, with the content type the client accepts for
// reports.
Reply gz(const QString& text) {
    return Reply::text(200, appstore_test::gzipMember(text.toUtf8()), "application/a-gzip");
}

Reply appleError(int status, const std::string& detail, const std::string& title = "Error") {
    return Reply::json(status, {{"errors", nlohmann::json::array({{{"status", std::to_string(status)},
                                                                    {"code", "ERR"},
                                                                    {"title", title},
                                                                    {"detail", detail}}})}});
}

// A fake App Store Connect: answers the replies in turn, and refuses with 401
// any request whose token or query is not exactly what Apple expects.
struct FakeAppStore {
    // Answers GET /v1/salesReports only, through answer().
    FakeHttpServer server;
    QList<Reply> replies;
    // Counts the requests answered. answer() uses replies[next] until the list runs out, then
    // repeats the last one.
    qsizetype next = 0;
    // check() records mismatches here without changing the reply. The tests then assert that the
    // list stays empty.
    QStringList problems;
    // When set, each reply is held until the test releases it or the client gives up.
    bool holdAll = false;

    FakeAppStore() {
        server.on("GET", "/v1/salesReports", [this](const FakeHttpServer::Request& r) { return answer(r); });
    }
    Reply answer(const FakeHttpServer::Request& r) {
        check(r);
        // With no replies queued, the answer is the "no sales" 404.
        Reply reply = replies.isEmpty() ? appleError(404, "There were no sales for the date specified.")
                                        : replies.at(std::min(next, replies.size() - 1));
        ++next;
        if (holdAll) reply.hold();
        return reply;
    }
    void check(const FakeHttpServer::Request& r) {
        const QByteArray auth = r.header("authorization");
        // A missing bearer ends the check, because the remaining checks need the token.
        if (!auth.startsWith("Bearer ")) {
            problems << QStringLiteral("no bearer");
            return;
        }
        const QString token = QString::fromLatin1(auth.mid(7));
        if (!appstore_test::verifies(token, appstore_test::fixture(QStringLiteral("p256-public.pem"))))
            problems << QStringLiteral("signature");
        // The claims must span exactly 300 s from iat to exp, and must name the test issuer and
        // the App Store Connect audience.
        const auto claims = JsonText::parse(appstore_test::fromB64url(token.split(QLatin1Char('.')).value(1)));
        if (!claims || (*claims)["exp"].get<qint64>() - (*claims)["iat"].get<qint64>() != 300 ||
            (*claims)["iss"] != kIssuer.toStdString() || (*claims)["aud"] != "appstoreconnect-v1")
            problems << QStringLiteral("claims");
        if (r.header("accept") != "application/a-gzip, application/json") problems << QStringLiteral("accept");
        QStringList names;
        for (const auto& [name, value] : r.query.queryItems(QUrl::FullyDecoded)) names << name;
        // The names are expected in this sorted order, so a change in parameter order is caught
        // along with the values.
        QStringList expected{QStringLiteral("filter[frequency]"), QStringLiteral("filter[reportDate]"),
                             QStringLiteral("filter[reportSubType]"), QStringLiteral("filter[reportType]"),
                             QStringLiteral("filter[vendorNumber]"), QStringLiteral("filter[version]")};
        // A request retried without the version drops the last expected name, which is
        // filter[version].
        if (!names.contains(QStringLiteral("filter[version]"))) expected.removeLast();
        if (names != expected) problems << QStringLiteral("query order: ") + names.join(QLatin1Char(','));
        const auto value = [&](const char* n) { return item(r, n); };
        // Each parameter has a fixed value. The version, when present, must be 1_0.
        if (value("filter[frequency]") != QLatin1String("DAILY") || value("filter[reportSubType]") != QLatin1String("SUMMARY") ||
            value("filter[reportType]") != QLatin1String("SALES") || value("filter[vendorNumber]") != kVendor ||
            (names.contains(QStringLiteral("filter[version]")) && value("filter[version]") != QLatin1String("1_0")))
            problems << QStringLiteral("query values");
    }
    // The report date of each request so far, in order.
    QStringList days() const {
        QStringList list;
        for (const auto& r : server.requests())
            list << item(r, "filter[reportDate]");
        return list;
    }
};

// The watcher delivers into `delivered`. It gets `businesses` when it asks which businesses exist;
// this stays nullopt unless a test sets it.
struct Fixture {
    FakeAppStore apple;
    TempDefaults defaults;
    FixedClock clock{kEight};
    // Records each pause the watcher takes; a pause ends only when the test wakes it.
    ManualSleeper sleeper{&clock};
    QList<Summary> delivered;
    std::optional<std::set<QUuid>> businesses;
    std::unique_ptr<AppStoreSalesWatcher> watcher;
    LogCapture logs;

    // The keychain is the session's real one. The entry is cleared on the way in, and again on the
    // way out once the watcher is gone.
    Fixture() { Keychain::remove(AppStoreSalesWatcher::keychainAccount); }
    ~Fixture() {
        watcher.reset();
        Keychain::remove(AppStoreSalesWatcher::keychainAccount);
    }
    // With autostart off, nothing is fetched until a connect or a direct fetch. timeoutMs bounds
    // each request.
    AppStoreSalesWatcher& make(bool autostart = false, int timeoutMs = 5000) {
        AppStoreSalesWatcher::Options o;
        o.autostart = autostart;
        o.defaults = &defaults.get();
        o.base = apple.server.url(QStringLiteral("/"));
        o.timeoutMs = timeoutMs;
        o.clock = &clock;
        o.sleeper = &sleeper;
        watcher = std::make_unique<AppStoreSalesWatcher>([this](const Summary& s) { delivered.append(s); },
                                                          [this] { return businesses; }, o);
        return *watcher;
    }
    AppStoreSalesWatcher& connected(bool autostart = true) {
        // Saves the credentials first, so the new watcher starts already connected.
        EXPECT_TRUE(Keychain::save(QString::fromUtf8(credentials().encode()), AppStoreSalesWatcher::keychainAccount));
        return make(autostart);
    }
    Fetch fetch(const QString& day = QStringLiteral("2025-01-04")) {
        // Fetches one day directly, outside the daily poll.
        return runTask(watcher->fetch(day, credentials(), false));
    }
};

// Runs a connect to its end while the test wakes the sleeper.
struct Connecting {
    // The outer optional is empty while the connect runs. The inner one is nullopt on success, or
    // holds the refusal message.
    std::optional<std::optional<QString>> result;
    QCoro::Task<> task;
    Connecting(AppStoreSalesWatcher& w, CancelToken token = {}, QString issuer = kIssuer, QString keyID = kKeyID,
               QString vendor = kVendor, QString key = keyText())
        : task(run(w, token, issuer, keyID, vendor, key)) {}
    QCoro::Task<> run(AppStoreSalesWatcher& w, CancelToken token, QString issuer, QString keyID, QString vendor,
                      QString key) {
        result = co_await w.connect(issuer, keyID, vendor, key, token);
    }
    // Spins the event loop for up to 20 s, so the coroutine can run while the test wakes the
    // sleeper between tries.
    bool finish() { return spinUntil([this] { return result.has_value(); }, 20000); }
};

} // namespace

TEST(AppStoreWatcherTest, RepliesMapToTheirOutcomes) {
    Fixture f;
    f.make();
    const QString good = dayReport(QStringLiteral("01/04/2025"));
    // Valid report text followed by two bytes that are not UTF-8.
    QByteArray notUtf8 = good.toUtf8();
    notUtf8.append("\xff\xfe");
    // The table's gzip cases: ten header bytes alone fall short of the 18 a member needs.
    // chopped(8) removes exactly the CRC and size trailer. 70 << 20 letters is 70 MiB, which packs
    // small but unpacks past 64 MiB. A 404 becomes noReport, with Apple's title or "HTTP 404". A
    // 503 is unreachable, and the remaining errors, redirect included, are rejected.
    const struct {
        const char* name;
        Reply reply;
        Fetch::Kind kind;
        QString message;
    } cases[] = {
        {"gzip report", gz(good), Fetch::Kind::report, {}},
        {"plain text report", Reply::text(200, good.toUtf8()), Fetch::Kind::report, {}},
        {"gzip under 18 bytes", Reply::text(200, QByteArray("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10)), Fetch::Kind::rejected,
         QStringLiteral("Apple sent a sales report Bonk Bell couldn't unpack.")},
        {"gzip report cut before its trailer", Reply::text(200, appstore_test::gzipMember(good.toUtf8()).chopped(8)),
         Fetch::Kind::rejected, QStringLiteral("Apple sent a sales report Bonk Bell couldn't unpack.")},
        {"not UTF-8", Reply::text(200, notUtf8), Fetch::Kind::rejected,
         QStringLiteral("Apple sent a sales report Bonk Bell couldn't unpack.")},
        {"a bomb", Reply::text(200, appstore_test::gzipMember(QByteArray(70 << 20, 'a'))), Fetch::Kind::rejected,
         QStringLiteral("Apple sent a sales report larger than Bonk Bell reads (over 64 MiB unpacked), so it was left alone.")},
        {"another day", gz(dayReport(QStringLiteral("01/03/2025"))), Fetch::Kind::noReport,
         QStringLiteral("report for another day")},
        {"a column gone", Reply::text(200, "Title\tUnits\n"), Fetch::Kind::rejected,
         QStringLiteral("Apple's sales report has changed (no \u201Cproduct type identifier\u201D column). Bonk Bell "
                        "needs an update.")},
        {"404 with a title", appleError(404, "", "Not Found"), Fetch::Kind::noReport, QStringLiteral("Not Found")},
        {"404 without JSON", Reply::text(404, "nope"), Fetch::Kind::noReport, QStringLiteral("HTTP 404")},
        {"429", appleError(429, "slow down"), Fetch::Kind::rejected,
         QStringLiteral("App Store Connect is rate-limiting this key. Bonk Bell will slow down and retry.")},
        {"403", appleError(403, "Forbidden\nrole"), Fetch::Kind::rejected,
         QStringLiteral("This key isn't allowed to read sales. It needs to be a Team key (not an individual key) with "
                        "the Sales role; if Apple still says no, make one with the Finance role. (Apple: Forbidden role)")},
        {"401", appleError(401, "bad"), Fetch::Kind::rejected,
         QStringLiteral("Apple didn't accept this key. Check the Issuer ID and Key ID belong to this .p8 file, and that "
                        "the key hasn't been revoked.")},
        {"503", Reply::text(503, "down"), Fetch::Kind::unreachable, QStringLiteral("The server had an error (HTTP 503).")},
        {"418", appleError(418, "teapot"), Fetch::Kind::rejected, QStringLiteral("App Store Connect said: teapot")},
        {"302", Reply::redirect(QUrl(QStringLiteral("http://127.0.0.1:1/"))), Fetch::Kind::rejected,
         QStringLiteral("App Store Connect said: HTTP 302")},
    };
    // Each case queues its own single reply, with next reset, and fetches 2025-01-04. A report
    // must hold one sale, and every other kind must carry the exact message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.apple.replies = {c.reply};
        f.apple.next = 0;
        const Fetch r = f.fetch();
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == Fetch::Kind::report) {
            ASSERT_TRUE(r.summary);
            EXPECT_EQ(r.summary->sales, 1);
        } else {
            EXPECT_EQ(r.message, c.message);
        }
    }
    // The fake found nothing wrong with any request across all the cases.
    EXPECT_EQ(f.apple.problems, QStringList());
    // Logged by the "another day" case, whose report starts 01/03 when 01/04 was asked for.
    EXPECT_EQ(f.logs.matching(QStringLiteral("appstore: asked for 2025-01-04, Apple's report starts 01/03/2025")).size(), 1);
    // A 503 counts as one of Apple's hiccups.
    EXPECT_TRUE(AppStoreSalesWatcher::isAppleHiccup(std::make_exception_ptr(ServerError(503))));
}

TEST(AppStoreWatcherTest, AVersionRefusalAsksOnceMoreWithoutTheVersion) {
    Fixture f;
    f.make();
    const Reply version = appleError(400, "The VERSION parameter you have specified is invalid.");
    // The first request asks for version 1_0 and is refused with the VERSION detail. The watcher
    // asks once more without filter[version] and gets the report.
    f.apple.replies = {version, gz(dayReport(QStringLiteral("01/04/2025")))};
    EXPECT_EQ(f.fetch().kind, Fetch::Kind::report);
    ASSERT_EQ(f.apple.server.requests().size(), 2);
    EXPECT_EQ(item(f.apple.server.requests()[1], "filter[version]"), QString());
    EXPECT_EQ(item(f.apple.server.requests()[0], "filter[version]"), QStringLiteral("1_0"));
    EXPECT_EQ(f.logs.matching(QStringLiteral("appstore: Apple refused report version 1_0 (The VERSION")).size(), 1);

    // With only the refusal queued, the retry is refused too. That makes two more requests (four
    // in all) and returns Apple's detail, so the watcher retries only once per fetch.
    f.apple.replies = {version};
    f.apple.next = 0;
    const Fetch twice = f.fetch();
    EXPECT_EQ(twice.message, QStringLiteral("App Store Connect said: The VERSION parameter you have specified is invalid."));
    EXPECT_EQ(f.apple.server.requests().size(), 4);

    // A 400 whose detail is not about the version is not retried: one request, five in all.
    f.apple.replies = {appleError(400, "Bad vendor")};
    f.apple.next = 0;
    EXPECT_EQ(f.fetch().message, QStringLiteral("App Store Connect said: Bad vendor"));
    EXPECT_EQ(f.apple.server.requests().size(), 5);
    EXPECT_EQ(f.apple.problems, QStringList());
}

TEST(AppStoreWatcherTest, YesterdayIsFetchedOnceFromEightPacific) {
    Fixture f;
    // Before the ready hour, the first poll pauses without making a request.
    f.clock.set(kEight - 1800); // 07:30
    f.apple.replies = {gz(dayReport(QStringLiteral("01/04/2025")))};
    AppStoreSalesWatcher& w = f.connected(true);
    ASSERT_TRUE(f.sleeper.waitForPause(1));
    EXPECT_EQ(f.apple.server.requests().size(), 0) << "not due before eight";
    // The watcher stays in the watching state while it waits.
    EXPECT_EQ(w.state(), WatchState::watching());
    f.clock.set(kEight - 1860);
    f.sleeper.wake(); // 07:59
    ASSERT_TRUE(f.sleeper.waitForPause(2));
    EXPECT_EQ(f.apple.server.requests().size(), 0);
    f.clock.set(kEight - 1800);
    f.sleeper.wake(); // 08:00
    ASSERT_TRUE(f.sleeper.waitForPause(3));
    // At eight, yesterday (2025-01-04) is asked for once and delivered, and appstore.done records
    // it.
    ASSERT_EQ(f.apple.days(), QStringList{QStringLiteral("2025-01-04")});
    ASSERT_EQ(f.delivered.size(), 1);
    EXPECT_EQ(f.delivered[0].day, QStringLiteral("2025-01-04"));
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("appstore.done")), QStringLiteral("2025-01-04"));
    // Shows the weekday and date, the sale count, and the money of the delivered summary.
    EXPECT_EQ(w.lastReport(), QStringLiteral("Sat Jan 4: 1 sale \u00B7 ") + AppStoreConnect::money(f.delivered[0]));
    // After a delivery, the next poll comes in 1800 s, which is 30 minutes.
    EXPECT_EQ(f.sleeper.pauses().last(), 1800);
    ASSERT_EQ(w.seenApps().size(), 1);
    EXPECT_EQ(w.seenApps()[0].seen, QStringLiteral("2025-01-04"));
    // Three more polls on the same day make no request, now that the day is done.
    for (int i = 0; i < 3; ++i) {
        f.sleeper.wake();
        ASSERT_TRUE(f.sleeper.waitForPause(4 + i));
    }
    EXPECT_EQ(f.apple.server.requests().size(), 1) << "later polls of the day make no request";
    EXPECT_EQ(f.delivered.size(), 1);
    EXPECT_EQ(f.apple.problems, QStringList());
}

TEST(AppStoreWatcherTest, NoReportIsLoggedOncePerDayAndAskedAgain) {
    Fixture f;
    f.apple.replies = {appleError(404, "There were no sales for the date specified.")};
    AppStoreSalesWatcher& w = f.connected(true);
    ASSERT_TRUE(f.sleeper.waitForPause(1));
    f.sleeper.wake();
    ASSERT_TRUE(f.sleeper.waitForPause(2));
    // Both polls ask for the day, but the log line appears only once.
    EXPECT_EQ(f.apple.server.requests().size(), 2);
    EXPECT_EQ(f.logs.matching(QStringLiteral("appstore: no report for 2025-01-04 yet (Apple: There were no sales for "
                                             "the date specified.). None comes for a day with no sales; checking "
                                             "every 30 min until midnight Pacific"))
                  .size(),
              1);
    EXPECT_EQ(w.lastReport(), QStringLiteral("Sat Jan 4: no report yet (none comes for a day with no sales)"));
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("appstore.done")), std::nullopt);
    EXPECT_TRUE(f.delivered.isEmpty());
}

TEST(AppStoreWatcherTest, ADeliveryIsStoredBeforeItLeavesAndCountsTheDaysMissed) {
    Fixture f;
    f.defaults->setString(QStringLiteral("appstore.done"), QStringLiteral("2025-01-01"));
    // A report holding only the header is a day with no purchases, and it is still delivered.
    f.apple.replies = {gz(appstore_test::reportHeader() + QStringLiteral("\n"))};
    std::optional<QString> doneAtDelivery;
    AppStoreSalesWatcher::Options o;
    // The watcher is built by hand so its delivery callback can read the settings through a second
    // handle. Autostart keeps its default, which here starts the poll at once.
    EXPECT_TRUE(Keychain::save(QString::fromUtf8(credentials().encode()), AppStoreSalesWatcher::keychainAccount));
    o.defaults = &f.defaults.get();
    o.base = f.apple.server.url(QStringLiteral("/"));
    o.clock = &f.clock;
    o.sleeper = &f.sleeper;
    // Another process reads the stored day while the notes leave.
    f.watcher = std::make_unique<AppStoreSalesWatcher>(
        [&](const Summary& s) {
            // reopen() reads the stored settings afresh. They already show 2025-01-04, so the day
            // is written before the callback runs.
            doneAtDelivery = f.defaults.reopen()->stringValue(QStringLiteral("appstore.done"));
            f.delivered.append(s);
        },
        [] { return std::nullopt; }, o);
    ASSERT_TRUE(f.sleeper.waitForPause(1));
    ASSERT_EQ(f.delivered.size(), 1);
    EXPECT_EQ(doneAtDelivery, QStringLiteral("2025-01-04"));
    EXPECT_EQ(f.logs.matching(QStringLiteral("appstore: 2025-01-04: no purchases; nothing to slap")).size(), 1);
    // From 2025-01-01 to 2025-01-04 is three days. The two between them, the 2nd and the 3rd, were
    // never asked for.
    EXPECT_EQ(f.logs.matching(QStringLiteral("appstore: 2 earlier day(s) were never checked")).size(), 1);
}

TEST(AppStoreWatcherTest, AnAssignmentMadeDuringTheRequestShapesTheDelivery) {
    Fixture f;
    const QUuid shop = QUuid::createUuid();
    // The business must be known for assignBusiness to accept it; a nullopt return means it was
    // accepted.
    f.businesses = std::set<QUuid>{shop};
    f.apple.replies = {gz(dayReport(QStringLiteral("01/04/2025")))};
    // The reply is held, so the assignment lands while the request is still out.
    f.apple.holdAll = true;
    AppStoreSalesWatcher& w = f.connected(true);
    ASSERT_TRUE(f.apple.server.waitForRequests(1));
    EXPECT_EQ(w.assignBusiness(shop, QStringLiteral("sku:APP1")), std::nullopt);
    f.apple.server.releaseAll();
    ASSERT_TRUE(f.sleeper.waitForPause(1, 10000));
    ASSERT_EQ(f.delivered.size(), 1);
    // The delivery uses the routes and the revision as they stand after the reply, not as they
    // were when the request left.
    EXPECT_EQ(f.delivered[0].businessReportRevision, w.businessReportRevision());
    ASSERT_EQ(f.delivered[0].businessReports.size(), 1);
    EXPECT_EQ(f.delivered[0].businessReports[0].businessID, shop);
}

TEST(AppStoreWatcherTest, ConnectChecksTheFormsThenTestsAndSaves) {
    Fixture f;
    AppStoreSalesWatcher& w = f.make();
    const struct {
        QString issuer, keyID, vendor, key;
        const char* starts;
    } refused[] = {
        {QStringLiteral("not-an-issuer"), kKeyID, kVendor, keyText(), "The Issuer ID is the long code"},
        {kIssuer, QStringLiteral("AB"), kVendor, keyText(), "The Key ID is the short code"},
        {kIssuer, kKeyID, QStringLiteral("1234"), keyText(), "The vendor number is all digits."},
        {kIssuer, kKeyID, QStringLiteral("1234567890123"), keyText(), "The vendor number is all digits."},
        {kIssuer, kKeyID, kVendor, QStringLiteral("nonsense"),
         "That isn't an App Store Connect private key. Use the AuthKey_2X9R4HXF34.p8 file"},
    };
    for (const auto& r : refused) {
        Connecting c(w, {}, r.issuer, r.keyID, r.vendor, r.key);
        ASSERT_TRUE(c.finish());
        ASSERT_TRUE(c.result->has_value());
        EXPECT_TRUE((*c.result)->startsWith(QString::fromLatin1(r.starts))) << (*c.result)->toStdString();
    }
    EXPECT_EQ(f.apple.server.requests().size(), 0);

    // Before eight the day before yesterday is tested; forms are tidied first.
    f.clock.set(kEight - 3600);
    // At 07:00 Pacific, the newest day tested is the day before yesterday, 2025-01-03. A "no
    // sales" 404 still lets the connection test pass.
    f.apple.replies = {appleError(404, "There were no sales for the date specified.")};
    // A leading space, an upper-case issuer, a lower-case Key ID with a trailing newline, and a
    // newline before the key are all tidied, since the saved credentials equal credentials().
    Connecting c(w, {}, QStringLiteral(" ") + kIssuer.toUpper(), QStringLiteral("2x9r4hxf34\n"), kVendor,
                 QStringLiteral("\n") + keyText());
    ASSERT_TRUE(c.finish());
    EXPECT_EQ(*c.result, std::nullopt);
    EXPECT_EQ(f.apple.days().value(0), QStringLiteral("2025-01-03"));
    EXPECT_TRUE(w.isConnected());
    EXPECT_EQ(w.keyID(), kKeyID);
    EXPECT_EQ(w.creds()->issuerID, kIssuer);
    EXPECT_EQ(w.lastReport(), QStringLiteral("Fri Jan 3: no report (Apple makes none for a day with no sales)"));
    // Under the provider table's "was used" key: the usage counts and the ledger's first run see the connection.
    EXPECT_TRUE(f.defaults->hasStoredValue(QString::fromLatin1(ProviderKinds::row(ProviderKind::appStore).usedKey)));
    const auto saved = Keychain::read(AppStoreSalesWatcher::keychainAccount);
    ASSERT_TRUE(saved);
    EXPECT_EQ(Credentials::decode(saved->toUtf8()), credentials());
    EXPECT_EQ(f.logs.matching(QStringLiteral("appstore: connected (vendor 85412345, key 2X9R4HXF34); newest report Fri Jan 3")).size(), 1);
    EXPECT_EQ(f.apple.problems, QStringList());
}

TEST(AppStoreWatcherTest, ConnectRetriesHiccupsAfterThreeAndTenSeconds) {
    Fixture f;
    AppStoreSalesWatcher& w = f.make();
    // Two server errors, then the report. The pauses between the three tries are 3 s, then 10 s.
    f.apple.replies = {Reply::text(503, ""), Reply::text(502, ""), gz(dayReport(QStringLiteral("01/04/2025")))};
    Connecting c(w);
    // The watcher stays connecting while it waits between tries.
    ASSERT_TRUE(f.sleeper.waitForPause(1, 10000));
    EXPECT_EQ(w.state(), WatchState::connecting());
    f.sleeper.wake();
    ASSERT_TRUE(f.sleeper.waitForPause(2, 10000));
    f.sleeper.wake();
    ASSERT_TRUE(c.finish());
    EXPECT_EQ(*c.result, std::nullopt);
    EXPECT_EQ(f.sleeper.pauses().mid(0, 2), (QList<double>{3, 10}));
    EXPECT_TRUE(w.isConnected());
}

TEST(AppStoreWatcherTest, AHiccupThenARefusedKeyAnswersTheRefusal) {
    Fixture g;
    AppStoreSalesWatcher& v = g.make();
    // The 500 is a hiccup and is retried. The 401 that follows ends the connect with its message,
    // stores nothing, and leaves the state off.
    g.apple.replies = {Reply::text(500, ""), appleError(401, "no")};
    Connecting d(v);
    ASSERT_TRUE(g.sleeper.waitForPause(1, 10000));
    g.sleeper.wake();
    ASSERT_TRUE(d.finish());
    EXPECT_TRUE((*d.result)->startsWith(QStringLiteral("Apple didn't accept this key.")));
    EXPECT_FALSE(v.isConnected());
    EXPECT_EQ(v.state(), WatchState::off());
    EXPECT_EQ(Keychain::read(AppStoreSalesWatcher::keychainAccount), std::nullopt);
}

TEST(AppStoreWatcherTest, ThreeTimeOutsGiveUpAndCancelSaysCancelled) {
    Fixture f;
    f.apple.holdAll = true;
    // A 300 ms timeout with every reply held, so each try times out.
    AppStoreSalesWatcher& w = f.make(false, 300);
    Connecting c(w);
    // There are two pauses between the three tries, and the third timeout ends the connect.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(f.sleeper.waitForPause(i, 10000));
        f.sleeper.wake();
    }
    ASSERT_TRUE(c.finish());
    ASSERT_TRUE(c.result->has_value());
    EXPECT_TRUE((*c.result)->startsWith(QStringLiteral("Couldn't reach App Store Connect after 3 tries: ")));
    EXPECT_TRUE((*c.result)->endsWith(QStringLiteral(" Apple's sales reports are sometimes slow or down for a few "
                                                     "minutes, so try again shortly.")));
    EXPECT_EQ(f.apple.server.requests().size(), 3);

    // Cancelling during the first pause of a second connect ends it with "Cancelled." and stores
    // nothing.
    CancelToken token;
    Connecting d(w, token);
    ASSERT_TRUE(f.sleeper.waitForPause(3, 10000));
    token.cancel();
    ASSERT_TRUE(d.finish());
    EXPECT_EQ(*d.result, QStringLiteral("Cancelled."));
    EXPECT_EQ(Keychain::read(AppStoreSalesWatcher::keychainAccount), std::nullopt);
    EXPECT_EQ(w.state(), WatchState::off());
}

TEST(AppStoreWatcherTest, TheKeyNeverReachesTheLogOrTheSettings) {
    Fixture f;
    AppStoreSalesWatcher& w = f.make();
    f.apple.replies = {gz(dayReport(QStringLiteral("01/04/2025")))};
    Connecting c(w);
    ASSERT_TRUE(c.finish());
    ASSERT_EQ(*c.result, std::nullopt);
    ASSERT_TRUE(f.sleeper.waitForPause(1, 10000)); // the first daily poll delivered
    ASSERT_EQ(f.delivered.size(), 1);
    // A 401 after connecting, so the error path's log lines are checked as well.
    f.apple.replies = {appleError(401, "no")};
    f.fetch();
    const QString secret = keySecret();
    ASSERT_FALSE(secret.isEmpty());
    // No log line may hold the key fragment, a bearer header or the PEM label.
    for (const QString& line : f.logs.messages()) {
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("Bearer"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("PRIVATE KEY"))) << line.toStdString();
    }
    // The settings file on disk must not hold the key fragment either.
    QFile settings(f.defaults.path());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settings.readAll().contains(secret.toUtf8()));
}

TEST(AppStoreWatcherTest, ChoosingAppsDisconnectingAndRebaselining) {
    Fixture f;
    AppStoreSalesWatcher& w = f.connected(false);
    // Entries are trimmed, and empty and repeated ones dropped, so " 123\t", "123" and "" leave
    // one app.
    EXPECT_EQ(w.chooseApps({QStringLiteral(" 123\t"), QStringLiteral("123"), QString()}), std::nullopt);
    EXPECT_EQ(w.chosenApps(), std::set<QString>{QStringLiteral("123")});
    EXPECT_EQ(f.logs.matching(QStringLiteral("appstore: counting apps 123")).size(), 1);
    // An empty choice counts every app on the account.
    EXPECT_EQ(w.chooseApps({}), std::nullopt);
    EXPECT_EQ(f.logs.matching(QStringLiteral("appstore: counting every app on the account")).size(), 1);
    // Sets appstore.done to yesterday by the fixture clock, which is 2025-01-04.
    w.rebaseline();
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("appstore.done")), QStringLiteral("2025-01-04"));
    w.remember({AppStoreConnect::ReportApp{QStringLiteral("1"), QStringLiteral("T"), QStringLiteral("S"), {}, {}}},
               QStringLiteral("2025-01-04"));
    // Disconnecting clears appstore.last and the remembered apps, but keeps the done day.
    f.defaults->setString(QStringLiteral("appstore.last"), QStringLiteral("x"));
    w.disconnect();
    EXPECT_FALSE(w.isConnected());
    EXPECT_EQ(Keychain::read(AppStoreSalesWatcher::keychainAccount), std::nullopt);
    EXPECT_FALSE(f.defaults->hasStoredValue(QStringLiteral("appstore.last")));
    EXPECT_FALSE(f.defaults->hasStoredValue(QStringLiteral("appstore.apps")));
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("appstore.done")), QStringLiteral("2025-01-04"));
    // Once disconnected, both calls refuse with the same message.
    EXPECT_EQ(w.chooseApps({}), QStringLiteral("App Store isn't connected."));
    EXPECT_EQ(w.assignBusiness(std::nullopt, QStringLiteral("sku:A")), QStringLiteral("App Store isn't connected."));
}

TEST(AppStoreWatcherTest, TheReadyHourComesFromItsVariable) {
    const struct {
        const char* text;
        int hour;
    } cases[] = {{"", 8}, {"24", 24}, {"+7", 7}, {"-1", -1}, {" 7", 8}, {"7.5", 8}, {"seven", 8}};
    // Only a plain integer with an optional sign is taken, and it is kept as written even outside
    // 0–23, as "24" and "-1" show. Empty, spaced, decimal or word text gives 8.
    for (const auto& c : cases) EXPECT_EQ(AppStoreSalesWatcher::readyHourFrom(QByteArray(c.text)), c.hour) << c.text;
    // Counts the days from the first date to the second, 3 here. An empty first date gives
    // nullopt.
    EXPECT_EQ(AppStoreSalesWatcher::daysBetween(QStringLiteral("2025-01-01"), QStringLiteral("2025-01-04")), 3);
    EXPECT_EQ(AppStoreSalesWatcher::daysBetween(QString(), QStringLiteral("2025-01-04")), std::nullopt);
}

TEST(AppStoreWatcherTest, ABaseAddressThatMayNotCarryATokenRefusesEveryRequest) {
    Fixture f;
    // Set only while the watcher is built, and unset before the fetch, yet the fetch is still
    // refused, so the base is read at construction.
    qputenv("BONK_BELL_ASC_BASE", "http://example.com/");
    AppStoreSalesWatcher::Options o;
    o.autostart = false;
    o.defaults = &f.defaults.get();
    AppStoreSalesWatcher w([](const Summary&) {}, [] { return std::nullopt; }, o);
    qunsetenv("BONK_BELL_ASC_BASE");
    const Fetch r = runTask(w.fetch(QStringLiteral("2025-01-04"), credentials(), false));
    // The request is refused before any token goes out, and a warning is logged.
    EXPECT_EQ(r.kind, Fetch::Kind::rejected);
    EXPECT_EQ(r.message, QStringLiteral("The address in BONK_BELL_ASC_BASE may not carry a key."));
    EXPECT_EQ(f.logs.matching(QStringLiteral("WARN BONK_BELL_ASC_BASE: refused the address")).size(), 1);
}
