#include "cli/SecretInput.h"

#include <cerrno>

#include <QByteArray>

#include <termios.h>
#include <unistd.h>

namespace SecretInput {
namespace {

// Turns a terminal's echo off for its lifetime; does nothing for a pipe or file.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL; // the Enter still moves the cursor to the next line
        active_ = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// One byte; false at end of input or on an error other than an interruption.
bool readByte(int fd, char& byte) {
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

} // namespace

Read line(int fd) {
    EchoOff quiet(fd);
    QByteArray bytes;
    char byte = 0;
    bool ended = false;
    while (readByte(fd, byte)) {
        if (byte == '\n') {
            ended = true;
            break;
        }
        if (bytes.size() == kLineLimit) {
            // Drop the rest of the line so no part of a secret stays behind in a terminal.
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
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (bytes.size() + n > kFileLimit) return {Read::Kind::tooLong, {}};
        bytes.append(buffer, n);
    }
    if (bytes.isEmpty()) return {Read::Kind::missing, {}};
    return {Read::Kind::value, QString::fromUtf8(bytes)};
}

} // namespace SecretInput
