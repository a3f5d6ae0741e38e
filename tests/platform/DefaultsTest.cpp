#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/Defaults.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using json = nlohmann::json;
using testing_support::TempDefaults;
using testing_support::TempDir;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The smallest data that is kept apart.
QByteArray bigData(char fill) {
    return QByteArray(Defaults::kApartBytes + 1, fill);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

QString apartFile(TempDefaults& d, const QString& name) {
    return QDir(d->valuesFolder()).filePath(name);
}

} // namespace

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

// Two processes, each changing its own keys of one file: a write by one keeps
// what the other wrote, and a key one removed stays removed when the other,
// which still holds it, writes next.
TEST(Defaults, EachStoreChangesOnlyItsOwnKeys) {
    TempDefaults d;
    d->setInteger("shared", 1);
    d->setInteger("gone", 1);
    auto other = d.reopen();
    other->setInteger("theirs", 2);
    d->remove("gone");
    d->setInteger("mine", 3);
    ASSERT_TRUE(other->hasStoredValue("gone")) << "the other store has not read the file since";
    other->setInteger("theirs", 4);
    const auto onDisk = d.reopen();
    EXPECT_FALSE(onDisk->hasStoredValue("gone")) << "the other store's write brought back a removed key";
    EXPECT_EQ(onDisk->integerValue("mine"), 3);
    EXPECT_EQ(onDisk->integerValue("theirs"), 4);
    EXPECT_EQ(onDisk->integerValue("shared"), 1);
}

// A value changed in parts by two processes (a list each adds to) is changed
// as stored now: neither store's addition is lost, though each held the list
// as it was before the other's. A change that changes nothing writes nothing.
TEST(Defaults, UpdateChangesTheValueAsStoredNow) {
    TempDefaults d;
    auto other = d.reopen();
    const auto append = [](const char* item) {
        return [item](std::optional<json>& value) {
            if (!value) value = json::array();
            value->push_back(item);
            return true;
        };
    };
    EXPECT_TRUE(d->update("list", append("a")));
    EXPECT_TRUE(other->update("list", append("b")));
    EXPECT_TRUE(d->update("list", append("c")));
    EXPECT_EQ(d.reopen()->object("list"), json::array({"a", "b", "c"}));
    EXPECT_EQ(d->object("list"), json::array({"a", "b", "c"}));

    const QByteArray before = readAll(d.path());
    int changes = 0;
    QObject::connect(&d.get(), &Defaults::changed, [&] { ++changes; });
    EXPECT_FALSE(d->update("list", [](std::optional<json>&) { return false; }));
    EXPECT_EQ(readAll(d.path()), before);
    EXPECT_EQ(changes, 0);
}

