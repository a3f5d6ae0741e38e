#include "base/KeyText.h"

#include <algorithm>

bool KeyText::breaksInside(const QString& key) {
    const QString trimmed = key.trimmed();
    return std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
    });
}
