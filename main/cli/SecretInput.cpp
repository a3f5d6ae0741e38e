#include "cli/SecretInput.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include <QByteArray>

#include <poll.h>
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
    // tcflush, tcsetattr, sigaction and raise are async-signal-safe. What was
    // typed of the secret does not stay behind for the shell.
    if (quietFd >= 0) {
        tcflush(quietFd, TCIFLUSH);
        tcsetattr(quietFd, TCSANOW, &loudSettings);
    }
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        if (kSignals[i] == signal) sigaction(signal, &previous[i], nullptr);
    // Delivered again once this handler returns, with the disposition the
    // process had before (by default: it ends by that signal).
    raise(signal);
}

// A space, tab, line feed, vertical tab, form feed or carriage return.
bool isBlank(char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// A paste reaches the terminal in pieces (a terminal program writes a long one
// in parts, and the terminal holds 4 KiB at a time): its rest is over once the
// terminal has been quiet this long. Bounded in all, so input that never ends
// cannot keep the command waiting.
constexpr int kQuietMs = 300;
constexpr std::chrono::milliseconds kDrainBound{5000};

// Turns a terminal's echo off and its line mode on for its lifetime; does
// nothing for a pipe or file. TCSANOW, never TCSAFLUSH: a key typed or pasted
// before the echo went off is still in the terminal's queue and must be read,
// not thrown away. What arrives after the secret is read and thrown away
// before the echo comes back.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {
        if (!terminal_ || tcgetattr(fd, &saved_) != 0) return;
        known_ = true;
        reading_ = saved_;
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
        // One line per read, ended by Return or by the end-of-input key.
        quiet.c_lflag |= ICANON;
        quiet.c_lflag |= ECHONL; // the Enter still moves the cursor to the next line
        active_ = tcsetattr(fd, TCSANOW, &quiet) == 0;
        if (active_) reading_ = quiet;
    }
    ~EchoOff() {
        if (!terminal_) return;
        // The rest of a paste would reach the shell, which runs it as a command.
        if (!drained_) drain();
        if (!known_) return;
        if (active_) tcsetattr(fd_, TCSANOW, &saved_);
        quietFd = -1;
        for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
            sigaction(kSignals[i], &previous[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool isTerminal() const { return terminal_; }
    // Whether a read hands over one line, whole or ended by the end-of-input key.
    bool readsLines() const { return known_ && (reading_.c_lflag & ICANON); }

    // Reads and throws away what arrives at the terminal until it has been
    // quiet for a while, a line not yet ended included; whether anything but
    // blanks arrived, or input was still arriving when the bound ran out.
    bool drain() {
        drained_ = true;
        // Out of line mode, what arrives is read as it comes, ended or not.
        termios raw = reading_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        const bool rawMode = known_ && tcsetattr(fd_, TCSANOW, &raw) == 0;
        bool something = false;
        const auto end = std::chrono::steady_clock::now() + kDrainBound;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd waiting{fd_, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, kQuietMs)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || !(waiting.revents & POLLIN)) break;
            if (left.count() <= 0) {
                something = true; // still arriving: whatever it is, the key does not stand alone
                break;
            }
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            if (!std::all_of(buffer, buffer + n, isBlank)) something = true;
        }
        tcflush(fd_, TCIFLUSH);
        if (rawMode) tcsetattr(fd_, TCSANOW, &reading_);
        return something;
    }

private:
    int fd_;
    termios saved_{};
    termios reading_{}; // the settings the secret is read with
    bool terminal_;
    bool known_ = false; // the terminal's settings were read
    bool active_ = false;
    bool drained_ = false;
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

// Whether anything but blank lines follows in `fd` up to its end; more than
// kLineLimit bytes of blank lines count as something.
bool moreFollows(int fd) {
    char buffer[4096];
    qsizetype blank = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (!std::all_of(buffer, buffer + n, isBlank)) return true;
        blank += n;
        if (blank > kLineLimit) return true;
    }
}

// Whether `bytes` ends with a complete line that closes a PEM block.
bool endsWithPemEnd(const QByteArray& bytes) {
    if (!bytes.endsWith('\n')) return false;
    const qsizetype start = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    return bytes.mid(start).startsWith("-----END ");
}

// The line itself: what `line` returns when nothing follows it.
Read firstLine(int fd) {
    QByteArray bytes;
    char byte = 0;
    bool ended = false;
    while (readByte(fd, byte)) {
        if (byte == '\n') {
            ended = true;
            break;
        }
        // A pipe or file is left as it is: its line may have no end (`cat /dev/zero`).
        if (bytes.size() == kLineLimit) return {Read::Kind::tooLong, {}};
        bytes.append(byte);
    }
    if (ended && bytes.endsWith('\r')) bytes.chop(1);
    if (bytes.isEmpty()) return {Read::Kind::missing, {}};
    return {Read::Kind::value, QString::fromUtf8(bytes)};
}

// The line typed or pasted at a terminal in line mode, which hands it over in
// one read. Only a line ended by Return is a key the user sent: one ended by
// the end-of-input key (Ctrl-D) was given up. The terminal keeps at most
// kTerminalLineLimit + 1 bytes of a line and drops the rest, so a line that
// long may have lost its end.
Read terminalLine(int fd) {
    char buffer[8192];
    ssize_t n;
    do n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n <= 0 || buffer[n - 1] != '\n') return {Read::Kind::missing, {}};
    if (n - 1 > kTerminalLineLimit) return {Read::Kind::tooLongForTerminal, {}};
    QByteArray bytes(buffer, n - 1);
    if (bytes.endsWith('\r')) bytes.chop(1);
    if (bytes.isEmpty()) return {Read::Kind::missing, {}};
    return {Read::Kind::value, QString::fromUtf8(bytes)};
}

} // namespace

Read line(int fd) {
    EchoOff quiet(fd);
    if (!quiet.isTerminal()) {
        const Read read = firstLine(fd);
        // A key is one line: a file of more is refused, not cut to its first line.
        if (read.kind == Read::Kind::value && moreFollows(fd)) return {Read::Kind::moreThanOneLine, {}};
        return read;
    }
    askForKey();
    const Read read = quiet.readsLines() ? terminalLine(fd) : firstLine(fd);
    // Nor is a paste of more: whatever of it arrives, however late, refuses the key.
    if (quiet.drain() && read.kind == Read::Kind::value) return {Read::Kind::moreThanOneLine, {}};
    return read;
}

Read file(int fd) {
    EchoOff quiet(fd);
    const bool terminal = quiet.isTerminal();
    if (terminal) askForKey();
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        // A terminal hands over one line per read, so the read ends at the key's
        // last line; what was pasted after it is thrown away with the echo's return.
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
