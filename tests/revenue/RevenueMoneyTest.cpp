/*
 * Tests the money and settings helpers of the revenue module without any network. It covers how
 * many minor digits each currency code has, how an integer of minor units becomes exact decimal
 * text, and which codes are refused. It also covers the sentence each RevenueHistoryError gives,
 * the per-project reporting currency read from defaults, the RevenueCat store list with directly
 * connected stores left out, and the defaults of a RevenueConnection.
 */
#include <gtest/gtest.h>

#include "platform/Defaults.h"
#include "providers/ProviderValues.h"
#include "revenue/RevenueCatStoreFilter.h"
#include "revenue/RevenueConnection.h"
#include "revenue/RevenueHistoryError.h"
#include "revenue/RevenueHistoryPreferences.h"
#include "revenue/RevenueMoney.h"
#include "support/TestSupport.h"

TEST(RevenueMoney, MinorDigits) {
    // Currencies whose smallest unit is the whole unit must report 0 digits.
    for (const char* code : {"BIF", "CLP", "DJF", "GNF", "JPY", "KMF", "KRW", "MGA", "PYG", "RWF", "UGX", "VND",
                             "VUV", "XAF", "XOF", "XPF"})
        EXPECT_EQ(RevenueMoney::minorDigits(QString::fromLatin1(code)), 0) << code;
    // These five count in thousandths, so 3 digits.
    for (const char* code : {"BHD", "JOD", "KWD", "OMR", "TND"})
        EXPECT_EQ(RevenueMoney::minorDigits(QString::fromLatin1(code)), 3) << code;
    // Codes are compared as written: lower case is "some other code".
    for (const char* code : {"EUR", "USD", "bhd", "jpy", "", "XXXX"})
        EXPECT_EQ(RevenueMoney::minorDigits(QString::fromLatin1(code)), 2) << code;
}

// A Stripe amount in minor units means one sum whether the Revenue window
// reads it or a watcher announces it: both scales hold the same currencies.
TEST(RevenueMoney, ScalesEveryCurrencyAsTheWatchersDo) {
    // minorDigits matches codes case-sensitively, so each watcher code is upper-cased first; a
    // code in either watcher list that RevenueMoney does not know would fall to 2 and fail here.
    for (const QString& code : MoneyScale::zeroDecimal())
        EXPECT_EQ(RevenueMoney::minorDigits(code.toUpper()), 0) << code.toStdString();
    for (const QString& code : MoneyScale::threeDecimal())
        EXPECT_EQ(RevenueMoney::minorDigits(code.toUpper()), 3) << code.toStdString();
}

