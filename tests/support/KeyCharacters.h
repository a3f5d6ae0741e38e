#pragma once

#include <iterator>
#include <vector>

#include <QChar>
#include <QString>

#include "base/KeyText.h"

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

// Control characters that are no line break: NUL, tab, escape, delete and
// the C1 control sequence introducer.
inline constexpr KeyCharacter kControls[] = {
    {"NUL", QChar(0x00)}, {"tab", QChar(0x09)}, {"ESC", QChar(0x1B)}, {"DEL", QChar(0x7F)}, {"CSI", QChar(0x9B)},
};

// A character inside a key and the sentence that refuses the key for it.
struct KeyRefusal {
    KeyCharacter inside;
    QString sentence;
};

// Every line break and control character, each with its refusal.
inline std::vector<KeyRefusal> keyRefusals() {
    std::vector<KeyRefusal> refusals;
    for (const KeyCharacter& c : kLineBreaks) refusals.push_back({c, KeyText::lineBreakInside});
    for (const KeyCharacter& c : kControls) refusals.push_back({c, KeyText::controlInside});
    return refusals;
}

// The characters trimmed around a key: every line break and the tab.
inline std::vector<KeyCharacter> keyBlanks() {
    std::vector<KeyCharacter> blanks(std::begin(kLineBreaks), std::end(kLineBreaks));
    blanks.push_back({"tab", QChar(0x09)});
    return blanks;
}

} // namespace testing_support
