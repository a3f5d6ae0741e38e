#include "revenue/RevenueMoney.h"

#include <QSet>

#include "revenue/RevenueHistoryError.h"

namespace RevenueMoney {

int minorDigits(const QString& code) {
    static const QSet<QString> none = {
        QStringLiteral("BIF"), QStringLiteral("CLP"), QStringLiteral("DJF"), QStringLiteral("GNF"),
        QStringLiteral("JPY"), QStringLiteral("KMF"), QStringLiteral("KRW"), QStringLiteral("MGA"),
        QStringLiteral("PYG"), QStringLiteral("RWF"), QStringLiteral("VND"), QStringLiteral("VUV"),
        QStringLiteral("XAF"), QStringLiteral("XOF"), QStringLiteral("XPF"),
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
    Decimal divisor = 1;
    for (int i = 0; i < minorDigits(currency); ++i) divisor *= 10;
    return Decimal(minor) / divisor;
}

} // namespace RevenueMoney
