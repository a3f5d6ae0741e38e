#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "base/Log.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

using testing_support::TempDir;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

unsigned mode(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

} // namespace

// Outside text (a file name, a customer's name, a provider's message) can hold
// line breaks and terminal escapes; in the log they are escaped, so one message
// is always one line and a name cannot forge another.
TEST(Log, ControlCharactersInAMessageAreEscaped) {
    struct Case {
        QString message;
        QString logged;
    } cases[] = {
        {QStringLiteral("plain text, tëxt and 日本"), QStringLiteral("plain text, tëxt and 日本")},
        {QStringLiteral("a\n2026-03-01T00:00:00Z  forged"), QStringLiteral("a\\n2026-03-01T00:00:00Z  forged")},
        {QStringLiteral("cr\r tab\t nul") + QChar(0) + QStringLiteral(" esc\x1b[31m"),
         QStringLiteral("cr\\r tab\\t nul\\x00 esc\\x1b[31m")},
        {QStringLiteral("del") + QChar(0x7f) + QChar(0x85) + QChar(0x2028) + QChar(0x2029),
         QStringLiteral("del\\x7f\\x85\\u2028\\u2029")},
        // Bidirectional controls would reorder the rest of the line on screen.
        {QStringLiteral("sale from Bob") + QChar(0x202E) + QStringLiteral("gnp.exe") + QChar(0x202A) + QChar(0x202D) +
             QChar(0x2066) + QChar(0x2069) + QStringLiteral(" \u05E9\u200F"),
         QStringLiteral("sale from Bob\\u202egnp.exe\\u202a\\u202d\\u2066\\u2069 \u05E9\u200F")},
    };
    TempDir dir;
    const QString path = dir.file("BonkBell.log");
    const Instant at = *Rfc3339::parse(QStringLiteral("2026-03-01T17:05:09Z"));
    QByteArray want;
    for (const auto& c : cases) {
        EXPECT_EQ(Log::escaped(c.message), c.logged);
        Log::writeLine(path, dir.path(), c.message, at, false);
        want += "2026-03-01T17:05:09Z  " + c.logged.toUtf8() + "\n";
    }
    EXPECT_EQ(readAll(path), want);
}

// The log holds customer names: the file is the owner's alone, as is a folder
// made for it, and a file left readable by an older build is closed up.
TEST(Log, TheFileIsOwnerOnlyAndSoIsTheFolderMadeForIt) {
    TempDir dir;
    const QString folder = dir.file("state/deeper");
    const QString path = folder + QStringLiteral("/BonkBell.log");
    Log::writeLine(path, folder, QStringLiteral("first"), Instant(), false);
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(dir.file("state")), 0700u);

    const QString older = dir.file("older.log");
    QFile f(older);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                 QFileDevice::ReadOther));
    Log::writeLine(older, dir.path(), QStringLiteral("next"), Instant(), false);
    EXPECT_EQ(mode(older), 0600u);
    EXPECT_EQ(readAll(older), "1970-01-01T00:00:00Z  next\n");
}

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

// One message from outside, however long and whatever it holds, makes one line
// far below the rotation size: the lines before it stay in the file. (A
// megabyte headline once made a line longer than the whole log.)
TEST(Log, AnyMessageMakesOneShortLineAndKeepsTheLinesBefore) {
    constexpr int kMiB = 1024 * 1024;
    // The longest line: the time, two blanks, the message cut and escaped, the line end.
    constexpr qsizetype kLongestLine = 20 + 2 + Log::kMaxMessageCharacters * 6 + 1;
    static_assert(kLongestLine * 50 < Log::kRotateAbove);
    struct Case {
        const char* what;
        QString message;
    };
    const Case cases[] = {
        {"letters", QString(kMiB, QLatin1Char('x'))},
        {"control characters, each escaped in six", QString(kMiB, QChar(0x2028))},
        {"three bytes each", QString(kMiB, QChar(0x65E5))},
        {"pairs of surrogates", QString::fromUtf8("\xF0\x9F\x90\x92").repeated(kMiB / 2)},
        {"a slap line", QStringLiteral("slap: sale ") + QString(kMiB, QLatin1Char('h')) + QStringLiteral(" | who | ")},
    };
    const Instant at = *Rfc3339::parse(QStringLiteral("2026-03-01T17:05:09Z"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString path = dir.file("BonkBell.log");
        Log::writeLine(path, dir.path(), QStringLiteral("earlier"), at, false);
        Log::writeLine(path, dir.path(), c.message, at, false);
        Log::writeLine(path, dir.path(), QStringLiteral("later"), at, false);
        EXPECT_FALSE(QFile::exists(path + ".1"));
        const QList<QByteArray> lines = readAll(path).split('\n');
        ASSERT_EQ(lines.size(), 4); // the last one empty, after the final line end
        EXPECT_EQ(lines[0], "2026-03-01T17:05:09Z  earlier");
        EXPECT_LE(lines[1].size() + 1, kLongestLine);
        EXPECT_TRUE(lines[1].endsWith("\xE2\x80\xA6")) << "ends in an ellipsis";
        EXPECT_TRUE(QString::fromUtf8(lines[1]).startsWith(
            QStringLiteral("2026-03-01T17:05:09Z  ") + Log::escaped(c.message.left(20))));
        EXPECT_EQ(lines[2], "2026-03-01T17:05:09Z  later");
        EXPECT_FALSE(QString::fromUtf8(lines[1]).contains(QChar(0xFFFD))) << "no surrogate cut in half";
    }
    // What a line quotes of one outside text.
    EXPECT_EQ(Log::outside(QStringLiteral("Ada")), QStringLiteral("Ada"));
    EXPECT_EQ(Log::outside(QString(1000, QLatin1Char('a'))),
              QString(Log::kMaxOutsideCharacters - 1, QLatin1Char('a')) + QChar(0x2026));
}

TEST(Log, MissingFolderOfAnOverriddenPathLeavesStandardErrorOnly) {
    TempDir dir;
    const QString path = dir.file("nowhere/BonkBell.log");
    Log::writeLine(path, dir.file("logdir"), QStringLiteral("x"), Instant(), false);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QDir(dir.file("logdir")).exists()) << "the folder made is always the log folder";
}
