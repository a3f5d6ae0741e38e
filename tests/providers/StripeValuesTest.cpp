// The pure rules of the Stripe code, as tables: derived names, the account-id
// filter, money and product names, which charges are new, the sale note, the
// account identity and the connection sentences.
#include <gtest/gtest.h>

#include "net/ApiSession.h"
#include "providers/ProviderValues.h"
#include "providers/stripe/StripeAccounts.h"
#include "providers/stripe/StripeWatcher.h"
#include "revenue/RevenueHistoryError.h"
#include "support/TestSupport.h"
#include "StripeTestSupport.h"

using namespace stripe_test;

namespace {
// A canonical lowercase UUID, the id shape every non-legacy account must have.
const QString kUUID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
}

// The legacy account keeps the bare names "stripe" and "refundMemory" and bare charge ids. Every
// other account adds its UUID: after a dot in keychain, preference and refund-memory keys, and
// after a colon in source and event ids.
TEST(StripeAccountTest, DerivedNamesOfTheLegacyAndOfAnyOtherAccount) {
    const StripeAccount legacy{QStringLiteral("legacy"), std::nullopt, QStringLiteral("Stripe account"), false, {}};
    const StripeAccount other{kUUID, QStringLiteral("acct_1ExampleShop01"), QStringLiteral("Shop"), true, {}};
    struct Row {
        QString legacy, other;
    };
    const Row rows[] = {
        {legacy.keychainAccount(), other.keychainAccount()},
        {legacy.preferencesPrefix(), other.preferencesPrefix()},
        {legacy.sourceID(), other.sourceID()},
        {legacy.refundKey(), other.refundKey()},
        {legacy.eventID(QStringLiteral("ch_1")), other.eventID(QStringLiteral("ch_1"))},
        {legacy.maskedID(), other.maskedID()},
        {legacy.label(), other.label()},
    };
    // maskedID keeps "acct_", an ellipsis and the last six characters, so acct_1ExampleShop01
    // shows as acct_…Shop01. With no account id it reads "Identity pending". label puts the
    // display name before it, joined by a middle dot.
    const Row expected[] = {
        {QStringLiteral("stripe"), QStringLiteral("stripe.") + kUUID},
        {QStringLiteral("stripe"), QStringLiteral("stripe.") + kUUID},
        {QStringLiteral("stripe"), QStringLiteral("stripe:") + kUUID},
        {QStringLiteral("refundMemory"), QStringLiteral("stripe.") + kUUID + QStringLiteral(".refundMemory")},
        {QStringLiteral("ch_1"), QStringLiteral("stripe:") + kUUID + QStringLiteral(":ch_1")},
        {QStringLiteral("Identity pending"), QStringLiteral("acct_\u2026Shop01")},
        {QStringLiteral("Stripe account \u00B7 Identity pending"), QStringLiteral("Shop \u00B7 acct_\u2026Shop01")},
    };
    // Row i of rows is checked against row i of expected, and the index is printed so a failing
    // row can be found.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(rows[i].legacy, expected[i].legacy) << i;
        EXPECT_EQ(rows[i].other, expected[i].other) << i;
    }
    // Shorter than six after the prefix: the whole identifier.
    EXPECT_EQ((StripeAccount{kUUID, QStringLiteral("acct_x"), {}, false, {}}).maskedID(), QStringLiteral("acct_\u2026acct_x"));
}

// Only the exact word "legacy" or a hyphenated 8-4-4-4-12 hex UUID, in either case, is accepted.
// Braces, a trailing newline, missing hyphens, path text, a capitalised "Legacy", a non-hex digit
// and the empty string are all refused. The id goes into keychain and preference names.
TEST(StripeAccountTest, OnlyLegacyOrACanonicalUUIDMayBecomeAKeychainAccount) {
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("legacy"), true},
        {kUUID, true},
        {kUUID.toUpper(), true},
        {QStringLiteral("{") + kUUID + QStringLiteral("}"), false},
        {kUUID + QStringLiteral("\n"), false},
        {QStringLiteral("0f8fad5bd9cb469fa16570867728950e"), false},
        {QStringLiteral("../../etc"), false},
        {QStringLiteral("Legacy"), false},
        {QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950g"), false},
        {QString(), false},
    };
    for (const auto& [id, valid] : cases) EXPECT_EQ(StripeAccount::isValidID(id), valid) << id.toStdString();
}

