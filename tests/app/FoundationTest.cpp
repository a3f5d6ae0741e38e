#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/AppDelegate.h"
#include "base/Log.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

using json = nlohmann::json;
using testing_support::TempDefaults;
using testing_support::TempDir;

namespace {
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(Log, LineFormatAndRotationAtTheBoundary) {
    TempDir dir;
    const QString path = dir.file("logs/BonkBell.log");
    const Instant at = *Rfc3339::parse(QStringLiteral("2026-03-01T17:05:09Z"));
    Log::writeLine(path, dir.file("logs"), QStringLiteral("hello"), at, false);
    EXPECT_EQ(readAll(path), "2026-03-01T17:05:09Z  hello\n");

    auto fill = [&](qint64 size) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(size, 'x'));
    };
    QFile::remove(path + ".1");
    fill(Log::kRotateAbove);
    Log::writeLine(path, dir.file("logs"), QStringLiteral("kept"), at, false);
    EXPECT_FALSE(QFile::exists(path + ".1")) << "exactly 1,000,000 bytes is not rotated";

    fill(Log::kRotateAbove + 1);
    QFile old(path + ".1");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older generation");
    old.close();
    Log::writeLine(path, dir.file("logs"), QStringLiteral("fresh"), at, false);
    EXPECT_EQ(readAll(path), "2026-03-01T17:05:09Z  fresh\n");
    EXPECT_EQ(readAll(path + ".1").size(), Log::kRotateAbove + 1);
}

TEST(Log, MissingFolderOfAnOverriddenPathLeavesStandardErrorOnly) {
    TempDir dir;
    const QString path = dir.file("nowhere/BonkBell.log");
    Log::writeLine(path, dir.file("logdir"), QStringLiteral("x"), Instant(), false);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QDir(dir.file("logdir")).exists()) << "the folder made is always the log folder";
}

TEST(Defaults, KeepsEveryTypeApartAcrossAReload) {
    TempDefaults d;
    d->setBool("b", true);
    d->setInteger("i", 9007199254740993LL);
    d->setDouble("d", 4.0);
    d->setString("s", QStringLiteral("tëxt"));
    d->setData("data", QByteArray("\x00\x01\xff", 3));
    d->set("emptyList", json::array());
    d->set("dict", json{{"$data", "not bytes"}, {"$$x", 1}, {"n", nullptr}});
    d->set("u", json(std::uint64_t(18446744073709551615ull)));
    auto other = d.reopen();
    EXPECT_EQ(*other->storedObject("b"), json(true));
    EXPECT_TRUE(other->storedObject("i")->is_number_integer());
    EXPECT_EQ(other->integerValue("i"), 9007199254740993LL);
    EXPECT_TRUE(other->storedObject("d")->is_number_float());
    EXPECT_EQ(other->stringValue("s"), QStringLiteral("tëxt"));
    EXPECT_EQ(other->dataValue("data"), QByteArray("\x00\x01\xff", 3));
    EXPECT_FALSE(other->dataValue("s"));
    ASSERT_TRUE(other->arrayValue("emptyList"));
    EXPECT_TRUE(other->arrayValue("emptyList")->empty());
    EXPECT_FALSE(other->object("absentList"));
    EXPECT_EQ(*other->dictionaryValue("dict"), (json{{"$data", "not bytes"}, {"$$x", 1}, {"n", nullptr}}));
    EXPECT_EQ(other->storedObject("u")->get<std::uint64_t>(), 18446744073709551615ull);
}

TEST(Defaults, RegisteredValuesAnswerButAreNeverWritten) {
    TempDefaults d;
    d->registerDefaults({{"flag", true}, {"n", 3}});
    EXPECT_TRUE(d->boolValue("flag"));
    EXPECT_FALSE(d->hasStoredValue("flag"));
    d->setInteger("other", 1);
    EXPECT_FALSE(d.reopen()->object("flag"));
    d->setBool("flag", false);
    EXPECT_FALSE(d->boolValue("flag"));
    d->remove("flag");
    EXPECT_TRUE(d->boolValue("flag"));
}

TEST(Defaults, TypedReadersConvertLikeUserDefaults) {
    TempDefaults d;
    d->set("s1", "YES");
    d->set("s2", "42");
    d->set("f", 2.9);
    d->set("big", 1e300);
    EXPECT_TRUE(d->boolValue("s1"));
    EXPECT_EQ(d->integerValue("s2"), 42);
    EXPECT_EQ(d->integerValue("f"), 2);
    EXPECT_EQ(d->integerValue("big"), 0) << "out of range reads 0, never undefined";
    EXPECT_DOUBLE_EQ(d->doubleValue("s2"), 42.0);
    EXPECT_FALSE(d->boolValue("missing"));
}

