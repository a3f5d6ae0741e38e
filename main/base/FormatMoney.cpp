#include "base/FormatMoney.h"

#include <memory>

#include <QLocale>

#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace {

QString plain(double amount, const QString& code) {
    return QString::asprintf("%.2f %s", amount, code.toUtf8().constData());
}

} // namespace

bool isCurrencyCode(const QString& code) {
    if (code.size() != 3) return false;
    for (QChar c : code)
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return false;
    return true;
}

QString formatMoney(double amount, const QString& currency, const QString& locale) {
    const QString code = currency.toUpper();
    if (!isCurrencyCode(code)) return plain(amount, code);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createCurrencyInstance(icu::Locale(locale.toUtf8().constData()), status));
    if (U_FAILURE(status) || !format) return plain(amount, code);
    const char16_t iso[4] = {char16_t(code[0].unicode()), char16_t(code[1].unicode()),
                             char16_t(code[2].unicode()), 0};
    format->setCurrency(iso, status);
    if (U_FAILURE(status)) return plain(amount, code);
    icu::UnicodeString text;
    format->format(amount, text);
    if (text.isEmpty()) return plain(amount, code);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString formatMoney(double amount, const QString& currency) {
    // The number locale the user chose (LC_ALL, LC_NUMERIC, LANG).
    return formatMoney(amount, currency, QLocale::system().name());
}
