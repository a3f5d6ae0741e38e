/*
 * Tests for the ledger records' JSON form. A single sample state, with every field filled, is
 * encoded, dumped to text, parsed and compared with the original. The other tests change one key
 * of that encoding at a time to show three things: optional keys are left out and read back
 * absent, any malformed value fails the whole decode, and equality ignores map order but not list
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ledger/LedgerRecords.h"

using json = nlohmann::json;

namespace {
// Fills every field, including a history cut and the largest revision, so a round trip touches
// each kind of value; bestDays is simply a copy of dayTotals.
LedgerState sampleState() {
    LedgerState s;
    s.seen = {QStringLiteral("a"), QStringLiteral("b")};
    s.hadLiveSale = true;
    s.totals = {{QStringLiteral("USD"), 120.5}, {QStringLiteral("EUR"), 3}};
    s.achieved = {QStringLiteral("USD:100")};
    s.dayTotals = {{QStringLiteral("USD"), DayAmount{QStringLiteral("2026-03-01"), 20.5}}};
    s.bestDays = s.dayTotals;
    s.sales = {LedgerSale{QStringLiteral("a"), Instant::from2001(100.25), 20.5, QStringLiteral("USD"),
                          QStringLiteral("Ann"), QStringLiteral("stripe"), 1, false, std::nullopt}};
    BusinessMilestoneProgress p;
    p.sourceFingerprint = QStringLiteral("fp");
    p.baselineProofID = QStringLiteral("proof");
    // The largest value an unsigned 64-bit integer holds; a double cannot hold it exactly, so the
    // round trip shows the revision stays an integer.
    p.assignmentRevision = 18446744073709551615ull;
    p.totals = s.totals;
    p.historyCuts = {{QStringLiteral("stripe:main"), 1772625600}};
    s.businessMilestones = QMap<QString, BusinessMilestoneProgress>{{QStringLiteral("UUID-1"), p}};
    return s;
}
} // namespace

TEST(LedgerRecords, StateRoundTripsIncludingLargeRevision) {
    const LedgerState s = sampleState();
    const std::string text = s.toJson().dump();
    // Parsing the dumped text, rather than the json object, sends every number through its written
    // form.
    const auto back = LedgerState::fromJson(json::parse(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // The default state has no business progress, so this also checks that the absent map survives
    // the trip.
    EXPECT_EQ(LedgerState::fromJson(LedgerState().toJson()), LedgerState());
}

TEST(LedgerRecords, OptionalKeysAreLeftOutAndReadBackAbsent) {
    LedgerState empty;
    EXPECT_FALSE(empty.toJson().contains("businessMilestones"));
    // A progress without history cuts is stored as before they were kept, and read back so.
    json progress = sampleState().toJson()["businessMilestones"]["UUID-1"];
    ASSERT_TRUE(progress.contains("historyCuts"));
    // Without historyCuts the record decodes with an empty map, and re-encoding must equal the
    // trimmed input, so an empty map is left out rather than written as {}.
    progress.erase("historyCuts");
    const auto older = BusinessMilestoneProgress::fromJson(progress);
    ASSERT_TRUE(older);
    EXPECT_TRUE(older->historyCuts.isEmpty());
    EXPECT_EQ(older->toJson(), progress);
    // A null "who" decodes as absent and is then omitted on encode.
    auto part =
        LedgerPart::fromJson(json::parse(R"({"id":"p","amount":1,"currency":"usd","count":1,"who":null})"));
    ASSERT_TRUE(part);
    EXPECT_FALSE(part->who);
    EXPECT_FALSE(part->toJson().contains("who"));
}

TEST(LedgerRecords, DecodingFailuresFailTheWhole) {
    struct Case {
        const char* what;
        json value;
    };
    json good = sampleState().toJson();
    json noSales = good;
    noSales.erase("sales");
    json badSale = good;
    // Times must be numbers; an RFC 3339 string in "at" fails the whole state.
    badSale["sales"][0]["at"] = "2026-03-01T00:00:00Z";
    json flagAsNumber = good;
    flagAsNumber["hadLiveSale"] = 1;
    json badBusiness = good;
    badBusiness["businessMilestones"]["UUID-1"].erase("seen");
    json badDay = good;
    badDay["bestDays"]["USD"]["amount"] = "1";
    json badCut = good;
    // A history cut must be whole, so 1.5 is refused.
    badCut["businessMilestones"]["UUID-1"]["historyCuts"]["stripe:main"] = 1.5;
    for (const auto& c :
         {Case{"no sales", noSales}, Case{"iso time", badSale}, Case{"flag number", flagAsNumber},
          Case{"business without seen", badBusiness}, Case{"text amount", badDay},
          Case{"fractional history cut", badCut}})
        EXPECT_FALSE(LedgerState::fromJson(c.value)) << c.what;
    // A fractional count is refused here, and a part without a currency is refused on the next
    // line.
    EXPECT_FALSE(LedgerPart::fromJson(json::parse(R"({"id":"p","amount":1,"currency":"usd","count":2.5})")));
    EXPECT_FALSE(LedgerPart::fromJson(json::parse(R"({"id":"p","amount":1,"count":2})")));
}

TEST(LedgerRecords, TimesCountFrom2001) {
    auto sale = LedgerSale::fromJson(json::parse(
        R"({"id":"x","at":0,"amount":0,"currency":"","source":"inbox","count":1,"aggregate":false})"));
    ASSERT_TRUE(sale);
    // An "at" of 0 formats as midnight UTC on 2001-01-01, so times count seconds from there.
    EXPECT_EQ(Rfc3339::format(sale->at), QStringLiteral("2001-01-01T00:00:00Z"));
}

TEST(LedgerRecords, MilestoneKindRawValues) {
    EXPECT_EQ(MilestoneKinds::fromRaw(QStringLiteral("tenThousand")), MilestoneKind::tenThousand);
    // Raw names match exactly; a capital first letter is not accepted.
    EXPECT_FALSE(MilestoneKinds::fromRaw(QStringLiteral("TenThousand")));
}

TEST(LedgerRecords, EqualityOfMapsIgnoresOrderButListsDoNot) {
    auto a = LedgerState::fromJson(json::parse(R"({"seen":[],"hadLiveSale":false,"suppressClubs":false,
        "totals":{"USD":1,"EUR":2},"achieved":[],"dayTotals":{},"bestDays":{},"sales":[]})"));
    auto b = LedgerState::fromJson(json::parse(R"({"seen":[],"hadLiveSale":false,"suppressClubs":false,
        "totals":{"EUR":2,"USD":1},"achieved":[],"dayTotals":{},"bestDays":{},"sales":[]})"));
    EXPECT_EQ(a, b);
    LedgerState s1 = sampleState(), s2 = sampleState();
    // s2 holds sales [a, z] and s1 holds [z, a]: the same sales in a different order, which must
    // compare unequal.
    s2.sales.append(s2.sales.first());
    s2.sales[1].id = QStringLiteral("z");
    s1.sales = {s2.sales[1], s2.sales[0]};
    EXPECT_NE(s1, s2);
}

TEST(LedgerRecords, NonFiniteAmountFailsTheEncoding) {
    LedgerState s = sampleState();
    // A NaN total throws LedgerEncodingError at toJson instead of being written.
    s.totals[QStringLiteral("USD")] = std::nan("");
    EXPECT_THROW(s.toJson(), LedgerEncodingError);
}