// fromJson needs id, displayName, testMode and keyFingerprint, each of its own JSON type, so
// testMode given as text is refused. accountID may be null, extra keys are ignored, and toJson
// gives back a record that decodes equal.
TEST(StripeAccountTest, RecordsDecodeOnlyWithTheirRequiredKeys) {
    const json full = {{"id", kUUID.toStdString()}, {"accountID", "acct_1"}, {"displayName", "Shop"},
                       {"testMode", true},           {"keyFingerprint", "ab"}, {"extra", 1}};
    ASSERT_TRUE(StripeAccount::fromJson(full));
    EXPECT_EQ(StripeAccount::fromJson(full)->accountID, QStringLiteral("acct_1"));
    json nullID = full;
    nullID["accountID"] = nullptr;
    EXPECT_EQ(StripeAccount::fromJson(nullID)->accountID, std::nullopt);
    for (const char* key : {"id", "displayName", "testMode", "keyFingerprint"}) {
        json missing = full;
        missing.erase(key);
        EXPECT_FALSE(StripeAccount::fromJson(missing)) << key;
    }
    json wrong = full;
    wrong["testMode"] = "true";
    EXPECT_FALSE(StripeAccount::fromJson(wrong));
    const StripeAccount back = *StripeAccount::fromJson(full);
    EXPECT_EQ(StripeAccount::fromJson(back.toJson()), back);

    // placeholder takes test mode from the key's prefix, rk_test_ or rk_live_. The id is "legacy"
    // unless one is given, and the key gets a 64-character fingerprint.
    const StripeAccount test = StripeAccount::placeholder(QStringLiteral("rk_test_abc"));
    EXPECT_TRUE(test.testMode);
    EXPECT_EQ(test.id, QStringLiteral("legacy"));
    EXPECT_EQ(test.displayName, QStringLiteral("Stripe account"));
    EXPECT_EQ(test.keyFingerprint.size(), 64);
    EXPECT_FALSE(StripeAccount::placeholder(QStringLiteral("rk_live_abc"), kUUID).testMode);
}

// majorUnits takes a non-negative whole number of minor units, given as an integer, a whole float
// or a digit string, with a textual currency code in either case. It scales by that currency's
// decimals: 1999 usd is 19.99, 500 jpy stays 500, and 12345 kwd is 12.345.
TEST(ProviderValuesTest, MoneyInMinorUnitsIsCheckedBeforeItIsUsed) {
    struct Case {
        json amount;
        json currency;
        std::optional<std::pair<double, QString>> expected;
    };
    const Case cases[] = {
        {1999, "usd", std::pair(19.99, QStringLiteral("USD"))},
        {500, "jpy", std::pair(500.0, QStringLiteral("JPY"))},
        {1000, "ugx", std::pair(1000.0, QStringLiteral("UGX"))},
        {12345, "kwd", std::pair(12.345, QStringLiteral("KWD"))},
        {"1050", "EUR", std::pair(10.5, QStringLiteral("EUR"))},
        {1050.0, "eur", std::pair(10.5, QStringLiteral("EUR"))},
        {0, "usd", std::pair(0.0, QStringLiteral("USD"))},
        {1050, "", std::nullopt},
        {1050, nullptr, std::nullopt},
        {1050, 840, std::nullopt},
        {1050, "us dollars", std::nullopt},
        {-100, "usd", std::nullopt},
        {10.5, "usd", std::nullopt},
        {1e300, "usd", std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), "usd", std::nullopt},
        {"ten", "usd", std::nullopt},
        {"nan", "usd", std::nullopt},
        {"inf", "usd", std::nullopt},
        {true, "usd", std::nullopt},
        {nullptr, "usd", std::nullopt},
        {json::object(), "usd", std::nullopt},
    };
    // amountText exists exactly when majorUnits does. An empty, numeric or malformed currency, or
    // a negative, fractional, overflowing, non-digit, boolean, null or object amount, gives
    // neither.
    for (const Case& c : cases) {
        EXPECT_EQ(MoneyScale::majorUnits(&c.amount, &c.currency), c.expected) << c.amount.dump() << c.currency.dump();
        EXPECT_EQ(MoneyScale::amountText(&c.amount, &c.currency).has_value(), c.expected.has_value());
    }
    // Absent values, passed as null pointers, give no amount.
    EXPECT_EQ(MoneyScale::majorUnits(nullptr, nullptr), std::nullopt);
    const json amount = 1999, usd = "usd";
    EXPECT_EQ(MoneyScale::amountText(&amount, &usd), QStringLiteral("$19.99"));
}

