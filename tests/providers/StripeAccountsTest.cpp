// The Stripe accounts and their watchers against a fake Stripe on loopback,
// with keys in the real Secret Service of the test session.
#include <QFile>

#include <gtest/gtest.h>

#include "base/Paths.h"
#include "platform/Defaults.h"
#include "platform/FileLock.h"
#include "platform/Keychain.h"
#include "providers/stripe/StripeAccounts.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/ManualSleeper.h"
#include "support/TestSupport.h"
#include "StripeTestSupport.h"

using namespace stripe_test;
using testing_support::FakeHttpServer;
using testing_support::LogCapture;
using testing_support::ManualSleeper;
using testing_support::runTask;
using testing_support::spinUntil;
using testing_support::TempDefaults;

namespace {

constexpr qint64 kConnectedAt = 1718000000;
const QString kTestKey = QStringLiteral("rk_test_51RecognisableKeyDoNotLeak0001");
const QString kLiveKey = QStringLiteral("rk_live_51RecognisableKeyDoNotLeak0002");

// A fake Stripe serving one account per key, each with its own charges.
struct FakeStripe {
    FakeHttpServer server;
    std::map<QByteArray, json> accounts; // by Authorization header
    std::map<QByteArray, json> charges;  // the list's data, newest first
    std::map<QByteArray, json> atConnect; // what a connect lists instead, when set
    std::map<QByteArray, Reply> chargeFailure;
    // The next charges request (of a poll, not a probe) is held.
    bool holdNextPoll = false;

    FakeStripe() {
        server.on("GET", "/v1/account", [this](const FakeHttpServer::Request& r) {
            const auto it = accounts.find(r.header("authorization"));
            return it == accounts.end() ? Reply::json(401, {{"error", {{"message", "Invalid API Key"}}}})
                                        : Reply::json(200, it->second);
        });
        server.on("GET", "/v1/charges", [this](const FakeHttpServer::Request& r) {
            const QByteArray auth = r.header("authorization");
            if (auto f = chargeFailure.find(auth); f != chargeFailure.end()) return f->second;
            const bool poll = r.target.contains("created");
            if (!poll && atConnect.count(auth)) return Reply::json(200, list(atConnect[auth]));
            Reply reply = Reply::json(200, list(charges.count(auth) ? charges[auth] : json::array()));
            if (poll && holdNextPoll) {
                holdNextPoll = false;
                reply.hold();
            }
            return reply;
        });
        server.on("GET", "/v1/invoices", Reply::json(200, list(json::array(), "/v1/invoices")));
        server.on("GET", "/v1/invoices/in_create", Reply::json(200, invoice("in_create", "subscription_create")));
        server.on("GET", "/v1/invoices/in_cycle", Reply::json(200, invoice("in_cycle", "subscription_cycle")));
    }
    static QByteArray bearer(const QString& key) { return "Bearer " + key.toUtf8(); }
    void serve(const QString& key, const std::string& accountID, const std::string& name) {
        json a = fixture("account.json");
        a["id"] = accountID;
        a["settings"]["dashboard"]["display_name"] = name;
        accounts[bearer(key)] = a;
    }
    QList<FakeHttpServer::Request> polls() const {
        QList<FakeHttpServer::Request> list;
        for (const auto& r : server.requestsTo(QStringLiteral("/v1/charges")))
            if (r.target.contains("created")) list.append(r);
        return list;
    }
};

struct Fixture {
    FakeStripe stripe;
    TempDefaults defaults;
    FixedClock clock{Instant::fromUnix(kConnectedAt)};
    ManualSleeper sleeper{&clock};
    QList<MonkeyEvent> delivered;
    std::unique_ptr<StripeAccounts> accounts;
    QStringList keychainAccounts{QStringLiteral("stripe")};

