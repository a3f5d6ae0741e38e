#include <QDate>

#include <gtest/gtest.h>

#include "businesses/BusinessProfilesPersistence.h"
#include "businesses/BusinessProfilesStore.h"
#include "ledger/BaselineMaker.h"
#include "ledger/LedgerTestSupport.h"
#include "ledger/SaleBook.h"
#include "ledger/SaleLedger.h"
#include "platform/Defaults.h"
#include "revenue/RevenueSnapshot.h"
#include "support/TestSupport.h"

using namespace ledger_test;
using testing_support::TempDefaults;

namespace {

const QUuid kPixel = QUuid::fromString(QStringLiteral("{6f1c9a52-0d7e-4b8e-9a43-2b1d3c4e5f60}"));
const QUuid kSide = QUuid::fromString(QStringLiteral("{1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d}"));
const QString kMain = QStringLiteral("stripe:main");
const QString kSecond = QStringLiteral("stripe:second");
const Instant kRead = utc("2026-03-04T12:00:00Z");

struct Sale {
    const char* currency;
    const char* day;
    qint64 minor;
};

// A Stripe source as a complete read leaves it: its sales by day (oldest
// first) and its sales' ids, newest first, one a second up to the read.
RevenueSourceSnapshot stripeRead(const QString& id, const QList<Sale>& sales, const QStringList& recent = {},
                                 Instant at = kRead) {
    RevenueSourceSnapshot e;
    e.id = id;
    e.name = QStringLiteral("Stripe ") + id.mid(7);
    e.coverage = RevenueCoverage::complete;
    e.fetchedAt = at;
    e.totals = RevenuePeriodTotals::zero();
    RevenueSalesHistory history;
    for (const Sale& s : sales)
        history.days[QString::fromLatin1(s.currency)].append(
            {QDate::fromString(QString::fromLatin1(s.day), Qt::ISODate).toJulianDay(), s.minor});
    for (qsizetype i = 0; i < recent.size(); ++i)
        history.sales.append({recent[i], qint64(at.unix()) - i});
    e.salesHistory = history;
    return e;
}

// A source whose history holds `count` sales of `minor` cents each, all on
// 2026-03-01: "ch_000" the oldest, made a minute apart up to an hour before
// the read, at `at`.
RevenueSourceSnapshot manySales(const QString& id, int count, qint64 minor, Instant at = kRead) {
    QStringList ids;
    for (int i = count; i-- > 0;) ids << QStringLiteral("ch_%1").arg(i, 3, 10, QLatin1Char('0'));
    RevenueSourceSnapshot e = stripeRead(id, {{"USD", "2026-03-01", count * minor}}, ids, at);
    for (qsizetype i = 0; i < e.salesHistory->sales.size(); ++i)
        e.salesHistory->sales[i].created = qint64(at.unix()) - 3600 - 60 * i;
    return e;
}

RevenueSnapshot history(const QList<RevenueSourceSnapshot>& sources) {
    return RevenueSnapshot(sources, RevenueWindow(kRead));
}

QString eventID(const QString& source, const QString& sale) {
    return source + u':' + sale;
}

std::variant<BaselineMaker::Baseline, BaselineMaker::Refusal> make(const QStringList& sources,
                                                                   const RevenueSnapshot& h,
                                                                   const LedgerState& ledger = {},
                                                                   std::uint64_t revision = 1) {
    return BaselineMaker::make(sources, revision, h, ledger, eventID, utcCalendar());
}

BaselineMaker::Baseline
baselineOf(const std::variant<BaselineMaker::Baseline, BaselineMaker::Refusal>& made) {
    if (const auto* r = std::get_if<BaselineMaker::Refusal>(&made)) {
        ADD_FAILURE() << "refused: " << r->reason.toStdString();
        return {};
    }
    return std::get<BaselineMaker::Baseline>(made);
}

QString refusalOf(const std::variant<BaselineMaker::Baseline, BaselineMaker::Refusal>& made) {
    const auto* r = std::get_if<BaselineMaker::Refusal>(&made);
    return r ? r->reason : QStringLiteral("(a baseline)");
}

void store(Defaults& d, const LedgerState& state) {
    d.setData(SaleBook::key(), QByteArray::fromStdString(state.toJson().dump()));
}

LedgerSale recorded(const QString& id, const char* at, double amount, const QString& source = kMain) {
    LedgerSale s;
    s.id = id;
    s.at = utc(at);
    s.amount = amount;
    s.currency = QStringLiteral("USD");
    s.source = source;
    return s;
}

MonkeyEvent note(const QString& id, const char* at, double amount, const QString& source = kMain,
                 std::optional<qint64> madeAt = std::nullopt) {
    MonkeyEvent e{QStringLiteral("sale"), QStringLiteral("New sale!")};
    e.at = QString::fromLatin1(at);
    e.amount = amount;
    e.currency = QStringLiteral("usd");
    e.externalID = id;
    e.source = source;
    e.madeAt = madeAt;
    return e;
}

// The business-scoped award of a recording, if any.
QString businessAward(const SaleBook::ScopedRecording& r) {
    for (const ScopedMilestone& award : r.awards)
        if (!award.scope.isCombined()) return award.hit.title;
    return {};
}

BusinessMilestoneProgress progressOf(Defaults& d, const QUuid& id) {
    const LedgerState s = SaleBook::state(d);
    return s.businessMilestones ? s.businessMilestones->value(SaleLedger::businessKey(id))
                                : BusinessMilestoneProgress{};
}

} // namespace

