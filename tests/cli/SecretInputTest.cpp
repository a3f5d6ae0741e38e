// Reading secrets from standard input: one bounded line, or one bounded file,
// and a terminal that does not show what is pasted.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "base/KeyText.h"
#include "cli/SecretInput.h"
#include "platform/Keychain.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "CliProcess.h"
#include "PtyProcess.h"

using SecretInput::Read;
using testing_support::FakeHttpServer;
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

// A line loses only its terminator, and it must stand alone: anything after it
// but blank lines is a second line, and the key is refused rather than cut to
// its first line. A line refused for itself takes nothing after it.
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
        {"  sk_live_1 \n", Read::Kind::value, QStringLiteral("  sk_live_1 "), ""},
        {"key\r\n\n \t\r\n\n", Read::Kind::value, QStringLiteral("key"), ""},
        {"no terminator", Read::Kind::value, QStringLiteral("no terminator"), ""},
        {"  sk_live_1 \nsecond\n", Read::Kind::moreThanOneLine, {}, ""},
        {"key\r\nnext", Read::Kind::moreThanOneLine, {}, ""},
        {"key\n\n\nthird", Read::Kind::moreThanOneLine, {}, ""},
        {"key\n" + QByteArray(SecretInput::kLineLimit, '\n'), Read::Kind::value, QStringLiteral("key"), ""},
        {"key\n" + QByteArray(SecretInput::kLineLimit + 1, '\n'), Read::Kind::moreThanOneLine, {}, ""},
        {"\nkey\n", Read::Kind::missing, {}, "key\n"},
        {"", Read::Kind::missing, {}, ""},
        {longest + "\n", Read::Kind::value, QString::fromLatin1(longest), ""},
        {longest + "\nafter", Read::Kind::moreThanOneLine, {}, ""},
        {longest + "k\nafter", Read::Kind::tooLong, {}, "\nafter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.left(40).toStdString());
        const int fd = input(dir, c.bytes);
        const Read read = SecretInput::line(fd);
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(rest(fd), c.left);
        ::close(fd);
    }
}

// A line that never ends (a device, a program writing for ever) is refused
// at its bound instead of read for ever.
TEST(SecretInputTest, AnEndlessLineIsRefusedAtItsBound) {
    const int fd = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SecretInput::line(fd).kind, Read::Kind::tooLong);
    ::close(fd);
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

// The command line on a pseudo-terminal, in a home of its own; providers
// answer from `extra` base addresses.
QProcessEnvironment terminalEnvironment(const TempDir& home, const QString& service,
                                        const QList<QPair<QString, QString>>& extra) {
    return cli_test::Cli{home, service, extra}.environment();
}

const QStringList connectAppStore{QStringLiteral("--connect-appstore"), QStringLiteral("57246542-96fe-1a63-e053-0824d011072a"),
                                  QStringLiteral("2X9R4HXF34"), QStringLiteral("85012345")};

// Pastes `pieces` at the command's hidden prompt, each once the command took
// the line before it; the command must end with `code` after saying `said`,
// its terminal echoing again and nothing of the paste left in its input for
// the shell that started it.
void pasteAtThePrompt(cli_test::PtyProcess& cli, const QList<QByteArray>& pieces, int code, const QString& said) {
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.waitForEchoOff());
    cli.pasteInPieces(pieces);
    ASSERT_TRUE(cli.waitForExit()) << cli.shown().toStdString();
    const QByteArray shown = cli.shown();
    EXPECT_TRUE(WIFEXITED(cli.status()));
    EXPECT_EQ(WEXITSTATUS(cli.status()), code) << shown.toStdString();
    EXPECT_TRUE(shown.contains(said.toUtf8())) << shown.toStdString();
    EXPECT_EQ(cli.leftForShell().toStdString(), "");
    EXPECT_TRUE(cli.echoes());
}