    Fixture() {
        Keychain::remove(QStringLiteral("stripe"));
        stripe.serve(kTestKey, "acct_1ExampleShop01", "Bonk Test Shop");
        stripe.serve(kLiveKey, "acct_1ExampleShop01", "Bonk Test Shop");
    }
    ~Fixture() {
        if (accounts)
            for (const StripeWatcher* w : accounts->watchers()) keychainAccounts << w->account().keychainAccount();
        accounts.reset();
        for (const QString& a : keychainAccounts) Keychain::remove(a);
    }
    StripeAccounts::Options options() {
        StripeAccounts::Options o;
        o.defaults = &defaults.get();
        o.request = StripeWatcher::httpRequest(stripe.server.url(), 2000);
        o.clock = &clock;
        o.sleeper = &sleeper;
        return o;
    }
    StripeAccounts& make() {
        accounts = std::make_unique<StripeAccounts>([this](const MonkeyEvent& e) { delivered.append(e); }, options());
        return *accounts;
    }
    std::optional<QString> add(const QString& key) { return runTask(accounts->add(key)); }
    StripeWatcher* only() { return accounts->watchers().size() == 1 ? accounts->watchers().first() : nullptr; }
    QStringList headlines() const {
        QStringList list;
        for (const MonkeyEvent& e : delivered) list << e.headline;
        return list;
    }
};

QByteArray fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Adding a key stores the account and its key and rebaselines; the next poll
// announces three new charges oldest first; older charges and a second poll
// announce nothing. The key appears in no log line, no settings and no URL.
TEST(StripeAccountsTest, AnAddedTestKeyAnnouncesNewChargesOldestFirstAndOnce) {
    Fixture f;
    const QByteArray auth = FakeStripe::bearer(kTestKey);
    f.stripe.charges[auth] = json::array({charge("ch_before", kConnectedAt - 60)});
    LogCapture logged;
    StripeAccounts& accounts = f.make();

    EXPECT_EQ(f.add(QStringLiteral("  ") + kTestKey + QStringLiteral("\n")), std::nullopt);
    StripeWatcher* w = f.only();
    ASSERT_TRUE(w);
    const StripeAccount& a = w->account();
    EXPECT_EQ(a.accountID, QStringLiteral("acct_1ExampleShop01"));
    EXPECT_EQ(a.displayName, QStringLiteral("Bonk Test Shop"));
    EXPECT_TRUE(a.testMode);
    EXPECT_TRUE(StripeAccount::isValidID(a.id) && !a.isLegacy());
    EXPECT_EQ(StripeAccounts::savedAccounts(*f.defaults), QList<StripeAccount>{a});
    EXPECT_EQ(Keychain::read(a.keychainAccount()), kTestKey);
    // The baseline is what Stripe listed: the charge from before counts as
    // seen, and the cut is its creation time (the list holds all there are).
    EXPECT_EQ(w->since(), kConnectedAt - 60);
    EXPECT_EQ(w->seen(), QStringList{"ch_before"});
    EXPECT_FALSE(accounts.isConnecting());
    EXPECT_EQ(accounts.summary(), QStringLiteral("0 live \u00B7 1 test account"));
    // Identity, then the two read probes (the charges a poll's page long, for
    // the baseline), all with the key and the version header.
    const auto& requests = f.stripe.server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests.at(0).path, QStringLiteral("/v1/account"));
    EXPECT_EQ(requests.at(1).target, "/v1/charges?limit=100");
    EXPECT_EQ(requests.at(2).target, "/v1/invoices?limit=1");
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("authorization"), auth);
        EXPECT_EQ(r.header("stripe-version"), "2024-06-20");
    }

    ASSERT_TRUE(f.sleeper.waitForPause(1)); // the first poll: only the charge from before
    EXPECT_TRUE(f.delivered.isEmpty());
    EXPECT_EQ(w->state(), WatchState::watching());
    EXPECT_EQ(f.stripe.polls().at(0).target,
              QByteArray("/v1/charges?created%5Bgte%5D=1717999940&expand%5B%5D=data.refunds&limit=100"));

    f.stripe.charges[auth] = json::array({charge("ch_c", kConnectedAt + 30), charge("ch_b", kConnectedAt + 20, "in_cycle"),
                                          charge("ch_a", kConnectedAt + 10, "in_create"),
                                          charge("ch_before", kConnectedAt - 60)});
    f.sleeper.wake();
    ASSERT_TRUE(f.sleeper.waitForPause(2));
    EXPECT_EQ(f.headlines(), QStringList({"New subscriber!", "Renewal!", "New sale!"}));
    QStringList ids;
    for (const MonkeyEvent& e : f.delivered) {
        ids << *e.externalID;
        EXPECT_TRUE(e.isTest());
        EXPECT_EQ(e.source, QStringLiteral("stripe:") + a.id);
    }
    const QString stem = QStringLiteral("stripe:") + a.id + QStringLiteral(":");
    ASSERT_EQ(ids, QStringList({stem + "ch_a", stem + "ch_b", stem + "ch_c"}));
    EXPECT_EQ(f.delivered.at(1).kind, QStringLiteral("renewal"));
    EXPECT_EQ(w->seen(), QStringList({"ch_before", "ch_a", "ch_b", "ch_c"}));

    f.sleeper.wake();
    ASSERT_TRUE(f.sleeper.waitForPause(3));
    EXPECT_EQ(f.delivered.size(), 3);
    EXPECT_EQ(f.sleeper.pauses(), QList<double>({30, 30, 30}));

    // A refusal whose message repeats the key: shown and logged without it.
    f.stripe.chargeFailure[auth] = refusal(401, kTestKey);
    f.sleeper.wake();
    ASSERT_TRUE(f.sleeper.waitForPause(4));
    EXPECT_EQ(w->state().message,
              QStringLiteral("Stripe didn't accept this key. It may have been deleted or rolled; create a new restricted key."));
    EXPECT_EQ(f.sleeper.pauses().last(), 300);

    for (const auto& r : f.stripe.server.requests()) EXPECT_FALSE(r.target.contains(kTestKey.toUtf8()));
    EXPECT_FALSE(fileText(f.defaults.path()).contains(kTestKey.toUtf8()));
    EXPECT_FALSE(fileText(Paths::log()).contains(kTestKey.toUtf8()));
    EXPECT_FALSE(fileText(Paths::log()).contains("RecognisableKey"));
    for (const QString& line : logged.messages()) EXPECT_FALSE(line.contains(QStringLiteral("RecognisableKey")));
    EXPECT_FALSE(w->state().message.contains(QStringLiteral("RecognisableKey")));
    EXPECT_FALSE(logged.messages().isEmpty());
}