TEST(BaselineMaker, OnlyACompleteReadOfEverySourceWithItsSalesByDayMakesABaseline) {
    struct Case {
        const char* name;
        std::function<void(RevenueSourceSnapshot&)> change;
        QString refusal; // empty: a baseline
    } cases[] = {
        {"complete, with its sales by day", [](RevenueSourceSnapshot&) {}, {}},
        {"complete, totals only (as RevenueCat reads)",
         [](RevenueSourceSnapshot& e) { e.salesHistory.reset(); },
         QStringLiteral("Stripe main reports totals only, not each sale's day")},
        {"unsupported",
         [](RevenueSourceSnapshot& e) {
             e.coverage = RevenueCoverage::unsupported;
             e.message = QStringLiteral("Revenue history is not available for Paddle yet.");
         },
         QStringLiteral("Stripe main cannot supply its sales history (Revenue history is not available for "
                        "Paddle yet.)")},
        {"excluded",
         [](RevenueSourceSnapshot& e) {
             e.coverage = RevenueCoverage::excluded;
             e.message = QStringLiteral("Test-mode Stripe connections are excluded from revenue history.");
         },
         QStringLiteral(
             "Stripe main cannot supply its sales history (Test-mode Stripe connections are excluded "
             "from revenue history.)")},
        {"unavailable",
         [](RevenueSourceSnapshot& e) {
             e.coverage = RevenueCoverage::unavailable;
             e.message = QStringLiteral("History has not been loaded.");
         },
         QStringLiteral("Stripe main's history has not been read (History has not been loaded.)")},
        {"stale (saved by an earlier read, or this read failed)",
         [](RevenueSourceSnapshot& e) {
             e.coverage = RevenueCoverage::stale;
             e.message = QStringLiteral("Saved history; refresh to update.");
         },
         QStringLiteral(
             "Stripe main's history could not be read afresh (Saved history; refresh to update.)")},
    };
    for (const Case& c : cases) {
        RevenueSourceSnapshot entry = stripeRead(kMain, {{"USD", "2026-03-01", 5000}});
        c.change(entry);
        const auto made = make({kMain}, history({entry}));
        if (c.refusal.isEmpty())
            EXPECT_TRUE(std::holds_alternative<BaselineMaker::Baseline>(made))
                << c.name << ": " << refusalOf(made).toStdString();
        else
            EXPECT_EQ(refusalOf(made), c.refusal) << c.name;
    }
    // Sources the revenue code has no entry for (an App Store report's scope), and none at all.
    const RevenueSnapshot one = history({stripeRead(kMain, {})});
    EXPECT_EQ(refusalOf(make({kMain, QStringLiteral("appstore")}, one)),
              QStringLiteral("appstore has no sales history to read"));
    EXPECT_EQ(refusalOf(make({}, one)), QStringLiteral("it has no connections"));
    EXPECT_EQ(refusalOf(make({kMain, kMain}, one)), QStringLiteral("its connections cannot be told apart"));
}

TEST(BaselineMaker, TheBaselineIsTheLedgerThatBookedEverySaleOnItsDay) {
    const RevenueSnapshot h = history({stripeRead(kMain,
                                                  {{"EUR", "2024-12-24", 999},
                                                   {"JPY", "2025-02-02", 1500},
                                                   {"USD", "2025-01-10", 10000},
                                                   {"USD", "2025-06-01", 25000},
                                                   {"USD", "2025-08-01", 25000},
                                                   {"USD", "2026-03-04", 5000}},
                                                  {QStringLiteral("ch_9"), QStringLiteral("ch_8")})});
    const BaselineMaker::Baseline b = baselineOf(make({kMain}, h));
    const LedgerState& s = b.state;
    EXPECT_TRUE(s.hadLiveSale) << "no first sale for a business that sold before";
    EXPECT_FALSE(s.suppressClubs) << "the clubs it reached are known";
    EXPECT_EQ(s.totals, (CurrencyTotals{{"EUR", 9.99}, {"JPY", 1500}, {"USD", 650}}));
    // The running day is the last day with a sale; the best day the earliest of equals.
    EXPECT_EQ(s.dayTotals, (CurrencyDays{{"EUR", {"2024-12-24", 9.99}},
                                         {"JPY", {"2025-02-02", 1500}},
                                         {"USD", {"2026-03-04", 50}}}));
    EXPECT_EQ(s.bestDays, (CurrencyDays{{"EUR", {"2024-12-24", 9.99}},
                                        {"JPY", {"2025-02-02", 1500}},
                                        {"USD", {"2025-06-01", 250}}}));
    // The history's sales as their notes name them, oldest first as the ledger keeps its ids.
    EXPECT_EQ(s.seen, (QStringList{"stripe:main:ch_8", "stripe:main:ch_9"}));
    EXPECT_TRUE(s.sales.isEmpty());
    EXPECT_EQ(b.sourceIDs, QStringList{kMain});
    EXPECT_TRUE(b.proofID.startsWith(QStringLiteral("revenue-history:")) && b.proofID.size() == 16 + 64)
        << b.proofID.toStdString();

    // The proof names the read: the same read gives the same one, a later read another.
    EXPECT_EQ(baselineOf(make({kMain}, h)).proofID, b.proofID);
    RevenueSourceSnapshot later = h.sources[0];
    later.fetchedAt = kRead + 60;
    EXPECT_NE(baselineOf(make({kMain}, history({later}))).proofID, b.proofID);

    // Installed, every club below the true total is taken already.
    TempDefaults d;
    store(*d, LedgerState{});
    const auto installed = BaselineMaker::install(kPixel, b, {kMain}, 1, *d);
    EXPECT_EQ(installed.outcome, BaselineMaker::Outcome::installed) << installed.reason.toStdString();
    EXPECT_EQ(progressOf(*d, kPixel).achieved, (QStringList{"JPY:100", "JPY:1000", "USD:100"}));

    // An account that never sold: its business's first sale is still to come.
    const BaselineMaker::Baseline fresh = baselineOf(make({kMain}, history({stripeRead(kMain, {})})));
    EXPECT_EQ(fresh.state, LedgerState{});
}

