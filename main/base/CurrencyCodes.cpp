/*
 * Checks currency codes against ICU's ISO list, which is read once into a static set on first use.
 * The cheap shape check runs first, so malformed text never reaches the set lookup.
 */
#include "base/CurrencyCodes.h"

#include <set>
#include <string>

#include <unicode/ucurr.h>
#include <unicode/uenum.h>

namespace {

// ICU's list, read once. A plain std::set: nothing of Qt's lives in static state.
const std::set<std::string>& isoCodes() {
    static const std::set<std::string> codes = [] {
        std::set<std::string> all;
        UErrorCode status = U_ZERO_ERROR;
        UEnumeration* list = ucurr_openISOCurrencies(UCURR_ALL, &status);
        // If ICU cannot open its list, the set stays empty and every code is refused.
        if (U_FAILURE(status) || !list) return all;
        int32_t length = 0;
        while (const char* code = uenum_next(list, &length, &status)) {
            if (U_FAILURE(status)) break;
            // The code is built from the length ICU reports rather than by searching for a
            // terminator.
            all.emplace(code, static_cast<std::size_t>(length));
        }
        uenum_close(list);
        return all;
    }();
    return codes;
}

} // namespace

namespace CurrencyCodes {

bool isISOCode(const QString& code) {
    if (code.size() != 3) return false;
    for (QChar c : code)
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return false;
    // The code is pure A to Z here, so its conversion to a standard string is plain ASCII.
    return isoCodes().contains(code.toStdString());
}

} // namespace CurrencyCodes
