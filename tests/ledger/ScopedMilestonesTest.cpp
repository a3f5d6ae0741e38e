/*
 * Tests ScopedMilestones, which keeps milestone progress per business. That progress is bound to a
 * fingerprint of the business's sale-source ids, a baseline proof id and a revision number. A
 * business milestone is awarded only while every one of these matches and the stored progress is
 * valid. A sale that cannot be counted instead marks the business as needing a new baseline. The
 * program's own __cxa_throw counts every C++ exception before passing it on, so one test can show
 * that status checks on bad source ids throw nothing. readyState installs a verified baseline at
 * revision 7 with proof "proof-1", and stripeSale makes USD sales from a listed source.
 */
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "ledger/LedgerTestSupport.h"
#include "ledger/SaleLedger.h"
#include "ledger/ScopedMilestones.h"

using namespace ledger_test;

// Every exception this program throws is counted, then thrown as usual.
namespace {
// Atomic, because a throw on any thread goes through the same counter.
std::atomic<int> exceptionsThrown{0};
} // namespace

// As the compiler declares it: the type's information as void*.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
    ++exceptionsThrown;
    using Throw = void(void*, void*, void (*)(void*));
    static auto* real = reinterpret_cast<Throw*>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    real(object, type, destroy);
    __builtin_unreachable();
}

namespace {

// The count is the counter's change across f, so a throw on another thread during f is counted
// too.
int exceptionsDuring(const std::function<void()>& f) {
    const int before = exceptionsThrown;
    f();
    return exceptionsThrown - before;
}

const QUuid kShop = QUuid::fromString(QStringLiteral("{0f0e0d0c-0b0a-4908-8706-050403020100}"));
// The ids are listed out of order; the fingerprint sorts them, so order does not matter.
const QStringList kSources{QStringLiteral("stripe"), QStringLiteral("paddle")};
const Instant kToday = utc("2024-03-05T10:00:00Z");

// Gives the Case of the ScopedMilestoneError that f throws; any other exception type passes
// through. When nothing is thrown, the test is marked failed and invalidBaseline is returned only
// because a Case must be returned.
ScopedMilestoneError::Case thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const ScopedMilestoneError& e) {
        return e.which();
    }
    ADD_FAILURE() << "nothing thrown";
    return ScopedMilestoneError::invalidBaseline;
}

// A ready business with a baseline of one earlier USD sale.
LedgerState readyState(double total = 50, QStringList achieved = {}) {
    LedgerState complete;
    complete.hadLiveSale = true;
    complete.seen = {QStringLiteral("old")};
    complete.totals = {{QStringLiteral("USD"), total}};
    complete.achieved = achieved;
    complete.dayTotals = {{QStringLiteral("USD"), DayAmount{QStringLiteral("2024-03-01"), total}}};
    complete.bestDays = complete.dayTotals;
    LedgerState state;
    ScopedMilestones::installVerifiedBaseline(kShop, kSources, complete, QStringLiteral("proof-1"), 7, state);
    return state;
}

// The time defaults to kToday, Tuesday 5 March 10:00 UTC.
LedgerInput stripeSale(const QString& id, double amount, Instant at = kToday) {
    LedgerInput in = sale(id, amount, QStringLiteral("USD"), at);
    in.source = QStringLiteral("stripe");
    return in;
}

} // namespace

// The fingerprint is "sources-v1|" followed by length:id entries for the sorted ids, joined by
// "|". With the same ids in either order it comes out the same.
TEST(ScopedMilestones, FingerprintNamesASetOfCleanIds) {
    EXPECT_EQ(ScopedMilestones::sourceFingerprint(kSources), QStringLiteral("sources-v1|6:paddle|6:stripe"));
    EXPECT_EQ(ScopedMilestones::sourceFingerprint({QStringLiteral("paddle"), QStringLiteral("stripe")}),
              ScopedMilestones::sourceFingerprint(kSources));
    // Lengths are UTF-8 bytes, order is by code point (a character beyond the
    // basic plane sorts after U+FF5E, unlike UTF-16 order).
    EXPECT_EQ(
        ScopedMilestones::sourceFingerprint({QStringLiteral("😀"), QStringLiteral("～"), QStringLiteral("é")}),
        QStringLiteral("sources-v1|2:é|3:～|4:😀"));
    // Refused lists: an empty list, a leading space, a duplicate, an empty id, a newline, a
    // control character and a zero-width format character.
    const QStringList refused[] = {
        {},
        {QStringLiteral("stripe"), QStringLiteral(" paddle")},
        {QStringLiteral("stripe"), QStringLiteral("stripe")},
        {QString()},
        {QStringLiteral("stripe\n")},
        {QStringLiteral("str\u0001ipe")},
        {QStringLiteral("str\u200Bipe")}, // a format character
    };
    const LedgerState ready = readyState();
    // The throwing fingerprint reports invalidSourceIDs. The checking path instead returns no
    // fingerprint and a requiresBaseline status, with the exception counter unchanged.
    for (const auto& ids : refused) {
        EXPECT_EQ(thrown([&] { ScopedMilestones::sourceFingerprint(ids); }),
                  ScopedMilestoneError::invalidSourceIDs)
            << ids.join(u',').toStdString();
        // Every launch asks for the status of each business, the one without
        // sources among them: that takes no exception, whose unwinding would
        // bring the unwind tables of the whole program into memory.
        std::optional<QString> fingerprint;
        BusinessMilestoneStatus status = BusinessMilestoneStatus::ready;
        const int exceptions = exceptionsDuring([&] {
            fingerprint = ScopedMilestones::fingerprintIfValid(ids);
            status = ScopedMilestones::status(kShop, ids, 7, ready);
        });
        EXPECT_FALSE(fingerprint) << ids.join(u',').toStdString();
        EXPECT_EQ(status, BusinessMilestoneStatus::requiresBaseline) << ids.join(u',').toStdString();
        EXPECT_EQ(exceptions, 0) << ids.join(u',').toStdString();
    }
}

