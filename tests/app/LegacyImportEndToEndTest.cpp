// The application itself imports an older build's business folder at its
// first launch, leaves it alone at the next, and killed (SIGKILL) at any step
// of the import's commit leaves either the document as it was or the whole
// import, never part of it.
#include <gtest/gtest.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "businesses/BusinessProfilesDocument.h"
#include "providers/AppProcess.h"
#include "support/LegacyFolder.h"
#include "support/PngFiles.h"
#include "support/TestSupport.h"

using testing_support::TempDir;

namespace {

// The application in a home of its own, with the older build's folder named
// by BONK_BELL_PERSONAL_DIR.
class App {
public:
    App(const TempDir& home, const QString& stopAt = {}) : home_(home) {
        QProcessEnvironment env = testing_support::homeEnvironment(home);
        env.insert("BONK_BELL_PERSONAL_DIR", legacy());
        env.insert("BONK_BELL_PING_ENDPOINT", "http://127.0.0.1:9/api/ping");
        if (!stopAt.isEmpty()) env.insert("BONK_BELL_IMPORT_STOP_AT", stopAt);
        testing_support::prepareLoneApp(process_, home, env, QStringLiteral("com.bonkbell.test.legacyimport"));
    }
    ~App() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    QString legacy() const { return home_.file("PersonalBusinesses"); }
    QString log() const { return QString::fromUtf8(testing_support::fileBytes(home_.file("state/BonkBell.log"))); }

    bool startAndWaitFor(const QString& line) {
        process_.start();
        if (!process_.waitForStarted(10000)) return false;
        return testing_support::spinUntil(
            [&] { return log().contains(line) || process_.state() == QProcess::NotRunning; }, 60000) &&
               log().contains(line);
    }
    // SIGTERM, as a desktop session ends it: it must end normally with 0.
    void quit() {
        process_.terminate();
        ASSERT_TRUE(process_.waitForFinished(20000));
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << "ended by signal " << process_.exitCode();
        EXPECT_EQ(process_.exitCode(), 0) << log().toStdString();
    }
    // The most memory the process has held at once so far (VmHWM), in bytes.
    qint64 peakMemory() const {
        QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
        if (!status.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        return -1;
    }
    // kill -9: nothing of its own runs.
    void killHard() {
        ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), SIGKILL), 0);
        ASSERT_TRUE(process_.waitForFinished(10000));
        EXPECT_EQ(process_.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(process_.exitCode(), SIGKILL);
    }

private:
    const TempDir& home_;
    QProcess process_;
};

