/*
 * Pins down BusinessSource's text keys, its parsing of a source string plus an optional project,
 * its validation rules, its equality and hashing, and its JSON form. The text keys from
 * revenueSourceID and the JSON provider names are separate vocabularies. For example, "appstore"
 * is a key while "appStore" is the JSON provider, and each refuses the other's spelling. An
 * invalid source surfaces as BusinessProfileError::invalidSource, both from validate() and from
 * toJSON(). Malformed JSON surfaces instead as a DecodingError carrying a kind.
 */
#include <optional>
#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QSet>

#include "businesses/BusinessProfileError.h"
#include "businesses/BusinessSource.h"
#include "base/DecodingError.h"

using BS = BusinessSource;

namespace {
// These are the same UUID in two letter cases. The tests show that keys keep the case they are
// given and that equality treats the two as different sources.
const QString kUUID = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kLowerUUID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Case tables can write an absent value as nullptr; an empty string stays a present, empty value.
std::optional<QString> opt(const char* s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; }

// Runs f and returns the BusinessProfileError case it threw; any other exception is swallowed.
BusinessProfileError::Case profileError(const std::function<void()>& f) {
    try {
        f();
    } catch (const BusinessProfileError& e) {
        return e.value();
    } catch (...) {
    }
    // Because this fallback is not invalidSource, a call that throws nothing, or throws something
    // else, fails the invalidSource expectations.
    return BusinessProfileError::importConflict; // anything but invalidSource
}
} // namespace