TEST(BaselineMaker, TwoSourcesAddUpDayByDayAndOneThatIsNotFreshHoldsTheBusinessBack) {
    const RevenueSourceSnapshot main =
        stripeRead(kMain, {{"USD", "2026-03-01", 30000}}, {QStringLiteral("ch_1")});
    RevenueSourceSnapshot second = stripeRead(
        kSecond, {{"USD", "2026-02-01", 40000}, {"USD", "2026-03-01", 20000}}, {QStringLiteral("ch_1")});
    const LedgerState s = baselineOf(make({kMain, kSecond}, history({main, second}))).state;
    EXPECT_EQ(s.totals, (CurrencyTotals{{"USD", 900}}));
    // The best day is the two sources' sum on one day, beyond either's own best.
    EXPECT_EQ(s.bestDays, (CurrencyDays{{"USD", {"2026-03-01", 500}}}));
    EXPECT_EQ(s.dayTotals, (CurrencyDays{{"USD", {"2026-03-01", 500}}}));
    EXPECT_EQ(s.seen, (QStringList{"stripe:main:ch_1", "stripe:second:ch_1"}));

    second.coverage = RevenueCoverage::stale;
    second.message =
        QStringLiteral("Could not reach the provider. Saved totals were kept; try refreshing later.");
    EXPECT_EQ(refusalOf(make({kMain, kSecond}, history({main, second}))),
              QStringLiteral(
                  "Stripe second's history could not be read afresh (Could not reach the provider. Saved "
                  "totals were kept; try refreshing later.)"));
}

