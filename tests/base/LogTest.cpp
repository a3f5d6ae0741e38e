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

TEST(Log, MissingFolderOfAnOverriddenPathLeavesStandardErrorOnly) {
    TempDir dir;
    const QString path = dir.file("nowhere/BonkBell.log");
    Log::writeLine(path, dir.file("logdir"), QStringLiteral("x"), Instant(), false);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QDir(dir.file("logdir")).exists()) << "the folder made is always the log folder";
}
