/*
 * Tests MonkeyEvent's JSON form, both writing and reading. MonkeyEvent::now stamps a record from a
 * clock, and fromJson and fromBytes read one back or refuse it. The tests check which keys are
 * written or kept out, how null, missing, mistyped and unknown fields are read, how the time text
 * is parsed into seconds, and which kinds count as money. They also check that a non-finite amount
 * makes toJson throw instead of writing a record.
 */
#include <limits>

#include <gtest/gtest.h>

#include "events/MonkeyEvent.h"
#include "support/QtPrinters.h"

using json = nlohmann::json;

namespace {
// json::parse throws on malformed text, so the tests that use this helper pass only well-formed
// JSON and exercise fromJson's own checks.
std::optional<MonkeyEvent> read(const char* text) { return MonkeyEvent::fromJson(json::parse(text)); }
} // namespace

TEST(MonkeyEvent, MinimalRecordWritesExactlyKindAndHeadline) {
    MonkeyEvent e;
    e.kind = QStringLiteral("sale");
    e.headline = QStringLiteral("New sale!");
    // Optional fields that were never set are left out entirely, so the written object holds
    // exactly these two keys.
    EXPECT_EQ(e.toJson(), json::parse(R"({"kind":"sale","headline":"New sale!"})"));
}

TEST(MonkeyEvent, NowStampsTimeAndAlwaysCarriesTest) {
    // The clock sits 0.7 s past a whole second, yet the expected "at" is 17:05:09Z: now() drops
    // the fraction instead of rounding up to :10.
    FixedClock clock(*Rfc3339::parse(QStringLiteral("2026-03-01T17:05:09Z")) + 0.7);
    // With default options "test" is written as false while "demo" is not written at all; setting
    // demo adds it as true.
    const auto e = MonkeyEvent::now(QStringLiteral("sale"), QStringLiteral("Hi"), {}, clock);
    EXPECT_EQ(e.toJson(),
              json::parse(R"({"kind":"sale","headline":"Hi","test":false,"at":"2026-03-01T17:05:09Z"})"));
    MonkeyEvent::NowOptions demo;
    demo.demo = true;
    EXPECT_EQ(MonkeyEvent::now(QStringLiteral("sale"), QStringLiteral("Hi"), demo, clock).toJson()["demo"], true);
}

TEST(MonkeyEvent, ReadingTable) {
    struct Case {
        const char* json;
        bool readable;
    } cases[] = {
        {R"({"kind":"sale","headline":"New sale!"})", true},
        {R"({"kind":"","headline":""})", true},
        {R"({"kind":"sale"})", false},
        {R"({"headline":"x"})", false},
        {R"({"kind":null,"headline":"x"})", false},
        {R"({"kind":1,"headline":"x"})", false},
        {R"({"kind":"sale","headline":"x","id":42})", false},
        {R"({"kind":"sale","headline":"x","amount":"9.99"})", false},
        {R"({"kind":"sale","headline":"x","units":2.5})", false},
        {R"({"kind":"sale","headline":"x","units":2})", true},
        {R"({"kind":"sale","headline":"x","test":1})", false},
        {R"({"kind":"sale","headline":"x","winLinesFull":["a",1]})", false},
        {R"({"kind":"sale","headline":"x","moneyParts":[{"id":"p","amount":1,"currency":"usd","count":2.5}]})",
         false},
        {R"({"kind":"sale","headline":"x","moneyParts":[{"id":"p","amount":1,"currency":"usd","count":1}]})", true},
        {R"({"kind":"sale","headline":"x","who":null,"amount":null,"test":null,"id":null})", true},
        {R"({"kind":"sale","headline":"x","somethingElse":[1,2]})", true},
        {R"(["kind","sale"])", false},
    };
    // Streaming the case's text names the failing row in the test output.
    for (const auto& c : cases) EXPECT_EQ(read(c.json).has_value(), c.readable) << c.json;
}

TEST(MonkeyEvent, NullAndMissingBothReadAsAbsent) {
    const auto a = read(R"({"kind":"sale","headline":"x","test":null,"demo":null})");
    const auto b = read(R"({"kind":"sale","headline":"x"})");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->test.has_value());
    EXPECT_FALSE(a->isTest());
    EXPECT_FALSE(b->isDemo());
    // Null and missing give identical output, so a null read in is never written back as null.
    EXPECT_EQ(a->toJson(), b->toJson());
}

TEST(MonkeyEvent, IdCarriesExternalIdAndWinOutfitNeverTravels) {
    auto e = read(R"({"kind":"sale","headline":"x","id":"ch_1","winOutfit":"crown"})");
    ASSERT_TRUE(e);
    // The wire key "id" lands in externalID, while winOutfit is neither read from nor written to
    // JSON.
    EXPECT_EQ(e->externalID, QStringLiteral("ch_1"));
    EXPECT_FALSE(e->winOutfit.has_value());
    e->winOutfit = QStringLiteral("crown");
    const json out = e->toJson();
    EXPECT_EQ(out["id"], "ch_1");
    EXPECT_FALSE(out.contains("winOutfit"));
    EXPECT_FALSE(out.contains("externalID"));
}

