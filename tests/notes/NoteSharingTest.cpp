/*
 * Checks NoteSharing::event, which either gives back the shareable copy of a MonkeyEvent or
 * nullopt when the note may not be shared. The tests pin down four things: which kinds and flags
 * share at all, how the card title is picked, when a single amount and currency survive, and which
 * fields the card keeps, dates anew or drops. Each test starts from the same baseline sale and
 * changes one thing at a time.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ledger/SaleLedger.h"
#include "notes/NoteSharing.h"

namespace {

// Baseline real-money sale: 9.99 in lowercase "usd", with no test flag and no card fields, so
// every difference a test sees comes from what it sets.
MonkeyEvent sale(const QString& kind = QStringLiteral("sale")) {
    MonkeyEvent e;
    e.kind = kind;
    e.headline = QStringLiteral("$9.99 Pro");
    e.at = QStringLiteral("2026-03-01T17:05:09Z");
    e.amount = 9.99;
    e.currency = QStringLiteral("usd");
    return e;
}

TEST(NoteSharingTest, OnlyRealMoneyNotesAndCardNotesShare) {
    // Each of these kinds still carries the sale's amount, yet none shares without a card title,
    // so kind alone decides here.
    for (const char* kind : {"refund", "missed", "onboarding", "summary", "wall", "trial"}) {
        MonkeyEvent e = sale(QString::fromLatin1(kind));
        EXPECT_EQ(NoteSharing::event(e), std::nullopt) << kind;
    }
    // The test flag wins over everything: even a card title, which lets a "wall" note share below,
    // does not make a test share.
    MonkeyEvent test = sale();
    test.test = true;
    EXPECT_EQ(NoteSharing::event(test), std::nullopt);
    test.winTitle = QStringLiteral("$100 club");
    EXPECT_EQ(NoteSharing::event(test), std::nullopt) << "a test never shares, even with a card title";

    // A milestone or club note comes back exactly as it is.
    MonkeyEvent club = sale(QStringLiteral("wall"));
    club.winTitle = QStringLiteral("$1k club");
    club.winLinesFull = QStringList{QStringLiteral("$1,000 in all-time sales")};
    club.winSubtitle = QStringLiteral("Acme");
    // Comparing the whole JSON shows that a note that already has a card title is not rebuilt at
    // all. Its winLinesFull stays, although other shared sales lose their lines.
    const auto shared = NoteSharing::event(club);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->toJson(), club.toJson());
}

// Title rules traced from the table: a plain sale, or one with a single unit, is "New sale!", and
// 3 units make "Sales!". A renewal is "Renewal!" unless it is an aggregate whose source is not
// "appstore" (a "stripe" source or none gives "Sales!"). More than one unit gives "Sales!" even
// for an appstore aggregate.
TEST(NoteSharingTest, TitleFollowsUnitsAggregateAndKind) {
    struct Case {
        const char* kind;
        std::optional<qint64> units;
        std::optional<bool> aggregate;
        std::optional<QString> source;
        const char* title;
    } cases[] = {
        {"sale", std::nullopt, std::nullopt, std::nullopt, "New sale!"},
        {"mobile_sale", 1, std::nullopt, std::nullopt, "New sale!"},
        {"sale", 3, std::nullopt, std::nullopt, "Sales!"},
        {"renewal", std::nullopt, std::nullopt, std::nullopt, "Renewal!"},
        {"mobile_renewal", std::nullopt, true, QStringLiteral("appstore"), "Renewal!"},
        {"mobile_renewal", std::nullopt, true, QStringLiteral("stripe"), "Sales!"},
        {"mobile_renewal", std::nullopt, true, std::nullopt, "Sales!"},
        {"mobile_renewal", std::nullopt, false, std::nullopt, "Renewal!"},
        {"mobile_sale", 2, true, QStringLiteral("appstore"), "Sales!"},
    };
    for (const Case& c : cases) {
        MonkeyEvent e = sale(QString::fromLatin1(c.kind));
        e.units = c.units;
        e.aggregate = c.aggregate;
        e.source = c.source;
        const auto shared = NoteSharing::event(e);
        ASSERT_TRUE(shared) << c.kind;
        EXPECT_EQ(shared->winTitle, QString::fromLatin1(c.title)) << c.kind << " source " << c.source.value_or("-").toStdString();
    }
}

TEST(NoteSharingTest, AmountOnlyWhenAllMoneyIsInOneCurrency) {
    // Builds ledger parts named p0, p1, … in list order, each with the given amount and currency
    // text as written.
    auto parts = [](std::initializer_list<std::pair<double, const char*>> list) {
        QList<LedgerPart> out;
        int i = 0;
        for (const auto& [amount, currency] : list)
            out.append(LedgerPart{QStringLiteral("p%1").arg(i++), amount, QString::fromLatin1(currency), 1, {}});
        return out;
    };
    struct Case {
        const char* name;
        std::optional<QList<LedgerPart>> parts;
        std::optional<double> amount;
        std::optional<QString> currency;
    } cases[] = {
        {"plain amount", std::nullopt, 9.99, QStringLiteral("USD")},
        {"one currency", parts({{5, "eur"}, {7.5, "EUR"}}), 12.5, QStringLiteral("EUR")},
        {"two currencies", parts({{5, "EUR"}, {7, "USD"}}), std::nullopt, std::nullopt},
        {"a zero part", parts({{5, "EUR"}, {0, "EUR"}}), std::nullopt, std::nullopt},
        {"empty currency", parts({{5, ""}}), std::nullopt, std::nullopt},
        {"infinite", parts({{std::numeric_limits<double>::infinity(), "EUR"}}), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        MonkeyEvent e = sale();
        e.moneyParts = c.parts;
        // The card fields are preset to junk so that a stale value would show in every case,
        // including those that expect nullopt.
        e.winAmount = 1; // replaced, never kept
        e.winCurrency = QStringLiteral("XXX");
        const auto shared = NoteSharing::event(e);
        ASSERT_TRUE(shared) << c.name;
        EXPECT_EQ(shared->winAmount, c.amount) << c.name;
        EXPECT_EQ(shared->winCurrency, c.currency) << c.name;
    }
    // A sale without an amount still shares (the result is dereferenced directly), only without a
    // card amount.
    MonkeyEvent noMoney = sale();
    noMoney.amount.reset();
    EXPECT_EQ(NoteSharing::event(noMoney)->winAmount, std::nullopt);
}

// A ledger day replaces the event's time with that day's date from SaleLedger, formatted as RFC
// 3339. Both line lists are cleared, while subtitle, outfit, who and headline pass through
// unchanged.
TEST(NoteSharingTest, LedgerDayDatesTheCardAndOtherFieldsStay) {
    MonkeyEvent e = sale();
    e.ledgerDay = QStringLiteral("2026-03-05");
    e.winLinesFull = QStringList{QStringLiteral("full")};
    e.winLinesPlain = QStringList{QStringLiteral("plain")};
    e.winSubtitle = QStringLiteral("sub");
    e.winOutfit = QStringLiteral("Party hat");
    e.who = QStringLiteral("ada@example.com");
    const auto shared = NoteSharing::event(e);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->at, Rfc3339::format(SaleLedger::date(QStringLiteral("2026-03-05"))));
    EXPECT_EQ(shared->at, QStringLiteral("2026-03-05T12:00:00Z")); // noon of the day, UTC in tests
    EXPECT_EQ(shared->winLinesFull, std::nullopt);
    EXPECT_EQ(shared->winLinesPlain, std::nullopt);
    EXPECT_EQ(shared->winSubtitle, QStringLiteral("sub"));
    EXPECT_EQ(shared->winOutfit, QStringLiteral("Party hat"));
    EXPECT_EQ(shared->who, e.who);
    EXPECT_EQ(shared->headline, e.headline);

    // Without a ledger day, the original timestamp is kept as it was.
    e.ledgerDay.reset();
    EXPECT_EQ(NoteSharing::event(e)->at, QStringLiteral("2026-03-01T17:05:09Z"));
}

} // namespace