TEST(BaselineMaker, EachSaleCountsOnceWhicheverSideOfTheCutItsNoteLands) {
    // Read at 12:00: ch_1 (60) and ch_2 (40, made at 11:59:50) are in the history; ch_0 (10,
    // made at 11:59:59) too, its note not yet in.
    const RevenueSnapshot h =
        history({stripeRead(kMain, {{"USD", "2026-03-04", 11000}},
                            {QStringLiteral("ch_0"), QStringLiteral("ch_2"), QStringLiteral("ch_1")})});
    LedgerState ledger;
    ledger.hadLiveSale = true;
    ledger.sales = {
        recorded(QStringLiteral("stripe:main:ch_1"), "2026-03-04T11:00:05Z", 60), // noted before the read
        recorded(QStringLiteral("stripe:main:ch_2"), "2026-03-04T12:00:20Z", 40), // made before, noted after
        recorded(QStringLiteral("stripe:main:ch_3"), "2026-03-04T12:01:00Z", 25), // made after the read
        recorded(QStringLiteral("stripe:other:ch_9"), "2026-03-04T12:02:00Z", 500,
                 QStringLiteral("stripe:other")),
        recorded(QStringLiteral("inbox|x"), "2026-03-04T12:03:00Z", 700, QStringLiteral("inbox")),
    };
    for (const LedgerSale& sale : ledger.sales)
        ledger.seen << sale.id;
    const BaselineMaker::Baseline b = baselineOf(make({kMain}, h, ledger));
    EXPECT_EQ(b.state.totals, (CurrencyTotals{{"USD", 135}}));
    EXPECT_EQ(b.state.dayTotals, (CurrencyDays{{"USD", {"2026-03-04", 135}}}));
    EXPECT_TRUE(b.state.seen.contains(QStringLiteral("stripe:main:ch_3")));

    TempDefaults d;
    store(*d, ledger);
    ASSERT_EQ(BaselineMaker::install(kPixel, b, {kMain}, 1, *d).outcome, BaselineMaker::Outcome::installed);
    // ch_0's note arrives now: the whole account counts it, the business has it already.
    const auto late =
        SaleBook::recordScoped(note(QStringLiteral("stripe:main:ch_0"), "2026-03-04T12:05:00Z", 10), kPixel,
                               {kMain}, 1, *d, utcCalendar());
    EXPECT_TRUE(late.accepted);
    EXPECT_EQ(late.businessStatus, BusinessMilestoneStatus::ready);
    EXPECT_EQ(progressOf(*d, kPixel).totals, (CurrencyTotals{{"USD", 135}}));
    // A new sale that takes the business past $1,000 gets its club.
    const auto next =
        SaleBook::recordScoped(note(QStringLiteral("stripe:main:ch_4"), "2026-03-04T12:06:00Z", 900), kPixel,
                               {kMain}, 1, *d, utcCalendar());
    ASSERT_FALSE(next.awards.isEmpty());
    EXPECT_EQ(next.awards.last().scope, MilestoneScope::business(kPixel));
    EXPECT_EQ(next.awards.last().hit.title, QStringLiteral("$1k club"));
    EXPECT_EQ(progressOf(*d, kPixel).totals, (CurrencyTotals{{"USD", 1035}}));

    // When the ledger's list of recent sales no longer reaches back to the
    // read, sales since then may be missing: no baseline.
    LedgerState full;
    for (int i = 0; i < SaleLedger::maxSales; ++i)
        full.sales << recorded(QStringLiteral("s%1").arg(i), "2026-03-04T12:00:01Z", 1);
    EXPECT_EQ(refusalOf(make({kMain}, h, full)),
              QStringLiteral("more sales came in since its history was read than the ledger keeps"));
    full.sales.first().at = kRead;
    EXPECT_TRUE(std::holds_alternative<BaselineMaker::Baseline>(make({kMain}, h, full)));
    // Two sources read ten minutes apart: the list must reach back to the earlier read.
    full.sales.first().at = kRead + 300;
    const RevenueSnapshot two = history({stripeRead(kMain, {{"USD", "2026-03-04", 11000}}),
                                         stripeRead(kSecond, {{"USD", "2026-03-04", 5000}}, {}, kRead + 600)});
    EXPECT_EQ(refusalOf(make({kMain, kSecond}, two, full)),
              QStringLiteral("more sales came in since its history was read than the ledger keeps"));
}

// Which sales the business counts from the ledger, beside its history: the
// history holds every sale made up to the read on Stripe's clock, so a sale
// counts on top exactly when the history does not hold it, whenever this
// computer noted it; and a replay of a sale the history holds, before or
// after the install, is never counted again.
TEST(BaselineMaker, ASaleCountsOnTopExactlyWhenTheHistoryDoesNotHoldIt) {
    const RevenueSnapshot h = history({manySales(kMain, 150, 666)}); // USD 999.00
    const struct Case {
        const char* name;
        QList<LedgerSale> ledger;
        double total;
    } cases[] = {
        {"nothing in the ledger", {}, 999},
        {"the oldest sale of the history replayed after the read",
         {recorded(QStringLiteral("stripe:main:ch_000"), "2026-03-04T12:01:00Z", 6.66)},
         999},
        {"a sale made after the read on Stripe's clock, 90 s ahead of this computer's, noted 30 s before the read",
         {recorded(QStringLiteral("stripe:main:ch_new"), "2026-03-04T11:59:30Z", 10)},
         1009},
        {"both, and the newest sale of the history noted late",
         {recorded(QStringLiteral("stripe:main:ch_new"), "2026-03-04T11:59:30Z", 10),
          recorded(QStringLiteral("stripe:main:ch_149"), "2026-03-04T12:00:10Z", 6.66),
          recorded(QStringLiteral("stripe:main:ch_000"), "2026-03-04T12:01:00Z", 6.66)},
         1009},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerState ledger;
        ledger.hadLiveSale = true;
        ledger.sales = c.ledger;
        for (const LedgerSale& sale : ledger.sales) ledger.seen << sale.id;
        const BaselineMaker::Baseline b = baselineOf(make({kMain}, h, ledger));
        EXPECT_DOUBLE_EQ(b.state.totals.value(QStringLiteral("USD")), c.total);

        // Installed, a replay of any sale of the history through the inbox
        // counts for the whole account, never again for the business.
        TempDefaults d;
        store(*d, ledger);
        ASSERT_EQ(BaselineMaker::install(kPixel, b, {kMain}, 1, *d).outcome, BaselineMaker::Outcome::installed);
        for (const char* replayed : {"stripe:main:ch_000", "stripe:main:ch_001", "stripe:main:ch_149"}) {
            const auto r = SaleBook::recordScoped(note(QString::fromLatin1(replayed), "2026-03-04T12:30:00Z", 6.66),
                                                  kPixel, {kMain}, 1, *d, utcCalendar());
            for (const ScopedMilestone& award : r.awards)
                EXPECT_TRUE(award.scope.isCombined()) << replayed << ": " << award.hit.title.toStdString();
        }
        EXPECT_DOUBLE_EQ(progressOf(*d, kPixel).totals.value(QStringLiteral("USD")), c.total);
    }
}