// The built command line on a pseudo-terminal: a key typed at it is not shown.
TEST(SecretInputTest, AKeyPastedAtATerminalIsNotEchoed) {
    TempDir home;
    // Nothing listens there: the check fails at once, after the key was read.
    cli_test::PtyProcess cli(terminalEnvironment(home, QStringLiteral("com.bonkbell.test.cli.pty"),
                                                 {{QStringLiteral("BONK_BELL_PADDLE_BASE"),
                                                   QStringLiteral("http://127.0.0.1:9/")}}),
                             {QStringLiteral("--connect-paddle")});
    ASSERT_TRUE(cli.started());
    // Type only once the command line has turned the echo off.
    ASSERT_TRUE(cli.waitForEchoOff());
    ASSERT_TRUE(cli.type("pdl_sdbx_apikey_01hv8ptyrecognisablekey00000\r"));
    ASSERT_TRUE(cli.waitForExit());
    const QByteArray shown = cli.shown();
    EXPECT_TRUE(WIFEXITED(cli.status()));
    EXPECT_EQ(WEXITSTATUS(cli.status()), 1) << shown.toStdString();
    EXPECT_FALSE(shown.contains("recognisablekey")) << shown.toStdString();
    EXPECT_FALSE(shown.isEmpty()); // the failure sentence did reach the terminal
    // One line says what the command waits for.
    EXPECT_EQ(shown.count(SecretInput::prompt.toUtf8()), 1) << shown.toStdString();
    EXPECT_TRUE(cli.echoes());
}

// A key typed or pasted before the command turned the echo off is read, not
// thrown away with the terminal's queue. Blank lines after it (a copied line's
// end, a Return pressed after a paste that ended one) leave it standing alone,
// as they do in a file.
TEST(SecretInputTest, AKeyTypedAheadAtATerminalIsReadAndConnects) {
    struct Case {
        const char* name;
        QByteArray typed;
    };
    for (const Case& c : {Case{"the key alone", "pdl_sdbx_apikey_01hv8typedaheadkey0000000\r"},
                          Case{"blank lines after it", "pdl_sdbx_apikey_01hv8typedaheadkey0000000\r\r \t\r"}}) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const QString service = QStringLiteral("com.bonkbell.test.cli.pty.ahead.%1").arg(QCoreApplication::applicationPid());
        FakeHttpServer paddle;
        paddle.on("GET", "/transactions", [](const FakeHttpServer::Request&) {
            return FakeHttpServer::Reply::json(200, {{"data", nlohmann::json::array()}, {"meta", nlohmann::json::object()}});
        });
        cli_test::PtyProcess cli(
            terminalEnvironment(home, service, {{QStringLiteral("BONK_BELL_PADDLE_BASE"), paddle.url().toString()}}),
            {QStringLiteral("--connect-paddle")});
        ASSERT_TRUE(cli.started());
        // At once: the command is still starting, its terminal still echoes.
        ASSERT_TRUE(cli.type(c.typed));
        const bool ended = cli.waitForExit(30000);
        const std::optional<QString> saved = Keychain::read(QStringLiteral("paddle"), service);
        Keychain::remove(QStringLiteral("paddle"), service);
        ASSERT_TRUE(ended) << cli.shown().toStdString();
        EXPECT_TRUE(WIFEXITED(cli.status()));
        EXPECT_EQ(WEXITSTATUS(cli.status()), 0) << cli.shown().toStdString();
        EXPECT_TRUE(cli.shown().contains("Paddle connected (sandbox).")) << cli.shown().toStdString();
        EXPECT_EQ(saved, QStringLiteral("pdl_sdbx_apikey_01hv8typedaheadkey0000000"));
        EXPECT_EQ(cli.leftForShell().toStdString(), "");
    }
}

