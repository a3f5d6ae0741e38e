#include "revenue/RevenueMoney.h"

#include <QSet>

#include "revenue/RevenueHistoryError.h"

namespace RevenueMoney {

// The same currencies as the watchers' own scale (Stripe's zero- and
// three-decimal lists): a Stripe amount read here and announced by a watcher
// must come out alike.
int minorDigits(const QString& code) {
    static const QSet<QString> none = {
        QStringLiteral("BIF"), QStringLiteral("CLP"), QStringLiteral("DJF"), QStringLiteral("GNF"),
        QStringLiteral("JPY"), QStringLiteral("KMF"), QStringLiteral("KRW"), QStringLiteral("MGA"),
        QStringLiteral("PYG"), QStringLiteral("RWF"), QStringLiteral("UGX"), QStringLiteral("VND"),
        QStringLiteral("VUV"), QStringLiteral("XAF"), QStringLiteral("XOF"), QStringLiteral("XPF"),
    };
    static const QSet<QString> three = {
        QStringLiteral("BHD"), QStringLiteral("JOD"), QStringLiteral("KWD"),
        QStringLiteral("OMR"), QStringLiteral("TND"),
    };
    if (none.contains(code)) return 0;
    if (three.contains(code)) return 3;
    return 2;
}

Decimal major(std::int64_t minor, const QString& currency) {
    bool valid = currency.size() == 3;
    for (QChar c : currency) valid = valid && c >= QLatin1Char('A') && c <= QLatin1Char('Z');
    if (!valid) throw RevenueHistoryError::invalidData(QStringLiteral("The provider returned an invalid currency."));
    // Multiplying by 10^-digits only moves the exponent, so it is as exact as
    // dividing by 10^digits and several times cheaper.
    static const Decimal scale[] = {1, *Decimal::parse(std::string_view("0.1")),
                                   *Decimal::parse(std::string_view("0.01")), *Decimal::parse(std::string_view("0.001"))};
    return Decimal(minor) * scale[minorDigits(currency)];
}

} // namespace RevenueMoney
