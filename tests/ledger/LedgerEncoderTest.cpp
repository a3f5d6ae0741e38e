#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "base/JsonText.h"
#include "ledger/LedgerEncoder.h"
#include "ledger/SaleLedger.h"
#include "LedgerTestSupport.h"

using namespace ledger_test;

namespace {

QByteArray plain(const LedgerState& s) {
    return QByteArray::fromStdString(s.toJson().dump());
}

// A sale with an event id and a part id of its own, so that every sale
// remembers two identifiers and a ledger of 2,000 sales is full on both counts.
LedgerInput twoIdSale(int i, Instant at) {
    LedgerInput in = sale(QStringLiteral("evt_%1").arg(i), 9.99 + i % 7,
                          i % 2 ? QStringLiteral("usd") : QStringLiteral("EUR"), at);
    in.parts[0].id = QStringLiteral("ch_%1").arg(i);
    in.who = QStringLiteral("Customer \"%1\" ☃\t").arg(i);
    return in;
}

LedgerState ledgerOf(int count) {
    LedgerState s;
    const Instant start = utc("2024-01-01T10:00:00Z");
    for (int i = 0; i < count; ++i) SaleLedger::considerResult(twoIdSale(i, start + i * 600.0), s, utcCalendar());
    return s;
}

BusinessMilestoneProgress progress(const QString& fingerprint, int seen) {
    BusinessMilestoneProgress p;
    p.sourceFingerprint = fingerprint;
    p.baselineProofID = QStringLiteral("proof");
    p.assignmentRevision = 7;
    for (int i = 0; i < seen; ++i) p.seen.append(QStringLiteral("b_%1").arg(i));
    p.totals.insert(QStringLiteral("USD"), 12.5);
    p.achieved = {QStringLiteral("USD:100")};
    p.dayTotals.insert(QStringLiteral("USD"), DayAmount{QStringLiteral("2024-01-02"), 12.5});
    return p;
}

} // namespace

// Whatever came before, the encoder writes what the document's own encoding
// writes; it decodes back to the same document.
TEST(LedgerEncoder, WritesTheDocumentsOwnEncodingWhateverCameBefore) {
    LedgerEncoder encoder;
    const auto check = [&](const LedgerState& s, const char* what) {
        const QByteArray text = encoder.encode(s);
        EXPECT_EQ(text, plain(s)) << what;
        const auto parsed = JsonText::parse(text);
        ASSERT_TRUE(parsed) << what;
        EXPECT_EQ(LedgerState::fromJson(*parsed), s) << what;
    };

    check(LedgerState{}, "empty");
    check(SaleLedger::freshState(true), "fresh, already connected");

    // A full ledger, then sales that drop the oldest sale and identifiers.
    LedgerState full = ledgerOf(SaleLedger::maxSales);
    ASSERT_EQ(full.seen.size(), SaleLedger::maxSeen);
    check(full, "full");
    for (int i = 0; i < 3; ++i) {
        SaleLedger::considerResult(twoIdSale(5000 + i, utc("2024-03-01T10:00:00Z")), full, utcCalendar());
        ASSERT_EQ(full.sales.size(), SaleLedger::maxSales);
        check(full, "one more sale");
    }

    // Changed at the ends only: grown without dropping, the oldest dropped
    // with nothing new, the newest taken back.
    LedgerState ends = ledgerOf(10);
    check(ends, "ten sales");
    SaleLedger::considerResult(twoIdSale(10, utc("2024-03-01T10:00:00Z")), ends, utcCalendar());
    check(ends, "grown by one");
    ends.sales.removeFirst();
    ends.seen.remove(0, 2);
    check(ends, "the oldest dropped");
    ends.sales.removeLast();
    ends.seen.removeLast();
    check(ends, "the newest taken back");
    ends.sales.last().who = QStringLiteral("Customer \"9\" ☂\t"); // as long as before
    ends.seen.last() = QStringLiteral("ch_X");
    check(ends, "the newest changed in place");
    check(ledgerOf(9), "the same ledger made again");

    LedgerState edited = full;
    edited.sales[700].amount = 1.25;                 // changed in the middle
    edited.sales.swapItemsAt(3, 4);                  // reordered
    edited.seen.removeAt(1000);                      // one identifier gone
    edited.totals.insert(QStringLiteral("seen"), 1); // a currency named like a list
    edited.achieved.append(QStringLiteral(R"("sales":[])"));
    check(edited, "edited");
    check(full, "back to the earlier one");

    // Per-business progress: present but empty, two businesses, one changed,
    // one gone, then none at all.
    LedgerState business = full;
    business.businessMilestones.emplace();
    check(business, "empty progress map");
    business.businessMilestones->insert(QStringLiteral("B1"), progress(QStringLiteral("f1"), 4000));
    business.businessMilestones->insert(QStringLiteral("A2"), progress(QStringLiteral("f2"), 3));
    check(business, "two businesses");
    (*business.businessMilestones)[QStringLiteral("B1")].seen.removeFirst();
    (*business.businessMilestones)[QStringLiteral("B1")].seen.append(QStringLiteral("new"));
    check(business, "one business saw a sale");
    business.businessMilestones->remove(QStringLiteral("A2"));
    check(business, "one business gone");
    check(full, "no progress");
    check(LedgerState{}, "empty again");
}