// Legacy stripe gives the bare "stripe", while UUID stripe appends the id exactly as given.
// RevenueCat appends its project after "revenuecat:", and webhooks become "relay:<provider>:<id>".
// Single-connection providers are keyed by their lowercase names.
TEST(BusinessSource, TextKeys) {
    struct Case {
        BusinessSource source;
        QString key;
    } cases[] = {
        {BS::stripe(QStringLiteral("legacy")), QStringLiteral("stripe")},
        {BS::stripe(kUUID), QStringLiteral("stripe:") + kUUID},
        {BS::stripe(kLowerUUID), QStringLiteral("stripe:") + kLowerUUID},
        {BS::revenueCat(QStringLiteral("proj_1-a")), QStringLiteral("revenuecat:proj_1-a")},
        {BS::webhook(BS::WebhookProvider::shopify, QStringLiteral("abc")), QStringLiteral("relay:shopify:abc")},
        {BS::webhook(BS::WebhookProvider::revenueCat, QStringLiteral("abc")), QStringLiteral("relay:revenuecat:abc")},
        {BS::paddle(), QStringLiteral("paddle")},
        {BS::appStore(), QStringLiteral("appstore")},
        {BS::polar(), QStringLiteral("polar")},
        {BS::lemon(), QStringLiteral("lemon")},
        {BS::dodo(), QStringLiteral("dodo")},
        {BS::whop(), QStringLiteral("whop")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.source.revenueSourceID(), c.key);
}

// Matching is exact, so a wrong letter case or a leading space yields none. Non-RevenueCat sources
// ignore the project, as the appstore case with "ignored" shows. A stripe suffix must be "legacy"
// or a UUID. RevenueCat alone takes its project separately: bare "revenuecat" needs a non-empty
// project without spaces or dots, and the joined "revenuecat:proj1" is refused even when a project
// is given.
TEST(BusinessSource, EventSources) {
    struct Case {
        const char* source;
        const char* project;
        std::optional<BusinessSource> expected;
    } cases[] = {
        {nullptr, "proj", std::nullopt},
        {"stripe", nullptr, BS::stripe(QStringLiteral("legacy"))},
        {"stripe:legacy", nullptr, BS::stripe(QStringLiteral("legacy"))},
        {"stripe:0f8fad5b-d9cb-469f-a165-70867728950e", nullptr, BS::stripe(kLowerUUID)},
        {"stripe:", nullptr, std::nullopt},
        {"stripe:acct_123", nullptr, std::nullopt},
        {"paddle", nullptr, BS::paddle()},
        {"appstore", "ignored", BS::appStore()},
        {"polar", nullptr, BS::polar()},
        {"lemon", nullptr, BS::lemon()},
        {"dodo", nullptr, BS::dodo()},
        {"whop", nullptr, BS::whop()},
        {"appStore", nullptr, std::nullopt},
        {"Paddle", nullptr, std::nullopt},
        {" paddle", nullptr, std::nullopt},
        // A RevenueCat project: "revenuecat" with the project apart; a source without one is none.
        {"revenuecat", "proj_1-a", BS::revenueCat(QStringLiteral("proj_1-a"))},
        {"revenuecat", "projé", BS::revenueCat(QStringLiteral("projé"))},
        {"revenuecat", nullptr, std::nullopt},
        {"revenuecat", "", std::nullopt},
        {"revenuecat", "proj 1", std::nullopt},
        {"revenuecat", "proj.1", std::nullopt},
        {"revenuecat:proj1", nullptr, std::nullopt},
        {"revenuecat:proj1", "proj1", std::nullopt},
        {"relay:shopify:abc_1-X", nullptr, BS::webhook(BS::WebhookProvider::shopify, QStringLiteral("abc_1-X"))},
        {"relay:revenuecat:abc", nullptr, BS::webhook(BS::WebhookProvider::revenueCat, QStringLiteral("abc"))},
        {"relay:shopify:", nullptr, std::nullopt},
        {"relay:shopify:a.b", nullptr, std::nullopt},
        {"relay:stripe:abc", nullptr, std::nullopt},
        {"", nullptr, std::nullopt},
        {"unknown", nullptr, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BS::eventSource(opt(c.source), opt(c.project)), c.expected)
            << (c.source ? c.source : "(none)") << " / " << (c.project ? c.project : "(none)");
}

// Every key except RevenueCat's parses back, with no project, to the same source. RevenueCat is
// left out because its joined key is refused.
TEST(BusinessSource, EventSourceRoundTripsEveryNonRevenueCatKey) {
    for (const BusinessSource& s :
         {BS::stripe(QStringLiteral("legacy")), BS::stripe(kUUID), BS::webhook(BS::WebhookProvider::shopify, QStringLiteral("x")),
          BS::webhook(BS::WebhookProvider::revenueCat, QStringLiteral("y")), BS::paddle(), BS::appStore(), BS::polar(),
          BS::lemon(), BS::dodo(), BS::whop()})
        EXPECT_EQ(BS::eventSource(s.revenueSourceID(), std::nullopt), s) << s.revenueSourceID().toStdString();
}

// A stripe id must be exactly "legacy" or hyphenated UUID text in either case, without braces. A
// RevenueCat project must be non-empty; it accepts non-ASCII letters, digits, underscore and
// hyphen, but not a slash or an emoji. A webhook id must be 1 to 128 characters and refuses a
// space, a dot or é.
TEST(BusinessSource, Validation) {
    struct Case {
        BusinessSource source;
        bool valid;
    } cases[] = {
        {BS::stripe(QStringLiteral("legacy")), true},
        {BS::stripe(kUUID), true},
        {BS::stripe(kLowerUUID), true},
        {BS::stripe(QStringLiteral("Legacy")), false},
        {BS::stripe(QStringLiteral("0F8FAD5BD9CB469FA16570867728950E")), false},
        {BS::stripe(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950G")), false},
        {BS::stripe(QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}")), false},
        {BS::revenueCat(QStringLiteral("日本_プロジェクト-2")), true},
        {BS::revenueCat(QStringLiteral("proj1")), true},
        {BS::revenueCat(QString()), false},
        {BS::revenueCat(QStringLiteral("a/b")), false},
        {BS::revenueCat(QStringLiteral("a😀")), false},
        {BS::webhook(BS::WebhookProvider::shopify, QString(128, QLatin1Char('a'))), true},
        {BS::webhook(BS::WebhookProvider::shopify, QString(129, QLatin1Char('a'))), false},
        {BS::webhook(BS::WebhookProvider::shopify, QStringLiteral("a b")), false},
        {BS::webhook(BS::WebhookProvider::shopify, QStringLiteral("a.b")), false},
        {BS::webhook(BS::WebhookProvider::revenueCat, QStringLiteral("é")), false},
        {BS::webhook(BS::WebhookProvider::revenueCat, QString()), false},
        {BS::paddle(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.source.isValid(), c.valid) << c.source.revenueSourceID().toStdString();
        // Each invalid source must also throw invalidSource from validate(); the valid sources are
        // not passed through validate here.
        if (!c.valid) {
            EXPECT_EQ(profileError([&] { c.source.validate(); }), BusinessProfileError::invalidSource);
        }
    }
}

// Equality compares kind, provider and id exactly, so a difference in letter case or in webhook
// provider keeps sources apart. Both QSet and std::unordered_set accept BusinessSource and
// collapse duplicates: the two paddles become one element, leaving 3.
TEST(BusinessSource, EqualityIsExactAndHashable) {
    EXPECT_NE(BS::stripe(kUUID), BS::stripe(kLowerUUID));
    EXPECT_NE(BS::webhook(BS::WebhookProvider::shopify, QStringLiteral("a")),
              BS::webhook(BS::WebhookProvider::revenueCat, QStringLiteral("a")));
    EXPECT_NE(BS::stripe(QStringLiteral("legacy")), BS::revenueCat(QStringLiteral("legacy")));
    QSet<BusinessSource> set = {BS::paddle(), BS::paddle(), BS::stripe(kUUID), BS::stripe(kLowerUUID)};
    EXPECT_EQ(set.size(), 3);
    std::unordered_set<BusinessSource> std_set = {BS::whop(), BS::whop(), BS::dodo()};
    EXPECT_EQ(std_set.size(), 2u);
}

// Single-connection providers write the id "single". The expected strings put "id" before
// "provider" because nlohmann::json objects keep their keys sorted. Each string also parses back
// through fromJSON to an equal source.
TEST(BusinessSource, JSONForm) {
    struct Case {
        BusinessSource source;
        const char* json;
    } cases[] = {
        {BS::stripe(kUUID), R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","provider":"stripe"})"},
        {BS::stripe(QStringLiteral("legacy")), R"({"id":"legacy","provider":"stripe"})"},
        {BS::revenueCat(QStringLiteral("proj1")), R"({"id":"proj1","provider":"revenueCat"})"},
        {BS::webhook(BS::WebhookProvider::shopify, QStringLiteral("w1")), R"({"id":"w1","provider":"shopifyWebhook"})"},
        {BS::webhook(BS::WebhookProvider::revenueCat, QStringLiteral("w2")), R"({"id":"w2","provider":"revenueCatWebhook"})"},
        {BS::paddle(), R"({"id":"single","provider":"paddle"})"},
        {BS::appStore(), R"({"id":"single","provider":"appStore"})"},
        {BS::polar(), R"({"id":"single","provider":"polar"})"},
        {BS::lemon(), R"({"id":"single","provider":"lemon"})"},
        {BS::dodo(), R"({"id":"single","provider":"dodo"})"},
        {BS::whop(), R"({"id":"single","provider":"whop"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.source.toJSON().dump(), c.json);
        EXPECT_EQ(BS::fromJSON(nlohmann::json::parse(c.json)), c.source) << c.json;
    }
}

// A missing key gives keyNotFound. A wrong type gives typeMismatch, including a null provider or a
// top-level array. An unknown provider name, such as the text key "appstore" or "shopify" without
// "Webhook", gives dataCorrupted. Well-formed JSON naming an invalid source throws
// BusinessProfileError invalidSource instead.
TEST(BusinessSource, RefusesBadJSON) {
    struct Case {
        const char* json;
        std::optional<DecodingError::Kind> decoding; // none: invalidSource
    } cases[] = {
        {R"({"provider":"paddle","id":"other"})", std::nullopt},
        {R"({"provider":"stripe","id":"acct_1"})", std::nullopt},
        {R"({"provider":"revenueCat","id":""})", std::nullopt},
        {R"({"provider":"paddle"})", DecodingError::Kind::keyNotFound},
        {R"({"id":"single"})", DecodingError::Kind::keyNotFound},
        {R"({"provider":"paddle","id":1})", DecodingError::Kind::typeMismatch},
        {R"({"provider":null,"id":"single"})", DecodingError::Kind::typeMismatch},
        {R"({"provider":"appstore","id":"single"})", DecodingError::Kind::dataCorrupted},
        {R"({"provider":"shopify","id":"w1"})", DecodingError::Kind::dataCorrupted},
        {R"(["paddle"])", DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        try {
            BS::fromJSON(nlohmann::json::parse(c.json));
            // Every case here is bad JSON, so reaching this line, where fromJSON accepted the
            // case, always fails the test.
            ADD_FAILURE() << c.json;
        } catch (const DecodingError& e) {
            EXPECT_EQ(std::optional(e.kind()), c.decoding) << c.json;
        } catch (const BusinessProfileError& e) {
            EXPECT_FALSE(c.decoding) << c.json;
            EXPECT_EQ(e.value(), BusinessProfileError::invalidSource);
        }
    }
}

TEST(BusinessSource, EncodingAnInvalidSourceWritesNothing) {
    std::optional<nlohmann::json> written;
    // toJSON throws before the assignment, so written staying empty shows that no JSON came back
    // for the invalid stripe id.
    EXPECT_EQ(profileError([&] { written = BS::stripe(QStringLiteral("acct_1")).toJSON(); }),
              BusinessProfileError::invalidSource);
    EXPECT_FALSE(written);
}