TEST(MonkeyEvent, FullRecordRoundTrips) {
    const json full = json::parse(R"({"kind":"renewal","headline":"Renewal","who":"Ann","detail":"Pro",
        "test":true,"at":"2026-03-01T17:05:09.250Z","amount":9.99,"currency":"usd","source":"stripe:acct",
        "id":"in_1","units":3,"aggregate":true,
        "moneyParts":[{"id":"a","amount":1.5,"currency":"EUR","count":1,"who":"Bo"},
                      {"id":"b","amount":2,"currency":"usd","count":2}],
        "ledgerDay":"2026-03-01","sourceProjectID":"proj","winTitle":"$1k club","winAmount":1000,
        "winCurrency":"USD","winLinesFull":["a","b"],"winLinesPlain":[],"winSubtitle":"sub","demo":true,
        "madeAt":1772625600})");
    const auto e = MonkeyEvent::fromJson(full);
    ASSERT_TRUE(e);
    // Every listed field survives a read and a write unchanged, including the fractional-second
    // "at" text.
    EXPECT_EQ(e->toJson(), full);
    // An empty winLinesPlain stays an empty list and is not turned into an absent field.
    EXPECT_TRUE(e->winLinesPlain && e->winLinesPlain->isEmpty());
}

TEST(MonkeyEvent, DateAcceptsBothFormsAndKeepsTextThatIsNoDate) {
    auto e = *read(R"({"kind":"sale","headline":"x","at":"2026-03-01T17:05:09Z"})");
    auto f = *read(R"({"kind":"sale","headline":"x","at":"2026-03-01T17:05:09.250Z"})");
    auto g = *read(R"({"kind":"sale","headline":"x","at":"yesterday"})");
    ASSERT_TRUE(e.date() && f.date());
    // Fractional seconds are parsed: .250 against a whole second gives 0.25.
    EXPECT_DOUBLE_EQ(*f.date() - *e.date(), 0.25);
    EXPECT_FALSE(g.date());
    // Text that is not a date gives no date(), but it is still written back verbatim.
    EXPECT_EQ(g.toJson()["at"], "yesterday");
}

TEST(MonkeyEvent, MoneyKinds) {
    // Only these kinds are not money; any other kind, even an empty one, counts as money.
    for (const char* kind : {"onboarding", "summary", "wall", "refund", "missed"}) {
        MonkeyEvent e{QString::fromLatin1(kind), QStringLiteral("x")};
        EXPECT_FALSE(e.isMoney()) << kind;
    }
    for (const char* kind : {"sale", "mobile_sale", "renewal", "whatever", ""}) {
        MonkeyEvent e{QString::fromLatin1(kind), QStringLiteral("x")};
        EXPECT_TRUE(e.isMoney()) << kind;
    }
}

// An inbox file's text: what is not JSON, or nests past the bound, fails with
// a reason a user can act on, before anything recurses over it.
TEST(MonkeyEvent, FromBytesReadsTheRecordOrSaysWhyNot) {
    // 7000 nested arrays, far past the 256-level bound, must be refused by the depth check and not
    // by deep recursion.
    const QByteArray deep = R"({"kind":"sale","headline":"x","extra":)" + QByteArray(7000, '[') +
                            QByteArray(7000, ']') + "}";
    struct Case {
        QByteArray bytes;
        QString reason; // empty: readable
    } cases[] = {
        {R"({"kind":"sale","headline":"x","amount":9.99})", {}},
        {deep, QStringLiteral("not JSON: nested deeper than 256 levels")},
        {"{\"kind\":\"sale\",", QStringLiteral("not JSON: parse error")},
        {R"({"kind":"sale"})", QStringLiteral("missing \"headline\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.left(60).toStdString());
        QString error;
        const auto e = MonkeyEvent::fromBytes(c.bytes, &error);
        EXPECT_EQ(e.has_value(), c.reason.isEmpty());
        // The reason is matched as a prefix so detail may follow it. For a readable case the
        // reason is empty, so this check passes whatever the error holds.
        EXPECT_TRUE(error.startsWith(c.reason)) << error.toStdString();
    }
}

// JSON has no NaN or infinity: such an amount fails the whole record, rather
// than leave a sale without its amount.
TEST(MonkeyEvent, ANonFiniteAmountFailsTheRecord) {
    // Each of NaN, +inf and -inf is tried in amount and then in winAmount. Either field alone is
    // enough to make toJson throw.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        MonkeyEvent amount{QStringLiteral("sale"), QStringLiteral("x")};
        amount.amount = bad;
        EXPECT_THROW(amount.toJson(), LedgerEncodingError) << bad;
        MonkeyEvent win{QStringLiteral("sale"), QStringLiteral("x")};
        win.winAmount = bad;
        EXPECT_THROW(win.toJson(), LedgerEncodingError) << bad;
    }
}
