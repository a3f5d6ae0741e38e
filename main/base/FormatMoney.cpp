#include "base/FormatMoney.h"

#include <cmath>
#include <memory>

#include <QLocale>

#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace {

QString plain(double amount, const QString& code) {
    QString text = QString::asprintf("%.2f %s", amount, code.toUtf8().constData());
    // An amount that rounds to nothing carries no sign: a net of a few
    // floating-point crumbs below zero is 0.00, never -0.00.
    if (text.startsWith(QLatin1String("-0.00 "))) text.remove(0, 1);
    return text;
}

icu::UnicodeString formatted(const icu::NumberFormat& format, double amount) {
    icu::UnicodeString text;
    format.format(amount, text);
    if (!std::signbit(amount)) return text;
    // The same rule in the currency's own digits: -0.001 USD and -0.2 JPY
    // show as zero, as the seller would write them.
    icu::UnicodeString magnitude;
    format.format(std::fabs(amount), magnitude);
    icu::UnicodeString zero;
    format.format(0.0, zero);
    return magnitude == zero ? zero : text;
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
    const icu::UnicodeString text = formatted(*format, amount);
    if (text.isEmpty()) return plain(amount, code);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString formatMoney(double amount, const QString& currency) {
    // The number locale the user chose (LC_ALL, LC_NUMERIC, LANG).
    return formatMoney(amount, currency, QLocale::system().name());
}
