/*
 * Checks formatMoney, which turns a double amount, a currency code in any letter case and
 * optionally a locale name into display text. Recognized codes get the locale's symbol placement,
 * grouping and separator, with the decimal places of the currency: two for USD, none for JPY,
 * three for KWD. Codes not recognized fall back to the number with two decimals followed by the
 * code in upper case. An amount that rounds to zero at the currency's precision prints with no
 * minus sign.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "base/FormatMoney.h"

TEST(FormatMoney, CurrencyTextInTheLocale) {
    struct Case {
        double amount;
        const char* currency;
        const char* locale;
        QString text;
    } cases[] = {
        {9.99, "usd", "en_US", QStringLiteral("$9.99")},
        {1234.5, "EUR", "en_US", QStringLiteral("€1,234.50")},
        {-5, "USD", "en_US", QStringLiteral("-$5.00")},
        {500, "jpy", "en_US", QStringLiteral("¥500")},
        {12.345, "KWD", "en_US", QStringLiteral("KWD\u00a012.345")},
        {9.99, "EUR", "de_DE", QStringLiteral("9,99\u00a0€")},
        {1234.5, "CHF", "de_CH", QStringLiteral("CHF\u00a01’234.50")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatMoney(c.amount, QString::fromLatin1(c.currency), QString::fromLatin1(c.locale)), c.text)
            << c.currency << ' ' << c.locale;
}

TEST(FormatMoney, AnAmountThatRoundsToZeroHasNoSign) {
    // A net of sales and refunds summed as doubles lands a few crumbs below
    // zero; the seller's figure is zero, not "-$0.00".
    const double crumbsBelowZero = 0.3 - 0.1 - 0.2;
    // Guards the premise: if this expression were not negative, the first case would prove
    // nothing.
    ASSERT_LT(crumbsBelowZero, 0);
    struct Case {
        double amount;
        const char* currency;
        QString text;
    } cases[] = {
        {crumbsBelowZero, "USD", QStringLiteral("$0.00")},
        {-0.0, "USD", QStringLiteral("$0.00")},
        {-0.004, "usd", QStringLiteral("$0.00")},
        {-0.4, "JPY", QStringLiteral("¥0")},
        {-0.0004, "KWD", QStringLiteral("KWD\u00a00.000")},
        {-0.001, "euro", QStringLiteral("0.00 EURO")},
        // Amounts that do not round to zero keep their sign.
        {-0.006, "USD", QStringLiteral("-$0.01")},
        {-0.6, "JPY", QStringLiteral("-¥1")},
        {-0.0006, "KWD", QStringLiteral("-KWD\u00a00.001")},
        {-0.5, "euro", QStringLiteral("-0.50 EURO")},
    };
    // The sign is decided after rounding to the currency's digits: -0.004 USD rounds to 0.00 and
    // drops its sign, while -0.006 USD rounds to -0.01 and keeps it.
    for (const auto& c : cases)
        EXPECT_EQ(formatMoney(c.amount, QString::fromLatin1(c.currency), QStringLiteral("en_US")), c.text)
            << c.amount << ' ' << c.currency;
}

TEST(FormatMoney, PlainTextWhenNoCurrencyTextCanBeMade) {
    // Neither "us" nor "euro" is recognized as a currency, so both come out as plain text.
    EXPECT_EQ(formatMoney(9.99, QStringLiteral("us"), QStringLiteral("en_US")), QStringLiteral("9.99 US"));
    EXPECT_EQ(formatMoney(3, QStringLiteral("euro"), QStringLiteral("en_US")), QStringLiteral("3.00 EURO"));
}

TEST(FormatMoney, UsesTheUsersLocale) {
    // The test runner pins en_US.UTF-8.
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("en_US"));
    // With no locale argument formatMoney uses the system locale, which the line above pins to
    // en_US.
    EXPECT_EQ(formatMoney(19.99, QStringLiteral("usd")), QStringLiteral("$19.99"));
}
