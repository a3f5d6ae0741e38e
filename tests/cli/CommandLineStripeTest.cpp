// Stripe from the command line: the legacy connection, further accounts and a
// replaced key, each checked against a fake Stripe on loopback, with the keys in
// the real Secret Service and the account list in the settings file.
#include <map>

#include <QUuid>

#include <gtest/gtest.h>

#include "base/Clock.h"
#include "providers/stripe/StripeAccounts.h"
#include "support/FakeHttpServer.h"
#include "../providers/AppProcess.h"
#include "../providers/StripeTestSupport.h"
#include "CliConnections.h"

using cli_test::Installation;
using stripe_test::charge;
using stripe_test::fixture;
using stripe_test::json;
using stripe_test::list;
using stripe_test::refusal;
using stripe_test::Reply;
using testing_support::FakeHttpServer;
using testing_support::spinUntil;

namespace {

const QString kLegacyKey = QStringLiteral("rk_test_51CliLegacyRecognisable");
const QString kSecondKey = QStringLiteral("rk_live_51CliSecondRecognisable");
const QString kRotatedKey = QStringLiteral("rk_live_51CliRotatedRecognisable");
const QString kOtherKey = QStringLiteral("rk_live_51CliOtherRecognisable");
const QString kNoInvoicesKey = QStringLiteral("rk_test_51CliNoInvoicesRecognisable");

// Stripe as far as a key check goes: the account each known key belongs to;
// any other key is refused as expired.
struct FakeStripe {
    FakeHttpServer server;
    std::map<QString, json> accounts;
    json charges = json::array();

    FakeStripe() {
        server.on("GET", QStringLiteral("/v1/account"), [this](const FakeHttpServer::Request& r) {
            const QString key = keyOf(r);
            const auto it = accounts.find(key);
            return it == accounts.end() ? refusal(401, key) : Reply::json(200, it->second);
        });
        server.on("GET", QStringLiteral("/v1/charges"), [this](const FakeHttpServer::Request&) {
            return Reply::json(200, list(charges));
        });
        server.on("GET", QStringLiteral("/v1/invoices"), [](const FakeHttpServer::Request& r) {
            if (keyOf(r) == kNoInvoicesKey) return refusal(403, kNoInvoicesKey);
            return Reply::json(200, list(json::array(), "/v1/invoices"));
        });
    }
    static QString keyOf(const FakeHttpServer::Request& r) {
        return QString::fromUtf8(r.header("authorization")).remove(QStringLiteral("Bearer "));
    }
    void know(const QString& key, const std::string& accountID, const std::string& name) {
        json a = fixture("account.json");
        a["id"] = accountID;
        a["settings"]["dashboard"]["display_name"] = name;
        accounts[key] = a;
    }
    QList<QPair<QString, QString>> environment() const {
        return {{QStringLiteral("BONK_BELL_STRIPE_BASE"), server.url().toString()}};
    }
};

QStringList stripeLines(const QStringList& status) {
    QStringList lines;
    for (const QString& l : status)
        if (l.startsWith(QStringLiteral("Stripe"))) lines << l;
    return lines;
}

} // namespace

