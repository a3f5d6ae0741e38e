#pragma once

#include <optional>

#include <QString>

#include "appstore/AppStoreConnect.h"

// Secrets reach the command line only on standard input. A key is one line;
// the App Store's .p8 file is read whole. Both are bounded, so a stray pipe
// cannot make the process read without end.
//
// When the input is a terminal, its echo is off while the secret is read (and
// put back however the read ends, also when the process is interrupted or
// terminated), nothing typed ahead of the secret is thrown away, and one
// prompt line on standard error says what to do, so the command does not look
// hung. Whatever arrives in the terminal's input after the secret, until the
// terminal has been quiet for a moment (a few seconds at most), is read and
// thrown away before the echo comes back: the rest of a paste, which may come
// in pieces, would otherwise reach the shell once the command ends, and the
// shell would run it.
namespace SecretInput {

inline constexpr qsizetype kLineLimit = 64 * 1024;
// The longest line taken at a terminal: it keeps 4,095 bytes of a line and
// drops the rest, so a line of that many may have lost its end.
inline constexpr qsizetype kTerminalLineLimit = 4094;
inline constexpr qsizetype kFileLimit = AppStoreConnect::kMaxKeyFileBytes;

// Printed on standard error before a secret is read from a terminal.
inline const QString prompt = QStringLiteral("Paste the key, then press Return:");

struct Read {
    enum class Kind { value, missing, tooLong, tooLongForTerminal, moreThanOneLine } kind = Kind::missing;
    QString text;
};

// One line from `fd` with its line terminator ("\n" or "\r\n") removed and
// nothing else changed; missing at end of input or for an empty line; too long
// past kLineLimit bytes. More than one line: anything but blank lines after it,
// from a terminal until it has been quiet (thrown away), from a pipe or file
// up to the end of the input (at most kLineLimit bytes of blank lines). At a
// terminal, a line not ended by Return (but by Ctrl-D) is missing, and one of
// more than kTerminalLineLimit bytes too long for a terminal.
Read line(int fd = 0);

// Everything up to the end of `fd`, decoded as UTF-8 with invalid sequences
// replaced; missing when empty; too long past kFileLimit bytes. From a
// terminal the text also ends after the line that closes a PEM block
// ("-----END …"), so a pasted key file needs no end-of-input key; what was
// pasted after that line is thrown away.
Read file(int fd = 0);

} // namespace SecretInput
