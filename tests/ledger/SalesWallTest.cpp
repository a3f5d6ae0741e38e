/*
 * Tests SalesWall's weekly sales note. `due` decides whether a schedule has come round in the
 * current week. `build` turns the week's ledger sales into a note. `post` joins the two.
 * `cardAmount`, `cardSafe` and `customer` shape the short texts used on cards. Ledgers come from
 * compact `S` rows, and the week layout comes from the calendar's locale: `utcCalendar` weeks
 * begin on Sunday. Money is passed in as a plain formatter, so any "$" or thousands separator in
 * the output comes from the wall's own card texts.
 */
#include <functional>

#include <gtest/gtest.h>

#include "ledger/LedgerTestSupport.h"
#include "ledger/SalesWall.h"

using namespace ledger_test;

namespace {

// Plain money text, so the wall's own texts are what the tests look at.
QString money(double amount, const QString& currency) {
    // For example, money(30, "USD") gives "USD 30.00". The detail strings show this form, while
    // linesFull show cardAmount's form, such as "$25.00".
    return currency + u' ' + QString::number(amount, 'f', 2);
}

// One ledger row: `at` is an ISO UTC time read by utc(), a null `who` means no customer name,
// `count` is how many sales the row stands for, and an `aggregate` row adds to totals but, as the
// "only aggregates" case shows, never becomes the top sale.
struct S {
    const char* at;
    double amount;
    const char* currency;
    const char* who = nullptr;
    qint64 count = 1;
    bool aggregate = false;
};

// Ids are "0", "1", … by position, so no two rows share an id. Every sale gets the source "inbox",
// and the last field is left empty.
LedgerState ledger(std::initializer_list<S> sales) {
    LedgerState state;
    int n = 0;
    for (const S& s : sales)
        state.sales.append(LedgerSale{QString::number(n++), utc(s.at), s.amount,
                                      QString::fromLatin1(s.currency),
                                      s.who ? std::optional<QString>(QString::fromUtf8(s.who)) : std::nullopt,
                                      QStringLiteral("inbox"), s.count, s.aggregate, std::nullopt});
    return state;
}

// Friday 8 March 2024, 17:00 UTC; the US week began on Sunday the 3rd.
const Instant kFriday = utc("2024-03-08T17:00:00Z");
const QString kDot = QStringLiteral(" · ");

} // namespace

// A week key is returned only on the schedule's weekday, from its hour and minute onward, and only
// while `posted` holds a different week. A Thursday, or a Saturday after a missed Friday, gives
// nothing. A schedule whose first field is false is never due. Weekday 1 matches Sunday the 3rd
// and weekday 3 matches Tuesday 31 December, whose week is keyed 2025-W01. Weekdays 0 and 9, and
// the hour 25 with minute 70, still make Friday 17:00 due.
TEST(SalesWall, DueOnTheScheduledWeekdayFromTheMinuteOnOncePerWeek) {
    const WallSchedule friday = WallSchedule::fridayEvening();
    struct Case {
        const char* now;
        WallSchedule schedule;
        std::optional<QString> posted;
        std::optional<QString> expected;
    };
    const QString week = QStringLiteral("2024-W10");
    const Case cases[] = {
        {"2024-03-08T16:59:00Z", friday, std::nullopt, std::nullopt},
        {"2024-03-08T17:00:00Z", friday, std::nullopt, week},
        {"2024-03-08T23:59:00Z", friday, QStringLiteral("2024-W09"), week},
        {"2024-03-08T23:59:00Z", friday, week, std::nullopt},
        {"2024-03-07T18:00:00Z", friday, std::nullopt, std::nullopt}, // Thursday
        {"2024-03-09T18:00:00Z", friday, std::nullopt, std::nullopt}, // a missed Friday is not made up
        {"2024-03-08T17:00:00Z", WallSchedule{true, 9, 25, 70}, std::nullopt, week},
        {"2024-03-08T17:00:00Z", WallSchedule{true, 0, 17, 0}, std::nullopt, week},
        {"2024-03-08T17:00:00Z", WallSchedule{false, 6, 17, 0}, std::nullopt, std::nullopt},
        {"2024-03-03T09:30:00Z", WallSchedule{true, 1, 9, 30}, std::nullopt,
         week}, // Sunday opens the US week
        {"2024-12-31T17:00:00Z", WallSchedule{true, 3, 17, 0}, std::nullopt, QStringLiteral("2025-W01")},
    };
    // The `now` text is streamed so a failure names its case.
    for (const auto& c : cases)
        EXPECT_EQ(SalesWall::due(utc(c.now), c.schedule, c.posted, utcCalendar()), c.expected) << c.now;
}