TEST(RevenueMoney, MinorUnitsBecomeExactMajorUnits) {
    struct Case {
        std::int64_t minor;
        const char* currency;
        const char* major;
    } cases[] = {
        {1999, "USD", "19.99"}, {500, "JPY", "500"},  {12345, "KWD", "12.345"},
        {-250, "EUR", "-2.5"},  {0, "CLP", "0"},      {1, "USD", "0.01"},
        {INT64_MIN, "USD", "-92233720368547758.08"},  {INT64_MAX, "BHD", "9223372036854775.807"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RevenueMoney::major(c.minor, QString::fromLatin1(c.currency)).toStdString(), c.major) << c.minor;
}

// major() must throw invalidData for lower case, a wrong length, an accented capital, an empty
// code or a digit; reaching ADD_FAILURE means it returned instead.
TEST(RevenueMoney, RefusesCodesThatAreNotThreeCapitals) {
    for (const QString& code : {QStringLiteral("usd"), QStringLiteral("US"), QStringLiteral("USDT"),
                                QStringLiteral("ÉUR"), QStringLiteral(""), QStringLiteral("U1D")}) {
        try {
            RevenueMoney::major(100, code);
            ADD_FAILURE() << code.toStdString();
        } catch (const RevenueHistoryError& e) {
            EXPECT_EQ(e.kind(), RevenueHistoryError::Case::invalidData);
            EXPECT_EQ(e.errorDescription(), QStringLiteral("The provider returned an invalid currency."));
        }
    }
}

// Only 401, 403 and 429 have their own sentences; any other status, 404 or 500 here, gets the
// generic sentence with its number. what() must give the same text as UTF-8, and an empty
// invalidData message stays empty.
TEST(RevenueHistoryError, Descriptions) {
    struct Case {
        RevenueHistoryError error;
        QString text;
    } cases[] = {
        {RevenueHistoryError::http(401), QStringLiteral("The provider did not accept this connection's key.")},
        {RevenueHistoryError::http(403),
         QStringLiteral("This key cannot read the required history. Check its read permissions.")},
        {RevenueHistoryError::http(429), QStringLiteral("The provider's request limit was reached. Try refreshing later.")},
        {RevenueHistoryError::http(500), QStringLiteral("History could not be read (HTTP 500). Try refreshing later.")},
        {RevenueHistoryError::http(404), QStringLiteral("History could not be read (HTTP 404). Try refreshing later.")},
        {RevenueHistoryError::invalidData(QString()), QString()},
        {RevenueHistoryError::unsupported(QStringLiteral("Not here.")), QStringLiteral("Not here.")},
        {RevenueHistoryError::excluded(QStringLiteral("Test mode.")), QStringLiteral("Test mode.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.text);
    }
}

TEST(RevenueHistoryPreferences, ReportingCurrencyPerProject) {
    testing_support::TempDefaults defaults;
    // With nothing stored, a project reads USD.
    EXPECT_EQ(RevenueHistoryPreferences::currency(QStringLiteral("proj1"), *defaults), QStringLiteral("USD"));
    // The stored value is an object keyed by project: a number such as 978 is not taken and falls
    // back to USD, while lower-case eur is returned as written without checking.
    defaults->set(RevenueHistoryPreferences::currencyKey, {{"proj1", "EUR"}, {"proj2", 978}, {"proj3", "eur"}});
    EXPECT_EQ(RevenueHistoryPreferences::currency(QStringLiteral("proj1"), *defaults), QStringLiteral("EUR"));
    EXPECT_EQ(RevenueHistoryPreferences::currency(QStringLiteral("proj2"), *defaults), QStringLiteral("USD"));
    EXPECT_EQ(RevenueHistoryPreferences::currency(QStringLiteral("proj3"), *defaults), QStringLiteral("eur"));
    EXPECT_EQ(RevenueHistoryPreferences::currency(QStringLiteral("other"), *defaults), QStringLiteral("USD"));
    // When the stored value is not an object, every project falls back to USD.
    defaults->set(RevenueHistoryPreferences::currencyKey, nlohmann::json::array({"EUR"}));
    EXPECT_EQ(RevenueHistoryPreferences::currency(QStringLiteral("proj1"), *defaults), QStringLiteral("USD"));
}

TEST(RevenueCatStoreFilter, LeavesOutStoresConnectedDirectly) {
    // base comes first in this order in all four cases; stripe is appended unless the first flag
    // is set and paddle unless the second is, stripe before paddle.
    const QStringList base = {"app_store", "play_store", "mac_app_store", "amazon", "external", "rc_billing", "roku"};
    EXPECT_EQ(RevenueCatStoreFilter::stores(true, true), base);
    EXPECT_EQ(RevenueCatStoreFilter::stores(false, false), base + QStringList({"stripe", "paddle"}));
    EXPECT_EQ(RevenueCatStoreFilter::stores(false, true), base + QStringList({"stripe"}));
    EXPECT_EQ(RevenueCatStoreFilter::stores(true, false), base + QStringList({"paddle"}));
}

TEST(RevenueConnection, DefaultsAndRecurringStoreFilter) {
    const RevenueConnection rc(QStringLiteral("revenuecat"), QStringLiteral("RevenueCat"), QStringLiteral("proj1"),
                               RevenueConnection::RevenueCat{QStringLiteral("sk"), QUrl(QStringLiteral("https://api.example")),
                                                             QStringLiteral("proj1"), {"app_store"}});
    // A RevenueCat connection reports in USD until told otherwise, and with no recurring-store
    // override recurringStores() returns the store list given in its RevenueCat settings.
    EXPECT_EQ(rc.revenueCatCurrency, QStringLiteral("USD"));
    EXPECT_FALSE(rc.revenueCatRecurringStores);
    EXPECT_EQ(rc.recurringStores(), QStringList{"app_store"});

    RevenueConnection filtered = rc;
    filtered.revenueCatRecurringStores = QStringList{"play_store"};
    EXPECT_EQ(filtered.recurringStores(), QStringList{"play_store"});

    const RevenueConnection paddle(QStringLiteral("paddle"), QStringLiteral("Paddle"), QStringLiteral("paddle"),
                                   RevenueConnection::Unsupported{QStringLiteral("Not yet.")});
    // A connection of the Unsupported kind has no recurring stores: the optional is empty, not an
    // empty list.
    EXPECT_FALSE(paddle.recurringStores());
}
