#include "cli/SecretInput.h"

#include <cerrno>
#include <csignal>

#include <QByteArray>

#include <termios.h>
#include <unistd.h>

namespace SecretInput {
namespace {

// The terminal whose echo is off and its settings before, for the signal
// handler: a process ended by Ctrl-C or a kill must not leave the user's
// shell typing blind.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
volatile sig_atomic_t quietFd = -1;
termios loudSettings{};
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];

void restoreAndRedeliver(int signal) {
    // tcsetattr, sigaction and raise are async-signal-safe.
    if (quietFd >= 0) tcsetattr(quietFd, TCSANOW, &loudSettings);
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        if (kSignals[i] == signal) sigaction(signal, &previous[i], nullptr);
    // Delivered again once this handler returns, with the disposition the
    // process had before (by default: it ends by that signal).
    raise(signal);
}

// Turns a terminal's echo off for its lifetime; does nothing for a pipe or file.
// TCSANOW, never TCSAFLUSH: a key typed or pasted before the echo went off is
// still in the terminal's queue and must be read, not thrown away.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
        terminal_ = true;
        loudSettings = saved_;
        struct sigaction handler {};
        handler.sa_handler = restoreAndRedeliver;
        sigemptyset(&handler.sa_mask);
        for (const int s : kSignals) sigaddset(&handler.sa_mask, s);
        for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
            sigaction(kSignals[i], &handler, &previous[i]);
            // A signal the process ignores (nohup's SIGHUP) stays ignored: it ends nothing.
            if (previous[i].sa_handler == SIG_IGN) sigaction(kSignals[i], &previous[i], nullptr);
        }
        quietFd = fd;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL; // the Enter still moves the cursor to the next line
        active_ = tcsetattr(fd, TCSANOW, &quiet) == 0;
    }
    ~EchoOff() {
        if (!terminal_) return;
        if (active_) tcsetattr(fd_, TCSANOW, &saved_);
        quietFd = -1;
        for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
            sigaction(kSignals[i], &previous[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool isTerminal() const { return terminal_; }

private:
    int fd_;
    termios saved_{};
    bool terminal_ = false;
    bool active_ = false;
};

// One line on standard error saying what the command waits for.
void askForKey() {
    const QByteArray text = prompt.toUtf8() + '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.constData(), static_cast<size_t>(text.size()));
}

// One byte; false at end of input or on an error other than an interruption.
bool readByte(int fd, char& byte) {
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Whether `bytes` ends with a complete line that closes a PEM block.
bool endsWithPemEnd(const QByteArray& bytes) {
    if (!bytes.endsWith('\n')) return false;
    const qsizetype start = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    return bytes.mid(start).startsWith("-----END ");
}

} // namespace

Read line(int fd) {
    EchoOff quiet(fd);
    if (quiet.isTerminal()) askForKey();
    QByteArray bytes;
    char byte = 0;
    bool ended = false;
    while (readByte(fd, byte)) {
        if (byte == '\n') {
            ended = true;
            break;
        }
        if (bytes.size() == kLineLimit) {
            // At a terminal the rest of the line is dropped, so no part of a
            // secret stays behind for the shell. A pipe or file is left as it
            // is: its line may have no end (`cat /dev/zero`).
            if (quiet.isTerminal())
                while (readByte(fd, byte) && byte != '\n') {
                }
            return {Read::Kind::tooLong, {}};
        }
        bytes.append(byte);
    }
    if (ended && bytes.endsWith('\r')) bytes.chop(1);
    if (bytes.isEmpty()) return {Read::Kind::missing, {}};
    return {Read::Kind::value, QString::fromUtf8(bytes)};
}

Read file(int fd) {
    EchoOff quiet(fd);
    const bool terminal = quiet.isTerminal();
    if (terminal) askForKey();
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        // A terminal hands over one line per read, so nothing after the key's end is taken.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (bytes.size() + n > kFileLimit) return {Read::Kind::tooLong, {}};
        bytes.append(buffer, n);
        if (terminal && endsWithPemEnd(bytes)) break;
    }
    if (bytes.isEmpty()) return {Read::Kind::missing, {}};
    return {Read::Kind::value, QString::fromUtf8(bytes)};
}

} // namespace SecretInput
