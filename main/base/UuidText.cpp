/*
 * Checks the form character by character: positions 8, 13, 18 and 23 must be hyphens, every other
 * position a hexadecimal digit of either case.
 */
#include "base/UuidText.h"

namespace UuidText {

bool isStandard(QStringView text) {
    if (text.size() != 36) return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen) {
            if (c != u'-') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

} // namespace UuidText