TEST(StripeAccountsTest, RefusedStatusesAndServerTroubleSlowThePoll) {
    Fixture f;
    f.make();
    ASSERT_EQ(f.add(kTestKey), std::nullopt);
    StripeWatcher* w = f.only();
    ASSERT_TRUE(f.sleeper.waitForPause(1));
    const QByteArray auth = FakeStripe::bearer(kTestKey);
    f.stripe.chargeFailure[auth] = Reply::json(503, {{"error", {{"message", "down"}}}});
    const QString trouble = QStringLiteral("Stripe \u00B7 Bonk Test Shop is having trouble right now. Retrying.");
    const std::pair<double, WatchState> steps[] = {
        {60, WatchState::watching()}, {120, WatchState::watching()}, {240, WatchState::problem(trouble)}};
    int n = 1;
    for (const auto& [pause, state] : steps) {
        f.sleeper.wake();
        ASSERT_TRUE(f.sleeper.waitForPause(++n));
        EXPECT_EQ(f.sleeper.pauses().last(), pause);
        EXPECT_EQ(w->state(), state);
    }
    f.stripe.chargeFailure.erase(auth);
    f.sleeper.wake();
    ASSERT_TRUE(f.sleeper.waitForPause(++n));
    EXPECT_EQ(f.sleeper.pauses().last(), 30);
    EXPECT_EQ(w->state(), WatchState::watching());
}

// A charges reply held while its account is removed, re-keyed or rebaselined
// delivers nothing, writes nothing and changes no state when it arrives.
TEST(StripeAccountsTest, AHeldReplyReleasedAfterRemoveReplaceOrRebaselineChangesNothing) {
    enum class Then { remove, replace, rebaseline };
    for (Then then : {Then::remove, Then::replace, Then::rebaseline}) {
        SCOPED_TRACE(int(then));
        Fixture f;
        const QByteArray auth = FakeStripe::bearer(kTestKey);
        f.stripe.charges[auth] = json::array({charge("ch_new", kConnectedAt + 10)});
        f.stripe.atConnect[auth] = json::array(); // made after the connect
        f.stripe.holdNextPoll = true;
        f.make();
        ASSERT_EQ(f.add(kTestKey), std::nullopt);
        const QString id = f.only()->account().id;
        ASSERT_TRUE(spinUntil([&] { return f.stripe.server.heldCount() == 1; }));
        const WatchState stateBefore = f.only()->state();

        if (then == Then::remove) {
            EXPECT_TRUE(f.accounts->remove(id));
            EXPECT_EQ(Keychain::read(QStringLiteral("stripe.") + id), std::nullopt);
        }
        if (then == Then::replace) {
            const QString second = kTestKey + QStringLiteral("Rolled");
            f.stripe.serve(second, "acct_1ExampleShop01", "Bonk Test Shop");
            f.stripe.charges[FakeStripe::bearer(second)] = f.stripe.charges[auth];
            f.stripe.atConnect[FakeStripe::bearer(second)] = json::array();
            EXPECT_EQ(runTask(f.accounts->replace(id, second)), std::nullopt);
            f.keychainAccounts << QStringLiteral("stripe.") + id;
            // The re-keyed watcher's own poll announces the charge.
            ASSERT_TRUE(f.sleeper.waitForPause(1));
            ASSERT_EQ(f.delivered.size(), 1);
        }
        if (then == Then::rebaseline) {
            f.clock.advance(60);
            f.only()->rebaseline();
        }
        const QByteArray settingsAfterChange = fileText(f.defaults.path());
        const qsizetype deliveredBefore = f.delivered.size();
        const int pausesBefore = int(f.sleeper.pauses().size());
        f.stripe.server.releaseAll();
        if (then == Then::rebaseline) {
            // The loop goes on; the poll that was held ended without a trace.
            ASSERT_TRUE(f.sleeper.waitForPause(pausesBefore + 1));
            EXPECT_EQ(f.only()->state(), stateBefore);
            EXPECT_EQ(f.only()->lastChecked(), std::nullopt);
        } else {
            spinUntil([] { return false; }, 300);
            EXPECT_EQ(f.sleeper.pauses().size(), pausesBefore);
            if (then == Then::remove) {
                EXPECT_TRUE(f.accounts->watchers().isEmpty());
            } else {
                EXPECT_EQ(f.only()->state(), WatchState::watching());
            }
        }
        EXPECT_EQ(f.delivered.size(), deliveredBefore);
        EXPECT_EQ(fileText(f.defaults.path()), settingsAfterChange);
    }
}