// The business keeps as many ids as the ledger keeps: the newest of its
// sources' sales, stored oldest first, so the ids of later sales push out the
// oldest history ids and never the newest.
TEST(BaselineMaker, TheNewestSalesOfAllSourcesAreSeenAsManyAsTheLedgerKeeps) {
    // Two sources whose sales alternate minute by minute.
    RevenueSourceSnapshot main = manySales(kMain, 2500, 100);
    RevenueSourceSnapshot second = manySales(kSecond, 2500, 100);
    for (qsizetype i = 0; i < second.salesHistory->sales.size(); ++i) second.salesHistory->sales[i].created -= 30;
    const BaselineMaker::Baseline b = baselineOf(make({kMain, kSecond}, history({main, second})));
    ASSERT_EQ(b.state.seen.size(), SaleLedger::maxSeen);
    EXPECT_EQ(b.state.seen.last(), QStringLiteral("stripe:main:ch_2499"));
    EXPECT_EQ(b.state.seen.at(b.state.seen.size() - 2), QStringLiteral("stripe:second:ch_2499"));
    EXPECT_EQ(b.state.seen.first(), QStringLiteral("stripe:second:ch_500"));
    EXPECT_TRUE(b.state.seen.contains(QStringLiteral("stripe:main:ch_500")));
    EXPECT_FALSE(b.state.seen.contains(QStringLiteral("stripe:main:ch_499")));

    TempDefaults d;
    store(*d, LedgerState{});
    ASSERT_EQ(BaselineMaker::install(kPixel, b, {kMain, kSecond}, 1, *d).outcome,
              BaselineMaker::Outcome::installed);
    SaleBook::recordScoped(note(QStringLiteral("stripe:main:ch_next"), "2026-03-04T12:30:00Z", 1), kPixel,
                           {kMain, kSecond}, 1, *d, utcCalendar());
    const QStringList seen = progressOf(*d, kPixel).seen;
    ASSERT_EQ(seen.size(), SaleLedger::maxSeen);
    EXPECT_EQ(seen.last(), QStringLiteral("stripe:main:ch_next"));
    EXPECT_FALSE(seen.contains(QStringLiteral("stripe:second:ch_500")));
    EXPECT_TRUE(seen.contains(QStringLiteral("stripe:second:ch_2499")));
}

TEST(BaselineMaker, SourcesThatChangedBetweenTheReadAndTheInstallGetNoBaselineFromThatRead) {
    TempDefaults d;
    store(*d, LedgerState{});
    const RevenueSnapshot h = history({stripeRead(kMain, {{"USD", "2026-03-01", 5000}}),
                                       stripeRead(kSecond, {{"USD", "2026-03-01", 7000}})});
    const BaselineMaker::Baseline b = baselineOf(make({kMain}, h, {}, 1));

    // The business took a second source meanwhile: retried with its new sources.
    const auto moved = BaselineMaker::install(kPixel, b, {kMain, kSecond}, 2, *d);
    EXPECT_EQ(moved.outcome, BaselineMaker::Outcome::sourcesChanged);
    EXPECT_EQ(SaleBook::businessStatus(kPixel, {kMain, kSecond}, 2, *d),
              BusinessMilestoneStatus::requiresBaseline);
    const BaselineMaker::Baseline both = baselineOf(make({kMain, kSecond}, h, {}, 2));
    EXPECT_EQ(BaselineMaker::install(kPixel, both, {kMain, kSecond}, 2, *d).outcome,
              BaselineMaker::Outcome::installed);

    // Back to one source (revision 3) and on to... the same one again (4): the read that was
    // used for revision 3 is refused for 4 and the business waits for a new read.
    const BaselineMaker::Baseline three = baselineOf(make({kMain}, h, {}, 3));
    EXPECT_EQ(BaselineMaker::install(kPixel, three, {kMain}, 3, *d).outcome,
              BaselineMaker::Outcome::installed);
    const BaselineMaker::Baseline four = baselineOf(make({kMain}, h, {}, 4));
    EXPECT_EQ(four.proofID, three.proofID);
    const auto reused = BaselineMaker::install(kPixel, four, {kMain}, 4, *d);
    EXPECT_EQ(reused.outcome, BaselineMaker::Outcome::proofUsed);
    EXPECT_EQ(SaleBook::businessStatus(kPixel, {kMain}, 4, *d), BusinessMilestoneStatus::requiresBaseline);
    RevenueSourceSnapshot again = h.sources[0];
    again.fetchedAt = kRead + 1800;
    const BaselineMaker::Baseline fresh = baselineOf(make({kMain}, history({again}), {}, 4));
    EXPECT_EQ(BaselineMaker::install(kPixel, fresh, {kMain}, 4, *d).outcome,
              BaselineMaker::Outcome::installed);
    EXPECT_EQ(SaleBook::businessStatus(kPixel, {kMain}, 4, *d), BusinessMilestoneStatus::ready);

    // A ready business is not given another baseline.
    RevenueSourceSnapshot third = h.sources[0];
    third.fetchedAt = kRead + 3600;
    EXPECT_EQ(
        BaselineMaker::install(kPixel, baselineOf(make({kMain}, history({third}), {}, 4)), {kMain}, 4, *d)
            .outcome,
        BaselineMaker::Outcome::alreadyReady);
}

