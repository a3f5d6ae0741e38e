#pragma once

#include <QChar>
#include <QString>

namespace testing_support {

// A character a key can be pasted with, and its name for a test's trace.
struct KeyCharacter {
    const char* name;
    QChar c;
    // The UTF-8 bytes, as the character arrives on standard input.
    QByteArray utf8() const { return QString(c).toUtf8(); }
};

// Every character that ends a line: line feed, vertical tab, form feed,
// carriage return, next line, line separator, paragraph separator.
inline constexpr KeyCharacter kLineBreaks[] = {
    {"LF", QChar(0x0A)},  {"VT", QChar(0x0B)},    {"FF", QChar(0x0C)},    {"CR", QChar(0x0D)},
    {"NEL", QChar(0x85)}, {"LS", QChar(0x2028)}, {"PS", QChar(0x2029)},
};

} // namespace testing_support