// Each case checks every field of the note. The week runs from Sunday 3 March up to kFriday
// (17:00), so in "one currency" the 2 March sale and the 18:00 sale are left out. The count is
// then 1+1+3 = 5 sales, Wednesday's 25+5 = 30 is the best day, Bob's 25 is the top sale, and the
// amount is 10+25+5 = 40. Amounts 10 and 10.0004 make a tie in both places, while `amount` keeps
// the exact 20.0004. With no currency, the best day goes by count (2 against 2, a tie) and the
// amount stays empty.
TEST(SalesWall, BuildsTheWeeksNote) {
    struct Case {
        const char* name;
        LedgerState state;
        QString who;
        QString detail;
        std::optional<double> amount;
        std::optional<QString> currency;
        QStringList linesFull;
        QStringList linesPlain;
    };
    const Case cases[] = {
        {"one currency",
         ledger({{"2024-03-02T12:00:00Z", 999, "USD", "Last week"},
                 {"2024-03-04T12:00:00Z", 10, "USD", "Ann"},
                 {"2024-03-06T09:00:00Z", 25, "USD", "Bob"},
                 {"2024-03-06T10:00:00Z", 5, "USD", nullptr, 3},
                 {"2024-03-08T18:00:00Z", 999, "USD", "Later today"}}),
         QStringLiteral("5 sales this week"),
         QStringLiteral("Best this week: Wednesday · USD 30.00 · Top sale: USD 25.00 · Bob"),
         40.0,
         QStringLiteral("USD"),
         {QStringLiteral("5 sales"), QStringLiteral("Best this week: Wednesday"),
          QStringLiteral("Top: $25.00")},
         {QStringLiteral("5 sales"), QStringLiteral("Best this week: Wednesday"),
          QStringLiteral("Top sale")}},
        {"ties in thousandths",
         ledger(
             {{"2024-03-04T12:00:00Z", 10, "EUR", "Ann"}, {"2024-03-05T12:00:00Z", 10.0004, "EUR", "Bob"}}),
         QStringLiteral("2 sales this week"),
         QStringLiteral("Best this week: a tie · EUR 10.00 · Top sale: EUR 10.00 · a tie"),
         20.0004,
         QStringLiteral("EUR"),
         {QStringLiteral("2 sales"), QStringLiteral("Best this week: a tie"),
          QStringLiteral("Top: EUR 10.00")},
         {QStringLiteral("2 sales"), QStringLiteral("Best this week: a tie"), QStringLiteral("Top sale")}},
        {"no amounts: best by count",
         ledger({{"2024-03-04T12:00:00Z", 0, ""},
                 {"2024-03-04T13:00:00Z", 0, ""},
                 {"2024-03-05T12:00:00Z", 0, "", nullptr, 2}}),
         QStringLiteral("4 sales this week"),
         QStringLiteral("Best this week: a tie · 2 sales"),
         std::nullopt,
         std::nullopt,
         {QStringLiteral("4 sales"), QStringLiteral("Best this week: a tie")},
         {QStringLiteral("4 sales"), QStringLiteral("Best this week: a tie")}},
        {"only aggregates: no top sale",
         ledger({{"2024-03-07T12:00:00Z", 80, "USD", nullptr, 4, true}}),
         QStringLiteral("4 sales this week"),
         QStringLiteral("Best this week: Thursday · USD 80.00"),
         80.0,
         QStringLiteral("USD"),
         {QStringLiteral("4 sales"), QStringLiteral("Best this week: Thursday")},
         {QStringLiteral("4 sales"), QStringLiteral("Best this week: Thursday")}},
        {"several currencies kept apart",
         ledger({{"2024-03-04T12:00:00Z", 10, "USD", "Ann"},
                 {"2024-03-05T12:00:00Z", 20, "EUR", "Bob"},
                 {"2024-03-05T13:00:00Z", 20, "EUR", "Cy"}}),
         QStringLiteral("3 sales this week"),
         QStringLiteral("Best this week: Tuesday · 2 sales · EUR and USD kept apart · EUR 20.00 · a tie · "
                        "USD 10.00 · Ann"),
         std::nullopt,
         std::nullopt,
         {QStringLiteral("3 sales"), QStringLiteral("Best this week: Tuesday"), QStringLiteral("EUR 40.00"),
          QStringLiteral("$10.00")},
         {QStringLiteral("3 sales"), QStringLiteral("Best this week: Tuesday"),
          QStringLiteral("Kept apart")}},
        {"five currencies: four card amounts",
         ledger({{"2024-03-04T12:00:00Z", 1, "USD"},
                 {"2024-03-04T12:00:00Z", 2, "GBP"},
                 {"2024-03-04T12:00:00Z", 3, "EUR"},
                 {"2024-03-04T12:00:00Z", 4, "CAD"},
                 {"2024-03-04T12:00:00Z", 5, "AUD", nullptr, 1, true}}),
         QStringLiteral("5 sales this week"),
         QStringLiteral(
             "Best this week: Monday · 5 sales · AUD and CAD and EUR and GBP and USD kept apart · "
             "CAD 4.00 · A customer · EUR 3.00 · A customer · GBP 2.00 · A customer · USD 1.00 · A customer"),
         std::nullopt,
         std::nullopt,
         {QStringLiteral("5 sales"), QStringLiteral("Best this week: Monday"), QStringLiteral("AUD 5.00"),
          QStringLiteral("CAD 4.00"), QStringLiteral("EUR 3.00"), QStringLiteral("GBP 2.00")},
         {QStringLiteral("5 sales"), QStringLiteral("Best this week: Monday"), QStringLiteral("Kept apart")}},
        {"card lines stop at 28 characters, customers at 28",
         ledger({{"2024-03-04T12:00:00Z", 12345678901234.0, "EUR", "Bartholomew Fitzgerald-Higgins III"}}),
         QStringLiteral("1 sale this week"),
         QStringLiteral("Best this week: Monday · EUR 12345678901234.00 · Top sale: EUR 12345678901234.00 · "
                        "Bartholomew Fitzgerald-Higg…"),
         12345678901234.0,
         QStringLiteral("EUR"),
         {QStringLiteral("1 sale"), QStringLiteral("Best this week: Monday"),
          QStringLiteral("Top: EUR 12,345,678,901,234.")},
         {QStringLiteral("1 sale"), QStringLiteral("Best this week: Monday"), QStringLiteral("Top sale")}},
    };
    // Every case runs against the same Friday and the same UTC/US calendar.
    for (const auto& c : cases) {
        const auto note = SalesWall::build(c.state, kFriday, utcCalendar(), money);
        ASSERT_TRUE(note) << c.name;
        EXPECT_EQ(note->headline, QStringLiteral("Sales wall")) << c.name;
        EXPECT_EQ(note->who, c.who) << c.name;
        EXPECT_EQ(note->detail, c.detail) << c.name;
        EXPECT_EQ(note->amount, c.amount) << c.name;
        EXPECT_EQ(note->currency, c.currency) << c.name;
        EXPECT_EQ(note->linesFull, c.linesFull) << c.name;
        EXPECT_EQ(note->linesPlain, c.linesPlain) << c.name;
    }
    // A ledger whose only sale falls before the current week yields no note at all.
    EXPECT_FALSE(
        SalesWall::build(ledger({{"2024-03-02T12:00:00Z", 5, "USD"}}), kFriday, utcCalendar(), money));
}

