#pragma once

#include <QChar>

// Whether a character ends a line where text is shown: line feed, vertical
// tab, form feed, carriage return, next line and the line and paragraph
// separators.
inline bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}