TEST(Defaults, WritesMergeWithAnotherProcessAndSyncSeesThem) {
    TempDefaults d;
    auto other = d.reopen();
    d->setInteger("mine", 1);
    other->setInteger("theirs", 2);
    EXPECT_EQ(d.reopen()->integerValue("mine"), 1) << "the other writer kept my key";
    int changes = 0;
    QObject::connect(&d.get(), &Defaults::changed, [&] { ++changes; });
    EXPECT_FALSE(d->object("theirs"));
    d->sync();
    EXPECT_EQ(d->integerValue("theirs"), 2);
    EXPECT_EQ(changes, 1);
    d->sync();
    EXPECT_EQ(changes, 1) << "nothing new, no notice";
    EXPECT_EQ(QFileInfo(d.path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST(Defaults, DamagedFileIsKeptAsideNotOverwritten) {
    TempDir dir;
    const QString path = dir.file("d.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ broken");
    f.close();
    Defaults d(path);
    d.setInteger("n", 1);
    EXPECT_EQ(readAll(path + ".damaged"), "{ broken");
    EXPECT_EQ(Defaults(path).integerValue("n"), 1);
}

TEST(Settings, RegisteredDefaultsAndRules) {
    TempDefaults d;
    Settings s(*d);
    EXPECT_TRUE(s.showTests());
    EXPECT_TRUE(s.alwaysVisible());
    EXPECT_DOUBLE_EQ(s.scale(), 4.0);
    EXPECT_DOUBLE_EQ(s.noteSeconds(), 0.0);
    EXPECT_FALSE(s.showWinAmounts());
    EXPECT_EQ(s.winCardProductName(), QString());
    EXPECT_FALSE(s.refundNotes());
    EXPECT_EQ(s.menuBarMetric(), MenuBarMetric::off);
    EXPECT_EQ(s.wallSchedule(), WallSchedule::fridayEvening());
    EXPECT_TRUE(d->boolValue("sendUsageCounts"));
    EXPECT_TRUE(d->boolValue("sound"));

    d->setInteger("salesWallWeekday", 9);
    d->setInteger("salesWallHour", -1);
    d->setInteger("salesWallMinute", 4294967296LL);
    EXPECT_EQ(s.wallSchedule(), WallSchedule::fridayEvening());
    EXPECT_EQ(d->integerValue("salesWallWeekday"), 9) << "the stored value stays";
    s.setWallSchedule(WallSchedule{false, 2, 8, 30});
    EXPECT_EQ(s.wallSchedule(), (WallSchedule{false, 2, 8, 30}));

    d->setString("menuBarMetric", QStringLiteral("weekly"));
    EXPECT_EQ(s.menuBarMetric(), MenuBarMetric::off);
    d->setString("menuBarMetric", QStringLiteral("mrr"));
    EXPECT_EQ(s.menuBarMetric(), MenuBarMetric::mrr);
}

TEST(Settings, ProductNameIsCutByCharacters) {
    TempDefaults d;
    Settings s(*d);
    s.setWinCardProductName(QString(45, QLatin1Char('a')));
    EXPECT_EQ(s.winCardProductName(), QString(40, QLatin1Char('a')));
    QString emoji;
    for (int i = 0; i < 45; ++i) emoji += QStringLiteral("👍🏽");
    s.setWinCardProductName(emoji);
    EXPECT_EQ(s.winCardProductName(), emoji.left(40 * 4));
    s.setWinCardProductName(QStringLiteral("é"));
    EXPECT_EQ(s.winCardProductName(), QStringLiteral("é"));
}

TEST(Settings, MenuTotalSwitchMigratesOnce) {
    TempDefaults d;
    d->setBool("showMenuTotal", true);
    Settings s(*d);
    EXPECT_EQ(s.menuBarMetric(), MenuBarMetric::today);
    TempDefaults e;
    e->setBool("showMenuTotal", true);
    e->setString("menuBarMetric", QStringLiteral("off"));
    Settings t(*e);
    EXPECT_EQ(t.menuBarMetric(), MenuBarMetric::off) << "an existing choice wins";
    EXPECT_TRUE(e->boolValue("showMenuTotal"));
}

TEST(AppDelegate, TerminationLine) {
    using Q = AppDelegate::QueuedEvent;
    MonkeyEvent a{QStringLiteral("sale"), QStringLiteral("New sale!")};
    a.who = QStringLiteral("Ann");
    MonkeyEvent b{QStringLiteral("sale"), QStringLiteral("Renewal")};
    EXPECT_EQ(AppDelegate::terminationLine({}), QString());
    EXPECT_EQ(AppDelegate::terminationLine({Q{a}, Q{b}, Q{a}}),
              QStringLiteral("quitting with 3 unshown note(s): New sale! Ann; Renewal ; New sale! Ann"));
}