// The US week beginning on Sunday the 10th holds only the 7 USD sale. The German week from Monday
// the 4th holds both sales, and its best day is Sunday, because 7 beats 5.
TEST(SalesWall, TheLocaleDecidesWhereTheWeekBegins) {
    const LedgerState state =
        ledger({{"2024-03-04T12:00:00Z", 5, "USD"}, {"2024-03-10T12:00:00Z", 7, "USD"}});
    const Instant sunday = utc("2024-03-10T18:00:00Z");
    // A US week starts on that Sunday; a German one started on Monday the 4th,
    // and the weekday names stay English.
    const auto us = SalesWall::build(state, sunday, utcCalendar(), money);
    const auto de =
        SalesWall::build(state, sunday, Calendar(QStringLiteral("UTC"), QStringLiteral("de_DE")), money);
    EXPECT_EQ(us->saleCount, 1);
    EXPECT_EQ(de->saleCount, 2);
    EXPECT_EQ(de->linesFull[1], QStringLiteral("Best this week: Sunday"));
}

// The post carries the due week's key and the built note, so its amount is the single sale's 5.
TEST(SalesWall, PostNeedsBothADueWeekAndANote) {
    const LedgerState state = ledger({{"2024-03-04T12:00:00Z", 5, "USD"}});
    const auto posting =
        SalesWall::post(state, kFriday, WallSchedule::fridayEvening(), std::nullopt, utcCalendar(), money);
    ASSERT_TRUE(posting);
    EXPECT_EQ(posting->weekKey, QStringLiteral("2024-W10"));
    EXPECT_EQ(posting->note.amount, 5.0);
    // An empty ledger gives no note, so nothing is posted even though the week is due.
    EXPECT_FALSE(SalesWall::post(LedgerState{}, kFriday, WallSchedule::fridayEvening(), std::nullopt,
                                 utcCalendar(), money));
    // kFriday - 60 is 16:59, one minute before the schedule, so the week is not yet due.
    EXPECT_FALSE(SalesWall::post(state, kFriday - 60, WallSchedule::fridayEvening(), std::nullopt,
                                 utcCalendar(), money));
}