// While a damaged copy waits beside the settings (the file's or a value's),
// or the file could not be read, what reads as absent may only be out of
// reach: the store says it is not intact, also after a fresh file is written.
TEST(Defaults, IntactOnlyWhileNothingIsOutOfReach) {
    {
        TempDir dir;
        const QString path = dir.file("d.json");
        writeFile(path, "{\"noteSeconds\": 5,}");
        Defaults d(path);
        EXPECT_FALSE(d.intact());
        d.setInteger("n", 1);
        EXPECT_FALSE(Defaults(path).intact()) << "the damaged copy still waits for the user";
        ASSERT_TRUE(QFile::remove(path + ".damaged"));
        EXPECT_TRUE(Defaults(path).intact());
    }
    {
        TempDefaults d;
        d->setString("big", QString::fromLatin1(bigData('a')));
        EXPECT_TRUE(d->intact());
        writeFile(apartFile(d, "big.json"), "{ broken");
        EXPECT_FALSE(d.reopen()->intact());
    }
    {
        TempDir dir;
        const QString path = dir.file("d.json");
        ASSERT_TRUE(QDir().mkpath(path)); // a folder in place of the file
        EXPECT_FALSE(Defaults(path).intact());
        TempDefaults fresh;
        EXPECT_TRUE(fresh->intact()) << "a missing file is an empty store, not a lost one";
    }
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

// A FIFO in place of the settings file or of a value's file would hang the
// start if it were opened as a file; here a writer waits on each, so reading
// one as a file would show its content.
TEST(Defaults, AFifoInPlaceOfAFileIsNeverReadAsOne) {
    TempDir dir;
    const QString path = dir.file("d.json");
    testing_support::LogCapture logs;
    {
        testing_support::FeedingFifo fifo(path, R"({"n": 3})");
        ASSERT_TRUE(fifo.made());
        Defaults d(path);
        EXPECT_EQ(d.integerValue("n"), 0);
        EXPECT_EQ(logs.matching("WARN cannot read settings file " + path + ": not a regular file").size(), 1);
    }

    TempDefaults d;
    d->setData("big", bigData('a'));
    const QString file = apartFile(d, "big.data");
    const QByteArray stored = readAll(file);
    ASSERT_FALSE(stored.isEmpty());
    ASSERT_TRUE(QFile::remove(file));
    testing_support::FeedingFifo fifo(file, stored);
    ASSERT_TRUE(fifo.made());
    EXPECT_FALSE(d.reopen()->dataValue("big"));
    EXPECT_EQ(logs.matching("WARN settings value \"big\"").size(), 1);
}

// A large value lives in its own file: small writes never rewrite it, and it
// never rides along in the main file.
TEST(DefaultsApart, LargeValueHasAFileOfItsOwn) {
    TempDefaults d;
    d->setData("saleLedger", bigData('a'));
    d->setInteger("volume", 3);
    const QString ledgerFile = apartFile(d, "saleLedger.data");
    ASSERT_TRUE(QFileInfo::exists(ledgerFile));
    EXPECT_EQ(readAll(ledgerFile), bigData('a')); // the bytes as they are, no base64
    EXPECT_LT(readAll(d.path()).size(), 200) << readAll(d.path()).toStdString();
    EXPECT_EQ(QFileInfo(ledgerFile).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_EQ(QFileInfo(d->valuesFolder()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    const QDateTime before = QFileInfo(ledgerFile).lastModified();
    const QByteArray ledgerBytes = readAll(ledgerFile);
    for (int i = 0; i < 5; ++i) d->setInteger("volume", i);
    EXPECT_EQ(readAll(ledgerFile), ledgerBytes);
    EXPECT_EQ(QFileInfo(ledgerFile).lastModified(), before);

    auto reopened = d.reopen();
    EXPECT_EQ(reopened->dataValue("saleLedger"), bigData('a'));
    EXPECT_EQ(reopened->integerValue("volume"), 4);
}

TEST(DefaultsApart, ValueComesBackInlineAndItsFileGoes) {
    TempDefaults d;
    d->setData("k", bigData('a'));
    d->setData("k", "small");
    EXPECT_FALSE(QFileInfo::exists(apartFile(d, "k.data")));
    EXPECT_EQ(d.reopen()->dataValue("k"), QByteArray("small"));

    d->setData("k", bigData('b'));
    d->remove("k");
    EXPECT_FALSE(QFileInfo::exists(apartFile(d, "k.data")));
    EXPECT_FALSE(d.reopen()->object("k"));
}

TEST(DefaultsApart, KeysOfAnyShapeGetTheirOwnFileInsideTheFolder) {
    TempDefaults d;
    const QStringList keys{"../escape", ".hidden", "a/b", "stripe.accounts.v1", "$dollar"};
    for (int i = 0; i < keys.size(); ++i) d->setData(keys[i], bigData(char('a' + i)));
    const QStringList files = QDir(d->valuesFolder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files.size(), keys.size()) << files.join(", ").toStdString();
    for (const QString& f : files) EXPECT_FALSE(f.startsWith('.')) << f.toStdString();
    auto reopened = d.reopen();
    for (int i = 0; i < keys.size(); ++i) EXPECT_EQ(reopened->dataValue(keys[i]), bigData(char('a' + i)));
}

TEST(DefaultsApart, AnotherProcessSeesTheValueAndKeepsIt) {
    TempDefaults d;
    auto other = d.reopen();
    d->setData("big", bigData('a'));
    other->setInteger("theirs", 2); // merges with a main file that names the value apart
    other->sync();
    EXPECT_EQ(other->dataValue("big"), bigData('a'));
    d->setData("big", bigData('b')); // only the value's file changes
    int changes = 0;
    QObject::connect(other.get(), &Defaults::changed, [&] { ++changes; });
    other->sync();
    EXPECT_EQ(other->dataValue("big"), bigData('b'));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(d.reopen()->integerValue("theirs"), 2);
}

TEST(DefaultsApart, DamagedOrForeignValueFileReadsAsAbsentAndIsKept) {
    TempDefaults d;
    d->setString("big", QString::fromLatin1(bigData('a'))); // a text: kept apart as JSON
    d->setInteger("n", 1);
    const QString file = apartFile(d, "big.json");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{ broken");
    }
    testing_support::LogCapture logs;
    auto reopened = d.reopen();
    EXPECT_FALSE(reopened->object("big"));
    EXPECT_EQ(reopened->integerValue("n"), 1);
    EXPECT_EQ(readAll(file + ".damaged"), "{ broken");
    EXPECT_EQ(logs.matching("WARN settings value \"big\"").size(), 1);

    // A main file edited to name a file elsewhere is not followed.
    QFile main(d.path());
    ASSERT_TRUE(main.open(QIODevice::WriteOnly | QIODevice::Truncate));
    main.write(R"({"x": {"$file": "../../etc/passwd"}, "n": 2})");
    main.close();
    auto again = d.reopen();
    EXPECT_FALSE(again->object("x"));
    EXPECT_EQ(again->integerValue("n"), 2);
}

// Data kept apart by earlier versions (JSON, the bytes as base64 text) still
// reads; its next write keeps the bytes as they are and the old file goes
// once the main file names the new one.
TEST(DefaultsApart, DataKeptAsBase64TextStillReadsAndMovesToItsBytes) {
    TempDefaults d;
    QDir().mkpath(d->valuesFolder());
    writeFile(apartFile(d, "big.json"), R"({"$data":")" + bigData('a').toBase64() + R"("})");
    writeFile(d.path(), R"({"big":{"$file":"big.json"},"n":1})");
    auto before = d.reopen();
    EXPECT_EQ(before->dataValue("big"), bigData('a'));
    EXPECT_TRUE(before->storedDataIs("big", bigData('a')));

    before->setData("big", bigData('b'));
    EXPECT_FALSE(QFileInfo::exists(apartFile(d, "big.json")));
    EXPECT_EQ(readAll(apartFile(d, "big.data")), bigData('b'));
    EXPECT_TRUE(readAll(d.path()).contains(R"("big.data")")) << readAll(d.path()).toStdString();
    auto after = d.reopen();
    EXPECT_EQ(after->dataValue("big"), bigData('b'));
    EXPECT_EQ(after->integerValue("n"), 1);
    d->sync(); // a process that read the old form sees the new one
    EXPECT_EQ(d->dataValue("big"), bigData('b'));
}

// A key whose large value changes between data and anything else changes
// files, and only the file the main file names is left.
TEST(DefaultsApart, ValueChangingTypeChangesItsFile) {
    TempDefaults d;
    const json list = json::array({std::string(Defaults::kApartBytes, 'x')});
    d->setData("k", bigData('a'));
    d->set("k", list);
    EXPECT_FALSE(QFileInfo::exists(apartFile(d, "k.data")));
    EXPECT_TRUE(QFileInfo::exists(apartFile(d, "k.json")));
    EXPECT_EQ(d.reopen()->arrayValue("k"), list);
    d->setData("k", bigData('b'));
    EXPECT_FALSE(QFileInfo::exists(apartFile(d, "k.json")));
    EXPECT_EQ(d.reopen()->dataValue("k"), bigData('b'));
}

TEST(Defaults, StoredDataIsComparesTheStoredBytesOnly) {
    TempDefaults d;
    d->setData("small", "abc");
    d->setData("big", bigData('a'));
    d->setString("text", "abc");
    d->registerDefaults(json{{"registered", json::binary({1, 2})}});
    EXPECT_TRUE(d->storedDataIs("small", "abc"));
    EXPECT_FALSE(d->storedDataIs("small", "abd"));
    EXPECT_FALSE(d->storedDataIs("small", "ab"));
    EXPECT_TRUE(d->storedDataIs("big", bigData('a')));
    EXPECT_FALSE(d->storedDataIs("big", bigData('b')));
    EXPECT_FALSE(d->storedDataIs("text", "abc"));
    EXPECT_FALSE(d->storedDataIs("absent", ""));
    EXPECT_FALSE(d->storedDataIs("registered", QByteArray("\x01\x02", 2)));
}

// The revision moves with every write here and with every change read from
// another process, stays put otherwise, and no two stores share one, even one
// made where an earlier one lay.
TEST(Defaults, RevisionMovesWhenWhatIsStoredMayHaveChanged) {
    TempDefaults d;
    auto other = d.reopen();
    const quint64 start = d->revision();
    EXPECT_NE(other->revision(), start);
    d->integerValue("absent");
    d->sync();
    EXPECT_EQ(d->revision(), start) << "reading and finding nothing new";
    d->setData("big", bigData('a'));
    const quint64 written = d->revision();
    EXPECT_NE(written, start);
    other->setInteger("theirs", 2);
    EXPECT_EQ(d->revision(), written) << "not known here until read";
    d->sync();
    EXPECT_NE(d->revision(), written);
    auto again = std::make_unique<Defaults>(d.path());
    const quint64 first = again->revision();
    again.reset();
    again = std::make_unique<Defaults>(d.path());
    EXPECT_NE(again->revision(), first);
}