TEST(CommandLineStripeTest, ConnectAddReplaceAndDisconnectEachAccount) {
    FakeStripe stripe;
    stripe.know(kLegacyKey, "acct_1ExampleShop01", "Bonk Test Shop");
    stripe.know(kSecondKey, "acct_1CliSecond0002", "Second Shop");
    stripe.know(kRotatedKey, "acct_1CliSecond0002", "Second Shop");
    stripe.know(kOtherKey, "acct_1CliOther00003", "Other Shop");
    Installation home("stripe", stripe.environment(), {QStringLiteral("stripe")});

    const auto connected = home.run({QStringLiteral("--connect-stripe")}, cli_test::keyLine(kLegacyKey));
    EXPECT_EQ(connected.code, 0) << connected.out.toStdString();
    EXPECT_EQ(connected.out, QStringLiteral("Original Stripe connection updated. 0 live \u00B7 1 test account.\n"));
    EXPECT_EQ(home.secret(QStringLiteral("stripe")), kLegacyKey);
    EXPECT_TRUE(home.heard(1));

    const auto added = home.run({QStringLiteral("--add-stripe")}, cli_test::keyLine(kSecondKey));
    EXPECT_EQ(added.code, 0) << added.out.toStdString();
    EXPECT_EQ(added.out, QStringLiteral("Stripe account added. 1 live \u00B7 1 test accounts.\n"));
    const QList<StripeAccount> saved = StripeAccounts::savedAccounts(*home.settings());
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.at(0).id, StripeAccount::legacyID);
    const QString id = saved.at(1).id;
    EXPECT_FALSE(QUuid::fromString(id).isNull()) << id.toStdString();
    EXPECT_EQ(saved.at(1).accountID, QStringLiteral("acct_1CliSecond0002"));
    EXPECT_FALSE(saved.at(1).testMode);
    const QString account = QStringLiteral("stripe.") + id;
    home.keychainAccounts << account;
    EXPECT_EQ(home.secret(account), kSecondKey);

    const QString legacyLine = QStringLiteral("Stripe [legacy]: Bonk Test Shop \u00B7 acct_\u2026Shop01 (test)");
    const QString secondLine = QStringLiteral("Stripe [") + id + QStringLiteral("]: Second Shop \u00B7 acct_\u2026nd0002 (live)");
    const QStringList status = home.status();
    ASSERT_EQ(status.size(), 10) << status.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(status.mid(0, 2), (QStringList{legacyLine, secondLine}));
    EXPECT_EQ(status.mid(2, 7), cli_test::nothingConnected().mid(1));
    // The same account once more is refused: its key is replaced instead.
    const auto again = home.run({QStringLiteral("--add-stripe")}, cli_test::keyLine(kRotatedKey));
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.out, QStringLiteral("This Stripe account is already connected in live mode. Replace its key instead.\n"));
    EXPECT_EQ(StripeAccounts::savedAccounts(*home.settings()).size(), 2);
    EXPECT_EQ(home.secret(account), kSecondKey);
    const auto one = home.run({QStringLiteral("--stripe-status"), id});
    EXPECT_EQ(one.code, 0);
    EXPECT_EQ(one.out, secondLine + QStringLiteral("\n"));

    // A new key for the same account keeps what the application has already announced.
    {
        const auto settings = home.settings();
        settings->setInteger(account + QStringLiteral(".since"), 1700000000);
        settings->setStringList(account + QStringLiteral(".seen"), {QStringLiteral("ch_cli_seen_1")});
    }
    const auto replaced = home.run({QStringLiteral("--replace-stripe"), id}, cli_test::keyLine(kRotatedKey));
    EXPECT_EQ(replaced.code, 0) << replaced.out.toStdString();
    EXPECT_EQ(replaced.out, QStringLiteral("Stripe key replaced; the account's sale baseline was preserved.\n"));
    EXPECT_EQ(home.secret(account), kRotatedKey);
    const auto wrong = home.run({QStringLiteral("--replace-stripe"), id}, cli_test::keyLine(kOtherKey));
    EXPECT_EQ(wrong.code, 1);
    EXPECT_EQ(wrong.out,
              QStringLiteral("This key belongs to a different Stripe account or mode. Use Add account instead.\n"));
    EXPECT_EQ(home.secret(account), kRotatedKey);
    {
        const auto settings = home.settings();
        EXPECT_EQ(settings->integerValue(account + QStringLiteral(".since")), 1700000000);
        EXPECT_EQ(settings->stringList(account + QStringLiteral(".seen")), QStringList{QStringLiteral("ch_cli_seen_1")});
    }
    // Every request was a key check (the charges one a poll's page long, for
    // the baseline): no command polled for charges.
    const QList<QPair<QString, QString>> probe{{QStringLiteral("limit"), QStringLiteral("1")}};
    const QList<QPair<QString, QString>> baseline{{QStringLiteral("limit"), QStringLiteral("100")}};
    EXPECT_FALSE(stripe.server.requestsTo(QStringLiteral("/v1/charges")).isEmpty());
    EXPECT_TRUE(cli_test::onlyKeyChecks(stripe.server, QStringLiteral("/v1/charges"), baseline));
    EXPECT_TRUE(cli_test::onlyKeyChecks(stripe.server, QStringLiteral("/v1/invoices"), probe));

    const auto removed = home.run({QStringLiteral("--disconnect"), QStringLiteral("stripe"), id});
    EXPECT_EQ(removed.code, 0);
    EXPECT_EQ(removed.out, QStringLiteral("Disconnected.\n"));
    EXPECT_EQ(home.secret(account), std::nullopt);
    EXPECT_EQ(stripeLines(home.status()), QStringList{legacyLine});

    const auto legacyRemoved = home.run({QStringLiteral("--disconnect"), QStringLiteral("stripe")});
    EXPECT_EQ(legacyRemoved.code, 0);
    EXPECT_EQ(legacyRemoved.out, QStringLiteral("Disconnected.\n"));
    EXPECT_EQ(home.secret(QStringLiteral("stripe")), std::nullopt);
    EXPECT_EQ(home.status().mid(0, 8), cli_test::nothingConnected());
    EXPECT_TRUE(StripeAccounts::savedAccounts(*home.settings()).isEmpty());
}

