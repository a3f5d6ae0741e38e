/*
 * Checks the exact JSON layer behind the revenue caches, and the stored forms built on it.
 * RevenueJson must keep numbers exactly as read, write keys sorted in compact form, and round-trip
 * decimals. It must also refuse malformed text, non-finite numbers and nesting deeper than
 * JsonText::kMaxDepth. The legacy adoption records (SourceMapping, Evidence, history and recurring
 * cache documents, and Status raw values) must read back what they write, and a whole document
 * must fail when a required member is missing. DefaultsCacheStorage is checked as a byte store
 * over temporary user defaults.
 */
#include <gtest/gtest.h>

#include "base/DecodingError.h"
#include "base/JsonText.h"
#include "legacy/LegacyRevenueCacheAdoption.h"
#include "revenue/RevenueCacheStorage.h"
#include "revenue/RevenueJson.h"
#include "revenue/RevenueTestSupport.h"
#include "support/TestSupport.h"

using namespace revenue_test;
using namespace LegacyRevenueCacheAdoption;


TEST(RevenueJson, ExactNumbersAndTheCompactForm) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"a":10.30})", R"({"a":10.30})"}, // kept numbers are written exactly as read
        {R"({"a":0.1234567890123456789012345})", R"({"a":0.1234567890123456789012345})"},
        {R"([123456789012345678901234567890,-7,18446744073709551615])",
         R"([123456789012345678901234567890,-7,18446744073709551615])"},
        {R"({ "b" : "x/y", "a" : "café ☃\n\t\"\\" })", R"({"a":"café ☃\n\t\"\\","b":"x\/y"})"},
        {R"(["\u0001", "\u00e9"])", R"(["\u0001","é"])"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(*RevenueJson::parse(c.in)), QByteArray(c.out)) << c.in;

    // A decimal written by number and read back by decimal must equal the input, even past double
    // precision: 24 decimal places, or 22 significant digits.
    for (const char* amount : {"10.30", "12.345", "-0.000000000000000000000001", "99999999999999999999.99"}) {
        const auto back = RevenueJson::decimal(*RevenueJson::parse(written(RevenueJson::number(dec(amount)))));
        ASSERT_TRUE(back) << amount;
        EXPECT_EQ(*back, dec(amount)) << amount;
    }
    // number writes the value, not the scale, so 10.30 comes out as 10.3. A parsed 10.30, by
    // contrast, keeps its trailing zero.
    EXPECT_EQ(written(RevenueJson::number(dec("10.30"))), QByteArray("10.3"));
    // NaN throws when encoded, while infinity only makes write return nothing.
    EXPECT_THROW(RevenueJson::number(Decimal::nan()), RevenueJson::EncodingError);
    EXPECT_FALSE(RevenueJson::write(nlohmann::json(std::numeric_limits<double>::infinity())));
    for (const char* notJSON : {"", "{", "[1,]", "{\"a\":01}", "nul"}) EXPECT_FALSE(RevenueJson::parse(notJSON)) << notJSON;
    // decimal reads only JSON numbers; a string holding digits gives nothing.
    EXPECT_FALSE(RevenueJson::decimal(*RevenueJson::parse(R"("10.30")")));

    // Nesting is bounded as everywhere else: a value's depth up to the bound reads, one more does not.
    const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    EXPECT_TRUE(RevenueJson::parse(nested(JsonText::kMaxDepth)));
    QString error;
    EXPECT_FALSE(RevenueJson::parse(nested(JsonText::kMaxDepth + 1), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("deeper"))) << error.toStdString();
    // A run of 16 million opening brackets must be refused even without any closing ones.
    EXPECT_FALSE(RevenueJson::parse(QByteArray(16'000'000, '[')));
}