TEST(BaselineMaker, AfterAMergeTheSurvivorCountsBothHistoriesInFull) {
    TempDefaults d;
    store(*d, LedgerState{});
    const RevenueSnapshot h = history({stripeRead(kMain, {{"USD", "2026-01-10", 30000}}),
                                       stripeRead(kSecond, {{"USD", "2026-02-10", 80000}})});
    ASSERT_EQ(BaselineMaker::install(kPixel, baselineOf(make({kMain}, h)), {kMain}, 1, *d).outcome,
              BaselineMaker::Outcome::installed);
    ASSERT_EQ(BaselineMaker::install(kSide, baselineOf(make({kSecond}, h)), {kSecond}, 1, *d).outcome,
              BaselineMaker::Outcome::installed);

    // The second business is merged into the first, which now owns both sources.
    SaleBook::repointBusinesses({{kSide, kPixel}}, *d);
    EXPECT_EQ(progressOf(*d, kPixel).totals, (CurrencyTotals{{"USD", 800}}))
        << "the larger side, not the sum";
    EXPECT_EQ(SaleBook::businessStatus(kPixel, {kMain, kSecond}, 2, *d),
              BusinessMilestoneStatus::requiresBaseline);

    QStringList lines;
    BaselineMaker maker({eventID, &d.get(), &utcCalendar(), [&](const QString& line) { lines << line; }});
    maker.run({{kPixel, QStringLiteral("PixelPal"), {kMain, kSecond}, 2}}, h);
    EXPECT_EQ(SaleBook::businessStatus(kPixel, {kMain, kSecond}, 2, *d), BusinessMilestoneStatus::ready);
    const BusinessMilestoneProgress p = progressOf(*d, kPixel);
    EXPECT_EQ(p.totals, (CurrencyTotals{{"USD", 1100}}));
    EXPECT_EQ(p.achieved, (QStringList{"USD:100", "USD:1000"}));
    EXPECT_EQ(p.bestDays, (CurrencyDays{{"USD", {"2026-02-10", 800}}}));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("business PixelPal: milestones counted from revenue-history:")))
        << lines[0].toStdString();

    // No club of the merged total is announced again.
    const auto r =
        SaleBook::recordScoped(note(QStringLiteral("stripe:second:ch_7"), "2026-03-04T13:00:00Z", 5, kSecond),
                               kPixel, {kMain, kSecond}, 2, *d, utcCalendar());
    ASSERT_EQ(r.awards.size(), 1);
    EXPECT_TRUE(r.awards[0].scope.isCombined());
}

TEST(BaselineMaker, ARunLogsEachInstallAndEachReasonOnceAndLeavesAReadyBusinessAlone) {
    TempDefaults d;
    store(*d, LedgerState{});
    QStringList lines;
    int eventIDs = 0;
    BaselineMaker maker({[&](const QString& source, const QString& sale) {
                             ++eventIDs;
                             return eventID(source, sale);
                         },
                         &d.get(), &utcCalendar(), [&](const QString& line) { lines << line; }});
    const QList<BaselineMaker::Business> businesses{
        {kPixel, QStringLiteral("PixelPal"), {kMain}, 1},
        {kSide, QStringLiteral("Side\nline"), {kSecond, QStringLiteral("paddle")}, 1}};
    RevenueSourceSnapshot paddle;
    paddle.id = QStringLiteral("paddle");
    paddle.name = QStringLiteral("Paddle");
    paddle.coverage = RevenueCoverage::unsupported;
    paddle.message = QStringLiteral("Revenue history is not available for Paddle yet.");
    RevenueSourceSnapshot waiting = stripeRead(kMain, {});
    waiting.coverage = RevenueCoverage::unavailable;
    waiting.salesHistory.reset();
    waiting.message = QStringLiteral("History has not been loaded.");

    // At launch nothing is read yet: each business says why, once.
    maker.run(businesses, history({waiting, stripeRead(kSecond, {}), paddle}));
    maker.run(businesses, history({waiting, stripeRead(kSecond, {}), paddle}));
    EXPECT_EQ(lines,
              (QStringList{
                  "business PixelPal: no milestones of its own yet: Stripe main's history has not been read "
                  "(History has not been loaded.)",
                  "business Side\nline: no milestones of its own yet: Paddle cannot supply its sales history "
                  "(Revenue history is not available for Paddle yet.)"}));

    // After the read the first one is ready; the one with Paddle never is, and a sale awards it nothing.
    lines.clear();
    const RevenueSnapshot read =
        history({stripeRead(kMain, {{"USD", "2026-03-01", 95000}}, {QStringLiteral("ch_1")}),
                 stripeRead(kSecond, {{"USD", "2026-03-01", 95000}}), paddle});
    maker.run(businesses, read);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("business PixelPal: milestones counted from revenue-history:")));
    EXPECT_EQ(SaleBook::businessStatus(kSide, {kSecond, QStringLiteral("paddle")}, 1, *d),
              BusinessMilestoneStatus::requiresBaseline);
    const auto sale = SaleBook::recordScoped(
        note(QStringLiteral("stripe:second:ch_2"), "2026-03-04T13:00:00Z", 60, kSecond), kSide,
        {kSecond, QStringLiteral("paddle")}, 1, *d, utcCalendar());
    EXPECT_TRUE(sale.accepted);
    for (const ScopedMilestone& award : sale.awards)
        EXPECT_TRUE(award.scope.isCombined());

    // Ready, a business costs no more than a look at its status.
    lines.clear();
    const int before = eventIDs;
    maker.run(businesses, read);
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(eventIDs, before);
}

