/*
 * Keeps limit−1 units, drops a dangling high surrogate, then appends an ellipsis.
 */
#include "base/ShownText.h"

#include <algorithm>

namespace ShownText {

QString cut(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    qsizetype keep = std::max<qsizetype>(0, limit - 1);
    if (keep > 0 && text[keep - 1].isHighSurrogate()) --keep;
    return text.left(keep) + QChar(0x2026);
}

} // namespace ShownText