QString businessesFolder(const TempDir& home) { return home.file("data/Bonk Bell/Businesses"); }
QString profilesPath(const TempDir& home) { return businessesFolder(home) + "/profiles-v1.json"; }
QStringList backups(const TempDir& home) {
    return QDir(businessesFolder(home))
        .entryList({QStringLiteral("LegacyImportBackup-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// The document holds the whole import: both businesses, once, and the receipt.
void expectWholeImport(const QByteArray& bytes) {
    const BusinessProfilesDocument d = BusinessProfilesDocument::decode(bytes);
    ASSERT_EQ(d.businesses.size(), 2);
    EXPECT_EQ(d.businesses[0].name, QStringLiteral("Acme Co."));
    EXPECT_EQ(d.businesses[1].name, QStringLiteral("Side Project"));
    ASSERT_TRUE(d.legacyImportReceipt);
    EXPECT_EQ(d.legacyImportReceipt->businessIDs.size(), 2);
    EXPECT_EQ(d.defaultBusinessID, d.businesses[0].id);
}

TEST(LegacyImportEndToEnd, TheFirstLaunchImportsByItselfAndTheNextChangesNothing) {
    TempDir home;
    const QString legacy = home.file("PersonalBusinesses");
    testing_support::writeLegacyFolder(legacy, testing_support::twoBusinesses(), {"acme"});
    const QList<QPair<QString, QString>> extra{{"BONK_BELL_PERSONAL_DIR", legacy},
                                               {"BONK_BELL_AWAY_FILE", home.file("away")},
                                               {"BONK_BELL_PING_ENDPOINT", "http://127.0.0.1:9/api/ping"}};
    {
        e2e::AppProcess first(home, "com.bonkbell.test.legacyimport", extra);
        ASSERT_TRUE(first.start()) << first.logText().toStdString();
        first.stop();
    }
    const QByteArray imported = testing_support::fileBytes(profilesPath(home));
    expectWholeImport(imported);
    ASSERT_EQ(backups(home).size(), 1);
    const QString backup = businessesFolder(home) + '/' + backups(home)[0];
    EXPECT_EQ(testing_support::fileBytes(backup + "/source-profile.json"),
              testing_support::fileBytes(legacy + "/profile.json"));
    EXPECT_TRUE(QFile::exists(backup + "/mapping.json"));
    EXPECT_TRUE(QFile::exists(backup + "/source-acme.png"));
    const auto receipt = BusinessProfilesDocument::decode(imported).legacyImportReceipt;
    const QString asset = receipt->assetIDs.value("acme").toString(QUuid::WithoutBraces).toLower();
    EXPECT_EQ(testing_support::fileBytes(businessesFolder(home) + "/Assets/" + asset + "/logo.png"),
              testing_support::fileBytes(legacy + "/acme/logo.png"));
    {
        e2e::AppProcess second(home, "com.bonkbell.test.legacyimport", extra);
        ASSERT_TRUE(second.start()) << second.logText().toStdString();
        second.stop();
    }
    EXPECT_EQ(testing_support::fileBytes(profilesPath(home)), imported);
    EXPECT_EQ(backups(home).size(), 1);
}

// A logo of a hundred bytes whose text chunk declares 2^31 - 16: refused
// before any image reader sees it, so the start never holds what it claims.
TEST(LegacyImportEndToEnd, ALogoWhoseChunkClaimsGigabytesIsRefusedWithoutHoldingThem) {
    TempDir home;
    App app(home);
    testing_support::writeLegacyFolder(app.legacy(), testing_support::twoBusinesses());
    testing_support::writeBytes(app.legacy() + "/acme/logo.png", testing_support::lyingPngs().first().bytes);
    ASSERT_TRUE(app.startAndWaitFor("legacy business import: invalidLogo")) << app.log().toStdString();
    const qint64 peak = app.peakMemory();
    app.quit();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 1024LL * 1024 * 1024);
    EXPECT_FALSE(QFile::exists(profilesPath(home)) &&
                 BusinessProfilesDocument::decode(testing_support::fileBytes(profilesPath(home))).legacyImportReceipt);
}

class LegacyImportKilled : public testing::TestWithParam<const char*> {};

TEST_P(LegacyImportKilled, AtThisStepLeavesTheOldDocumentOrTheWholeImport) {
    const QString step = QString::fromLatin1(GetParam());
    TempDir home;
    // The document as it was: no businesses yet, at a revision of its own.
    BusinessProfilesDocument old;
    old.revision = 4;
    old.didMigrateSourceInventory = true;
    const QByteArray oldBytes = old.encode();
    testing_support::writeBytes(profilesPath(home), oldBytes);
    {
        App app(home, step);
        testing_support::writeLegacyFolder(app.legacy(), testing_support::twoBusinesses(), {"acme"});
        ASSERT_TRUE(app.startAndWaitFor("legacy business import: stopped at " + step)) << app.log().toStdString();
        app.killHard();
    }
    const QByteArray after = testing_support::fileBytes(profilesPath(home));
    const bool committed = step == QLatin1String("committed") || step == QLatin1String("verified");
    if (committed) {
        expectWholeImport(after);
    } else {
        EXPECT_EQ(after, oldBytes);
    }
    // Started again: the import is there once, whole; one that was committed is not made again.
    App again(home);
    ASSERT_TRUE(again.startAndWaitFor("started v")) << again.log().toStdString();
    again.quit();
    const QByteArray restarted = testing_support::fileBytes(profilesPath(home));
    expectWholeImport(restarted);
    if (committed) {
        const auto before = BusinessProfilesDocument::decode(after);
        const auto now = BusinessProfilesDocument::decode(restarted);
        EXPECT_EQ(now.businesses, before.businesses);
        EXPECT_EQ(now.legacyImportReceipt, before.legacyImportReceipt);
    }
}

INSTANTIATE_TEST_SUITE_P(EachStep, LegacyImportKilled,
                         testing::Values("checked", "backup-folder", "backup-files", "manifest", "staged",
                                         "rechecked", "committed", "verified"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             QString name = QString::fromLatin1(info.param);
                             name.remove(QLatin1Char('-'));
                             return name.toStdString();
                         });

} // namespace