// The original account connected again within the second in which a charge
// it had announced was made: the charge is listed again at the new baseline,
// and it is not announced a second time.
TEST(StripeAccountsTest, ConnectingTheOriginalAccountAgainDoesNotAnnounceAChargeAgain) {
    Fixture f;
    f.make();
    ASSERT_EQ(runTask(f.accounts->connectLegacy(kTestKey)), std::nullopt);
    ASSERT_TRUE(f.sleeper.waitForPause(1));
    f.stripe.charges[FakeStripe::bearer(kTestKey)] = json::array({charge("ch_same_second", kConnectedAt)});
    f.sleeper.wake();
    ASSERT_TRUE(f.sleeper.waitForPause(2));
    ASSERT_EQ(f.delivered.size(), 1);
    ASSERT_TRUE(f.accounts->remove(StripeAccount::legacyID));

    f.clock.set(Instant::fromUnix(kConnectedAt + 0.5));
    const int pauses = int(f.sleeper.pauses().size());
    ASSERT_EQ(runTask(f.accounts->connectLegacy(kTestKey)), std::nullopt);
    ASSERT_TRUE(f.sleeper.waitForPause(pauses + 1));
    EXPECT_EQ(f.delivered.size(), 1);
    EXPECT_EQ(f.only()->seen(), QStringList{"ch_same_second"});
}

// Removing an account takes it off the stored list before its key goes: a
// crash in between leaves the new list and a key no account names, which the
// next launch removes, never a listed account whose key is gone.
TEST(StripeAccountsTest, RemovingAnAccountDropsItFromTheListBeforeItsKey) {
    Fixture f;
    StripeAccounts::Options o = f.options();
    QList<QStringList> listedAtRemoval;
    o.credentials.remove = [&](const QString& account) {
        QStringList listed;
        for (const StripeAccount& a : StripeAccounts::savedAccounts(*f.defaults.reopen())) listed << a.keychainAccount();
        listedAtRemoval << listed;
        Keychain::remove(account);
    };
    f.accounts = std::make_unique<StripeAccounts>([&](const MonkeyEvent& e) { f.delivered.append(e); }, o);
    ASSERT_EQ(f.add(kTestKey), std::nullopt);
    const QString account = f.only()->account().keychainAccount();
    ASSERT_TRUE(f.accounts->remove(f.only()->account().id));
    ASSERT_EQ(listedAtRemoval.size(), 1);
    EXPECT_EQ(listedAtRemoval.first(), QStringList()) << "the list still named " << account.toStdString();
    EXPECT_EQ(Keychain::read(account), std::nullopt);
}