TEST(RevenueCacheEntries, StoredForms) {
    // This mapping has no project id, and the expected text below omits projectID, with members in
    // key order.
    const SourceMapping stripe{QStringLiteral("stripe:9F1C"), QStringLiteral("stripe:9F1C"), std::nullopt,
                               QString(64, QLatin1Char('b'))};
    EXPECT_EQ(written(stripe.toJSON()),
              QByteArray(R"({"legacyID":"stripe:9F1C","ownershipFingerprint":")" + QByteArray(64, 'b') +
                         R"(","targetID":"stripe:9F1C"})"));
    const SourceMapping rc{QStringLiteral("revenuecat:p1"), QStringLiteral("revenuecat"), QStringLiteral("p1"),
                           QString(64, QLatin1Char('c'))};
    const Evidence evidence{rc, QString(64, QLatin1Char('1')), QString(64, QLatin1Char('2'))};
    // Both records must survive a write and a parse unchanged.
    EXPECT_EQ(Evidence::fromJSON(*RevenueJson::parse(written(evidence.toJSON()))), evidence);
    EXPECT_EQ(SourceMapping::fromJSON(*RevenueJson::parse(written(stripe.toJSON()))), stripe);
    // An explicit null projectID reads as no project, and the unknown "other" member does not stop
    // the read.
    EXPECT_FALSE(SourceMapping::fromJSON(*RevenueJson::parse(R"({"legacyID":"a","targetID":"a","projectID":null,)"
                                                             R"("ownershipFingerprint":"f","other":1})"))
                     .projectID);

    // An entry lacking any of its three members makes the whole document unreadable; other keys are ignored.
    const QByteArray window = R"({"asOf":1,"dayStart":1,"weekStart":1})";
    const QByteArray source = R"({"id":"a","name":"A","coverage":"complete"})";
    // A complete entry with an extra "note" member still decodes, keyed by its outer name.
    const auto read = decodeHistoryCache(R"({"a":{"scope":"s","window":)" + window + R"(,"source":)" + source +
                                         R"(,"note":"x"}})");
    EXPECT_EQ(read.value(QStringLiteral("a")).source.id, QStringLiteral("a"));
    // Each bad document drops one of scope, window or source, and must throw DecodingError rather
    // than skip the entry.
    for (const QByteArray& bad : {QByteArray(R"({"a":{"window":)" + window + R"(,"source":)" + source + "}}"),
                                  QByteArray(R"({"a":{"scope":"s","source":)" + source + "}}"),
                                  QByteArray(R"({"a":{"scope":"s","window":)" + window + "}}")})
        EXPECT_THROW(decodeHistoryCache(bad), DecodingError) << bad.toStdString();
    // A recurring entry needs scope and source but no window.
    EXPECT_THROW(decodeRecurringCache(R"({"a":{"scope":"s"}})"), DecodingError);
    EXPECT_EQ(decodeRecurringCache(R"({"a":{"scope":"s","source":)" + source + "}}").size(), 1);

    // Each status round-trips through its raw text. The lookup is case-sensitive, so "Blocked" is
    // refused.
    for (Status s : {Status::unchanged, Status::adopted, Status::blocked}) EXPECT_EQ(statusFromRaw(rawValue(s)), s);
    EXPECT_FALSE(statusFromRaw(QStringLiteral("Blocked")));
}

TEST(RevenueCacheStorage, OverTheUserDefaults) {
    testing_support::TempDefaults defaults;
    DefaultsCacheStorage storage(*defaults);
    EXPECT_FALSE(storage.data(QStringLiteral("k")));
    storage.set(QByteArray(R"({"a":10.30})"), QStringLiteral("k"));
    // The bytes are read back through a reopened defaults object, so they must have reached the
    // store itself.
    EXPECT_EQ(defaults.reopen()->dataValue(QStringLiteral("k")), QByteArray(R"({"a":10.30})"));
    // Setting nullopt removes the value.
    storage.set(std::nullopt, QStringLiteral("k"));
    EXPECT_FALSE(storage.data(QStringLiteral("k")));
    // A key holding something other than bytes reads as none.
    defaults->setString(QStringLiteral("k"), QStringLiteral("text"));
    EXPECT_FALSE(storage.data(QStringLiteral("k")));
}