// Currency codes are upper-cased and USD takes a "$" prefix, while other codes lead with "CODE ".
// Groups of thousands are separated by commas. JPY shows no decimals and rounds 2.5 up to 3. Other
// currencies round to two places, so 0.999 becomes 1.00 and -3.456 becomes "$-3.46".
TEST(SalesWall, CardTextsAndCustomers) {
    struct Amount {
        double amount;
        const char* currency;
        const char* expected;
    };
    for (const auto& c : std::initializer_list<Amount>{{1234.5, "usd", "$1,234.50"},
                                                       {12, "EUR", "EUR 12.00"},
                                                       {1500, "JPY", "JPY 1,500"},
                                                       {2.5, "jpy", "JPY 3"},
                                                       {-3.456, "USD", "$-3.46"},
                                                       {1e6, "GBP", "GBP 1,000,000.00"},
                                                       {0.999, "CHF", "CHF 1.00"}})
        EXPECT_EQ(SalesWall::cardAmount(QString::fromLatin1(c.currency), c.amount),
                  QString::fromLatin1(c.expected));

    struct Safe {
        const char* text;
        int limit;
        const char* expected;
    };
    // Each non-ASCII character becomes a space, runs of spaces collapse, and the ends are trimmed.
    // Text longer than the limit keeps limit-1 characters, drops a trailing space and ends with
    // ".". For example, with limit 12, "abcdefghij k" becomes "abcdefghij.", and the 28-limit case
    // ends in "a.".
    for (const auto& c : std::initializer_list<Safe>{
             {"Café · naïve 👍🏽 ok!", 28, "Caf na ve ok!"},
             {"  Best   this week  ", 28, "Best this week"},
             {"Best this week: Wednesday and more", 28, "Best this week: Wednesday a."},
             {"abcdefghij klmnop", 12, "abcdefghij."},
             {"·•", 28, ""},
         })
        EXPECT_EQ(SalesWall::cardSafe(QString::fromUtf8(c.text), c.limit), QString::fromLatin1(c.expected))
            << c.text;

    // Only `who` varies; the other sale fields do not affect the name.
    const auto buyer = [](std::optional<QString> who) {
        return SalesWall::customer(LedgerSale{{}, {}, 1, QStringLiteral("USD"), who, {}, 1, false, {}});
    };
    // A missing name, or one made only of whitespace, becomes "A customer"; other names are
    // trimmed.
    EXPECT_EQ(buyer(std::nullopt), QStringLiteral("A customer"));
    EXPECT_EQ(buyer(QStringLiteral(" \n\t")), QStringLiteral("A customer"));
    EXPECT_EQ(buyer(QStringLiteral("  Ann \n")), QStringLiteral("Ann"));
    // 28 characters fit, and 40 are cut to 27 plus "…".
    EXPECT_EQ(buyer(QString(28, u'x')), QString(28, u'x'));
    EXPECT_EQ(buyer(QString(40, u'x')), QString(27, u'x') + QStringLiteral("…"));
    // Characters, not code units: 28 accented letters made of two code points each stay whole.
    const QString accented = QStringLiteral("e\u0301").repeated(28);
    EXPECT_EQ(buyer(accented), accented);
}
