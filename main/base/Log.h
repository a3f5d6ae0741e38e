#pragma once

#include <functional>

#include <QString>

#include "base/Instant.h"

// The one log function: "<RFC 3339 UTC time>  <message>" to standard error and
// appended to the log file (0600, its folder made 0700), which is rotated to
// "<path>.1" once it is over 1,000,000 bytes. Control characters in the message
// are escaped (Log::escaped), so text from outside (file names, customer and
// product names, provider messages) can never start a line of its own, and a
// message is cut to Log::kMaxMessageCharacters. Never fails toward the caller.
void log(const QString& message);

namespace Log {
inline constexpr qint64 kRotateAbove = 1000000;
// The longest message a line carries, in UTF-16 units before escaping; a longer
// one ends in "…". Escaped, a line stays under some 12 KB, so no single line can
// push the rest of the log out through the rotation.
inline constexpr qsizetype kMaxMessageCharacters = 2000;
// What a line quotes of one outside text (a customer or product name, a
// headline, a provider's message): a log line is read for what happened.
inline constexpr qsizetype kMaxOutsideCharacters = 200;
// `text` cut to kMaxOutsideCharacters, ending in "…" when cut.
QString outside(const QString& text);
// The text with every control character (C0, DEL, C1, U+2028, U+2029 and the
// bidirectional controls, which could reorder a line on screen) written as an
// escape: "\n", "\r", "\t", "\x1b", "\u2028", "\u202e". Text without them is unchanged.
QString escaped(const QString& text);
// The same steps against an explicit file and folder (what log() uses with
// Paths::log() and Paths::logDir()).
// Also hands every message to `sink` (for tests that read log lines); none to stop.
void setSink(std::function<void(const QString& message)> sink);
std::function<void(const QString& message)> sink();
void writeLine(const QString& logPath, const QString& logDir, const QString& message, Instant now,
               bool toStandardError = true);
} // namespace Log