// Dates must be four ASCII digits, then two, then two, joined by hyphens. The year must be at
// least 1, the month 1–12 and the day 1–31. "9999-02-31" is accepted, so the day is not checked
// against the month's length. Fullwidth digits are refused.
TEST(ScopedMilestones, CivilDaysAndProgressChecks) {
    for (const char* day : {"0001-01-31", "2024-12-31", "9999-02-31"})
        EXPECT_TRUE(ScopedMilestones::validCivilDay(QString::fromLatin1(day))) << day;
    for (const char* day : {"0000-01-01", "2024-00-01", "2024-13-01", "2024-01-32", "2024-1-05", "2024-01-00",
                            "2024/01/05", "12024-01-05", "２０２４-01-05"})
        EXPECT_FALSE(ScopedMilestones::validCivilDay(QString::fromUtf8(day))) << day;

    struct Case {
        const char* name;
        std::function<void(BusinessMilestoneProgress&)> change;
        bool valid;
    };
    // From these cases: without a live sale, seen ids must be empty and totals must be zero.
    // Currency codes must be upper-case, totals must be non-negative and below 1e16, best days
    // need valid dates, and no club may repeat.
    const Case cases[] = {
        {"empty", [](auto&) {}, true},
        {"no sale but a seen id", [](auto& p) { p.seen = {QStringLiteral("x")}; }, false},
        {"no sale, zero total",
         [](auto& p) {
             p.totals = {{QStringLiteral("USD"), 0}};
         },
         true},
        {"no sale, some total",
         [](auto& p) {
             p.totals = {{QStringLiteral("USD"), 1}};
         },
         false},
        {"lower-case code",
         [](auto& p) {
             p.hadLiveSale = true;
             p.totals = {{QStringLiteral("usd"), 1}};
         },
         false},
        {"negative",
         [](auto& p) {
             p.hadLiveSale = true;
             p.totals = {{QStringLiteral("USD"), -1}};
         },
         false},
        {"too large to count",
         [](auto& p) {
             p.hadLiveSale = true;
             p.totals = {{QStringLiteral("USD"), 1e16}};
         },
         false},
        {"bad day",
         [](auto& p) {
             p.hadLiveSale = true;
             p.bestDays = {{QStringLiteral("USD"), DayAmount{QStringLiteral("2024-3-1"), 1}}};
         },
         false},
        {"repeated club",
         [](auto& p) {
             p.hadLiveSale = true;
             p.achieved = {QStringLiteral("USD:100"), QStringLiteral("USD:100")};
         },
         false},
    };
    for (const auto& c : cases) {
        // Only the first two fields are set; each case then changes one thing.
        BusinessMilestoneProgress p{QStringLiteral("f"), QStringLiteral("p")};
        c.change(p);
        EXPECT_EQ(ScopedMilestones::validProgress(p), c.valid) << c.name;
    }
}