TEST(CommandLineStripeTest, ARefusedKeyFailsAndStoresNothing) {
    FakeStripe stripe;
    stripe.know(kNoInvoicesKey, "acct_1ExampleShop01", "Bonk Test Shop");
    Installation home("striperefused", stripe.environment(), {QStringLiteral("stripe")});
    struct Case {
        QString key;
        QString printed;
        bool asksStripe;
    };
    const QList<Case> cases{
        {QStringLiteral("sk_live_51CliFullSecretRecognisable"),
         QStringLiteral("Use a restricted Stripe key (rk_). Full secret keys can move money and are not accepted."), false},
        {QStringLiteral("pk_test_51CliPublishableRecognisable"),
         QStringLiteral("Stripe restricted keys start with rk_live_ or rk_test_."), false},
        {QStringLiteral("rk_test_51CliRevokedRecognisable"),
         QStringLiteral("Stripe rejected this key. Check that it is still active."), true},
        {kNoInvoicesKey,
         QStringLiteral("The key cannot read account details, Charges or Invoices. Check its read permissions in Stripe."),
         true},
    };
    for (const char* option : {"--connect-stripe", "--add-stripe"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(option) + " " + c.key.toStdString());
            const auto before = stripe.server.requests().size();
            const auto result = home.run({QString::fromLatin1(option)}, cli_test::keyLine(c.key));
            EXPECT_EQ(result.code, 1);
            EXPECT_EQ(result.out, c.printed + QStringLiteral("\n"));
            EXPECT_FALSE(result.out.contains(QStringLiteral("Recognisable")));
            EXPECT_EQ(stripe.server.requests().size() > before, c.asksStripe);
            EXPECT_EQ(home.secret(QStringLiteral("stripe")), std::nullopt);
            EXPECT_TRUE(StripeAccounts::savedAccounts(*home.settings()).isEmpty());
        }
    }
    EXPECT_EQ(home.status().mid(0, 8), cli_test::nothingConnected());
    const auto listed = home.run({QStringLiteral("--stripe-status")});
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out, QStringLiteral("Stripe: not connected\n"));
    // None of the refused commands told the application to reload; the next change does.
    stripe.know(kLegacyKey, "acct_1ExampleShop01", "Bonk Test Shop");
    ASSERT_EQ(home.run({QStringLiteral("--connect-stripe")}, cli_test::keyLine(kLegacyKey)).code, 0);
    EXPECT_TRUE(home.heard(1));
}

TEST(CommandLineStripeTest, TheStatusShowsANameAsPlainTextAndAMissingKey) {
    FakeStripe stripe;
    // Escape sequences, and a one-character (C1) control sequence introducer.
    stripe.know(kLegacyKey, "acct_1ExampleShop01", "Bonk\x1b]0;owned\x07 Shop\x1b[2J\xc2\x9b" "5m");
    Installation home("stripename", stripe.environment(), {QStringLiteral("stripe")});
    ASSERT_EQ(home.run({QStringLiteral("--connect-stripe")}, cli_test::keyLine(kLegacyKey)).code, 0);

    const QString shown = QStringLiteral("Stripe [legacy]: Bonk ]0;owned Shop [2J 5m \u00B7 acct_\u2026Shop01 (test)");
    const auto status = home.run({QStringLiteral("--status")});
    EXPECT_FALSE(cli_test::hasControlCharacters(status.out));
    EXPECT_EQ(status.lines().value(0), shown);
    const auto one = home.run({QStringLiteral("--stripe-status"), QStringLiteral("legacy")});
    EXPECT_EQ(one.out, shown + QStringLiteral("\n"));

    // The key went missing from the keychain; the account is still listed.
    Keychain::remove(QStringLiteral("stripe"), home.service);
    EXPECT_EQ(home.status().value(0), shown + QStringLiteral(" \u00B7 key unavailable"));
}

TEST(CommandLineStripeTest, AnAccountAddedFromTheCommandLineIsWatchedByTheRunningApplication) {
    FakeStripe stripe;
    stripe.know(kSecondKey, "acct_1CliSecond0002", "Second Shop");
    Installation home("stripeapp", stripe.environment(), {});
    e2e::AppProcess app(home.home, home.service, stripe.environment());
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    EXPECT_TRUE(app.logText().contains(QStringLiteral("; Stripe off, "))) << app.logText().toStdString();

    const auto added = home.run({QStringLiteral("--add-stripe")}, cli_test::keyLine(kSecondKey));
    EXPECT_EQ(added.code, 0) << added.out.toStdString();
    const QList<StripeAccount> saved = StripeAccounts::savedAccounts(*home.settings());
    if (!saved.isEmpty()) home.keychainAccounts << saved.at(0).keychainAccount();
    ASSERT_EQ(saved.size(), 1);

    ASSERT_TRUE(spinUntil([&] { return app.logText().contains(QStringLiteral("keys changed from the command line; reloading")); },
                          20000))
        << app.logText().toStdString();
    // The application's own watcher asks for what came since the baseline the command line set.
    const auto polled = [&] {
        for (const auto& r : stripe.server.requestsTo(QStringLiteral("/v1/charges")))
            if (r.target.contains("created")) return true;
        return false;
    };
    ASSERT_TRUE(spinUntil(polled, 20000)) << app.logText().toStdString();

    const qint64 now = static_cast<qint64>(Clock::system().now().unix());
    stripe.charges = json::array({charge("ch_3PCliEndToEnd01", now + 1, nullptr, true)});
    const bool slapped = spinUntil([&] { return app.logText().contains(QStringLiteral("slap: ")); }, 20000);
    app.stop();
    ASSERT_TRUE(slapped) << app.logText().toStdString();
    EXPECT_TRUE(app.logText().contains(QStringLiteral("Stripe \u00B7 Second Shop"))) << app.logText().toStdString();
    EXPECT_FALSE(app.logText().contains(QStringLiteral("Recognisable")));
}