// A business refused on one read (the ledger's list no longer reaches back to
// it) is tried again on the next read, even when only the read's time differs.
TEST(BaselineMaker, ABusinessRefusedOnOneReadIsInstalledOnTheNextRead) {
    TempDefaults d;
    LedgerState full;
    for (int i = 0; i < SaleLedger::maxSales; ++i)
        full.sales << recorded(QStringLiteral("s%1").arg(i), "2026-03-04T12:00:30Z", 1, QStringLiteral("inbox"));
    store(*d, full);
    QStringList lines;
    BaselineMaker maker({eventID, &d.get(), &utcCalendar(), [&](const QString& line) { lines << line; }});
    const QList<BaselineMaker::Business> businesses{{kPixel, QStringLiteral("PixelPal"), {kMain}, 1}};
    maker.run(businesses, history({stripeRead(kMain, {{"USD", "2026-03-01", 5000}})}));
    EXPECT_EQ(lines, QStringList{"business PixelPal: no milestones of its own yet: more sales came in since its "
                                 "history was read than the ledger keeps"});
    maker.run(businesses, history({stripeRead(kMain, {{"USD", "2026-03-01", 5000}}, {}, kRead + 60)}));
    EXPECT_TRUE(SaleBook::businessStatus(kPixel, {kMain}, 1, *d) == BusinessMilestoneStatus::ready)
        << "not tried again; the log says: " << lines.join(u'\n').toStdString();
}

