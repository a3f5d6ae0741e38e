#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "events/Inbox.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using testing_support::TempDir;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray event(const char* headline) {
    return QByteArray("{\"kind\":\"sale\",\"headline\":\"") + headline + "\"}";
}

struct Collector {
    QList<QList<MonkeyEvent>> batches;
    Inbox::Callback callback() {
        return [this](const QList<MonkeyEvent>& b) { batches.append(b); };
    }
    QStringList headlines() const {
        QStringList out;
        for (const auto& b : batches)
            for (const auto& e : b) out << e.headline;
        return out;
    }
};

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

TEST(Inbox, DeliversEligibleFilesInNameOrderInOneBatch) {
    TempDir dir;
    writeFile(dir.file("b.json"), event("B"));
    writeFile(dir.file("a.json"), event("A"));
    writeFile(dir.file(".x.json"), event("hidden"));
    writeFile(dir.file("x.json.tmp"), event("tmp"));
    writeFile(dir.file("x.JSON"), event("upper"));
    Collector c;
    Inbox inbox(dir.path(), c.callback());
    inbox.scan();
    ASSERT_EQ(c.batches.size(), 1);
    EXPECT_EQ(c.headlines(), (QStringList{"A", "B"}));
    EXPECT_EQ(entries(dir.path()), (QStringList{".x.json", "x.JSON", "x.json.tmp"}));
    inbox.scan();
    EXPECT_EQ(c.batches.size(), 1) << "an empty scan calls nothing";
}

TEST(Inbox, BadFilesGoToRejectedWithoutStoppingTheScan) {
    TempDir dir;
    writeFile(dir.file("1.json"), "not json");
    writeFile(dir.file("2.json"), "{\"kind\":\"sale\"}");
    writeFile(dir.file("3.json"), "");
    writeFile(dir.file("4.json"), "{\"kind\":\"sale\",\"headline\":\"x\",\"id\":7}");
    writeFile(dir.file("5.json"), event("good"));
    Collector c;
    Inbox inbox(dir.path(), c.callback());
    inbox.scan();
    EXPECT_EQ(c.headlines(), QStringList{"good"});
    EXPECT_EQ(entries(dir.path() + "/rejected"), (QStringList{"1.json", "2.json", "3.json", "4.json"}));
    EXPECT_EQ(entries(dir.path()), QStringList{"rejected"});
}

TEST(Inbox, RejectedLineSaysWhyTheFileDidNotDecode) {
    const struct {
        const char* body;
        const char* reason;
    } cases[] = {
        {"not json", "(not JSON: "},
        {"", "(not JSON: "},
        {"{\"kind\":\"sale\"}", "headline"},
        {"{\"kind\":\"sale\",\"headline\":\"x\",\"id\":7}", "id"},
        {"[1,2]", "("},
    };
    const QByteArray deep = QByteArray(300, '[') + QByteArray(300, ']');
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir.file("bad.json"), c.body);
        testing_support::LogCapture logs;
        Collector collector;
        Inbox inbox(dir.path(), collector.callback());
        inbox.scan();
        const QStringList lines = logs.matching("WARN unreadable event moved to rejected/: bad.json (");
        ASSERT_EQ(lines.size(), 1) << c.body << "\n" << logs.messages().join('\n').toStdString();
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.reason))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(')')) << lines[0].toStdString();
    }
    // Nesting past the bound is refused before anything recurses over it.
    TempDir dir;
    writeFile(dir.file("bad.json"), deep);
    testing_support::LogCapture logs;
    Collector collector;
    Inbox inbox(dir.path(), collector.callback());
    inbox.scan();
    ASSERT_EQ(logs.matching("WARN unreadable event moved to rejected/: bad.json (not JSON: ").size(), 1);
    EXPECT_TRUE(logs.matching("WARN unreadable")[0].contains("256")) << logs.matching("WARN unreadable")[0].toStdString();
}

TEST(Inbox, NamesAreBytesNotText) {
    // A name that is not UTF-8, and one with a line break, are delivered or
    // rejected like any other, and the log shows them escaped on one line.
    TempDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray good = folder + "/\xff\xfe-good.json";
    const QByteArray bad = folder + "/\xc3(\nforged.json";
    for (const QByteArray& path : {good, bad}) {
        FILE* f = ::fopen(path.constData(), "wb");
        ASSERT_NE(f, nullptr);
        const QByteArray body = path == good ? event("latin") : QByteArray("nope");
        ::fwrite(body.constData(), 1, body.size(), f);
        ::fclose(f);
    }
    testing_support::LogCapture logs;
    Collector c;
    Inbox inbox(dir.path(), c.callback());
    inbox.scan();
    EXPECT_EQ(c.headlines(), QStringList{"latin"});
    struct stat st;
    EXPECT_NE(::lstat(good.constData(), &st), 0) << "delivered file is removed";
    EXPECT_EQ(::lstat((folder + "/rejected/\xc3(\nforged.json").constData(), &st), 0) << "moved with its own name";
    const QStringList lines = logs.matching("WARN unreadable event moved to rejected/: ");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("WARN unreadable event moved to rejected/: \\xc3(\\x0aforged.json (not JSON: "))
        << lines[0].toStdString();
    EXPECT_EQ(Inbox::displayName("caf\xc3\xa9 \xe2\x82\xac.json"), QString::fromUtf8("café €.json"));
    ::unlink((folder + "/rejected/\xc3(\nforged.json").constData()); // QDir cannot remove what it cannot name
}