// A paste of two lines at the prompt: the first is not taken for the key, and
// nothing of the paste stays in the terminal's input, where the shell would
// read it once the command ended and run it as a command. The shell here reads
// one line after the command and shows it.
TEST(SecretInputTest, ASecondPastedLineIsRefusedAndNeverReachesTheShell) {
    TempDir home;
    FakeHttpServer stripe;
    const QString script = QStringLiteral("'%1' --connect-stripe; echo \"code=$?\"; read rest; echo \"[$rest]\"")
                               .arg(QString::fromLocal8Bit(BONKBELL_APP_BINARY));
    cli_test::PtyProcess shell(terminalEnvironment(home, QStringLiteral("com.bonkbell.test.cli.pty.paste"),
                                                   {{QStringLiteral("BONK_BELL_STRIPE_BASE"), stripe.url().toString()}}),
                               {QStringLiteral("-c"), script}, "/bin/bash");
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.waitForEchoOff());
    ASSERT_TRUE(shell.type("rk_test_First\nSecond\n"));
    // Once the command has ended, a line typed for the shell.
    ASSERT_TRUE(shell.waitForShown("code=")) << shell.shown().toStdString();
    ASSERT_TRUE(shell.type("Typed after\n"));
    ASSERT_TRUE(shell.waitForExit()) << shell.shown().toStdString();
    const QByteArray shown = shell.shown();
    EXPECT_TRUE(shown.contains("code=2")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(KeyText::lineBreakInside.toUtf8())) << shown.toStdString();
    EXPECT_TRUE(shown.contains("[Typed after]")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("Second")) << shown.toStdString();
    EXPECT_TRUE(stripe.requests().isEmpty());
    EXPECT_TRUE(WIFEXITED(shell.status()));
    EXPECT_TRUE(shell.echoes());
}

