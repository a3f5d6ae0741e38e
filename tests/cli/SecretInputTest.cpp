// Reading secrets from standard input: one bounded line, or one bounded file,
// and a terminal that does not show what is pasted.
#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "cli/SecretInput.h"
#include "support/TestSupport.h"

using SecretInput::Read;
using testing_support::TempDir;

namespace {

// A descriptor reading `bytes` from a file (a pipe could not hold a megabyte).
int input(const TempDir& dir, const QByteArray& bytes) {
    const QString path = dir.file(QStringLiteral("stdin"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    f.close();
    return ::open(QFile::encodeName(path).constData(), O_RDONLY);
}

QByteArray rest(int fd) {
    QByteArray out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
}

} // namespace

TEST(SecretInputTest, ALineLosesOnlyItsTerminator) {
    TempDir dir;
    struct Case {
        QByteArray bytes;
        Read::Kind kind;
        QString text;
        QByteArray left;
    };
    const QByteArray longest(SecretInput::kLineLimit, 'k');
    const QList<Case> cases{
        {"  sk_live_1 \nsecond\n", Read::Kind::value, QStringLiteral("  sk_live_1 "), "second\n"},
        {"key\r\nnext", Read::Kind::value, QStringLiteral("key"), "next"},
        {"no terminator", Read::Kind::value, QStringLiteral("no terminator"), ""},
        {"\nkey\n", Read::Kind::missing, {}, "key\n"},
        {"", Read::Kind::missing, {}, ""},
        {longest + "\nafter", Read::Kind::value, QString::fromLatin1(longest), "after"},
        {longest + "k\nafter", Read::Kind::tooLong, {}, "after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.left(40).toStdString());
        const int fd = input(dir, c.bytes);
        const Read read = SecretInput::line(fd);
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(rest(fd), c.left); // nothing after the line is taken
        ::close(fd);
    }
}

TEST(SecretInputTest, AKeyFileIsReadWholeUpToItsBound) {
    TempDir dir;
    struct Case {
        QByteArray bytes;
        Read::Kind kind;
        QString text;
    };
    const QByteArray largest(SecretInput::kFileLimit, 'k');
    const QList<Case> cases{
        {"-----BEGIN PRIVATE KEY-----\nAB\n-----END PRIVATE KEY-----\n", Read::Kind::value,
         QStringLiteral("-----BEGIN PRIVATE KEY-----\nAB\n-----END PRIVATE KEY-----\n")},
        {"a\xff" "b", Read::Kind::value, QStringLiteral("a\uFFFDb")},
        {"", Read::Kind::missing, {}},
        {largest, Read::Kind::value, QString::fromLatin1(largest)},
        {largest + "k", Read::Kind::tooLong, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.left(40).toStdString());
        const int fd = input(dir, c.bytes);
        const Read read = SecretInput::file(fd);
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.text, c.text);
        ::close(fd);
    }
}

// The built command line on a pseudo-terminal: a key typed at it is not shown.
TEST(SecretInputTest, AKeyPastedAtATerminalIsNotEchoed) {
    TempDir home;
    // The child's environment is made before the fork: only exec runs after it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
    env.insert(QStringLiteral("BONK_BELL_LOG"), home.file(QStringLiteral("BonkBell.log")));
    env.insert(QStringLiteral("BONK_BELL_KEYCHAIN_SERVICE"), QStringLiteral("com.bonkbell.test.cli.pty"));
    // Nothing listens there: the check fails at once, after the key was read.
    env.insert(QStringLiteral("BONK_BELL_PADDLE_BASE"), QStringLiteral("http://127.0.0.1:9/"));
    env.remove(QStringLiteral("DISPLAY"));
    QList<QByteArray> entries;
    for (const QString& e : env.toStringList()) entries << e.toLocal8Bit();
    std::vector<char*> envp;
    for (QByteArray& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execle(BONKBELL_APP_BINARY, BONKBELL_APP_BINARY, "--connect-paddle", static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    // Type only once the command line has turned the echo off.
    termios t{};
    bool quiet = false;
    for (int i = 0; i < 1000 && !quiet; ++i) {
        quiet = tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO);
        if (!quiet) usleep(10000);
    }
    ASSERT_TRUE(quiet);
    const QByteArray key = "pdl_sdbx_apikey_01hv8ptyrecognisablekey00000\r";
    ASSERT_EQ(::write(master, key.constData(), static_cast<size_t>(key.size())), key.size());
    QByteArray shown;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break; // EIO once the child has gone
        shown.append(buffer, n);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << shown.toStdString();
    EXPECT_FALSE(shown.contains("recognisablekey")) << shown.toStdString();
    EXPECT_FALSE(shown.isEmpty()); // the failure sentence did reach the terminal
    ::close(master);
}
