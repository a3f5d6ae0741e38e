/*
 * Tests how RevenueDisplay turns revenue snapshots into share cards and links. It checks which
 * currency and amount a card shows for each metric, what dates it, which recurring sources block
 * sharing, how money is rounded and written, and how a card is packed into a base64url code inside
 * a share address. Small builders make one-source history snapshots and recurring snapshots at a
 * fixed instant, and cards are compared by their amount or by their JSON text. The last test
 * renders fixture cards to PNG artefacts and checks that their links decode back to the same card.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QUrlQuery>

#include "WinCardPrinters.h"
#include "support/TestSupport.h"
#include "wincards/RevenueDisplay.h"
#include "wincards/ShareSite.h"
#include "wincards/WinCardRenderer.h"

namespace {

using Metric = RevenueShareMetric;
// Every history window ends at this instant, so card dates come out the same on every run.
const Instant asOf = Instant::from2001(800000000); // May 9, 2026

// Builds a currency-to-amount map from pairs of a code and a decimal text; each text must parse,
// since the result is dereferenced.
CurrencyAmounts amounts(std::initializer_list<std::pair<const char*, const char*>> list) {
    CurrencyAmounts out;
    for (const auto& [code, value] : list) out.insert(code, *Decimal::parse(std::string_view(value)));
    return out;
}

// One complete history source whose id doubles as its name, with optional weekly and all-time
// totals and an optional currency note.
RevenueSourceSnapshot history(const char* id, std::optional<CurrencyAmounts> week,
                              std::optional<CurrencyAmounts> allTime, std::optional<QString> note = std::nullopt) {
    RevenueSourceSnapshot s;
    s.id = id;
    s.name = id;
    s.coverage = RevenueCoverage::complete;
    RevenuePeriodTotals t;
    t.week = std::move(week);
    t.allTime = std::move(allTime);
    s.totals = t;
    s.currencyNote = std::move(note);
    return s;
}

// One recurring source with optional MRR, coverage that defaults to complete, and an optional
// fetch time.
RecurringSourceSnapshot recurring(const char* id, const char* name, std::optional<CurrencyAmounts> mrr,
                                  RevenueCoverage coverage = RevenueCoverage::complete,
                                  std::optional<Instant> fetchedAt = std::nullopt) {
    RecurringSourceSnapshot s;
    s.id = id;
    s.name = name;
    s.mrr = std::move(mrr);
    s.coverage = coverage;
    s.fetchedAt = fetchedAt;
    return s;
}

RevenueSnapshot historyOf(QList<RevenueSourceSnapshot> sources) {
    return RevenueSnapshot(std::move(sources), RevenueWindow(asOf));
}

// Folds a missing card into the text "<no card>" so that one comparison covers both outcomes; a
// card with a hidden amount gives nullopt.
std::optional<QString> amountOf(const std::optional<WinCardSpec>& card) {
    if (!card) return QStringLiteral("<no card>");
    return card->amountText;
}

} // namespace

TEST(RevenueDisplay, ShareCardsChooseTheirCurrencyAndAmount) {
    const auto weekly = historyOf({history("stripe", amounts({{"USD", "120.5"}, {"EUR", "40"}}),
                                           amounts({{"USD", "900"}, {"GBP", "5"}}))});
    const auto empty = historyOf({history("stripe", CurrencyAmounts{}, CurrencyAmounts{})});
    const auto allTimeOnly = historyOf({history("stripe", CurrencyAmounts{}, amounts({{"USD", "3"}, {"CAD", "4"}}))});
    const RecurringSnapshot noMRR{{recurring("stripe", "Shop", CurrencyAmounts{})}};
    const RecurringSnapshot mrr{{recurring("stripe", "Shop", amounts({{"USD", "10"}}))}};
    const std::optional<QString> eur = QStringLiteral("EUR");
    struct Row {
        const char* name;
        Metric metric;
        RevenueSnapshot history;
        RecurringSnapshot recurring;
        bool isBusiness;
        std::optional<QString> zero;
        bool unassigned;
        const char* currency;
        std::optional<QString> amount;
    };
    // The arguments follow the row: metric, history, recurring, whether it is a business, its zero
    // currency, unassigned connections, requested currency, then true to show amounts. A missing
    // JPY falls back to EUR 40.00, EUR being first of the week's codes. GBP exists only all-time,
    // so the week shows 0.00. ARR is the USD 10 MRR × 12 = 120.00.
    const Row rows[] = {
        {"requested currency missing: first in order", Metric::week, weekly, mrr, false, {}, false, "JPY",
         QStringLiteral("EUR 40.00")},
        {"all-time-only currency offered with zero", Metric::week, weekly, mrr, false, {}, false, "GBP",
         QStringLiteral("GBP 0.00")},
        {"business without revenue, zero currency", Metric::week, empty, mrr, true, eur, false, "USD",
         QStringLiteral("EUR 0.00")},
        {"business without revenue or zero currency", Metric::week, empty, mrr, true, {}, false, "USD",
         QStringLiteral("<no card>")},
        {"all businesses without revenue: USD", Metric::week, empty, mrr, false, {}, false, "GBP",
         QStringLiteral("USD 0.00")},
        {"unassigned connections", Metric::week, weekly, mrr, false, {}, true, "USD", QStringLiteral("<no card>")},
        {"business MRR of nothing: zero in all-time codes", Metric::mrr, allTimeOnly, noMRR, true, {}, false, "CAD",
         QStringLiteral("CAD 0.00")},
        {"MRR missing in the requested currency", Metric::mrr, weekly, mrr, false, {}, false, "EUR",
         QStringLiteral("USD 10.00")},
        {"ARR is twelve months", Metric::arr, weekly, mrr, false, {}, false, "USD", QStringLiteral("USD 120.00")},
    };
    for (const Row& r : rows) {
        const auto card = RevenueDisplay::shareCard(r.metric, r.history, r.recurring, r.isBusiness, r.zero,
                                                    r.unassigned, r.currency, true);
        EXPECT_EQ(amountOf(card), r.amount) << r.name;
    }
    // A recurring total must exist in the currency chosen; the shown one is
    // the first of those offered, so a missing code only fails when forced.
    const RecurringSnapshot split{{recurring("stripe", "Shop", amounts({{"USD", "10"}}))}};
    // Only USD is offered for MRR, even though the third argument holds EUR, because no recurring
    // total exists in EUR.
    EXPECT_EQ(RevenueDisplay::shareCurrencies(Metric::mrr, split.totals(RecurringMetric::mrr),
                                              amounts({{"EUR", "1"}})),
              QStringList{QStringLiteral("USD")});
}

TEST(RevenueDisplay, CardTextsDateAndHiddenAmounts) {
    const auto converted = historyOf({history("paddle", amounts({{"USD", "7"}}), amounts({{"USD", "7"}}),
                                              QStringLiteral("Converted to USD"))});
    const RecurringSnapshot none;
    // With amounts hidden, the card has no amount text but keeps its title, date and lines;
    // comparing the JSON text checks every field at once.
    const auto week = RevenueDisplay::shareCard(Metric::week, converted, none, false, {}, false, "USD", false);
    ASSERT_TRUE(week);
    EXPECT_EQ(QString(week->toJsonText()), QString((WinCardSpec{QStringLiteral("This Week"), QStringLiteral("May 9, 2026 UTC"), std::nullopt,
                                  {QStringLiteral("Sales less refunds"), QStringLiteral("Before processing fees")},
                                  std::nullopt, std::nullopt}).toJsonText()));

    // The oldest fetch time dates the card, even of a source the cards leave out.
    const RecurringSnapshot withRelay{{recurring("revenuecat", "RevenueCat", amounts({{"USD", "5"}}),
                                                 RevenueCoverage::complete, asOf - 86400),
                                       recurring("relay:revenuecat:p1", "Relay", amounts({{"USD", "50"}}),
                                                 RevenueCoverage::complete, asOf - 40 * 86400)}};
    // Only the direct source counts, so ARR is 5 × 12 = 60.00. The date comes from the relay's
    // fetch 40 days before May 9, which is Mar 30.
    const auto arr = RevenueDisplay::shareCard(Metric::arr, converted, withRelay, false, {}, false, "USD", true);
    ASSERT_TRUE(arr);
    EXPECT_EQ(QString(arr->toJsonText()), QString((WinCardSpec{QStringLiteral("ARR"), QStringLiteral("Mar 30, 2026 UTC"), QStringLiteral("USD 60.00"),
                                 {QStringLiteral("Annualized recurring revenue"), QStringLiteral("Current MRR x 12"),
                                  QStringLiteral("USD per year with Bonk Bell")},
                                 std::nullopt, std::nullopt}).toJsonText()));
}

TEST(RevenueDisplay, TheRelaySourceCountsOnlyWithoutACompleteDirectOne) {
    // A relay source with no data, paired below with a direct source for the same service.
    const auto relay = recurring("relay:revenuecat:p1", "Relay", std::nullopt, RevenueCoverage::unavailable);
    const RecurringSnapshot direct{{recurring("revenuecat", "RevenueCat", amounts({{"USD", "5"}})), relay}};
    // With the direct source complete, the relay is dropped: one source, no blockers and no
    // refresh.
    EXPECT_EQ(RevenueDisplay::shareRecurring(direct).sources.size(), 1);
    EXPECT_TRUE(RevenueDisplay::recurringShareBlockers(direct).isEmpty());
    EXPECT_FALSE(RevenueDisplay::needsShareRefresh(direct));

    const RecurringSnapshot staleDirect{
        {recurring("revenuecat", "RevenueCat", amounts({{"USD", "5"}}), RevenueCoverage::stale), relay}};
    // A stale direct source brings the relay back in, and both of them now block sharing and call
    // for a refresh.
    EXPECT_EQ(RevenueDisplay::recurringShareBlockers(staleDirect),
              (QStringList{QStringLiteral("RevenueCat"), QStringLiteral("Relay")}));
    EXPECT_TRUE(RevenueDisplay::needsShareRefresh(staleDirect));

    const RecurringSnapshot twoShops{{recurring("a", "Shop A", amounts({{"USD", "5"}})),
                                      recurring("b", "Shop B", std::nullopt, RevenueCoverage::unavailable)}};
    EXPECT_EQ(RevenueDisplay::recurringShareBlockedText(twoShops),
              QStringLiteral("Can't share this card yet. Still missing full subscription data: Shop B"));
    const RecurringSnapshot excluded{{recurring("a", "Shop A", amounts({{"USD", "5"}})),
                                      recurring("b", "Shop B", std::nullopt, RevenueCoverage::excluded)}};
    // An excluded source does not block, so there is no blocked text.
    EXPECT_EQ(RevenueDisplay::recurringShareBlockedText(excluded), std::nullopt);
}

TEST(RevenueDisplay, MoneyTexts) {
    // Amounts round half away from zero to the currency's places: 0 for JPY, 3 for KWD, 2
    // otherwise. A result that rounds to zero carries no minus sign, so -0.001 USD is USD 0.00
    // while -0.005 is USD -0.01.
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"-0.001", "USD", "USD 0.00"},        {"1234.567", "JPY", "JPY 1235"},
        {"2.5", "JPY", "JPY 3"},              {"-2.5", "JPY", "JPY -3"},
        {"1234567.5", "USD", "USD 1234567.50"}, {"9.995", "USD", "USD 10.00"},
        {"-0.005", "USD", "USD -0.01"},       {"0.0005", "KWD", "KWD 0.001"},
        {"999.9999", "KWD", "KWD 1000.000"},  {"12", "EUR", "EUR 12.00"},
    };
    for (const auto& [amount, code, text] : rows)
        EXPECT_EQ(RevenueDisplay::money(*Decimal::parse(std::string_view(amount)), code), QString(text)) << amount;
    // A NaN amount is shown as the code followed by an em dash.
    EXPECT_EQ(RevenueDisplay::money(Decimal::nan(), "USD"), QStringLiteral("USD \u2014"));
}

TEST(RevenueDisplay, AmountTextsOfMoreThanTwentyCharactersGiveNoCard) {
    // "USD 1234567890123.50" is exactly 20 characters and still makes a card; one more digit makes
    // 21 and gives none.
    const std::pair<const char*, bool> rows[] = {{"1234567890123.50", true}, {"12345678901234.50", false}};
    for (const auto& [amount, made] : rows) {
        const auto h = historyOf({history("stripe", amounts({{"USD", amount}}), amounts({{"USD", amount}}))});
        EXPECT_EQ(RevenueDisplay::shareCard(Metric::week, h, {}, false, {}, false, "USD", true).has_value(), made);
        // Hidden amounts are never too long.
        EXPECT_TRUE(RevenueDisplay::shareCard(Metric::week, h, {}, false, {}, false, "USD", false));
    }
}

TEST(RevenueDisplay, CardCodeIsSortedCompactUnpaddedBase64url) {
    // The title is chosen so that the standard base64 of the JSON holds +, / and =, which the card
    // code must not contain.
    const WinCardSpec card{QStringLiteral("a/b ~~~ \u00FF\u00FF\u00FF>>>"), QStringLiteral("D"), QStringLiteral("USD 1.00"),
                           {QStringLiteral("x")}, QStringLiteral("s"), QStringLiteral("e")};
    const auto code = RevenueDisplay::cardCode(card);
    ASSERT_TRUE(code);
    const QByteArray json = QByteArray::fromBase64(code->toLatin1(), QByteArray::Base64UrlEncoding);
    // Keys are sorted and no spaces are written.
    EXPECT_EQ(json, QByteArray(R"({"amountText":"USD 1.00","dateText":"D","extra":"e","lines":["x"],)"
                               R"("subtitle":"s","title":"a/b ~~~ ÿÿÿ>>>"})"));
    EXPECT_TRUE(json.toBase64().contains('+') && json.toBase64().contains('/') && json.toBase64().contains('='));
    EXPECT_FALSE(code->contains('+') || code->contains('/') || code->contains('='));
    EXPECT_EQ(RevenueDisplay::cardFromCode(*code), card);

    const auto url = RevenueDisplay::shareURL(card);
    ASSERT_TRUE(url);
    // The address is the site root followed by share/revenue, with the code as its card parameter.
    EXPECT_EQ(url->toString(QUrl::FullyEncoded), QStringLiteral(BONKBELL_SITE_ROOT "share/revenue?card=") + *code);
    const auto x = RevenueDisplay::xPostURL(card);
    ASSERT_TRUE(x);
    // The X post link carries the share address as its url parameter, with ref=card-x added.
    EXPECT_EQ(QUrlQuery(*x).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded),
              url->toString(QUrl::FullyEncoded) + QStringLiteral("&ref=card-x"));
}

TEST(RevenueDisplay, CodesLongerThan2048CharactersGiveNoAddress) {
    // Unpadded base64 is never 1 past a multiple of 4: 1536 bytes make 2048
    // characters, 1537 bytes make 2050.
    const int frame = QByteArray(R"({"dateText":"D","lines":[],"title":""})").size();
    const std::pair<int, bool> rows[] = {{1536, true}, {1537, false}};
    for (const auto& [bytes, ok] : rows) {
        const WinCardSpec card{QString(bytes - frame, 'a'), QStringLiteral("D"), {}, {}, {}, {}};
        const auto code = RevenueDisplay::cardCode(card);
        EXPECT_EQ(code.has_value(), ok) << bytes;
        if (code) {
            EXPECT_EQ(code->size(), 2048);
        }
        EXPECT_EQ(RevenueDisplay::shareURL(card).has_value(), ok);
    }
}

TEST(RevenueDisplay, AFixtureCardRendersAndItsLinkDecodesToTheSameCard) {
    const auto h = historyOf({history("stripe", amounts({{"USD", "1234.5"}}), amounts({{"USD", "98765.43"}}))});
    // One shop with complete MRR, fetched an hour before asOf.
    const RecurringSnapshot mrr{{recurring("stripe", "Shop", amounts({{"USD", "4321"}}), RevenueCoverage::complete,
                                           asOf - 3600)}};
    for (const Metric metric : {Metric::week, Metric::mrr}) {
        const auto card = RevenueDisplay::shareCard(metric, h, mrr, false, {}, false, "USD", true);
        ASSERT_TRUE(card);
        // Each metric's rendered PNG is written to the artefact folder as
        // revenue-card-<metric>.png.
        const QByteArray png = WinCardRenderer::png(*card);
        ASSERT_FALSE(png.isEmpty());
        QFile f(testing_support::artefactDir() + "/revenue-card-" + metric.rawValue() + ".png");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);

        const auto url = RevenueDisplay::shareURL(*card);
        ASSERT_TRUE(url);
        // The card parameter of the share address must decode to the very card that made it.
        EXPECT_EQ(RevenueDisplay::cardFromCode(QUrlQuery(*url).queryItemValue(QStringLiteral("card"))), card);
    }
}