TEST(Inbox, FilesStayUntilTheBatchWasTaken) {
    TempDir dir;
    writeFile(dir.file("a.json"), event("A"));
    writeFile(dir.file("b.json"), event("B"));
    QStringList seenDuring;
    QStringList headlines;
    Inbox* self = nullptr;
    Inbox inbox(dir.path(), [&](const QList<MonkeyEvent>& batch) {
        seenDuring = entries(dir.path());
        for (const auto& e : batch) headlines << e.headline;
        self->scan(); // a scan from inside the callback must not deliver the same files again
    });
    self = &inbox;
    inbox.scan();
    EXPECT_EQ(seenDuring, (QStringList{"a.json", "b.json"}));
    EXPECT_EQ(headlines, (QStringList{"A", "B"}));
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST(Inbox, RejectedFilesNeverOverwriteEarlierOnes) {
    TempDir dir;
    Collector c;
    Inbox inbox(dir.path(), c.callback());
    writeFile(dir.file("x.json"), "first");
    inbox.scan();
    writeFile(dir.file("x.json"), "second");
    inbox.scan();
    const QString rejected = dir.path() + "/rejected";
    ASSERT_EQ(entries(rejected), (QStringList{"x 2.json", "x.json"}));
    QFile a(rejected + "/x.json"), b(rejected + "/x 2.json");
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), "first");
    EXPECT_EQ(b.readAll(), "second");
}

TEST(Inbox, NeverOpensWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("fifo.json")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(dir.file("folder.json")));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("fifo.json")).constData(),
                        QFile::encodeName(dir.file("link.json")).constData()),
              0);
    writeFile(dir.file("z.json"), event("z"));
    Collector c;
    Inbox inbox(dir.path(), c.callback());
    inbox.scan(); // would block forever on the FIFO if it were opened
    EXPECT_EQ(c.headlines(), QStringList{"z"});
    EXPECT_TRUE(entries(dir.path()).contains("fifo.json"));
    EXPECT_TRUE(entries(dir.path()).contains("folder.json"));
}

TEST(Inbox, HugeFileIsRejectedUnread) {
    TempDir dir;
    QByteArray big = event("big");
    big.append(QByteArray(Inbox::kMaxFileBytes, ' '));
    writeFile(dir.file("big.json"), big);
    Collector c;
    Inbox inbox(dir.path(), c.callback());
    inbox.scan();
    EXPECT_TRUE(c.batches.isEmpty());
    EXPECT_EQ(entries(dir.path() + "/rejected"), QStringList{"big.json"});
}

namespace {
// A file system that refuses to delete (as a read-only mount would).
class StickyInbox : public Inbox {
public:
    using Inbox::Inbox;

protected:
    bool removeFile(const QByteArray&) override { return false; }
};
} // namespace

TEST(Inbox, UndeletableFileIsDeliveredOnceUntilItChanges) {
    TempDir dir;
    writeFile(dir.file("a.json"), event("once"));
    Collector c;
    StickyInbox inbox(dir.path(), c.callback());
    inbox.scan();
    inbox.scan();
    inbox.scan();
    EXPECT_EQ(c.headlines(), QStringList{"once"});
    // A new file under the same name is new content and is delivered.
    QFile::remove(dir.file("a.json"));
    inbox.scan();
    writeFile(dir.file("a.json"), event("again"));
    inbox.scan();
    EXPECT_EQ(c.headlines(), (QStringList{"once", "again"}));
}

TEST(Inbox, DropWritesOneFileAndNoDotFile) {
    TempDir dir;
    const QString inboxDir = dir.file("deep/Inbox");
    MonkeyEvent e{QStringLiteral("sale"), QStringLiteral("Dropped")};
    Inbox::drop(e, inboxDir);
    Inbox::drop(e, inboxDir);
    const QStringList files = entries(inboxDir);
    ASSERT_EQ(files.size(), 2);
    EXPECT_NE(files[0], files[1]);
    for (const auto& f : files) EXPECT_TRUE(QRegularExpression("^\\d{16}-[0-9A-F]{8}\\.json$").match(f).hasMatch()) << f;
    EXPECT_EQ(QFileInfo(inboxDir).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    Collector c;
    Inbox inbox(inboxDir, c.callback());
    inbox.scan();
    EXPECT_EQ(c.headlines(), (QStringList{"Dropped", "Dropped"}));
}

TEST(Inbox, StartWatchesTheFolderAndDeliversNewFiles) {
    TempDir dir;
    Collector c;
    Inbox inbox(dir.file("made/by/start"), c.callback());
    inbox.start();
    EXPECT_TRUE(inbox.watching());
    Inbox::drop(MonkeyEvent{QStringLiteral("sale"), QStringLiteral("live")}, inbox.dir());
    EXPECT_TRUE(testing_support::spinUntil([&] { return !c.batches.isEmpty(); }, 3000));
    EXPECT_EQ(c.headlines(), QStringList{"live"});
}