// nonEmpty trims surrounding whitespace and keeps inner line breaks. Blank text, numbers, null and
// arrays give nothing.
TEST(ProviderValuesTest, TextAndWholeNumbers) {
    const std::pair<json, std::optional<QString>> texts[] = {
        {"  Pixel Pack\t", QStringLiteral("Pixel Pack")},
        {"two\nlines", QStringLiteral("two\nlines")},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {42, std::nullopt},
        {nullptr, std::nullopt},
        {json::array({"a"}), std::nullopt},
    };
    for (const auto& [value, expected] : texts) EXPECT_EQ(nonEmpty(&value), expected) << value.dump();
    EXPECT_EQ(nonEmpty(nullptr), std::nullopt);

    // wholeNumber accepts integers and whole floats inside the given bounds, 0 included.
    // Negatives, fractions, 1e300, text, null and the largest unsigned 64-bit value are refused.
    const std::pair<json, std::optional<qint64>> numbers[] = {
        {1718000000, 1718000000}, {1718000000.0, 1718000000}, {0, 0},           {-1, std::nullopt},
        {1.5, std::nullopt},      {1e300, std::nullopt},      {"17", std::nullopt}, {nullptr, std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
    };
    for (const auto& [value, expected] : numbers)
        EXPECT_EQ(wholeNumber(&value, 0, 253402300799), expected) << value.dump();
}

// Outside text shown on one line (a note, the terminal): nothing in it may
// break the line, steer a terminal or reorder the text around it.
TEST(ProviderValuesTest, PlainTextIsOneLineInItsOwnOrder) {
    // plainText turns line breaks, tabs, control characters and direction overrides, embeddings
    // and isolates into spaces and trims the ends. For example, "esc" ESC "[2J" NEL "x" becomes
    // "esc [2J x", and a leading embedding control disappears in the trim.
    const struct {
        QString text;
        QString plain;
    } cases[] = {
        {QStringLiteral("  Pixel\tPack \n"), QStringLiteral("Pixel Pack")},
        {QStringLiteral("esc\x1b[2J") + QChar(0x85) + QStringLiteral("x"), QStringLiteral("esc [2J x")},
        {QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b") + QChar(0x2029), QStringLiteral("a b")},
        // Right-to-left override: "Bob" + RLO + "gnp.exe" would show as "Bobexe.png".
        {QStringLiteral("Bob") + QChar(0x202E) + QStringLiteral("gnp.exe"), QStringLiteral("Bob gnp.exe")},
        {QString(QChar(0x202A)) + QStringLiteral("a") + QChar(0x202B) + QStringLiteral("b") + QChar(0x202C) +
             QStringLiteral("c") + QChar(0x202D) + QStringLiteral("d"),
         QStringLiteral("a b c d")},
        {QStringLiteral("a") + QChar(0x2066) + QStringLiteral("b") + QChar(0x2067) + QStringLiteral("c") +
             QChar(0x2068) + QStringLiteral("d") + QChar(0x2069),
         QStringLiteral("a b c d")},
        // Right-to-left text itself, its marks and joiners stay.
        {QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u200Fx\u200D"), QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u200Fx\u200D")},
    };
    // The input is printed on failure, since the invisible characters cannot be read from the case
    // itself.
    for (const auto& c : cases) EXPECT_EQ(plainText(c.text), c.plain) << c.text.toStdString();
}

// productName drops a leading digit count with "× " and a trailing " (at …)", so "12 × Seats" is
// "Seats". "x × Bonk (at)" and a proration line with × in the middle stay exactly as they are.
TEST(StripeWatcherRulesTest, ProductNamesLoseTheirCountAndPrice) {
    const std::pair<const char*, const char*> cases[] = {
        {"1 × Bonk Pro (at $19.99 / month)", "Bonk Pro"},
        {"12 × Seats", "Seats"},
        {"Bonk Pro (at $19.99)", "Bonk Pro"},
        {"Bonk Pro", "Bonk Pro"},
        {"x × Bonk (at)", "x × Bonk (at)"},
        {"Time remaining on 1 × Bonk Pro after 10 Jun", "Time remaining on 1 × Bonk Pro after 10 Jun"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(StripeWatcher::productName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// Which charges of a page are new for a test account with baseline 1000.
TEST(StripeWatcherRulesTest, TheChargeFilter) {
    // with and without change or drop one field of a charge that is otherwise announced at the
    // baseline time, so each case tests one rule.
    auto with = [](const char* key, json value) {
        json c = charge("ch_x", 1000);
        c[key] = std::move(value);
        return c;
    };
    auto without = [](const char* key) {
        json c = charge("ch_x", 1000);
        c.erase(key);
        return c;
    };
    // A released authorisation as Stripe shows it: never captured, with the whole amount refunded.
    auto released = [] {
        json c = charge("ch_x", 1000);
        c["captured"] = false;
        c["amount_captured"] = 0;
        c["amount_refunded"] = c["amount"];
        c["refunded"] = true;
        return c;
    };
    struct Case {
        const char* what;
        json charge;
        bool announced;
        QString problem; // the start of its log line, when it gets one
    };
    // A charge is announced only when all of these hold. Its id is a one-line string. created is a
    // whole number at or after the baseline. status and paid say it went through. captured is the
    // boolean true. livemode is a boolean matching the account. amount_captured is valid money.
    // amount itself is not needed. A malformed id, time or captured amount also writes one log
    // line. A malformed invoice id is logged, but the charge still goes out, with no invoice.
    const Case cases[] = {
        {"new", charge("ch_x", 1000), true, {}},
        {"seen", charge("ch_seen", 1000), false, {}},
        {"created before the baseline", charge("ch_x", 999), false, {}},
        {"pending", with("status", "pending"), false, {}},
        {"failed", with("status", "failed"), false, {}},
        {"not paid", with("paid", false), false, {}},
        {"paid as text", with("paid", "true"), false, {}},
        {"live charge on a test account", with("livemode", true), false, {}},
        {"livemode missing", without("livemode"), false, {}},
        {"livemode as text", with("livemode", "false"), false, {}},
        {"id missing", without("id"), false, QStringLiteral("skipped an entry of the charges list without")},
        {"id a number", with("id", 42), false, QStringLiteral("skipped an entry")},
        {"id with a line break", with("id", "ch_1\nslap: forged"), false, QStringLiteral("skipped an entry")},
        {"created as text", with("created", "1000"), false, QStringLiteral("skipped charge ch_x: its creation time")},
        {"created huge", with("created", 1e300), false, QStringLiteral("skipped charge ch_x: its creation time")},
        {"created negative", with("created", -5), false, QStringLiteral("skipped charge ch_x: its creation time")},
        {"created fractional", with("created", 1000.5), false, QStringLiteral("skipped charge ch_x: its creation")},
        // A sale is money taken: what was captured is what counts.
        {"an authorisation not captured yet", with("captured", false), false, {}},
        {"an authorisation released", released(), false, {}},
        {"captured as text", with("captured", "true"), false, {}},
        {"captured missing", without("captured"), false, {}},
        {"a partial capture", with("amount_captured", 999), true, {}},
        {"amount captured negative", with("amount_captured", -100), false,
         QStringLiteral("skipped charge ch_x: its amount")},
        {"amount captured fractional", with("amount_captured", 19.5), false,
         QStringLiteral("skipped charge ch_x: its amount")},
        {"amount captured huge", with("amount_captured", 1e300), false, QStringLiteral("skipped charge ch_x: its amount")},
        {"amount captured text", with("amount_captured", "lots"), false,
         QStringLiteral("skipped charge ch_x: its amount")},
        {"amount captured missing", without("amount_captured"), false,
         QStringLiteral("skipped charge ch_x: its amount")},
        {"amount missing", without("amount"), true, {}},
        {"currency a number", with("currency", 840), false, QStringLiteral("skipped charge ch_x: its amount")},
        {"invoice path", with("invoice", "../../v1/customers"), true, QStringLiteral("charge ch_x names an invoice")},
        {"invoice query", with("invoice", "in_1?expand=x"), true, QStringLiteral("charge ch_x names an invoice")},
        {"invoice bare prefix", with("invoice", "in_"), true, QStringLiteral("charge ch_x names an invoice")},
        {"invoice expanded object", with("invoice", json::object()), true, {}},
    };
    // The one id already announced before this page.
    const QSet<QString> seen{QStringLiteral("ch_seen")};
    for (const Case& c : cases) {
        // Baseline 1000, and true for a test account; each case's charge stands alone on a
        // one-entry page.
        const auto page = StripeWatcher::newCharges(list(json::array({c.charge})), 1000, seen, true);
        ASSERT_EQ(page.fresh.size(), c.announced ? 1 : 0) << c.what;
        if (c.problem.isEmpty()) {
            EXPECT_TRUE(page.problems.isEmpty()) << c.what << ": " << page.problems.join(u'|').toStdString();
        } else {
            ASSERT_EQ(page.problems.size(), 1) << c.what;
            EXPECT_TRUE(page.problems.at(0).startsWith(c.problem)) << c.what << ": " << page.problems.at(0).toStdString();
        }
        // Every case's invoice is null, malformed or an expanded object, so no announced charge
        // keeps an invoice id.
        if (c.announced) {
            EXPECT_EQ(page.fresh.at(0).invoice, std::nullopt) << c.what;
        }
    }
}

// The list is newest first and read from its end, so fresh comes out oldest first: ch_1, then the
// second copy of ch_3, then ch_2. The earlier copy of ch_3, with invoice in_C3, is dropped as a
// repeat.
TEST(StripeWatcherRulesTest, APageIsReadOldestFirstOnceEachAndOnlyAsFarAsAskedFor) {
    json data = json::array({charge("ch_3", 1003, "in_C3"), charge("ch_2", 1002), charge("ch_3", 1003),
                             charge("ch_1", 1001)});
    auto page = StripeWatcher::newCharges(list(data), 0, {}, true);
    ASSERT_EQ(page.fresh.size(), 3);
    EXPECT_EQ(page.fresh.at(0).id, QStringLiteral("ch_1"));
    EXPECT_EQ(page.fresh.at(1).id, QStringLiteral("ch_3"));
    EXPECT_EQ(page.fresh.at(2).id, QStringLiteral("ch_2"));
    EXPECT_EQ(page.fresh.at(1).invoice, std::nullopt); // the later copy of ch_3 had none

    // Ten thousand charges, from ch_10000 created at 12000 down to ch_1 at 2001. Only the first
    // 100 entries are read, oldest first from ch_9901 to ch_10000, and the overflow is reported in
    // one problem.
    json many = json::array();
    for (int i = 0; i < 10000; ++i) many.push_back(charge("ch_" + std::to_string(10000 - i), 2000 + 10000 - i));
    page = StripeWatcher::newCharges(list(many), 0, {}, true);
    ASSERT_EQ(page.fresh.size(), 100);
    EXPECT_EQ(page.fresh.first().id, QStringLiteral("ch_9901"));
    EXPECT_EQ(page.fresh.last().id, QStringLiteral("ch_10000"));
    EXPECT_EQ(page.problems, QStringList{QStringLiteral(
                                 "the reply held 10000 charges, more than the 100 asked for; only the newest 100 were read")});

    // A reply whose data is absent or not an array announces nothing and says so once.
    for (const json& reply : {json::object(), json{{"data", "none"}}, json{{"data", nullptr}}, json{{"error", 1}}}) {
        page = StripeWatcher::newCharges(reply, 0, {}, true);
        EXPECT_TRUE(page.fresh.isEmpty());
        EXPECT_EQ(page.problems, QStringList{QStringLiteral(
                                     "the reply to v1/charges held no list of charges; nothing was announced")});
    }
}

// Where a baseline starts, read off the charges Stripe lists: on Stripe's
// clock, so that no charge left out of the list counts and every later one does.
TEST(StripeWatcherRulesTest, ABaselineIsTakenFromTheListedCharges) {
    // A complete list starts the baseline at its oldest creation time. When has_more is set it
    // starts one second later, so t-20 gives t-19. A full page counts as cut short too, so t-60
    // gives t-59, except when every charge shares one second, where it stays t. seen lists
    // succeeded ids oldest first, leaving the failed charge out. An empty list gives 0, and a
    // reply without data gives no baseline.
    constexpr qint64 t = 1718000000;
    auto many = [](qint64 newest, qint64 oldest) {
        json data = json::array();
        // Every charge but the last, the oldest, is created at newest.
        for (int i = 0; i < StripeWatcher::kPageLimit; ++i)
            data.push_back(charge("ch_" + std::to_string(i), i + 1 == StripeWatcher::kPageLimit ? oldest : newest));
        return data;
    };
    // seen is oldest first, so the full page's expected ids run from the highest index down.
    QStringList manySeen; // oldest first
    for (int i = StripeWatcher::kPageLimit; i-- > 0;) manySeen << QStringLiteral("ch_%1").arg(i);
    json failed = charge("ch_failed", t - 5);
    failed["status"] = "failed";
    json cutShort = list(json::array({charge("ch_b", t - 10), charge("ch_a", t - 20)}));
    cutShort["has_more"] = true;
    struct Row {
        const char* what;
        json reply;
        std::optional<qint64> since; // none: no baseline
        QStringList seen;
    };
    const Row rows[] = {
        {"no charges yet", list(json::array()), 0, {}},
        {"every charge listed", list(json::array({failed, charge("ch_b", t - 10), charge("ch_a", t - 20)})), t - 20,
         {"ch_a", "ch_b"}},
        {"more than listed", cutShort, t - 19, {"ch_a", "ch_b"}},
        {"a full page", list(many(t, t - 60)), t - 59, manySeen},
        {"a full page within one second", list(many(t, t)), t, manySeen},
        {"no list", json{{"object", "list"}}, std::nullopt, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto b = StripeWatcher::baselineOf(r.reply, true);
        ASSERT_EQ(b.has_value(), r.since.has_value());
        if (!b) continue;
        EXPECT_EQ(b->since, *r.since);
        EXPECT_EQ(b->seen, r.seen);
    }
}

// Kind and headline follow the invoice's billing_reason. No invoice gives "New sale!",
// subscription_create "New subscriber!", subscription_cycle a renewal, and any other reason or an
// empty invoice "Invoice paid!". When the charge names no buyer, the invoice's customer name is
// used, then its email, else "A customer". The product comes from the invoice's lines when there
// are any, else from the charge.
TEST(StripeWatcherRulesTest, TheSaleNoteOfEachKindOfCharge) {
    const StripeAccount account{kUUID, QStringLiteral("acct_1"), QStringLiteral("Shop"), true, {}};
    const FixedClock clock(Instant::fromUnix(1718000100));
    const QString place = QStringLiteral(" \u00B7 Stripe \u00B7 Shop");
    json nameless = charge("ch_1", 1);
    nameless["billing_details"]["name"] = "  ";
    nameless["billing_details"]["email"] = nullptr;
    nameless["receipt_email"] = nullptr;
    nameless["description"] = nullptr;
    json payerless = invoice("in_1", "subscription_cycle");
    payerless["customer_name"] = nullptr;
    json lineless = invoice("in_1", "manual");
    lineless["lines"]["data"] = json::array();
    // The note shows and books amount_captured, not amount: 3000 cents give $30.00 and 30.
    json partial = charge("ch_1", 1); // 30 of 50 taken
    partial["amount"] = 5000;
    partial["amount_captured"] = 3000;
    partial["amount_refunded"] = 2000;
    struct Case {
        const char* what;
        json charge;
        std::optional<json> invoice;
        QString kind, headline, who, detail;
        double amount = 19.99;
    };
    const Case cases[] = {
        {"plain", charge("ch_1", 1), std::nullopt, "sale", "New sale!", "Jenny Rosen",
         QStringLiteral("$19.99 \u00B7 Pixel Pack") + place},
        {"plain, nothing named", nameless, std::nullopt, "sale", "New sale!", "A customer",
         QStringLiteral("$19.99") + place},
        {"new subscriber", nameless, invoice("in_1", "subscription_create"), "sale", "New subscriber!", "Invoice Payer",
         QStringLiteral("$19.99 \u00B7 Bonk Pro") + place},
        {"renewal", nameless, payerless, "renewal", "Renewal!", "invoice.payer@example.com",
         QStringLiteral("$19.99 \u00B7 Bonk Pro") + place},
        {"other invoice", charge("ch_1", 1), lineless, "sale", "Invoice paid!", "Jenny Rosen",
         QStringLiteral("$19.99 \u00B7 Pixel Pack") + place},
        {"invoice reply not an object", charge("ch_1", 1), json::object(), "sale", "Invoice paid!", "Jenny Rosen",
         QStringLiteral("$19.99 \u00B7 Pixel Pack") + place},
        {"a partial capture, at what was captured", partial, std::nullopt, "sale", "New sale!", "Jenny Rosen",
         QStringLiteral("$30.00 \u00B7 Pixel Pack") + place, 30},
    };
    for (const Case& c : cases) {
        // The charge id is passed on its own and no invoice id is given; the invoice reply, when
        // present, is passed separately.
        const StripeWatcher::NewCharge fresh{c.charge, QStringLiteral("ch_1"), std::nullopt};
        const MonkeyEvent e = StripeWatcher::saleNote(fresh, c.invoice ? &*c.invoice : nullptr, account, clock);
        EXPECT_EQ(e.kind, c.kind) << c.what;
        EXPECT_EQ(e.headline, c.headline) << c.what;
        EXPECT_EQ(e.who, c.who) << c.what;
        EXPECT_EQ(e.detail, c.detail) << c.what;
        EXPECT_EQ(e.test, true) << c.what;
        EXPECT_EQ(e.amount, c.amount) << c.what;
        EXPECT_EQ(e.currency, QStringLiteral("USD")) << c.what;
        EXPECT_EQ(e.source, QStringLiteral("stripe:") + kUUID) << c.what;
        EXPECT_EQ(e.externalID, QStringLiteral("stripe:") + kUUID + QStringLiteral(":ch_1")) << c.what;
        // at is the fixed clock's instant in ISO form, while madeAt is the charge's own created
        // value, 1.
        EXPECT_EQ(e.at, QStringLiteral("2024-06-10T06:15:00Z")) << c.what;
        EXPECT_EQ(e.madeAt, 1) << "the charge's own time, on Stripe's clock: " << c.what;
    }
}

// metadata names the account from the dashboard display name, else the business profile's name,
// else the company's name, else "Stripe account", cut to 100 characters. An id that is not a
// one-line string of "acct_" followed by more characters is refused with a RevenueHistoryError.
TEST(StripeAccountsRulesTest, TheAccountIdentityFromItsReply) {
    const json account = fixture("account.json");
    auto patched = [&](const json::json_pointer& at, json value) {
        json a = account;
        a[at] = std::move(value);
        return a;
    };
    // A blank display name counts as none.
    json noDashboard = patched("/settings/dashboard/display_name"_json_pointer, "   ");
    json onlyCompany = noDashboard;
    onlyCompany["business_profile"] = nullptr;
    json nothing = onlyCompany;
    // A company given as a string, not an object, yields no name, so the default applies.
    nothing["company"] = "Bonk";
    struct Case {
        const char* what;
        json reply;
        std::optional<QString> name; // none: the identity is refused
    };
    const Case cases[] = {
        {"dashboard name", account, QStringLiteral("Bonk Test Shop")},
        {"blank dashboard name", noDashboard, QStringLiteral("Bonk Test Shop Inc.")},
        {"company name", onlyCompany, QStringLiteral("Bonk Test Shop Incorporated")},
        {"no name anywhere", nothing, QStringLiteral("Stripe account")},
        {"long name", patched("/settings/dashboard/display_name"_json_pointer, std::string(150, 'n')),
         QString(100, QLatin1Char('n'))},
        {"id acct_ alone", patched("/id"_json_pointer, "acct_"), std::nullopt},
        {"id of a customer", patched("/id"_json_pointer, "cus_123"), std::nullopt},
        {"id a number", patched("/id"_json_pointer, 5), std::nullopt},
        {"id with a line break", patched("/id"_json_pointer, "acct_1\nx"), std::nullopt},
        {"empty reply", json::object(), std::nullopt},
    };
    for (const Case& c : cases) {
        if (!c.name) {
            try {
                StripeAccounts::metadata(c.reply, kUUID, QStringLiteral("rk_test_1"));
                ADD_FAILURE() << c.what;
            } catch (const RevenueHistoryError& e) {
                EXPECT_EQ(e.errorDescription(), QStringLiteral("Stripe returned an invalid account identity.")) << c.what;
            }
            continue;
        }
        // Test mode follows the key passed in, here a live one, and so does the fingerprint.
        const StripeAccount a = StripeAccounts::metadata(c.reply, kUUID, QStringLiteral("rk_live_1"));
        EXPECT_EQ(a.displayName, *c.name) << c.what;
        EXPECT_EQ(a.id, kUUID);
        EXPECT_FALSE(a.testMode);
        EXPECT_EQ(a.keyFingerprint, StripeAccount::fingerprint(QStringLiteral("rk_live_1")));
    }
    // accountID is taken from the reply's id.
    EXPECT_EQ(StripeAccounts::metadata(account, kUUID, QStringLiteral("rk_test_1")).accountID,
              QStringLiteral("acct_1ExampleShop01"));
}

// connectionError gives 401, 403 and 429 their own sentences, and any other status the code in a
// general sentence. An invalid identity keeps its own text. A server error or a time-out reads as
// unreachable. A too-large reply keeps its own message. The server's "x" never shows.
TEST(StripeAccountsRulesTest, ConnectionSentencesPerFailure) {
    struct Case {
        std::function<void()> raise;
        QString text;
    };
    const Case cases[] = {
        {[] { throw APIError(401, QStringLiteral("x")); }, QStringLiteral("Stripe rejected this key. Check that it is still active.")},
        {[] { throw APIError(403, QStringLiteral("x")); },
         QStringLiteral("The key cannot read account details, Charges or Invoices. Check its read permissions in Stripe.")},
        {[] { throw APIError(429, QStringLiteral("x")); }, QStringLiteral("Stripe's request limit was reached. Try again later.")},
        {[] { throw APIError(302, QStringLiteral("x")); }, QStringLiteral("Stripe could not check the connection (HTTP 302).")},
        {[] { throw APIError(404, QStringLiteral("x")); }, QStringLiteral("Stripe could not check the connection (HTTP 404).")},
        {[] { throw RevenueHistoryError::invalidData(QStringLiteral("Stripe returned an invalid account identity.")); },
         QStringLiteral("Stripe returned an invalid account identity.")},
        {[] { throw ServerError(503); }, QStringLiteral("Couldn't reach Stripe. Try again later.")},
        {[] { throw NetworkError(NetworkError::Kind::timedOut, QStringLiteral("The request timed out.")); },
         QStringLiteral("Couldn't reach Stripe. Try again later.")},
        // Stripe was reached; its reply was refused.
        {[] {
             throw NetworkError(NetworkError::Kind::tooLarge,
                                QStringLiteral("The reply was larger than 8 MiB, more than this app accepts."));
         },
         QStringLiteral("The reply was larger than 8 MiB, more than this app accepts.")},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& e) {
            EXPECT_EQ(StripeAccounts::connectionError(e), c.text);
        }
    }
    // For a failing poll, explain names the resource it could not read. 401 and 403 get guidance;
    // other statuses, 429 included, get only the code. The server's own words never appear.
    const std::pair<int, QString> polls[] = {
        {401, QStringLiteral("Stripe didn't accept this key. It may have been deleted or rolled; create a new restricted key.")},
        {403, QStringLiteral("This key can't read Charges. In Stripe, edit the key and set Charges to Read.")},
        {404, QStringLiteral("Stripe could not read payments (HTTP 404).")},
        {429, QStringLiteral("Stripe could not read payments (HTTP 429).")},
    };
    for (const auto& [status, text] : polls)
        EXPECT_EQ(StripeWatcher::explain(APIError(status, QStringLiteral("the server's own words")), QStringLiteral("Charges")), text);
}