// At launch a key of ours that no stored account names goes, with its
// account's settings; the keys of listed accounts, the original account's
// (adopted by the list's reload) and other providers' stay.
TEST(StripeAccountsTest, KeysNoAccountNamesAreForgottenWithTheirSettings) {
    Fixture f;
    const StripeAccount listed = StripeAccount::placeholder(kTestKey, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    StripeAccount orphan;
    orphan.id = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    f.defaults->setData(StripeAccounts::preferencesKey, QByteArray::fromStdString(json::array({listed.toJson()}).dump()));
    const QStringList kept{listed.keychainAccount(), QStringLiteral("stripe"), QStringLiteral("paddle"),
                           QStringLiteral("stripe.not-an-id")};
    f.keychainAccounts << kept << orphan.keychainAccount();
    for (const QString& account : kept) ASSERT_TRUE(Keychain::save(kTestKey, account));
    ASSERT_TRUE(Keychain::save(kTestKey, orphan.keychainAccount()));
    for (const StripeAccount& a : {listed, orphan}) StripeWatcher::writeBaseline(*f.defaults, a, StripeWatcher::Baseline{kConnectedAt, {}});
    f.defaults->setStringList(orphan.preferencesPrefix() + QStringLiteral(".seen"), {QStringLiteral("ch_1")});

    LogCapture logged;
    StripeAccounts::forgetUnnamedKeys(*f.defaults);
    EXPECT_EQ(Keychain::read(orphan.keychainAccount()), std::nullopt);
    for (const QString& key : StripeWatcher::baselineKeys(orphan)) EXPECT_FALSE(f.defaults->hasStoredValue(key)) << key.toStdString();
    for (const QString& account : kept) EXPECT_EQ(Keychain::read(account), kTestKey) << account.toStdString();
    EXPECT_TRUE(f.defaults->hasStoredValue(listed.preferencesPrefix() + QStringLiteral(".since")));
    EXPECT_EQ(logged.messages(), QStringList{QStringLiteral("Stripe: removed the key \"") + orphan.keychainAccount() +
                                             QStringLiteral("\", which no connected account names")});
}

// Two managers on one settings file, as the application and a command-line
// connect are: each adds an account after the other read the list, and a
// reload or a removal by one keeps what the other did.
TEST(StripeAccountsTest, TwoManagersOnOneFileKeepEachOthersAccounts) {
    Fixture f;
    const QString other = QStringLiteral("rk_live_51OtherShopKey0003");
    f.stripe.serve(other, "acct_1OtherShop0002", "Other Shop");
    StripeAccounts::Options o = f.options();
    o.autostart = false;
    StripeAccounts first([](const MonkeyEvent&) {}, o);
    const auto elsewhere = f.defaults.reopen();
    o.defaults = elsewhere.get();
    StripeAccounts second([](const MonkeyEvent&) {}, o);
    const auto stored = [&f] {
        QStringList names;
        for (const StripeAccount& a : StripeAccounts::savedAccounts(*f.defaults.reopen())) names << *a.accountID;
        return names;
    };

    ASSERT_EQ(runTask(second.add(other)), std::nullopt);
    ASSERT_EQ(runTask(first.add(kTestKey)), std::nullopt);
    for (const StripeAccounts* m : {&first, &second})
        for (const StripeWatcher* w : m->watchers()) f.keychainAccounts << w->account().keychainAccount();
    EXPECT_EQ(stored(), (QStringList{"acct_1OtherShop0002", "acct_1ExampleShop01"}));

    first.reload(); // nothing synced: it reads the list as stored now
    EXPECT_EQ(first.watchers().size(), 2);
    EXPECT_EQ(stored(), (QStringList{"acct_1OtherShop0002", "acct_1ExampleShop01"}));
    ASSERT_TRUE(second.remove(second.watchers().first()->account().id));
    first.reload();
    EXPECT_EQ(stored(), QStringList{"acct_1ExampleShop01"}) << "a reload brought back a removed account";
    EXPECT_EQ(first.watchers().size(), 1);
}

// The launch's sweep removes a key only when no account can name it: never
// while a record of the list cannot be read, the settings file was moved
// aside as damaged, or a connect holds the connect lock. Then every key and
// every account's settings stay; once it is safe, the unnamed ones go.
TEST(StripeAccountsTest, TheSweepRemovesNothingWhileItCannotBeSure) {
    const StripeAccount listed =
        StripeAccount::placeholder(kTestKey, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    StripeAccount unread;
    unread.id = QStringLiteral("16fd2706-8baf-433b-82eb-8c7fada847da");
    StripeAccount orphan;
    orphan.id = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    enum class Doubt { unreadableRecord, fileMovedAside, connectUnderWay };
    for (const Doubt doubt : {Doubt::unreadableRecord, Doubt::fileMovedAside, Doubt::connectUnderWay}) {
        SCOPED_TRACE(static_cast<int>(doubt));
        Fixture f;
        json list = json::array({listed.toJson()});
        // Another version's record: "testMode" of another type.
        if (doubt == Doubt::unreadableRecord) list.push_back({{"id", unread.id.toStdString()}, {"testMode", "no"}});
        f.defaults->setData(StripeAccounts::preferencesKey, QByteArray::fromStdString(list.dump()));
        for (const StripeAccount& a : {listed, unread, orphan}) {
            ASSERT_TRUE(Keychain::save(kTestKey, a.keychainAccount()));
            f.keychainAccounts << a.keychainAccount();
            StripeWatcher::writeBaseline(*f.defaults, a, StripeWatcher::Baseline{kConnectedAt, {}});
        }
        std::unique_ptr<Defaults> defaults = f.defaults.reopen();
        std::optional<FileLock> connecting;
        if (doubt == Doubt::fileMovedAside) {
            // One stray comma, as a hand edit of "noteSeconds" leaves it.
            QByteArray text = fileText(f.defaults.path()).trimmed();
            text.insert(text.size() - 1, ",");
            QFile file(f.defaults.path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
            file.close();
            defaults = f.defaults.reopen();
            defaults->setInteger(QStringLiteral("noteSeconds"), 5); // a fresh file, without the list
        } else if (doubt == Doubt::connectUnderWay) {
            connecting = FileLock::wait(StripeAccounts::connectLockPath(*defaults), FileLock::Kind::shared);
            ASSERT_TRUE(connecting->held());
        }

        StripeAccounts::forgetUnnamedKeys(*defaults);
        for (const StripeAccount& a : {listed, unread, orphan})
            EXPECT_EQ(Keychain::read(a.keychainAccount()), kTestKey) << a.id.toStdString();
        if (doubt != Doubt::fileMovedAside) {
            EXPECT_TRUE(defaults->hasStoredValue(orphan.preferencesPrefix() + QStringLiteral(".since")));
        }

        if (doubt != Doubt::connectUnderWay) continue;
        connecting.reset();
        StripeAccounts::forgetUnnamedKeys(*defaults);
        EXPECT_EQ(Keychain::read(orphan.keychainAccount()), std::nullopt);
        EXPECT_EQ(Keychain::read(listed.keychainAccount()), kTestKey);
        for (const QString& key : StripeWatcher::baselineKeys(orphan)) EXPECT_FALSE(defaults->hasStoredValue(key));
    }
}

// A connect killed before its key leaves its account's settings alone
// ("stripe.<id>.since", ".refundMemory"): the sweep removes them with no key
// to go by; the listed account's and the original account's stay.
TEST(StripeAccountsTest, SettingsOfAnAccountNoOneNamesGoWithoutAKey) {
    Fixture f;
    const StripeAccount listed =
        StripeAccount::placeholder(kTestKey, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    StripeAccount left;
    left.id = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    const StripeAccount legacy{StripeAccount::legacyID};
    f.defaults->setData(StripeAccounts::preferencesKey,
                        QByteArray::fromStdString(json::array({listed.toJson()}).dump()));
    for (const StripeAccount& a : {listed, left, legacy})
        StripeWatcher::writeBaseline(*f.defaults, a, StripeWatcher::Baseline{kConnectedAt, {}});
    const QString unrelated = left.preferencesPrefix() + QStringLiteral(".note");
    f.defaults->setInteger(unrelated, 1);

    LogCapture logged;
    StripeAccounts::forgetUnnamedKeys(*f.defaults);
    for (const QString& key : StripeWatcher::baselineKeys(left))
        EXPECT_FALSE(f.defaults->hasStoredValue(key)) << key.toStdString();
    for (const StripeAccount& a : {listed, legacy})
        EXPECT_TRUE(f.defaults->hasStoredValue(a.preferencesPrefix() + QStringLiteral(".since")));
    EXPECT_TRUE(f.defaults->hasStoredValue(legacy.refundKey()));
    EXPECT_TRUE(f.defaults->hasStoredValue(unrelated)) << "not an account's setting of ours";
    EXPECT_EQ(logged.messages(), QStringList{QStringLiteral("Stripe: removed the settings of \"") +
                                             left.keychainAccount() +
                                             QStringLiteral("\", which no connected account names")});
}

TEST(StripeAccountsTest, TwoAccountsPollApartAndDuplicatesAndWrongKeysAreRefused) {
    Fixture f;
    const QString other = QStringLiteral("rk_live_51OtherShopKey0003");
    f.stripe.serve(other, "acct_1OtherShop0002", "Other Shop");
    f.make();
    ASSERT_EQ(f.add(kTestKey), std::nullopt);
    ASSERT_EQ(f.add(other), std::nullopt);
    ASSERT_EQ(f.accounts->watchers().size(), 2);
    EXPECT_EQ(f.accounts->summary(), QStringLiteral("1 live \u00B7 1 test accounts"));
    EXPECT_TRUE(f.accounts->hasLiveAccount());

    // Each polls with its own key and its own baseline and seen list.
    ASSERT_TRUE(f.sleeper.waitForPause(2));
    f.stripe.charges[FakeStripe::bearer(kTestKey)] = json::array({charge("ch_test", kConnectedAt + 5)});
    f.stripe.charges[FakeStripe::bearer(other)] = json::array({charge("ch_live", kConnectedAt + 5, nullptr, true)});
    f.sleeper.wake();
    f.sleeper.wake();
    ASSERT_TRUE(f.sleeper.waitForPause(4));
    ASSERT_EQ(f.delivered.size(), 2);
    QSet<QString> sources;
    for (const MonkeyEvent& e : f.delivered) sources << *e.source;
    EXPECT_EQ(sources.size(), 2);
    EXPECT_EQ(f.accounts->watchers().at(1)->seen(), QStringList{"ch_live"});

    const QList<StripeAccount> stored = StripeAccounts::savedAccounts(*f.defaults);
    const int requests = int(f.stripe.server.requests().size());
    struct Case {
        QString key;
        QString text;
        bool asksStripe;
    };
    const Case cases[] = {
        {QStringLiteral("rk_test_51AnotherKeySameAccount"),
         QStringLiteral("This Stripe account is already connected in test mode. Replace its key instead."), true},
        {QStringLiteral("sk_live_51SecretKey"),
         QStringLiteral("Use a restricted Stripe key (rk_). Full secret keys can move money and are not accepted."), false},
        {QStringLiteral("pk_live_51PublishableKey"),
         QStringLiteral("Stripe restricted keys start with rk_live_ or rk_test_."), false},
        {QString(), QStringLiteral("Stripe restricted keys start with rk_live_ or rk_test_."), false},
    };
    f.stripe.serve(cases[0].key, "acct_1ExampleShop01", "Bonk Test Shop");
    int asked = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(f.add(c.key), c.text);
        asked += c.asksStripe ? 1 : 0;
        EXPECT_FALSE(f.accounts->isConnecting());
        EXPECT_EQ(Keychain::read(QStringLiteral("stripe")), std::nullopt);
    }
    // The duplicate asked for its identity only; the wrong keys never left.
    EXPECT_EQ(f.stripe.server.requests().size(), requests + asked);
    for (const auto& r : f.stripe.server.requests()) {
        EXPECT_NE(r.header("authorization"), "Bearer sk_live_51SecretKey");
        EXPECT_NE(r.header("authorization"), "Bearer pk_live_51PublishableKey");
    }
    EXPECT_EQ(StripeAccounts::savedAccounts(*f.defaults), stored);
    ASSERT_EQ(f.accounts->watchers().size(), 2);

    // Replacing with a key of the other mode, and connecting while a check runs.
    EXPECT_EQ(runTask(f.accounts->replace(f.accounts->watchers().at(0)->account().id, kLiveKey)),
              QStringLiteral("This key belongs to a different Stripe account or mode. Use Add account instead."));
    EXPECT_EQ(Keychain::read(f.accounts->watchers().at(0)->account().keychainAccount()), kTestKey);
    f.stripe.server.on("GET", "/v1/account", Reply::json(200, fixture("account.json")).hold());
    auto first = f.accounts->add(QStringLiteral("rk_test_51Pending"));
    ASSERT_TRUE(f.accounts->isConnecting());
    EXPECT_EQ(f.add(QStringLiteral("rk_test_51Second")),
              QStringLiteral("Another Stripe account is being checked. Wait for it to finish."));
    f.accounts->cancelConnection();
    EXPECT_FALSE(f.accounts->isConnecting());
    EXPECT_EQ(runTask(std::move(first)), QStringLiteral("Connection cancelled."));
}

// What reload() makes of stored records and the keychain.
TEST(StripeAccountsTest, ReloadDropsDuplicatesAndBadIdsAndAdoptsTheOlderKey) {
    const QString a = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QString b = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    const QString c = QStringLiteral("16fd2706-8baf-433b-82eb-8c7fada847da");
    auto record = [](const QString& id, const char* accountID, bool test, const QString& key) {
        return StripeAccount{id, accountID ? std::optional(QString::fromLatin1(accountID)) : std::nullopt,
                             QStringLiteral("Shop"), test, StripeAccount::fingerprint(key)};
    };
    struct Case {
        const char* what;
        QList<StripeAccount> stored;
        std::optional<QString> legacyKey;
        QStringList ids; // of the watchers after reload
    };
    const QString k = kTestKey;
    const Case cases[] = {
        {"same id twice", {record(a, "acct_1", true, k), record(a, "acct_2", true, k)}, std::nullopt, {a}},
        {"same account and mode", {record(a, "acct_1", true, k), record(b, "acct_1", true, k)}, std::nullopt, {a}},
        {"same account, other mode", {record(a, "acct_1", true, k), record(b, "acct_1", false, k)}, std::nullopt, {a, b}},
        {"bad id", {record(QStringLiteral("../x"), "acct_1", true, k), record(c, "acct_3", true, k)}, std::nullopt, {c}},
        {"older key adopted", {record(a, "acct_1", true, k)}, k, {QStringLiteral("legacy"), a}},
        {"older key already there", {record(QStringLiteral("legacy"), "acct_1", true, k)}, k, {QStringLiteral("legacy")}},
        {"older secret key refused", {}, QStringLiteral("sk_live_51Secret"), {}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        Fixture f;
        json list = json::array();
        for (const StripeAccount& r : cs.stored) {
            list.push_back(r.toJson());
            Keychain::save(k, r.keychainAccount());
            f.keychainAccounts << r.keychainAccount();
        }
        if (cs.legacyKey) Keychain::save(*cs.legacyKey, QStringLiteral("stripe"));
        f.defaults->setData(StripeAccounts::preferencesKey, QByteArray::fromStdString(list.dump()));
        StripeAccounts::Options o = f.options();
        o.autostart = false;
        StripeAccounts accounts([](const MonkeyEvent&) {}, o);
        QStringList ids;
        for (const StripeWatcher* w : accounts.watchers()) ids << w->account().id;
        EXPECT_EQ(ids, cs.ids);
        QStringList stored;
        for (const StripeAccount& r : StripeAccounts::savedAccounts(*f.defaults)) stored << r.id;
        EXPECT_EQ(stored, cs.ids);
    }
}

// An older key adopted without a baseline of its own starts from now, so the
// account's past charges are not announced as today's sales.
TEST(StripeAccountsTest, AnAdoptedKeyWithoutABaselineAnnouncesOnlyNewCharges) {
    Fixture f;
    const QByteArray auth = FakeStripe::bearer(kTestKey);
    f.stripe.charges[auth] = json::array({charge("ch_old", kConnectedAt - 3600)});
    Keychain::save(kTestKey, QStringLiteral("stripe"));
    f.make();
    StripeWatcher* w = f.only();
    ASSERT_TRUE(w && w->account().isLegacy());
    EXPECT_TRUE(w->baselineDue());
    ASSERT_TRUE(f.sleeper.waitForPause(1)); // the first poll takes the baseline
    EXPECT_TRUE(f.delivered.isEmpty());
    EXPECT_FALSE(w->baselineDue());
    EXPECT_EQ(w->since(), kConnectedAt - 3600);
    EXPECT_EQ(w->seen(), QStringList{"ch_old"});
    EXPECT_EQ(f.stripe.polls().at(0).target,
              QByteArray("/v1/charges?created%5Bgte%5D=0&expand%5B%5D=data.refunds&limit=100"));
    // Its identity was resolved in the background and stored.
    ASSERT_TRUE(spinUntil([&] { return w->account().accountID.has_value(); }));
    EXPECT_EQ(StripeAccounts::savedAccounts(*f.defaults).at(0).displayName, QStringLiteral("Bonk Test Shop"));
    f.stripe.charges[auth] = json::array({charge("ch_new", kConnectedAt + 1), charge("ch_old", kConnectedAt - 3600)});
    f.sleeper.wake();
    ASSERT_TRUE(f.sleeper.waitForPause(2));
    ASSERT_EQ(f.delivered.size(), 1);
    EXPECT_EQ(f.delivered.at(0).externalID, QStringLiteral("ch_new"));
    EXPECT_EQ(f.delivered.at(0).source, QStringLiteral("stripe"));
}

// Stripe's clock and this computer's five minutes apart either way: of the
// charges made ten seconds before and ten seconds after the connect (on
// Stripe's clock), only the later one is announced, whether a key was added
// or an older key adopted (its baseline taken by its first poll).
TEST(StripeAccountsTest, StripesOwnClockTellsWhatCameAfterTheConnect) {
    enum class How { added, adopted };
    const struct {
        const char* what;
        qint64 stripeAhead; // seconds Stripe's clock is ahead of this computer's
        How how;
    } cases[] = {
        {"Stripe five minutes ahead", 300, How::added},
        {"Stripe five minutes behind", -300, How::added},
        {"the same time", 0, How::added},
        {"Stripe five minutes ahead, an older key adopted", 300, How::adopted},
        {"Stripe five minutes behind, an older key adopted", -300, How::adopted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const QByteArray auth = FakeStripe::bearer(kTestKey);
        const qint64 stripeNow = kConnectedAt + c.stripeAhead;
        const json before = charge("ch_before", stripeNow - 10);
        f.stripe.charges[auth] = json::array({before});
        if (c.how == How::adopted) {
            ASSERT_TRUE(Keychain::save(kTestKey, QStringLiteral("stripe")));
        }
        f.make();
        if (c.how == How::added) {
            ASSERT_EQ(f.add(kTestKey), std::nullopt);
        }
        StripeWatcher* w = f.only();
        ASSERT_TRUE(w);
        ASSERT_TRUE(f.sleeper.waitForPause(1));
        EXPECT_TRUE(f.delivered.isEmpty()) << "announced from before the connect: "
                                           << f.delivered.first().externalID.value_or("").toStdString();

        f.clock.advance(10);
        f.stripe.charges[auth] = json::array({charge("ch_after", stripeNow + 10), before});
        f.sleeper.wake();
        ASSERT_TRUE(f.sleeper.waitForPause(2));
        QStringList ids;
        for (const MonkeyEvent& e : f.delivered) ids << e.externalID.value_or(QString());
        EXPECT_EQ(ids, QStringList{w->account().eventID(QStringLiteral("ch_after"))});
    }
}
