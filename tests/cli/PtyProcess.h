#pragma once

#include <vector>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace cli_test {

// The built BonkBell (or `program`, a shell that runs it) with a
// pseudo-terminal for its standard input, output and error, and as its
// controlling terminal (so Ctrl-C written to it is an interrupt). The test's
// event loop turns while it waits, so fakes in this process can answer the
// command. The test holds the terminal's other side open as the shell that
// started the command would, so what the command leaves in the terminal's
// input stays there for leftForShell().
class PtyProcess {
public:
    PtyProcess(const QProcessEnvironment& environment, const QStringList& args,
               const QByteArray& program = BONKBELL_APP_BINARY) {
        // Everything the child needs is made before the fork: only exec runs after it.
        for (const QString& e : environment.toStringList()) entries_ << e.toLocal8Bit();
        std::vector<char*> envp;
        for (QByteArray& e : entries_) envp.push_back(e.data());
        envp.push_back(nullptr);
        QList<QByteArray> argBytes{program};
        for (const QString& a : args) argBytes << a.toLocal8Bit();
        std::vector<char*> argv;
        for (QByteArray& a : argBytes) argv.push_back(a.data());
        argv.push_back(nullptr);
        child_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (child_ == 0) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (master_ < 0) return;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        shell_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~PtyProcess() {
        if (running()) {
            ::kill(child_, SIGKILL);
            waitpid(child_, &status_, 0);
        }
        if (shell_ >= 0) ::close(shell_);
        if (master_ >= 0) ::close(master_);
    }
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    bool started() const { return child_ > 0 && master_ >= 0 && shell_ >= 0; }
    bool running() const { return child_ > 0 && !ended_; }

    // Types `bytes` at the terminal.
    bool type(const QByteArray& bytes) {
        return ::write(master_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    }
    // Pastes `bytes` as a terminal does: all of them, in as many writes as the
    // terminal's input takes, whether or not the command still reads (the
    // terminal does not know). Stops early only once the command has ended and
    // the input is full.
    void paste(const QByteArray& bytes, int timeoutMs = 30000) {
        qsizetype at = 0;
        testing_support::spinUntil(
            [&] {
                const ssize_t n = ::write(master_, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
                if (n > 0) at += n;
                return at == bytes.size() || (n < 0 && collect());
            },
            timeoutMs);
    }
    // Pastes each piece once the command has taken a whole line and reads
    // what follows it as it comes (its terminal is out of line mode), or has
    // ended: a paste that reaches the command after it read the key's line.
    void pasteInPieces(const QList<QByteArray>& pieces, int timeoutMs = 30000) {
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0) testing_support::spinUntil([&] { return collect() || !lineMode(); }, timeoutMs);
            paste(pieces.at(i), timeoutMs);
        }
    }
    // What the command left in the terminal's input once it ended: what the
    // shell would read next and run.
    QByteArray leftForShell() {
        termios t{};
        if (tcgetattr(shell_, &t) != 0) return "(the terminal's settings could not be read)";
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON); // a line not ended counts too
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(shell_, TCSANOW, &t);
        // The terminal moves what was written to it into its input a moment
        // later: read until nothing more comes.
        QByteArray left;
        char buffer[4096];
        pollfd p{shell_, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0) {
            const ssize_t n = ::read(shell_, buffer, sizeof buffer);
            if (n <= 0) break;
            left.append(buffer, n);
        }
        return left;
    }
    bool signal(int number) { return ::kill(child_, number) == 0; }
    // Whether the terminal echoes what is typed (the slave's setting, read through the master).
    bool echoes() const {
        termios t{};
        return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO);
    }
    bool lineMode() const {
        termios t{};
        return tcgetattr(master_, &t) == 0 && (t.c_lflag & ICANON);
    }
    bool waitForEchoOff(int timeoutMs = 10000) {
        return testing_support::spinUntil([&] { return !echoes() || collect(); }, timeoutMs) && !echoes();
    }
    // Turns the event loop until the terminal has shown `text`; false when the
    // process ended or `timeoutMs` passed first.
    bool waitForShown(const QByteArray& text, int timeoutMs = 30000) {
        testing_support::spinUntil([&] { return collect() || shown_.contains(text); }, timeoutMs);
        return shown_.contains(text);
    }
    // Turns the event loop, keeping what the terminal shows, until the process
    // ended; false (and the process killed) when it did not within `timeoutMs`.
    bool waitForExit(int timeoutMs = 30000) {
        const bool ended = testing_support::spinUntil([&] { return collect(); }, timeoutMs);
        if (!ended) {
            ::kill(child_, SIGKILL);
            waitpid(child_, &status_, 0);
            ended_ = true;
        }
        drain();
        return ended;
    }
    // The wait status once ended.
    int status() const { return status_; }
    // Everything the terminal showed: echoed input and the command's output.
    const QByteArray& shown() const { return shown_; }
    // The terminal's device, for stty.
    QString terminalPath() const { return QString::fromLocal8Bit(ptsname(master_)); }

private:
    // Reads what is there; true once the process has ended.
    bool collect() {
        drain();
        if (!ended_ && waitpid(child_, &status_, WNOHANG) == child_) ended_ = true;
        return ended_;
    }
    void drain() {
        char buffer[512];
        ssize_t n;
        while ((n = ::read(master_, buffer, sizeof buffer)) > 0) shown_.append(buffer, n);
    }

    QList<QByteArray> entries_;
    pid_t child_ = -1;
    int master_ = -1;
    int shell_ = -1; // the terminal's side the command reads, as its shell holds it
    int status_ = 0;
    bool ended_ = false;
    QByteArray shown_;
};

} // namespace cli_test
