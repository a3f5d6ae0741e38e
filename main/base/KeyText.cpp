#include "base/KeyText.h"

#include <algorithm>

#include "base/LineBreak.h"

bool KeyText::breaksInside(const QString& key) {
    const QString trimmed = key.trimmed();
    return std::any_of(trimmed.cbegin(), trimmed.cend(), isLineBreak);
}