// A business at USD 999.00 built from more sales than its progress keeps ids
// of: the oldest 50 ids are not among `seen`. A replay of any of the history's
// sales, however old, counts nothing for the business (the cut: the newest
// sale the history held, on Stripe's clock); a sale made after it still counts.
TEST(BaselineMaker, AReplayOfAHistorySaleCountsNothingHoweverOldItIs) {
    // 4,050 sales: ch_000 of 27.24, the others of 0.24 each.
    RevenueSourceSnapshot main = manySales(kMain, 4050, 24);
    main.salesHistory->days[QStringLiteral("USD")][0].minorUnits += 2724 - 24;
    const qint64 cut = main.salesHistory->sales.first().created;
    const qint64 oldest = main.salesHistory->sales.last().created;
    ASSERT_EQ(main.salesHistory->sales.last().id, QStringLiteral("ch_000"));
    const BaselineMaker::Baseline b = baselineOf(make({kMain}, history({main})));
    ASSERT_DOUBLE_EQ(b.state.totals.value(QStringLiteral("USD")), 999);
    ASSERT_FALSE(b.state.seen.contains(QStringLiteral("stripe:main:ch_000")));
    EXPECT_EQ(b.historyCuts, (QMap<QString, qint64>{{kMain, cut}}));

    const struct Case {
        const char* name;
        const char* id;
        qint64 madeAt;
        double amount;
        double total;   // the business's afterwards
        QString award;  // the business's own, if any
    } cases[] = {
        {"the oldest sale, its id long out of seen", "ch_000", oldest, 27.24, 999, {}},
        {"the newest sale left out of seen", "ch_049", cut - 60 * 4000, 0.24, 999, {}},
        {"the newest sale of the history", "ch_4049", cut, 0.24, 999, {}},
        {"a sale made a second after the cut", "ch_new", cut + 1, 1, 1000, QStringLiteral("$1k club")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDefaults d;
        store(*d, LedgerState{});
        ASSERT_EQ(BaselineMaker::install(kPixel, b, {kMain}, 1, *d).outcome, BaselineMaker::Outcome::installed);
        EXPECT_EQ(progressOf(*d, kPixel).historyCuts, b.historyCuts);
        const auto r = SaleBook::recordScoped(
            note(QStringLiteral("stripe:main:") + QLatin1String(c.id), "2026-03-04T12:30:00Z", c.amount, kMain, c.madeAt),
            kPixel, {kMain}, 1, *d, utcCalendar());
        EXPECT_TRUE(r.accepted);
        EXPECT_EQ(businessAward(r), c.award);
        EXPECT_DOUBLE_EQ(progressOf(*d, kPixel).totals.value(QStringLiteral("USD")), c.total);
        EXPECT_EQ(SaleBook::businessStatus(kPixel, {kMain}, 1, *d), BusinessMilestoneStatus::ready);
    }
}

// A disconnected connection stays in its business; adding the account again
// makes a new connection beside it. The business must not wait for the old
// connection's history, which can no longer be read: after a relaunch it
// counts its connected sources and what it had, each sale once, and its next
// sale counts towards its milestones.
TEST(BaselineMaker, ABusinessGoesOnCountingAfterAnAccountIsDisconnectedAndAddedAgain) {
    const BusinessSource oldSource = BusinessSource::stripe(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    const BusinessSource newSource = BusinessSource::stripe(QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
    const QString oldID = oldSource.revenueSourceID();
    const QString newID = newSource.revenueSourceID();
    const auto chargeIDs = [](const char* prefix, int count) {
        QStringList ids;
        for (int i = count; i > 0; --i) ids << QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i);
        return ids;
    };
    // USD 950 over three charges, the newest also noted in the ledger when it came in.
    const QList<Sale> pixelSales{
        {"USD", "2025-02-01", 15000}, {"USD", "2026-02-02", 30000}, {"USD", "2026-03-02", 50000}};

    const struct Case {
        const char* name;
        RevenueSourceSnapshot added; // the new connection's history
        double total;                // the business's, once counted again
    } cases[] = {
        {"the same account added again: its history holds the same charges",
         stripeRead(newID, pixelSales, chargeIDs("ch_", 3)), 950},
        {"another account added in its place: what the first counted stays",
         stripeRead(newID, {{"USD", "2026-03-03", 3000}}, chargeIDs("ch_other", 1)), 950},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDefaults d;
        BusinessProfilesStore businesses(std::make_unique<EphemeralBusinessProfilesPersistence>(),
                                         [] { return kPixel; });
        ASSERT_TRUE(businesses.migrateIfNeeded(QList<ExistingBusinessSource>{{oldSource, QStringLiteral("PixelPal")}},
                                               QStringLiteral("PixelPal"), std::nullopt, QDateTime()));
        auto scope = [&](const QList<BusinessSource>& connected) {
            const BusinessProfile& b = businesses.document().businesses.first();
            QStringList ids;
            for (const BusinessSource& s : b.sources) ids << s.revenueSourceID();
            return BaselineMaker::Business{b.id, b.name, ids, b.sourceRevision,
                                           BaselineMaker::disconnectedSources(b, connected)};
        };

        // Counted from the first connection's history; its newest sale's note is in the ledger.
        LedgerState ledger;
        ledger.hadLiveSale = true;
        ledger.totals = {{QStringLiteral("USD"), 950}};
        ledger.sales = {recorded(oldID + QStringLiteral(":ch_3"), "2026-03-02T10:00:00Z", 500, oldID)};
        ledger.seen = {ledger.sales.first().id};
        store(*d, ledger);
        QStringList lines;
        auto run = [&](const QList<BusinessSource>& connected, const RevenueSourceSnapshot& read) {
            // A new maker each time, as after a relaunch.
            BaselineMaker maker({eventID, &d.get(), &utcCalendar(), [&](const QString& line) { lines << line; }});
            maker.run({scope(connected)}, history({read}));
        };
        run({oldSource}, stripeRead(oldID, pixelSales, chargeIDs("ch_", 3)));
        ASSERT_EQ(SaleBook::businessStatus(kPixel, {oldID}, scope({}).assignmentRevision, *d),
                  BusinessMilestoneStatus::ready);

        // Disconnected: the business keeps the connection and goes on as it was.
        EXPECT_FALSE(businesses.migrateIfNeeded(QList<ExistingBusinessSource>{}, QStringLiteral("PixelPal"),
                                                std::nullopt, QDateTime()));
        // Added again: a new connection beside the old one, and a relaunch.
        businesses.migrateIfNeeded(QList<ExistingBusinessSource>{{newSource, QStringLiteral("PixelPal")}},
                                   QStringLiteral("PixelPal"), std::nullopt, QDateTime());
        const BaselineMaker::Business now = scope({newSource});
        ASSERT_EQ(now.sourceIDs, (QStringList{oldID, newID}));
        EXPECT_EQ(now.disconnectedSourceIDs, QStringList{oldID});
        lines.clear();
        run({newSource}, c.added);
        ASSERT_EQ(SaleBook::businessStatus(kPixel, now.sourceIDs, now.assignmentRevision, *d),
                  BusinessMilestoneStatus::ready)
            << lines.join(u'\n').toStdString();
        EXPECT_DOUBLE_EQ(progressOf(*d, kPixel).totals.value(QStringLiteral("USD")), c.total);
        // The disconnected connection keeps the cut of the history that counted it.
        EXPECT_EQ(progressOf(*d, kPixel).historyCuts.keys(), (QStringList{oldID, newID}));

        // The next sale of the connected account takes the business past $1,000.
        const auto next = SaleBook::recordScoped(note(newID + QStringLiteral(":ch_next"), "2026-03-04T12:30:00Z", 60, newID),
                                                 kPixel, now.sourceIDs, now.assignmentRevision, *d, utcCalendar());
        EXPECT_EQ(businessAward(next), QStringLiteral("$1k club"));
        EXPECT_DOUBLE_EQ(progressOf(*d, kPixel).totals.value(QStringLiteral("USD")), c.total + 60);
    }
}
