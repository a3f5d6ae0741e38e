/*
 * Tests the ledger rules on in-memory states: which inputs are refused, how each accepted sale
 * updates seen ids, sales, per-currency totals, day totals and best days, and which milestones it
 * raises. considerResult returns the candidates and the one announced hit. The other helpers
 * tested here format club texts, parse day strings into noon instants, turn event fields into an
 * input, trim the lists, answer through a seen index and repoint per-business progress. Most tests
 * build a state, apply inputs in order, and compare both the result and the state.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "ledger/LedgerTestSupport.h"
#include "ledger/SaleLedger.h"

using namespace ledger_test;

namespace {

// Two instants a day apart in UTC, so sales on them fall on different day keys with the UTC
// calendar.
const Instant kDay1 = utc("2024-03-05T10:00:00Z");
const Instant kDay2 = utc("2024-03-06T10:00:00Z");

// Raw names of the hits' kinds, in order, so candidates compare with plain string lists.
QStringList kinds(const QList<MilestoneHit>& hits) {
    QStringList out;
    for (const auto& h : hits)
        out.append(MilestoneKinds::rawValue(h.kind));
    return out;
}

// A state that already holds one USD 20 sale on the first day, whose event and part id is "first".
LedgerState withOneSale() {
    LedgerState s;
    SaleLedger::considerResult(sale(QStringLiteral("first"), 20, QStringLiteral("USD"), kDay1), s,
                               utcCalendar());
    return s;
}

} // namespace

TEST(SaleLedger, RefusesWithoutTouchingTheDocument) {
    struct Case {
        const char* name;
        std::function<void(LedgerInput&)> change;
    };
    // Each change makes the second sale refusable: a test or demo flag, a kind that is not a sale,
    // an id already seen, or a zero amount with a zero count.
    const Case cases[] = {
        {"test", [](LedgerInput& in) { in.test = true; }},
        {"demo", [](LedgerInput& in) { in.demo = true; }},
        {"not money", [](LedgerInput& in) { in.kind = QStringLiteral("refund"); }},
        {"known event id", [](LedgerInput& in) { in.id = QStringLiteral("first"); }},
        // A new event id is not enough when one part is already known.
        {"known part id",
         [](LedgerInput& in) {
             // A second part whose id is the already seen "first".
             in.parts.append(LedgerPart{QStringLiteral("first"), 1, QStringLiteral("EUR"), 1, std::nullopt});
         }},
        {"nothing to record",
         [](LedgerInput& in) {
             in.parts = {LedgerPart{QStringLiteral("p"), 0, QStringLiteral("USD"), 1, std::nullopt}};
             in.count = 0;
         }},
    };
    for (const auto& c : cases) {
        LedgerState state = withOneSale();
        const LedgerState before = state;
        LedgerInput in = sale(QStringLiteral("second"), 5, QStringLiteral("USD"), kDay2);
        c.change(in);
        // A refusal returns the default result and leaves the state equal to its copy.
        const auto result = SaleLedger::considerResult(in, state, utcCalendar());
        EXPECT_EQ(result, LedgerRecordingResult{}) << c.name;
        EXPECT_EQ(state, before) << c.name;
    }
}

TEST(SaleLedger, ASaleWithoutMoneyCountsByItsUnits) {
    LedgerState state;
    // Amount 0 with count 1: no money, but one unit sold.
    LedgerInput in = sale(QStringLiteral("e"), 0, QStringLiteral("USD"), kDay1);
    // A part id different from the event id, so both are remembered.
    in.parts[0].id = QStringLiteral("p");
    const auto result = SaleLedger::considerResult(in, state, utcCalendar());
    ASSERT_TRUE(result.accepted);
    ASSERT_TRUE(result.hit);
    EXPECT_EQ(result.hit->title, QStringLiteral("First sale!"));
    // Without money, the hit carries neither an amount nor a currency.
    EXPECT_FALSE(result.hit->amount);
    EXPECT_FALSE(result.hit->currency);
    EXPECT_EQ(state.seen, (QStringList{QStringLiteral("e"), QStringLiteral("p")}));
    ASSERT_EQ(state.sales.size(), 1);
    EXPECT_EQ(state.sales[0].id, QStringLiteral("e"));
    EXPECT_EQ(state.sales[0].amount, 0);
    // The sale is stored with an empty currency and adds to no total or best day.
    EXPECT_EQ(state.sales[0].currency, QString());
    EXPECT_TRUE(state.totals.isEmpty());
    EXPECT_TRUE(state.bestDays.isEmpty());
}

TEST(SaleLedger, ClubsCountInThousandthsAndAnnounceOnlyTheHighestCrossedStep) {
    struct Case {
        const char* name;
        double before;
        double amount;
        bool suppress;
        QStringList achievedBefore;
        QStringList candidates;
        QStringList achieved;
    };
    // Club steps are compared in thousandths. 99.9994 gives 99999.4, which rounds to 99999, below
    // 100000; 99.9995 gives 99999.5, which rounds to 100000. 1500 from nothing crosses 100 and
    // 1000: both are stored, highest first, and only thousand is announced.
    const Case cases[] = {
        {"1,500 at once", 0, 1500, false, {}, {"firstSale", "thousand"}, {"USD:1000", "USD:100"}},
        {"already achieved still crossed",
         950,
         100,
         false,
         {"USD:1000", "USD:100"},
         {"thousand"},
         {"USD:1000", "USD:100"}},
        {"99.9994 is not 100", 0, 99.9994, false, {}, {"firstSale"}, {}},
        {"99.9995 rounds to 100", 0, 99.9995, false, {}, {"firstSale", "hundred"}, {"USD:100"}},
        {"all three at once",
         0,
         12000,
         false,
         {},
         {"firstSale", "tenThousand"},
         {"USD:10000", "USD:1000", "USD:100"}},
        {"suppressed", 0, 1500, true, {}, {"firstSale"}, {}},
        {"above the mark already", 150, 10, false, {"USD:100"}, {}, {"USD:100"}},
    };
    // Each case starts with the given total, a live sale only when that total is above zero, and
    // the listed steps already achieved.
    for (const auto& c : cases) {
        LedgerState state;
        state.suppressClubs = c.suppress;
        state.hadLiveSale = c.before > 0;
        if (c.before > 0) state.totals.insert(QStringLiteral("USD"), c.before);
        state.achieved = c.achievedBefore;
        // Best day already set today, so only clubs and the first sale can appear.
        state.bestDays.insert(QStringLiteral("USD"), DayAmount{QStringLiteral("2024-03-05"), 1e9});
        // The currency is given in lower case and stored under "USD".
        const auto r = SaleLedger::considerResult(
            sale(QStringLiteral("s"), c.amount, QStringLiteral("usd"), kDay1), state, utcCalendar());
        EXPECT_EQ(kinds(r.candidates), c.candidates) << c.name;
        EXPECT_EQ(state.achieved, c.achieved) << c.name;
        // The total grows by the sale's amount whether clubs are suppressed, announced or already
        // achieved.
        EXPECT_DOUBLE_EQ(state.totals.value(QStringLiteral("USD")), c.before + c.amount) << c.name;
    }

    // consider returns only the announced hit: from a fresh state, 1500 announces the $1k club
    // ahead of the first sale.
    LedgerState fresh;
    const auto hit = SaleLedger::consider(sale(QStringLiteral("big"), 1500, QStringLiteral("USD"), kDay1),
                                          fresh, utcCalendar());
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->title, QStringLiteral("$1k club"));
    EXPECT_EQ(hit->amount, 1500);
    EXPECT_EQ(hit->subtitle, QStringLiteral("$1,000 in all-time sales"));
    EXPECT_EQ(hit->compact, QStringLiteral("$1k in all-time sales"));
}

TEST(SaleLedger, AThousandDimesReachTheHundredClubOnTheLastOne) {
    LedgerState state;
    std::optional<MilestoneHit> last;
    // 1000 sales of 0.10: the double total ends just below 100, since 0.10 has no exact binary
    // form, but in thousandths it rounds to 100000, so the hundred step comes with the last sale
    // and not before.
    for (int i = 0; i < 1000; ++i) {
        const auto r = SaleLedger::considerResult(
            sale(QString::number(i), 0.10, QStringLiteral("USD"), kDay1), state, utcCalendar());
        if (i < 999) {
            EXPECT_FALSE(kinds(r.candidates).contains(QStringLiteral("hundred"))) << i;
        }
        last = r.hit;
    }
    EXPECT_LT(state.totals.value(QStringLiteral("USD")), 100.0);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, MilestoneKind::hundred);
}

TEST(SaleLedger, BestDayMustBeStrictlyGreaterOnAnotherDay) {
    struct Step {
        Instant at;
        double amount;
        QStringList candidates;
        double bestAmount;
        const char* bestDay;
    };
    const Instant day3 = utc("2024-03-07T10:00:00Z");
    // Day 2 reaches 15, then 25, which beats 20 and becomes the best day; 30 on the same day only
    // raises it. Day 3's 30 ties, so it is not better. Back on day 1, the single day total
    // restarts at 31 and beats 30.
    const Step steps[] = {
        {kDay1, 20, {"firstSale"}, 20, "2024-03-05"},
        {kDay2, 15, {}, 20, "2024-03-05"},
        {kDay2, 10, {"bestDay"}, 25, "2024-03-06"},
        {kDay2, 5, {}, 30, "2024-03-06"},
        {day3, 30, {}, 30, "2024-03-06"}, // equal is not better
        // Booked back on the first day: its day total restarts with this sale alone.
        {kDay1, 31, {"bestDay"}, 31, "2024-03-05"},
    };
    LedgerState state;
    state.suppressClubs = true; // the $100 club is not the point here
    int n = 0;
    for (const auto& s : steps) {
        const auto r = SaleLedger::considerResult(
            sale(QString::number(n++), s.amount, QStringLiteral("USD"), s.at), state, utcCalendar());
        EXPECT_EQ(kinds(r.candidates), s.candidates) << n;
        EXPECT_EQ(state.bestDays.value(QStringLiteral("USD")),
                  (DayAmount{QString::fromLatin1(s.bestDay), s.bestAmount}))
            << n;
        // The title is checked only when the last candidate is a best day, which is then the hit.
        if (!r.candidates.isEmpty() && r.candidates.last().kind == MilestoneKind::bestDay) {
            EXPECT_EQ(r.hit->title, QStringLiteral("New best day!"));
        }
    }
    // Only one day total per currency is kept: the one for the day the last sale fell on.
    EXPECT_EQ(state.dayTotals.value(QStringLiteral("USD")), (DayAmount{QStringLiteral("2024-03-05"), 31}));
}

TEST(SaleLedger, MixedCurrenciesGiveAFirstSaleWithoutAmount) {
    LedgerState state;
    LedgerInput in = sale(QStringLiteral("e"), 10, QStringLiteral("USD"), kDay1);
    // Two parts in different currencies; the second carries its own units and buyer.
    in.parts = {LedgerPart{QStringLiteral("u"), 10, QStringLiteral("usd"), 1, std::nullopt},
                LedgerPart{QStringLiteral("e"), 10, QStringLiteral("EUR"), 3, QStringLiteral("Eve")}};
    const auto r = SaleLedger::considerResult(in, state, utcCalendar());
    // Mixed currencies raise only the first sale, with no amount or currency and no best day.
    EXPECT_EQ(kinds(r.candidates), QStringList{QStringLiteral("firstSale")});
    EXPECT_FALSE(r.hit->amount);
    EXPECT_FALSE(r.hit->currency);
    // Each currency gets its own best day, and the keys come out sorted.
    EXPECT_EQ(state.bestDays.keys(), (QStringList{QStringLiteral("EUR"), QStringLiteral("USD")}));
    // An identifier that occurs twice is remembered once.
    EXPECT_EQ(state.seen, (QStringList{QStringLiteral("e"), QStringLiteral("u")}));
    // One stored sale per part, each with its own count and buyer.
    ASSERT_EQ(state.sales.size(), 2);
    EXPECT_EQ(state.sales[1].who, QStringLiteral("Eve"));
    EXPECT_EQ(state.sales[1].count, 3);
}

TEST(SaleLedger, TrimsToTheNewestSalesAndIdentifiers) {
    // The seen list and the sales list both start at their limits.
    LedgerState state = SaleLedger::freshState(true);
    for (int i = 0; i < SaleLedger::maxSeen; ++i)
        state.seen.append(QStringLiteral("id%1").arg(i));
    for (int i = 0; i < SaleLedger::maxSales; ++i)
        state.sales.append(LedgerSale{QStringLiteral("s%1").arg(i), kDay1, 1, QStringLiteral("USD"),
                                      std::nullopt, QStringLiteral("inbox"), 1, false, std::nullopt});
    // One more sale pushes out the oldest id and the oldest sale.
    ASSERT_TRUE(SaleLedger::considerResult(sale(QStringLiteral("new"), 1, QStringLiteral("USD"), kDay2),
                                           state, utcCalendar())
                    .accepted);
    ASSERT_EQ(state.seen.size(), SaleLedger::maxSeen);
    EXPECT_EQ(state.seen.first(), QStringLiteral("id1"));
    EXPECT_EQ(state.seen.last(), QStringLiteral("new"));
    ASSERT_EQ(state.sales.size(), SaleLedger::maxSales);
    EXPECT_EQ(state.sales.first().id, QStringLiteral("s1"));
    EXPECT_EQ(state.sales.last().id, QStringLiteral("new"));
}

// With an index of `seen`, the rules answer and change the document exactly
// as they do by scanning the list, and the index follows the list through
// trimming, including an identifier a stored list holds twice.
TEST(SaleLedger, AnIndexOfSeenAnswersAsTheListDoesThroughTrimming) {
    // The seen list holds "twice" first and last, with maxSeen - 2 ids between, which fills it to
    // its limit.
    LedgerState plain = SaleLedger::freshState(true);
    plain.seen.append(QStringLiteral("twice"));
    for (int i = 0; i < SaleLedger::maxSeen - 2; ++i) plain.seen.append(QStringLiteral("id%1").arg(i));
    plain.seen.append(QStringLiteral("twice"));
    LedgerState indexed = plain;
    // The index is built over the indexed copy's list and passed to each call, so it can follow
    // that list.
    SaleLedger::SeenIndex index(indexed.seen);

    const auto twoParts = [](const char* id, const char* part) {
        LedgerInput in = sale(QString::fromLatin1(id), 1, QStringLiteral("USD"), kDay2);
        in.parts.append(LedgerPart{QString::fromLatin1(part), 2, QStringLiteral("EUR"), 1, std::nullopt});
        return in;
    };
    // Trace: "a" pushes out the first "twice", while the last one still makes "twice" known. "b"
    // then pushes out id0, so id0 is accepted again later. "e" is refused because its part "a" is
    // already seen.
    const struct {
        LedgerInput input;
        bool accepted;
    } steps[] = {
        {sale(QStringLiteral("id5"), 1, QStringLiteral("USD"), kDay2), false},  // known
        {sale(QStringLiteral("twice"), 1, QStringLiteral("USD"), kDay2), false}, // known twice
        {sale(QStringLiteral("a"), 1, QStringLiteral("USD"), kDay2), true},      // drops the first "twice"
        {sale(QStringLiteral("twice"), 1, QStringLiteral("USD"), kDay2), false}, // the other is kept
        {twoParts("b", "b"), true},                                              // one id, kept once
        {twoParts("c", "d"), true},                                              // three ids
        {sale(QStringLiteral("id0"), 1, QStringLiteral("USD"), kDay2), true},    // trimmed away: new again
        {twoParts("e", "a"), false},                                             // a part already seen
    };
    for (const auto& step : steps) {
        // The same input goes to the plain state, which is answered by scanning the list, and to
        // the indexed one, which is answered through the index; results and states must match.
        const auto withList = SaleLedger::considerResult(step.input, plain, utcCalendar());
        const auto withIndex = SaleLedger::considerResult(step.input, indexed, utcCalendar(), &index);
        EXPECT_EQ(withIndex.accepted, step.accepted) << step.input.id.toStdString();
        EXPECT_EQ(withIndex, withList) << step.input.id.toStdString();
        EXPECT_EQ(indexed, plain) << step.input.id.toStdString();
        EXPECT_EQ(indexed.seen.size(), SaleLedger::maxSeen);
        // The index still matches the list after each step.
        EXPECT_TRUE(index.describes(indexed.seen)) << step.input.id.toStdString();
    }
    EXPECT_TRUE(index.contains(QStringLiteral("twice")));
    EXPECT_FALSE(index.contains(QStringLiteral("id1")));
}

TEST(SaleLedger, HighestHitPrefersPriorityThenTheEarliest) {
    const auto hit = [](MilestoneKind k, const char* title) {
        return MilestoneHit{
            k, QString::fromLatin1(title), std::nullopt, std::nullopt, kDay1, std::nullopt, std::nullopt};
    };
    // No hits give no highest hit.
    EXPECT_FALSE(SaleLedger::highestHit({}));
    // hundred outranks first sale and best day, and of the two hundreds the earlier one, "c",
    // wins.
    EXPECT_EQ(SaleLedger::highestHit({hit(MilestoneKind::firstSale, "a"), hit(MilestoneKind::bestDay, "b"),
                                      hit(MilestoneKind::hundred, "c"), hit(MilestoneKind::hundred, "d"),
                                      hit(MilestoneKind::bestDay, "e")})
                  ->title,
              QStringLiteral("c"));
}

TEST(SaleLedger, ClubTextsPerCurrency) {
    struct Case {
        double threshold;
        const char* currency;
        const char* title;
        const char* detail;
        const char* compact;
    };
    // Whole thousands shorten to k; 2500 is not one, so it is written in full with grouping. Codes
    // match in any case. The CAD detail uses the formatter's symbol, while the title and compact
    // text use the code.
    const Case cases[] = {
        {100, "usd", "$100 club", "$100 in all-time sales", "$100 in all-time sales"},
        {1000, "USD", "$1k club", "$1,000 in all-time sales", "$1k in all-time sales"},
        {1000, "eur", "€1k club", "€1,000 in all-time sales", "€1k in all-time sales"},
        {10000, "GBP", "£10k club", "£10,000 in all-time sales", "£10k in all-time sales"},
        {10000, "JPY", "¥10k club", "¥10,000 in all-time sales", "¥10k in all-time sales"},
        // ICU's en_US form of other codes, with its no-break space made plain.
        {10000, "CHF", "CHF 10k club", "CHF 10,000 in all-time sales", "CHF 10k in all-time sales"},
        {1000, "cad", "CAD 1k club", "CA$1,000 in all-time sales", "CAD 1k in all-time sales"},
        // Not a currency code the formatter takes: the code and the grouped number.
        {1000, "XX", "XX 1k club", "XX 1,000 in all-time sales", "XX 1k in all-time sales"},
        {2500, "USD", "$2,500 club", "$2,500 in all-time sales", "$2,500 in all-time sales"},
    };
    for (const auto& c : cases) {
        const QString code = QString::fromUtf8(c.currency);
        EXPECT_EQ(SaleLedger::clubTitle(c.threshold, code), QString::fromUtf8(c.title));
        EXPECT_EQ(SaleLedger::clubDetail(c.threshold, code), QString::fromUtf8(c.detail));
        EXPECT_EQ(SaleLedger::clubCompact(c.threshold, code), QString::fromUtf8(c.compact));
    }
    // Grouping also covers the smallest qint64, whose magnitude has no positive qint64 value.
    EXPECT_EQ(SaleLedger::grouped(-1234567), QStringLiteral("-1,234,567"));
    EXPECT_EQ(SaleLedger::grouped(std::numeric_limits<qint64>::min()),
              QStringLiteral("-9,223,372,036,854,775,808"));
}

TEST(SaleLedger, DayKeysAndDayTextsFollowTheCalendarsZone) {
    const Calendar ny(QStringLiteral("America/New_York"));
    const FixedClock clock(utc("2030-01-01T00:00:00Z"));
    struct Case {
        const char* text;
        const char* expected;
    };
    // A day string becomes noon of that day in the calendar's zone: 12:00 in New York on 5 March
    // is 17:00 UTC. Empty pieces between dashes are ignored. Anything other than three numeric
    // pieces, or a number too large to use, falls back to the clock's time.
    const Case cases[] = {
        {"2024-03-05", "2024-03-05T17:00:00Z"},
        {"2024-3-5", "2024-03-05T17:00:00Z"},
        {"2024--03--05-", "2024-03-05T17:00:00Z"},
        {"2024-03-x-05", "2024-03-05T17:00:00Z"}, // a piece that is not a number is dropped
        {"2024-03", "2030-01-01T00:00:00Z"},
        {"2024-03-05-01", "2030-01-01T00:00:00Z"},
        {"2024-03-05T12", "2030-01-01T00:00:00Z"},
        {"99999999999-03-05", "2030-01-01T00:00:00Z"},
        {"", "2030-01-01T00:00:00Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaleLedger::date(QString::fromLatin1(c.text), ny, clock), utc(c.expected)) << c.text;

    // 03:00 UTC on 6 March is 22:00 on 5 March in New York, but still 6 March in UTC.
    EXPECT_EQ(SaleLedger::dayKey(utc("2024-03-06T03:00:00Z"), ny), QStringLiteral("2024-03-05"));
    EXPECT_EQ(SaleLedger::dayKey(utc("2024-03-06T03:00:00Z"), utcCalendar()), QStringLiteral("2024-03-06"));
    // A NaN instant gets the all-zero key instead of a real date.
    EXPECT_EQ(SaleLedger::dayKey(Instant::fromUnix(std::nan("")), ny), QStringLiteral("0000-00-00"));
}

TEST(SaleLedger, EventFieldsBecomeAnInput) {
    const FixedClock clock(utc("2030-01-01T00:00:00Z"));
    NoteFields f;
    f.kind = QStringLiteral("sale");
    f.headline = QStringLiteral("New sale");
    f.who = QStringLiteral("Ann");
    f.atString = QStringLiteral("2024-03-05T10:00:00Z");
    f.at = utc("2024-03-05T10:00:00Z");
    f.amount = 12;
    f.currency = QStringLiteral("usd");
    // Zero units: the input still counts one.
    f.units = 0;

    auto in = SaleLedger::input(f, utcCalendar(), clock);
    ASSERT_TRUE(in);
    // Without an external id, the event id joins source, time text, headline and buyer with bars
    // and ends in a bar.
    EXPECT_EQ(in->id, QStringLiteral("inbox|2024-03-05T10:00:00Z|New sale|Ann|"));
    EXPECT_EQ(in->source, QStringLiteral("inbox"));
    EXPECT_EQ(in->count, 1);
    // One part carrying the event id, the upper-cased currency and the event's buyer.
    EXPECT_EQ(in->parts,
              (QList<LedgerPart>{LedgerPart{in->id, 12, QStringLiteral("USD"), 1, QStringLiteral("Ann")}}));

    // Parts: an empty part id becomes the event id and the currency as given.
    f.externalID = QStringLiteral("ch_1");
    // A ledger day wins over the given time and becomes noon UTC of that day.
    f.ledgerDay = QStringLiteral("2024-03-01");
    f.moneyParts =
        QList<LedgerPart>{LedgerPart{QString(), 0, QStringLiteral("eur"), 5, std::nullopt},
                          LedgerPart{QStringLiteral("x"), 3, QStringLiteral("gbp"), 0, QStringLiteral("Bo")}};
    in = SaleLedger::input(f, utcCalendar(), clock);
    EXPECT_EQ(in->id, QStringLiteral("ch_1"));
    EXPECT_EQ(in->at, utc("2024-03-01T12:00:00Z"));
    ASSERT_EQ(in->parts.size(), 2);
    // An empty part id becomes the external id, a bar and the currency as given; the currency is
    // upper-cased, and a part without a buyer takes the event's.
    EXPECT_EQ(in->parts[0],
              (LedgerPart{QStringLiteral("ch_1|eur"), 0, QStringLiteral("EUR"), 5, QStringLiteral("Ann")}));
    // A part with zero units gets 1.
    EXPECT_EQ(in->parts[1],
              (LedgerPart{QStringLiteral("x"), 3, QStringLiteral("GBP"), 1, QStringLiteral("Bo")}));

    // No time at all: now.
    f.ledgerDay.reset();
    f.at.reset();
    // With neither a ledger day nor a time, the input is dated at the clock's now.
    EXPECT_EQ(SaleLedger::input(f, utcCalendar(), clock)->at, clock.now());

    f.test = true;
    // Test events, and kinds that are not sales, give no input.
    EXPECT_FALSE(SaleLedger::input(f, utcCalendar(), clock));
    f.test = false;
    f.kind = QStringLiteral("refund");
    EXPECT_FALSE(SaleLedger::input(f, utcCalendar(), clock));
}

TEST(SaleLedger, RepointingMovesOrMergesBusinessProgress) {
    const QUuid a = QUuid::fromString(QStringLiteral("{11111111-1111-1111-1111-111111111111}"));
    const QUuid b = QUuid::fromString(QStringLiteral("{22222222-2222-2222-2222-222222222222}"));
    const QUuid c = QUuid::fromString(QStringLiteral("{33333333-3333-3333-3333-333333333333}"));
    BusinessMilestoneProgress pa{QStringLiteral("fa"), QStringLiteral("pa")};
    pa.hadLiveSale = true;
    pa.seen = {QStringLiteral("1"), QStringLiteral("2")};
    pa.totals = {{QStringLiteral("USD"), 300}};
    pa.achieved = {QStringLiteral("USD:100")};
    pa.bestDays = {{QStringLiteral("USD"), DayAmount{QStringLiteral("2024-01-01"), 50}},
                   {QStringLiteral("EUR"), DayAmount{QStringLiteral("2024-01-02"), 0}}};
    BusinessMilestoneProgress pb{QStringLiteral("fb"), QStringLiteral("pb")};
    pb.seen = {QStringLiteral("2"), QStringLiteral("3")};
    pb.totals = {{QStringLiteral("USD"), 200}};
    pb.bestDays = {{QStringLiteral("USD"), DayAmount{QStringLiteral("2024-02-01"), 80}}};

    LedgerState state;
    // With no progress at all, repointing reports no change.
    EXPECT_FALSE(SaleLedger::repointBusinessMilestones(state, {{a, b}}));
    state.businessMilestones = QMap<QString, BusinessMilestoneProgress>{{SaleLedger::businessKey(a), pa},
                                                                        {SaleLedger::businessKey(b), pb}};
    const LedgerState before = state;
    // Repointing a business onto itself, or from a source without progress, changes nothing.
    EXPECT_FALSE(SaleLedger::repointBusinessMilestones(state, {{a, a}, {c, b}}));
    EXPECT_EQ(state, before);

    // a onto b where both have progress: a's entry is merged into b's and then removed.
    ASSERT_TRUE(SaleLedger::repointBusinessMilestones(state, {{a, b}}));
    ASSERT_EQ(state.businessMilestones->size(), 1);
    const auto merged =
        state.businessMilestones->value(QStringLiteral("22222222-2222-2222-2222-222222222222"));
    // The merged progress keeps the target's fingerprint, needs a new baseline, and has had a live
    // sale if either one had.
    EXPECT_EQ(merged.sourceFingerprint, QStringLiteral("fb"));
    EXPECT_TRUE(merged.requiresBaseline);
    EXPECT_TRUE(merged.hadLiveSale);
    // Seen ids are the target's followed by the source's new ones, so "2" is not repeated.
    EXPECT_EQ(merged.seen, (QStringList{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("1")}));
    EXPECT_EQ(merged.totals.value(QStringLiteral("USD")), 300); // the larger, not the sum
    // Best days take the larger amount per currency: 80 beats 50.
    EXPECT_EQ(merged.bestDays.value(QStringLiteral("USD")).amount, 80);
    EXPECT_EQ(merged.bestDays.value(QStringLiteral("EUR")).amount, 0); // beats "none" (-1)

    // Onto a business without progress: moved whole, flagged for a baseline.
    ASSERT_TRUE(SaleLedger::repointBusinessMilestones(state, {{b, c}}));
    // An entry moved whole also needs a new baseline.
    EXPECT_TRUE(state.businessMilestones->value(SaleLedger::businessKey(c)).requiresBaseline);
}