// Each case breaks one gate: the source list, the revision, readable ids, the requiresBaseline
// flag, the proof id, the progress data, the presence of progress, or the sale's source. The same
// $500 sale then earns nothing.
TEST(ScopedMilestones, EveryGateMustPassForABusinessMilestone) {
    struct Case {
        const char* name;
        std::function<void(LedgerState&, LedgerInput&, QStringList&, std::uint64_t&)> change;
    };
    const Case cases[] = {
        {"sources changed", [](auto&, auto&, auto& ids, auto&) { ids.append(QStringLiteral("polar")); }},
        {"revision moved on", [](auto&, auto&, auto&, auto& rev) { rev = 8; }},
        {"unreadable sources", [](auto&, auto&, auto& ids, auto&) { ids = {QStringLiteral(" stripe")}; }},
        {"flagged",
         [](auto& s, auto&, auto&, auto&) {
             (*s.businessMilestones)[SaleLedger::businessKey(kShop)].requiresBaseline = true;
         }},
        {"bad proof",
         [](auto& s, auto&, auto&, auto&) {
             (*s.businessMilestones)[SaleLedger::businessKey(kShop)].baselineProofID = QStringLiteral(" p");
         }},
        {"malformed",
         [](auto& s, auto&, auto&, auto&) {
             (*s.businessMilestones)[SaleLedger::businessKey(kShop)].totals.insert(QStringLiteral("eur"), 1);
         }},
        {"no progress", [](auto& s, auto&, auto&, auto&) { s.businessMilestones.reset(); }},
        {"another source", [](auto&, auto& in, auto&, auto&) { in.source = QStringLiteral("polar"); }},
        {"revenuecat without project",
         [](auto&, auto& in, auto& ids, auto&) {
             // A RevenueCat sale with no project id earns nothing even when both "revenuecat" and
             // "revenuecat:" are listed.
             in.source = QStringLiteral("revenuecat");
             ids.append(QStringLiteral("revenuecat"));
             ids.append(QStringLiteral("revenuecat:"));
         }},
    };
    for (const auto& c : cases) {
        LedgerState state = readyState();
        LedgerInput in = stripeSale(QStringLiteral("new"), 500);
        QStringList ids = kSources;
        std::uint64_t revision = 7;
        c.change(state, in, ids, revision);
        // The copy shows that a refused evaluation leaves the whole state untouched.
        const LedgerState before = state;
        EXPECT_FALSE(ScopedMilestones::evaluateBusiness(in, kShop, ids, revision, state, utcCalendar()))
            << c.name;
        EXPECT_EQ(state, before) << c.name;
    }

    // With every gate open the same sale is the business's $100 club.
    LedgerState state = readyState();
    EXPECT_EQ(ScopedMilestones::status(kShop, kSources, 7, state), BusinessMilestoneStatus::ready);
    // 50 + 500 = 550 crosses 100, so the business gets its $100 club, and its USD total is stored
    // as 550.
    const auto won = ScopedMilestones::evaluateBusiness(stripeSale(QStringLiteral("new"), 500), kShop,
                                                        kSources, 7, state, utcCalendar());
    ASSERT_TRUE(won);
    EXPECT_EQ(won->scope, MilestoneScope::business(kShop));
    EXPECT_EQ(won->hit.title, QStringLiteral("$100 club"));
    EXPECT_EQ(
        state.businessMilestones->value(SaleLedger::businessKey(kShop)).totals.value(QStringLiteral("USD")),
        550);

    // A RevenueCat sale counts under its project.
    LedgerInput rc = stripeSale(QStringLiteral("rc1"), 1);
    rc.source = QStringLiteral("revenuecat");
    rc.sourceProjectID = QStringLiteral("proj");
    EXPECT_EQ(ScopedMilestones::eventSourceID(rc), QStringLiteral("revenuecat:proj"));
}

// USD:1000 is already achieved, so 900 + 200 = 1100 does not award it again. Today's 200 beats the
// stored best day of 100, so the award is a best day instead.
TEST(ScopedMilestones, AClubIsTheBusinesssOnlyOnce) {
    // 900 in the business, yet its $1k club was reached before (its total fell back).
    LedgerState state = readyState(900, {QStringLiteral("USD:1000")});
    (*state.businessMilestones)[SaleLedger::businessKey(kShop)].bestDays[QStringLiteral("USD")].amount = 100;
    const auto won = ScopedMilestones::evaluateBusiness(stripeSale(QStringLiteral("s"), 200), kShop, kSources,
                                                        7, state, utcCalendar());
    // The same sale is still the business's best day.
    ASSERT_TRUE(won);
    EXPECT_EQ(won->hit.kind, MilestoneKind::bestDay);
}

