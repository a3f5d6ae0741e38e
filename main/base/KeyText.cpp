/*
 * Refuses a key whose trimmed text holds a line break, else one holding any other control
 * character, so a wrapped copy gets the line-break sentence.
 */
#include "base/KeyText.h"

#include <algorithm>

#include "base/LineBreak.h"

std::optional<QString> KeyText::refusal(const QString& key) {
    const QString trimmed = key.trimmed();
    if (std::any_of(trimmed.cbegin(), trimmed.cend(), isLineBreak)) return lineBreakInside;
    if (std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return controlInside;
    return std::nullopt;
}
