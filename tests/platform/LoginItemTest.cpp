// GLib first: its headers and Qt's macros do not mix the other way round.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "platform/LoginItem.h"
#include "base/Paths.h"
#include "platform/DesktopEntry.h"
#include "support/TestSupport.h"

using testing_support::TempDir;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Log lines written since `from` (a byte offset into the log file).
QString logSince(qint64 from) { return QString::fromUtf8(readAll(Paths::log()).mid(from)); }
qint64 logSize() { return QFileInfo(Paths::log()).size(); }

TEST(LoginItem, OnWritesTheEntryOffRemovesItAndEachLogsOneLine) {
    TempDir tmp;
    // The autostart folder does not exist yet on a fresh account.
    const QString file = tmp.file(QStringLiteral("config/autostart/com.bonkbell.mac.desktop"));
    const qint64 at = logSize();

    LoginItem::set(true, file, QStringLiteral("/opt/bonk/BonkBell"), tmp.file(QStringLiteral("state")));
    ASSERT_TRUE(LoginItem::isOn(file));
    const QByteArray first = readAll(file);
    LoginItem::set(true, file, QStringLiteral("/opt/bonk/BonkBell"), tmp.file(QStringLiteral("state")));
    EXPECT_EQ(readAll(file), first) << "switching on twice leaves the same entry";
    EXPECT_TRUE(logSince(at).contains(QStringLiteral("open at login: on (") + file + QLatin1Char(')')));

    LoginItem::set(false, file, {}, {});
    EXPECT_FALSE(LoginItem::isOn(file));
    LoginItem::set(false, file, {}, {});
    EXPECT_EQ(logSince(at).count(QStringLiteral("open at login: off")), 2) << "logged even without a file";
}

TEST(LoginItem, NoExecutableWritesNothing) {
    TempDir tmp;
    const QString file = tmp.file(QStringLiteral("entry.desktop"));
    LoginItem::set(true, file, QString(), tmp.path());
    EXPECT_FALSE(LoginItem::isOn(file));
}

TEST(LoginItem, AWriteThatFailsIsLoggedAndLeavesItOff) {
    TempDir tmp;
    writeFile(tmp.file(QStringLiteral("blocker")), "a file where the folder should be");
    const QString file = tmp.file(QStringLiteral("blocker/com.bonkbell.mac.desktop"));
    const qint64 at = logSize();
    LoginItem::set(true, file, QStringLiteral("/opt/bonk/BonkBell"), tmp.path());
    EXPECT_FALSE(LoginItem::isOn(file));
    EXPECT_TRUE(logSince(at).contains(QStringLiteral("ERROR could not write ") + file + QStringLiteral(": ")));
}

// Launches the entry through GLib's own desktop-entry launcher, as a session would.
void launch(const QString& file) {
    GError* error = nullptr;
    GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(QFile::encodeName(file).constData());
    ASSERT_NE(app, nullptr);
    const bool launched = g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, &error);
    if (!launched) ADD_FAILURE() << error->message;
    g_clear_error(&error);
    g_object_unref(app);
}

