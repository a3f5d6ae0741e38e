/*
 * Checks the menu total for today against a New York calendar. Sales are summed only when they
 * fall in the calendar's current day, share one currency, and have a positive amount and a
 * currency code; otherwise the text is hidden or marked mixed. Each case builds a ledger state
 * holding nothing but sales and compares the text returned.
 */
#include <gtest/gtest.h>

#include "ledger/LedgerTestSupport.h"
#include "ledger/MenuTotal.h"

using namespace ledger_test;

namespace {

// Every sale built here has the same id "s", so the total must not drop sales by id: the first
// case sums two of them to 12.5.
LedgerSale at(const char* when, double amount, const char* currency) {
    return LedgerSale{QStringLiteral("s"),
                      utc(when),
                      amount,
                      QString::fromLatin1(currency),
                      std::nullopt,
                      QStringLiteral("inbox"),
                      1,
                      false,
                      std::nullopt};
}

} // namespace

TEST(MenuTotal, TodaysSalesInTheCalendarsDay) {
    // 15:00 on 5 March in New York; its day began at 05:00 UTC.
    const Instant now = utc("2024-03-05T20:00:00Z");
    const Calendar ny(QStringLiteral("America/New_York"));
    struct Case {
        const char* name;
        QList<LedgerSale> sales;
        bool enabled;
        MenuTotalText expected;
    };
    // Lower-case "usd" joins "USD" in one total. Zero, negative and currency-less amounts count as
    // nothing. 04:30Z is 23:30 on 4 March in New York, so that sale belongs to yesterday.
    const Case cases[] = {
        {"one currency in any case",
         {at("2024-03-05T14:00:00Z", 5, "usd"), at("2024-03-05T19:00:00Z", 7.5, "USD")},
         true,
         MenuTotalText::amount(12.5, QStringLiteral("USD"))},
        {"nothing that counts",
         {at("2024-03-05T14:00:00Z", 0, "USD"), at("2024-03-05T14:00:00Z", -3, "USD"),
          at("2024-03-05T14:00:00Z", 4, "")},
         true,
         MenuTotalText::hidden()},
        {"yesterday's other currency is not today's",
         {at("2024-03-04T14:00:00Z", 9, "EUR"), at("2024-03-05T14:00:00Z", 3, "USD")},
         true,
         MenuTotalText::amount(3, QStringLiteral("USD"))},
        {"mixed",
         {at("2024-03-05T14:00:00Z", 3, "USD"), at("2024-03-05T15:00:00Z", 2, "EUR")},
         true,
         MenuTotalText::mixed()},
        // 23:30 yesterday in New York is already today in UTC.
        {"yesterday 23:30 local", {at("2024-03-05T04:30:00Z", 3, "USD")}, true, MenuTotalText::hidden()},
        {"switched off", {at("2024-03-05T14:00:00Z", 3, "USD")}, false, MenuTotalText::hidden()},
    };
    for (const auto& c : cases) {
        LedgerState state;
        state.sales = c.sales;
        EXPECT_EQ(MenuTotal::text(state, now, ny, c.enabled), c.expected) << c.name;
    }
}