// A paste at the prompt reaches the command in pieces: the terminal takes at
// most 4 KiB at a time, a terminal program writes a long paste in parts, and a
// line the user did not end with Return is no line. Whatever the shape, a key
// that is not one whole line alone goes nowhere, the command says why, and
// nothing of the paste stays in the terminal's input for the shell to run.
TEST(SecretInputTest, APasteThatIsNotOneWholeLineIsRefusedAndLeavesNothingForTheShell) {
    QByteArray lines;
    for (int i = 0; i < 3000; ++i) lines += "rk_test_line" + QByteArray::number(i) + '\n';
    struct Case {
        const char* name;
        QList<QByteArray> pieces; // each after the command took the line before it
        QString said;
    };
    const QString lineBreak = KeyText::lineBreakInside;
    const QList<Case> cases{
        {"a second line after the first was taken", {"rk_test_First\n", "touch pasted-second\n"}, lineBreak},
        {"a second line without its end", {"rk_test_First\ntouch pasted-second"}, lineBreak},
        {"3,000 lines, far more than the terminal holds", {lines}, lineBreak},
        {"a line ended by Ctrl-D, twice, not by Return", {"rk_test_Fir\x04\x04"},
         QStringLiteral("Pipe the key in on stdin.")},
        {"a line the terminal cut at 4,095 bytes", {"rk_test_" + QByteArray(5000, 'k') + '\n'},
         QStringLiteral("That is longer than a key can be at a terminal (4 KiB on one line).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        FakeHttpServer stripe;
        cli_test::PtyProcess cli(terminalEnvironment(home, QStringLiteral("com.bonkbell.test.cli.pty.pieces"),
                                                     {{QStringLiteral("BONK_BELL_STRIPE_BASE"), stripe.url().toString()}}),
                                 {QStringLiteral("--connect-stripe")});
        pasteAtThePrompt(cli, c.pieces, 2, c.said);
        EXPECT_TRUE(stripe.requests().isEmpty());
    }
}

// The App Store's private key pasted at the terminal is not shown, and the
// line that ends it ends the read: no end-of-input key is needed.
TEST(SecretInputTest, APrivateKeyPastedAtATerminalIsNotEchoed) {
    TempDir home;
    cli_test::PtyProcess cli(terminalEnvironment(home, QStringLiteral("com.bonkbell.test.cli.pty.p8"),
                                                 {{QStringLiteral("BONK_BELL_ASC_BASE"),
                                                   QStringLiteral("http://127.0.0.1:9/")}}),
                             connectAppStore);
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.waitForEchoOff());
    ASSERT_TRUE(cli.type("-----BEGIN PRIVATE KEY-----\r"
                         "MIGTAgEAMBMGByqGSM49recognisablep8body0123456789abcdefghijklmn\r"
                         "-----END PRIVATE KEY-----\r"));
    ASSERT_TRUE(cli.waitForExit(30000)) << cli.shown().toStdString();
    const QByteArray shown = cli.shown();
    EXPECT_TRUE(WIFEXITED(cli.status()));
    EXPECT_EQ(WEXITSTATUS(cli.status()), 1) << shown.toStdString();
    EXPECT_FALSE(shown.contains("recognisablep8body")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("That isn't an App Store Connect private key.")) << shown.toStdString();
    EXPECT_EQ(shown.count(SecretInput::prompt.toUtf8()), 1) << shown.toStdString();
}

// What was pasted after the line that ends a private key, with it or once the
// command took that line, never reaches the shell.
TEST(SecretInputTest, ALinePastedAfterAPrivateKeyNeverReachesTheShell) {
    const QByteArray key = "-----BEGIN PRIVATE KEY-----\n"
                           "MIGTAgEAMBMGByqGSM49notakeybody0123456789abcdefghijklmnopqrst\n"
                           "-----END PRIVATE KEY-----\n";
    const QByteArray after = "touch pasted-after-the-key\n";
    struct Case {
        const char* name;
        QList<QByteArray> pieces; // each after the command took the line before it
    };
    for (const Case& c : {Case{"with the key", {key + after}}, Case{"after the key was taken", {key, after}}}) {
        SCOPED_TRACE(c.name);
        TempDir home;
        cli_test::PtyProcess cli(terminalEnvironment(home, QStringLiteral("com.bonkbell.test.cli.pty.p8after"),
                                                     {{QStringLiteral("BONK_BELL_ASC_BASE"),
                                                       QStringLiteral("http://127.0.0.1:9/")}}),
                                 connectAppStore);
        pasteAtThePrompt(cli, c.pieces, 1, QStringLiteral("That isn't an App Store Connect private key."));
    }
}

// Ctrl-C (and a kill) at the hidden prompt ends the command by that signal and
// leaves the terminal echoing, as stty reports it.
TEST(SecretInputTest, AnInterruptAtTheHiddenPromptLeavesTheTerminalEchoing) {
    struct Case {
        const char* name;
        int signal;
    };
    for (const Case& c : {Case{"Ctrl-C", SIGINT}, Case{"SIGTERM", SIGTERM}}) {
        SCOPED_TRACE(c.name);
        TempDir home;
        cli_test::PtyProcess cli(terminalEnvironment(home, QStringLiteral("com.bonkbell.test.cli.pty.int"), {}),
                                 {QStringLiteral("--connect-paddle")});
        ASSERT_TRUE(cli.started());
        ASSERT_TRUE(cli.waitForEchoOff());
        if (c.signal == SIGINT)
            ASSERT_TRUE(cli.type("\x03")); // the terminal's interrupt character
        else
            ASSERT_TRUE(cli.signal(SIGTERM));
        ASSERT_TRUE(cli.waitForExit()) << cli.shown().toStdString();
        EXPECT_TRUE(WIFSIGNALED(cli.status()));
        EXPECT_EQ(WTERMSIG(cli.status()), c.signal);
        QProcess stty;
        stty.start(QStringLiteral("stty"), {QStringLiteral("-a"), QStringLiteral("-F"), cli.terminalPath()});
        ASSERT_TRUE(stty.waitForFinished(10000));
        const QStringList settings = QString::fromUtf8(stty.readAllStandardOutput()).split(QRegularExpression(QStringLiteral("[\\s;]+")));
        EXPECT_TRUE(settings.contains(QStringLiteral("echo"))) << settings.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(settings.contains(QStringLiteral("-echo")));
    }
}