// A kept sale changed in place, in any one field, is written anew: its kept
// text is reused only while every field is as it was.
TEST(LedgerEncoder, WritesAKeptSaleAnewWhenAnyOneFieldChanged) {
    const auto full = [](int i) {
        LedgerSale s;
        s.id = QStringLiteral("evt_%1").arg(i);
        s.at = utc("2024-01-01T10:00:00Z") + i * 600.0;
        s.amount = 9.5 + i;
        s.currency = QStringLiteral("USD");
        s.who = QStringLiteral("Customer %1").arg(i);
        s.source = QStringLiteral("revenuecat");
        s.count = 1;
        s.aggregate = false;
        s.sourceProjectID = QStringLiteral("proj_%1").arg(i);
        return s;
    };
    struct Case {
        const char* what;
        std::function<void(LedgerSale&)> change;
    } cases[] = {
        {"id", [](LedgerSale& s) { s.id = QStringLiteral("evt_X"); }},
        {"time", [](LedgerSale& s) { s.at = s.at + 1.0; }},
        {"amount", [](LedgerSale& s) { s.amount = 1.25; }},
        {"currency", [](LedgerSale& s) { s.currency = QStringLiteral("EUR"); }},
        {"who", [](LedgerSale& s) { s.who = QStringLiteral("Customer X"); }},
        {"who gone", [](LedgerSale& s) { s.who.reset(); }},
        {"source", [](LedgerSale& s) { s.source = QStringLiteral("inbox"); }},
        {"count", [](LedgerSale& s) { s.count = 3; }},
        {"aggregate", [](LedgerSale& s) { s.aggregate = true; }},
        {"source project id", [](LedgerSale& s) { s.sourceProjectID = QStringLiteral("proj_X"); }},
        {"source project id gone", [](LedgerSale& s) { s.sourceProjectID.reset(); }},
    };
    for (const auto& c : cases) {
        LedgerState s;
        for (int i = 0; i < 5; ++i) s.sales.append(full(i));
        LedgerEncoder encoder;
        ASSERT_EQ(encoder.encode(s), plain(s)) << c.what;
        // In the middle: the sales before and after it are kept as they were.
        c.change(s.sales[2]);
        EXPECT_EQ(encoder.encode(s), plain(s)) << c.what;
    }
}

// An amount that is not a number is refused as the document's own encoding
// refuses it, and leaves nothing behind that would spoil the next encoding.
TEST(LedgerEncoder, RefusesAnAmountThatIsNotANumberAndRecovers) {
    LedgerEncoder encoder;
    LedgerState s = ledgerOf(50);
    encoder.encode(s);
    LedgerState bad = s;
    SaleLedger::considerResult(twoIdSale(900, utc("2024-03-01T10:00:00Z")), bad, utcCalendar());
    bad.sales[10].amount = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(encoder.encode(bad), LedgerEncodingError);
    EXPECT_THROW(plain(bad), LedgerEncodingError);
    bad.sales[10].amount = s.sales[10].amount;
    EXPECT_EQ(encoder.encode(bad), plain(bad));
    bad.totals.insert(QStringLiteral("XXX"), INFINITY);
    EXPECT_THROW(encoder.encode(bad), LedgerEncodingError);
    EXPECT_EQ(encoder.encode(s), plain(s));
}

namespace {

// The document decoded from a stored text, as the sale book decodes it.
LedgerState decoded(const QByteArray& text) {
    const auto parsed = JsonText::parse(text);
    if (!parsed) return {};
    return LedgerState::fromJson(*parsed).value_or(LedgerState{});
}

// A document with every kind of list: sales with and without their optional
// texts, identifiers, and two businesses with identifiers of their own.
LedgerState everyList() {
    LedgerState s = ledgerOf(40);
    s.sales[3].who.reset();
    s.sales[4].sourceProjectID = QStringLiteral("proj_1");
    s.sales[5].aggregate = true;
    s.sales[5].count = 12;
    s.sales[6].amount = 1e21;
    s.sales[7].amount = -0.5;
    s.sales[8].amount = 3;
    s.businessMilestones.emplace();
    s.businessMilestones->insert(QStringLiteral("B1"), progress(QStringLiteral("f1"), 30));
    s.businessMilestones->insert(QStringLiteral("A2"), progress(QStringLiteral("f2"), 0));
    return s;
}

} // namespace

