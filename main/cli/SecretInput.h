#pragma once

#include <optional>

#include <QString>

// Secrets reach the command line only on standard input. A key is one line;
// the App Store's .p8 file is read whole. Both are bounded, so a stray pipe
// cannot make the process read without end.
namespace SecretInput {

inline constexpr qsizetype kLineLimit = 64 * 1024;
inline constexpr qsizetype kFileLimit = 1024 * 1024;

struct Read {
    enum class Kind { value, missing, tooLong } kind = Kind::missing;
    QString text;
};

// One line from `fd` with its line terminator ("\n" or "\r\n") removed and
// nothing else changed; missing at end of input or for an empty line; too long
// past kLineLimit bytes. Reads byte by byte so nothing after the line is taken.
// When `fd` is a terminal its echo is off while the line is read.
Read line(int fd = 0);

// Everything up to the end of `fd`, decoded as UTF-8 with invalid sequences
// replaced; missing when empty; too long past kFileLimit bytes.
Read file(int fd = 0);

} // namespace SecretInput