// A program that records its own path in "ran" beside it and writes a line to
// standard error.
void writeProgram(const QString& exe) {
    writeFile(exe, "#!/bin/sh\n"
                   "printf '%s' \"$0\" > \"$(dirname \"$0\")/ran\"\n"
                   "echo 'to standard error' >&2\n");
    QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The entry is read by GLib's own desktop-entry launcher, as a session would:
// the executable's path, full of characters the format and the shell treat
// specially, must reach the program unchanged, and its standard error must land
// in the log folder.
TEST(LoginItem, ASessionLaunchesTheEntryWithTheExactPathAndItsStandardErrorLogged) {
    TempDir tmp;
    const QString folder = tmp.file(QStringLiteral("My Apps $HOME `id` 100%"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString exe = folder + QStringLiteral("/Bonk \"Bell\" 'x' \\n %f %% $(touch pwned); #.sh");
    writeProgram(exe);
    const QString logDir = tmp.file(QStringLiteral("state dir"));
    QDir().mkpath(logDir);
    const QString file = tmp.file(QStringLiteral("com.bonkbell.mac.desktop"));
    LoginItem::set(true, file, exe, logDir);

    GError* error = nullptr;
    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(keys, QFile::encodeName(file).constData(), G_KEY_FILE_NONE, &error));
    EXPECT_TRUE(g_key_file_get_boolean(keys, "Desktop Entry", "X-GNOME-AutoRestart", nullptr));
    EXPECT_TRUE(g_key_file_get_boolean(keys, "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr));
    g_key_file_unref(keys);

    launch(file);

    const QString ran = folder + QStringLiteral("/ran");
    const QString stderrLog = logDir + QStringLiteral("/BonkBell.stderr.log");
    ASSERT_TRUE(testing_support::spinUntil([&] {
        return !readAll(ran).isEmpty() && readAll(stderrLog).contains("to standard error");
    }, 30000));
    EXPECT_EQ(QString::fromUtf8(readAll(ran)), exe);
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/pwned")));
}

// The log folder is not there at the first login of a fresh account: the entry
// makes it (owner-only); where it cannot be made the application still starts.
TEST(LoginItem, TheEntryStartsTheApplicationWhateverBecomesOfItsLogFolder) {
    struct Case {
        const char* name;
        const char* logDir; // under the temporary folder; "blocker" is a file
        bool logged;
    } cases[] = {
        {"missing folder", "state/new", true},
        {"folder that cannot be made", "blocker/state", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        writeFile(tmp.file(QStringLiteral("blocker")), "a file where a folder would go");
        const QString exe = tmp.file(QStringLiteral("app/BonkBell.sh"));
        writeProgram(exe);
        const QString logDir = tmp.file(QString::fromLatin1(c.logDir));
        const QString file = tmp.file(QStringLiteral("com.bonkbell.mac.desktop"));
        LoginItem::set(true, file, exe, logDir);
        launch(file);
        const QString ran = tmp.file(QStringLiteral("app/ran"));
        const QString stderrLog = logDir + QStringLiteral("/BonkBell.stderr.log");
        ASSERT_TRUE(testing_support::spinUntil([&] {
            return !readAll(ran).isEmpty() && (!c.logged || readAll(stderrLog).contains("to standard error"));
        }, 30000)) << "the application never started";
        EXPECT_EQ(QString::fromUtf8(readAll(ran)), exe);
        if (c.logged) {
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(logDir).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
}

// A session lists the programs it starts at login by their entries: the login
// entry shows the icon and the comment of the applications menu's entry, and
// desktop-file-validate accepts it, odd paths and all.
TEST(LoginItem, TheEntryShowsAsTheMenuEntryDoesAndIsValid) {
    TempDir tmp;
    const auto menu = DesktopEntry::Document::parse(
        readAll(QStringLiteral(BONKBELL_TEST_DATA "/../packaging/com.bonkbell.mac.desktop.in")));
    ASSERT_TRUE(menu.has_value());
    const QString file = tmp.file(QStringLiteral("autostart/com.bonkbell.mac.desktop"));
    LoginItem::set(true, file, tmp.file(QStringLiteral("My Apps $HOME 100%/Bonk \"Bell\"")),
                   tmp.file(QStringLiteral("state dir")));
    const auto entry = DesktopEntry::Document::parse(readAll(file));
    ASSERT_TRUE(entry.has_value());
    for (const QString& key : {QStringLiteral("Icon"), QStringLiteral("Comment")}) {
        SCOPED_TRACE(key.toStdString());
        ASSERT_TRUE(menu->value(key).has_value());
        EXPECT_EQ(entry->value(key), menu->value(key));
    }
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {file});
    ASSERT_TRUE(validate.waitForFinished(30000)) << "needs desktop-file-validate";
    EXPECT_EQ(validate.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(validate.readAll().toStdString(), "");
}

TEST(LoginItem, ExecArgumentsAreQuotedAndEscapedForTheFormat) {
    // Quoting first ('"', '`', '$', '\' get a backslash, '%' doubles), then the
    // string escape doubles every backslash.
    EXPECT_EQ(DesktopEntry::execValue({QStringLiteral("/a b/c\"d"), QStringLiteral("$x`y`\\z 50%")}),
              QStringLiteral("\"/a b/c\\\\\"d\" \"\\\\$x\\\\`y\\\\`\\\\\\\\z 50%%\""));
    EXPECT_EQ(DesktopEntry::escapeValue(QStringLiteral(" a\nb\tc")), QStringLiteral("\\sa\\nb\\tc"));
}

TEST(LoginItem, UpgradeSetsTheRestartKeyAndKeepsEverythingElse) {
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"key missing",
         "# written by hand\n[Desktop Entry]\nType=Application\nName[de]=Bonk Bell\nExec=/x\nX-Custom=keep me\n"
         "\n[Desktop Action other]\nName=Other\n",
         "# written by hand\n[Desktop Entry]\nType=Application\nName[de]=Bonk Bell\nExec=/x\nX-Custom=keep me\n"
         "X-GNOME-AutoRestart=true\n\n[Desktop Action other]\nName=Other\n"},
        {"key false", "[Desktop Entry]\nX-GNOME-AutoRestart=false\nExec=/x\n",
         "[Desktop Entry]\nX-GNOME-AutoRestart=true\nExec=/x\n"},
        {"other group only has the key", "[Desktop Entry]\nExec=/x\n[Other]\nX-GNOME-AutoRestart=true\n",
         "[Desktop Entry]\nExec=/x\nX-GNOME-AutoRestart=true\n[Other]\nX-GNOME-AutoRestart=true\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const QString file = tmp.file(QStringLiteral("entry.desktop"));
        writeFile(file, c.before);
        const qint64 at = logSize();
        LoginItem::upgradeKeepAlive(file);
        EXPECT_EQ(readAll(file), c.after);
        EXPECT_TRUE(logSince(at).contains(
            QStringLiteral("open at login: restarts after a crash from the next login (") + file + QLatin1Char(')')));
    }
}

TEST(LoginItem, UpgradeLeavesCurrentForeignAndMissingFilesAloneWithoutALogLine) {
    TempDir tmp;
    const QByteArray current = LoginItem::entry(QStringLiteral("/opt/BonkBell"), tmp.path());
    const QByteArray cases[] = {
        current,
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n",
        "Exec=/x\n[Desktop Entry]\n",
        "[Something Else]\nExec=/x\n",
        "[Desktop Entry]\nthis line is no key\n",
        QByteArray("\xff\xfe[Desktop Entry]\n"),
        "",
    };
    const qint64 at = logSize();
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        const QString file = tmp.file(QStringLiteral("entry.desktop"));
        writeFile(file, bytes);
        LoginItem::upgradeKeepAlive(file);
        EXPECT_EQ(readAll(file), bytes);
    }
    LoginItem::upgradeKeepAlive(tmp.file(QStringLiteral("missing.desktop")));
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("missing.desktop"))));
    // A FIFO is not opened as a file, which could hang the start.
    const QString fifo = tmp.file(QStringLiteral("fifo.desktop"));
    testing_support::FeedingFifo feeding(fifo, "[Desktop Entry]\nExec=/x\n");
    ASSERT_TRUE(feeding.made());
    LoginItem::upgradeKeepAlive(fifo);
    EXPECT_FALSE(QFileInfo(fifo).isFile());
    EXPECT_FALSE(logSince(at).contains(QStringLiteral("open at login")));
}

} // namespace