// A stored text the encoder wrote is taken whole, and what comes after it is
// the document's own encoding, however the document moves on.
TEST(LedgerEncoder, AdoptsTheStoredTextItWroteWhole) {
    for (const LedgerState& s : {everyList(), ledgerOf(SaleLedger::maxSales), LedgerState{}}) {
        const QByteArray stored = plain(s);
        LedgerEncoder encoder;
        encoder.adopt(stored, decoded(stored));
        const qsizetype businessSeen = s.businessMilestones ? 30 : 0;
        EXPECT_EQ(encoder.keptTexts(), s.sales.size() + s.seen.size() + businessSeen);
        EXPECT_EQ(encoder.encode(s), stored);

        LedgerState next = s;
        SaleLedger::considerResult(twoIdSale(9000, utc("2024-06-01T10:00:00Z")), next, utcCalendar());
        if (next.businessMilestones) (*next.businessMilestones)[QStringLiteral("B1")].seen.append(QStringLiteral("b_new"));
        LedgerEncoder fresh;
        fresh.adopt(stored, decoded(stored));
        EXPECT_EQ(fresh.encode(next), plain(next));
        EXPECT_EQ(fresh.encode(s), stored);
    }
}

// A stored text in any other form than the encoder's own (an earlier writer,
// a hand edit) is never carried into the next document: the result is the
// document's own encoding all the same.
TEST(LedgerEncoder, NeverCarriesAStoredFormItWouldNotWrite) {
    const QByteArray own = plain(everyList());
    const auto replaced = [&](const char* from, const char* to) {
        QByteArray text = own;
        EXPECT_TRUE(text.contains(from)) << from;
        return text.replace(from, to);
    };
    const struct {
        const char* what;
        QByteArray stored;
    } cases[] = {
        {"indented", QByteArray::fromStdString(everyList().toJson().dump(1))},
        {"an amount with a trailing zero", replaced(R"("amount":9.99,)", R"("amount":9.990,)")},
        {"an amount in exponent form", replaced(R"("amount":1e+21,)", R"("amount":1E21,)")},
        {"a whole amount as an integer", replaced(R"("amount":3.0,)", R"("amount":3,)")},
        {"an identifier with an escaped letter", replaced(R"("evt_12")", R"("ev\u0074_12")")},
        {"a slash escaped", replaced(R"("ch_13")", R"("ch\/13")")},
        {"a byte order mark", replaced(R"("ch_14")", "\"\xEF\xBB\xBF" "ch_14\"")},
        {"keys in another order", replaced(R"({"aggregate":false,"amount":9.99,)", R"({"amount":9.99,"aggregate":false,)")},
        {"a time that does not survive its conversion", replaced(R"(,"at":)", R"(,"at":0.0000001,"x":)")},
        {"a business key escaped", replaced(R"("B1":)", R"("\u0042\u0031":)")},
        {"an identifier of a business with a tab", replaced(R"("b_3")", R"("b_\t3")")},
        {"an identifier of a business with an escaped digit", replaced(R"("b_4")", R"("b_\u0034")")},
    };
    for (const auto& c : cases) {
        const LedgerState s = decoded(c.stored);
        ASSERT_FALSE(s.sales.isEmpty()) << c.what;
        LedgerEncoder encoder;
        encoder.adopt(c.stored, s);
        EXPECT_EQ(encoder.encode(s), plain(s)) << c.what;
        LedgerState next = s;
        SaleLedger::considerResult(twoIdSale(9000, utc("2024-06-01T10:00:00Z")), next, utcCalendar());
        EXPECT_EQ(encoder.encode(next), plain(next)) << c.what;
    }
}

// Every character a text can hold comes out as the document's own encoding
// writes it, in sales, identifiers and business keys alike.
TEST(LedgerEncoder, WritesEveryCharacterAsTheDocumentsOwnEncoding) {
    LedgerState s = ledgerOf(3);
    s.businessMilestones.emplace();
    QString all;
    for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x3000 ? 1 : 97)) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const QString one = QString::fromUcs4(&c, 1);
        all += one;
        s.seen.append(QStringLiteral("id") + one);
    }
    s.sales[0].who = all;
    s.sales[1].currency = all.left(200);
    s.sales[2].sourceProjectID = QStringLiteral("tab\there \"quoted\" back\\slash \x7f end");
    s.businessMilestones->insert(all.left(40), progress(QStringLiteral("f"), 2));
    LedgerEncoder encoder;
    const QByteArray text = encoder.encode(s);
    EXPECT_EQ(text, plain(s));
    LedgerEncoder again;
    again.adopt(text, decoded(text));
    EXPECT_EQ(again.encode(s), plain(s));

    // A lone surrogate: whatever the document's own encoding does, so does the encoder.
    LedgerState lone = ledgerOf(1);
    lone.seen.append(QString(QChar(0xD800)));
    std::optional<QByteArray> expected;
    try {
        expected = plain(lone);
    } catch (const std::exception&) {
    }
    if (expected) {
        EXPECT_EQ(LedgerEncoder().encode(lone), *expected);
    } else {
        EXPECT_ANY_THROW(LedgerEncoder().encode(lone));
    }
}