// Three inputs cannot be counted: a NaN time, a time 3.2e11 seconds ahead (past year 9999), and a
// total reaching 1e16. Each one gives no award and flips the business to requiresBaseline.
TEST(ScopedMilestones, ASaleThatCannotBeCountedCleanlyAsksForANewBaseline) {
    struct Case {
        const char* name;
        LedgerInput input;
    };
    const Case cases[] = {
        {"not a finite time", stripeSale(QStringLiteral("a"), 5, Instant::fromUnix(std::nan("")))},
        {"year beyond four digits", stripeSale(QStringLiteral("b"), 5, utc("2024-03-05T10:00:00Z") + 3.2e11)},
        {"total too large to count", stripeSale(QStringLiteral("c"), 1e16)},
    };
    for (const auto& c : cases) {
        LedgerState state = readyState();
        EXPECT_FALSE(ScopedMilestones::evaluateBusiness(c.input, kShop, kSources, 7, state, utcCalendar()))
            << c.name;
        EXPECT_EQ(ScopedMilestones::status(kShop, kSources, 7, state),
                  BusinessMilestoneStatus::requiresBaseline)
            << c.name;
        // It stays so across later, clean sales; the combined award is still given.
        LedgerRecordingResult combined{true, std::nullopt, {}};
        combined.hit = MilestoneHit{MilestoneKind::firstSale,
                                    QStringLiteral("First sale!"),
                                    5.0,
                                    QStringLiteral("USD"),
                                    kToday,
                                    std::nullopt,
                                    std::nullopt};
        // Once flipped, a clean later sale still yields the combined award handed in, and nothing
        // for the business.
        const auto awards = ScopedMilestones::evaluateAccepted(stripeSale(QStringLiteral("z"), 5), combined,
                                                               kShop, kSources, 7, state, utcCalendar());
        ASSERT_EQ(awards.size(), 1) << c.name;
        EXPECT_TRUE(awards[0].scope.isCombined());
    }
    // A duplicate is left to the ledger to refuse, not a reason for a new baseline.
    LedgerState state = readyState();
    EXPECT_FALSE(ScopedMilestones::evaluateBusiness(stripeSale(QStringLiteral("old"), 1e16), kShop, kSources,
                                                    7, state, utcCalendar()));
    EXPECT_EQ(ScopedMilestones::status(kShop, kSources, 7, state), BusinessMilestoneStatus::ready);
}

// Installing a total of 150 records the USD:100 club and stores the fingerprint of kSources.
TEST(ScopedMilestones, InstallingABaseline) {
    LedgerState state = readyState(150);
    const auto entry = state.businessMilestones->value(SaleLedger::businessKey(kShop));
    EXPECT_EQ(entry.achieved, QStringList{QStringLiteral("USD:100")});
    EXPECT_EQ(entry.sourceFingerprint, QStringLiteral("sources-v1|6:paddle|6:stripe"));

    // The same proof again changes nothing; after the sources changed it is refused.
    const LedgerState before = state;
    // Repeating the installed proof at the same revision is a no-op, even though an empty state is
    // passed.
    ScopedMilestones::installVerifiedBaseline(kShop, kSources, LedgerState{}, QStringLiteral("proof-1"), 7,
                                              state);
    EXPECT_EQ(state, before);
    // The same proof with different sources is refused as proofSourceMismatch, and a new proof at
    // the same revision as baselineAlreadyInstalled.
    EXPECT_EQ(thrown([&] {
                  ScopedMilestones::installVerifiedBaseline(kShop, {QStringLiteral("stripe")}, LedgerState{},
                                                            QStringLiteral("proof-1"), 7, state);
              }),
              ScopedMilestoneError::proofSourceMismatch);
    EXPECT_EQ(thrown([&] {
                  ScopedMilestones::installVerifiedBaseline(kShop, kSources, LedgerState{},
                                                            QStringLiteral("proof-2"), 7, state);
              }),
              ScopedMilestoneError::baselineAlreadyInstalled);
    // An empty proof id is refused, as is a state with seen ids but no live sale, even at a new
    // revision.
    EXPECT_EQ(thrown([&] {
                  ScopedMilestones::installVerifiedBaseline(kShop, kSources, LedgerState{},
                                                            QStringLiteral(""), 7, state);
              }),
              ScopedMilestoneError::invalidProofID);
    LedgerState bad;
    bad.seen = {QStringLiteral("x")}; // seen ids without a live sale
    EXPECT_EQ(thrown([&] {
                  ScopedMilestones::installVerifiedBaseline(kShop, kSources, bad, QStringLiteral("proof-2"),
                                                            8, state);
              }),
              ScopedMilestoneError::invalidBaseline);

    // A new proof for a new revision replaces it, keeping clubs and a better old best day.
    LedgerState next;
    next.hadLiveSale = true;
    next.totals = {{QStringLiteral("USD"), 20}};
    next.bestDays = {{QStringLiteral("USD"), DayAmount{QStringLiteral("2024-03-02"), 20}}};
    ScopedMilestones::installVerifiedBaseline(kShop, kSources, next, QStringLiteral("proof-2"), 8, state);
    const auto replaced = state.businessMilestones->value(SaleLedger::businessKey(kShop));
    EXPECT_EQ(replaced.baselineProofID, QStringLiteral("proof-2"));
    EXPECT_EQ(replaced.totals.value(QStringLiteral("USD")), 20);
    EXPECT_EQ(replaced.achieved, QStringList{QStringLiteral("USD:100")});
    EXPECT_EQ(replaced.bestDays.value(QStringLiteral("USD")), (DayAmount{QStringLiteral("2024-03-01"), 150}));
}
