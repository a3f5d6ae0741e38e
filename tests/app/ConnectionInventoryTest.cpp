/*
 * ConnectionInventory is tested against fakes of its seams: Stripe accounts, the RevenueCat
 * project, relay webhook ids, the single-connection providers, business ownership and the receiver
 * of the business inventory. World owns one of each, wires them into an inventory, and can connect
 * them all at once. The tests check the order and content of the business inventory and of the
 * revenue connections, the base addresses set through environment variables, the label and brand
 * chosen for an event's note, and the mappings for the old revenue cache. The keychain's
 * "revenuecat" entry and both base-address variables are cleared around every test, so no test
 * sees another's key or override.
 */
#include <map>

#include <gtest/gtest.h>

#include "app/ConnectionInventory.h"
#include "platform/Keychain.h"
#include "events/MonkeyEvent.h"
#include "app/WinCardBrandStore.h"
#include "revenue/RevenueHistoryPreferences.h"
#include "support/TestSupport.h"

// The watchers and the business directory are stood in for by small fakes of
// the seams they will implement.
namespace {

using WP = BusinessSource::WebhookProvider;
// A Stripe account id; its source id becomes "stripe:" followed by it.
const QString kAccount1 = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QUuid kBusinessA(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
// kBusinessB owns a source in some tests but is never in the business list.
const QUuid kBusinessB(QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));

// The account named "legacy" stands for the single old key and gets the id "stripe". One named
// "Test shop" is Excluded. Every other account gets a Stripe kind carrying "rk_" plus its id and
// the base it was asked with.
struct FakeStripe : StripeConnections {
    QList<Account> list;
    bool live = true;
    // Mutable so the const revenueConnections can record which base address the inventory passed
    // in.
    mutable QUrl askedBase;
    QList<Account> accounts() const override { return list; }
    QList<RevenueConnection> revenueConnections(const QUrl& base) const override {
        askedBase = base;
        QList<RevenueConnection> out;
        for (const auto& a : list) {
            const QString id = a.id == QLatin1String("legacy") ? QStringLiteral("stripe") : "stripe:" + a.id;
            RevenueConnection::Kind kind = RevenueConnection::Stripe{QStringLiteral("rk_") + a.id, base};
            if (a.displayName == QLatin1String("Test shop")) kind = RevenueConnection::Excluded{QStringLiteral("Test mode.")};
            out.append(RevenueConnection(id, a.displayName, "identity-" + a.id, kind));
        }
        return out;
    }
    // When false, the RevenueCat connection's allowed stores keep "stripe".
    bool hasLiveAccount() const override { return live; }
};

struct FakeRevenueCat : RevenueCatConnection {
    QString stored;
    bool connected = false;
    QString project() const override { return stored; }
    bool isConnected() const override { return connected; }
};

struct FakeRelay : RelayConnections {
    std::map<WP, QString> ids;
    // A provider with no stored id has no relay source.
    std::optional<QString> sourceID(WP source) const override {
        const auto it = ids.find(source);
        return it == ids.end() ? std::nullopt : std::optional(it->second);
    }
};

struct FakeSingle : SingleConnection {
    bool connected = false;
    bool isConnected() const override { return connected; }
};

struct FakeBusinesses : BusinessOwnership {
    QList<Business> list;
    std::map<QString, QUuid> owners; // revenueSourceID -> business
    std::optional<QUuid> selected;
    bool valid = true;
    QList<Business> businesses() const override { return list; }
    // An event without a source gets whichever business is selected, if any. Otherwise its source
    // is turned into a BusinessSource and looked up in owners.
    std::optional<QUuid> presentationOwner(const std::optional<QString>& source,
                                           const std::optional<QString>& projectID) const override {
        if (!source) return selected;
        const auto s = BusinessSource::eventSource(source, projectID);
        return s ? owner(*s) : std::nullopt;
    }
    std::optional<QUuid> owner(const BusinessSource& source) const override {
        const auto it = owners.find(source.revenueSourceID());
        return it == owners.end() ? std::nullopt : std::optional(it->second);
    }
    bool isValid() const override { return valid; }
    std::optional<WinCardBrand> brand(const QUuid& id) const override {
        // The name is built from the first 8 characters of the lowercase id without braces:
        // kBusinessA gives "Brand of 0f8fad5b".
        return WinCardBrand{"Brand of " + id.toString(QUuid::WithoutBraces).left(8), std::nullopt};
    }
};

struct FakeReceiver : InventoryReceiver {
    int calls = 0;
    QList<ExistingBusinessSource> last;
    // Counts the calls and keeps only the latest list, so a test can check that the inventory was
    // handed on and what it held.
    void refreshInventory(const QList<ExistingBusinessSource>& inventory) override {
        ++calls;
        last = inventory;
    }
};

// Sets (or, with none, removes) an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value) : name_(name) {
        // The old value is kept only when the variable was set. The destructor then either
        // restores it or removes the variable again. An empty QByteArray still sets the variable,
        // to an empty value.
        if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~ScopedEnv() { old_ ? qputenv(name_, *old_) : qunsetenv(name_); }

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

// Every watcher present, none connected.
struct World {
    FakeStripe stripe;
    FakeRevenueCat revenueCat;
    FakeRelay relay;
    // Every single kind of the table: Paddle, App Store Connect, the shops.
    std::map<ProviderKind, FakeSingle> singles = [] {
        std::map<ProviderKind, FakeSingle> all;
        for (const ProviderRow& row : ProviderKinds::table)
            if (row.single) all[row.kind];
        return all;
    }();
    FakeBusinesses businesses;
    FakeReceiver receiver;
    testing_support::TempDefaults defaults;
    // Declared after every fake and after defaults, so all of them already exist when parts()
    // takes their addresses.
    ConnectionInventory inventory{parts(), *defaults};

    ConnectionInventory::Parts parts() {
        ConnectionInventory::Parts p;
        p.stripe = &stripe;
        p.revenueCat = &revenueCat;
        p.relay = &relay;
        // Pointers into a std::map stay valid, because its elements never move.
        for (auto& [kind, single] : singles) p.singles[kind] = &single;
        p.businesses = &businesses;
        p.businessImport = &receiver;
        return p;
    }

    void connectEverything() {
        // Two accounts, the second being the legacy key, and relay ids for two providers. The
        // RevenueCat key is not stored here, so a test must save it to the keychain.
        stripe.list = {{kAccount1, QStringLiteral("Main shop")}, {QStringLiteral("legacy"), QStringLiteral("Old key")}};
        revenueCat.stored = QStringLiteral("proj1");
        revenueCat.connected = true;
        relay.ids = {{WP::shopify, QStringLiteral("relay:shopify:def")},
                     {WP::revenueCat, QStringLiteral("relay:revenuecat:abc")}};
        for (auto& [kind, single] : singles) single.connected = true;
    }
};

class ConnectionInventoryTest : public ::testing::Test {
protected:
    void SetUp() override { Keychain::remove(QStringLiteral("revenuecat")); }
    void TearDown() override { Keychain::remove(QStringLiteral("revenuecat")); }
    // With both variables unset, the inventory uses its public API addresses unless a test sets an
    // override.
    ScopedEnv stripeBase{"BONK_BELL_STRIPE_BASE", std::nullopt};
    ScopedEnv rcBase{"BONK_BELL_RC_BASE", std::nullopt};
};

QStringList names(const QList<ExistingBusinessSource>& inventory) {
    QStringList out;
    // Each entry reads as "revenueSourceID = displayName".
    for (const auto& e : inventory) out << e.source.revenueSourceID() + " = " + e.displayName;
    return out;
}

QStringList describe(const QList<RevenueConnection>& connections) {
    QStringList out;
    for (const auto& c : connections) {
        QString kind;
        if (std::holds_alternative<RevenueConnection::Stripe>(c.kind)) kind = QStringLiteral("stripe");
        if (std::holds_alternative<RevenueConnection::RevenueCat>(c.kind)) kind = QStringLiteral("revenueCat");
        if (const auto* u = std::get_if<RevenueConnection::Unsupported>(&c.kind))
            kind = u->reason == ConnectionInventory::noHistoryReason()  ? QStringLiteral("R1")
                   : u->reason == ConnectionInventory::webhookReason() ? QStringLiteral("R2")
                                                                        : "unsupported: " + u->reason;
        if (std::holds_alternative<RevenueConnection::Excluded>(c.kind)) kind = QStringLiteral("excluded");
        out << c.id + " | " + c.name + " | " + c.identity + " | " + kind;
    }
    return out;
}

} // namespace

TEST_F(ConnectionInventoryTest, NothingConnected) {
    World w;
    EXPECT_TRUE(w.inventory.refreshBusinessInventory().isEmpty());
    EXPECT_EQ(w.receiver.calls, 1); // an empty inventory is still handed on
    EXPECT_TRUE(w.inventory.revenueConnections().isEmpty());

    // An inventory with empty Parts has no watchers at all, and every query still gives an empty
    // list.
    ConnectionInventory bare({}, *w.defaults);
    EXPECT_TRUE(bare.refreshBusinessInventory().isEmpty());
    EXPECT_TRUE(bare.revenueConnections().isEmpty());
    EXPECT_TRUE(bare.legacyRevenueCacheMappings().isEmpty());
}

TEST_F(ConnectionInventoryTest, EverythingConnectedInItsOrder) {
    World w;
    w.connectEverything();
    // Without the stored key there would be no RevenueCat revenue connection.
    ASSERT_TRUE(Keychain::save(QStringLiteral("sk_rc"), QStringLiteral("revenuecat")));

    // Stripe accounts come first in list order, then the RevenueCat project, then the relay
    // sources, then the single providers in table order.
    const QStringList expectedInventory = {
        "stripe:" + kAccount1 + " = Main shop",
        "stripe = Old key",
        "revenuecat:proj1 = RevenueCat",
        "relay:revenuecat:abc = RevenueCat webhooks",
        "relay:shopify:def = Shopify webhooks",
        "paddle = Paddle",
        "appstore = App Store Connect",
        "polar = Polar",
        "lemon = Lemon Squeezy",
        "dodo = Dodo Payments",
        "whop = Whop",
    };
    EXPECT_EQ(names(w.inventory.refreshBusinessInventory()), expectedInventory);
    EXPECT_EQ(names(w.receiver.last), expectedInventory);

    const auto connections = w.inventory.revenueConnections();
    // In the revenue connections the single providers, marked R1, come before the relay sources,
    // marked R2. The RevenueCat identity is its project.
    EXPECT_EQ(describe(connections), (QStringList{
                                         "stripe:" + kAccount1 + " | Main shop | identity-" + kAccount1 + " | stripe",
                                         "stripe | Old key | identity-legacy | stripe",
                                         "revenuecat | RevenueCat | proj1 | revenueCat",
                                         "paddle | Paddle | paddle | R1",
                                         "appstore | App Store Connect | appstore | R1",
                                         "polar | Polar | polar | R1",
                                         "lemon | Lemon Squeezy | lemon | R1",
                                         "dodo | Dodo Payments | dodo | R1",
                                         "whop | Whop | whop | R1",
                                         "relay:revenuecat:abc | RevenueCat webhooks | relay:revenuecat:abc | R2",
                                         "relay:shopify:def | Shopify webhooks | relay:shopify:def | R2",
                                     }));
    // With no override, the Stripe watcher is asked with the public API address.
    EXPECT_EQ(w.stripe.askedBase, ConnectionInventory::stripeAPI());
    for (const auto& c : connections) {
        // With no currency preference stored, every connection reports USD.
        EXPECT_EQ(c.revenueCatCurrency, QStringLiteral("USD"));
        EXPECT_FALSE(c.revenueCatRecurringStores);
    }
    const auto& rc = std::get<RevenueConnection::RevenueCat>(connections[2].kind);
    EXPECT_EQ(rc.key, QStringLiteral("sk_rc"));
    EXPECT_EQ(rc.baseURL, ConnectionInventory::revenueCatAPI());
    EXPECT_EQ(rc.projectID, QStringLiteral("proj1"));
    // A live Stripe account and Paddle are read directly, so RevenueCat leaves their stores out.
    EXPECT_FALSE(rc.allowedStores.contains(QStringLiteral("stripe")));
    EXPECT_FALSE(rc.allowedStores.contains(QStringLiteral("paddle")));
}

TEST_F(ConnectionInventoryTest, RevenueCatWithAndWithoutKeyOrProject) {
    World w;
    w.revenueCat.connected = true;
    // No live Stripe account, and Paddle is not connected in this World, so both stores stay
    // allowed for RevenueCat.
    w.stripe.live = false;
    // A project but no stored key: listed for the businesses, no revenue connection.
    w.revenueCat.stored = QStringLiteral("proj1");
    EXPECT_EQ(names(w.inventory.refreshBusinessInventory()), QStringList{"revenuecat:proj1 = RevenueCat"});
    EXPECT_TRUE(w.inventory.revenueConnections().isEmpty());

    // A key but no project: a connection with an empty identity and project, no inventory entry.
    w.revenueCat.stored.clear();
    ASSERT_TRUE(Keychain::save(QStringLiteral("sk_rc"), QStringLiteral("revenuecat")));
    EXPECT_TRUE(w.inventory.refreshBusinessInventory().isEmpty());
    auto connections = w.inventory.revenueConnections();
    ASSERT_EQ(connections.size(), 1);
    EXPECT_EQ(connections[0].identity, QString());
    const auto& rc = std::get<RevenueConnection::RevenueCat>(connections[0].kind);
    EXPECT_EQ(rc.projectID, QString());
    // Those two stores end the allowed list.
    EXPECT_EQ(rc.allowedStores.mid(rc.allowedStores.size() - 2), QStringList({"stripe", "paddle"}));

    // The project's reporting currency comes from the stored preference.
    w.revenueCat.stored = QStringLiteral("proj1");
    // The preference maps a project id to its currency, so only "proj1" gets EUR.
    w.defaults->set(RevenueHistoryPreferences::currencyKey, {{"proj1", "EUR"}});
    EXPECT_EQ(w.inventory.revenueConnections()[0].revenueCatCurrency, QStringLiteral("EUR"));

    // A stored key gives no connection once RevenueCat is disconnected.
    w.revenueCat.connected = false;
    EXPECT_TRUE(w.inventory.revenueConnections().isEmpty());
}

TEST_F(ConnectionInventoryTest, RelaySourceWithAnInvalidIdIsOnlyARevenueConnection) {
    World w;
    // The space makes the id invalid for the business inventory, but it is still read as a webhook
    // connection.
    w.relay.ids = {{WP::shopify, QStringLiteral("relay:shopify:not valid")}};
    EXPECT_TRUE(w.inventory.refreshBusinessInventory().isEmpty());
    EXPECT_EQ(describe(w.inventory.revenueConnections()),
              QStringList{"relay:shopify:not valid | Shopify webhooks | relay:shopify:not valid | R2"});
}

TEST_F(ConnectionInventoryTest, BaseAddressOverrides) {
    World w;
    // The second account is the legacy key named "Test shop", which the fake marks Excluded.
    w.stripe.list = {{kAccount1, QStringLiteral("Main shop")}, {QStringLiteral("legacy"), QStringLiteral("Test shop")}};
    w.revenueCat.connected = true;
    ASSERT_TRUE(Keychain::save(QStringLiteral("sk_rc"), QStringLiteral("revenuecat")));

    {
        // The variables are read on each call: the Stripe fake records the overriding base, and
        // the RevenueCat connection carries its own.
        ScopedEnv stripe("BONK_BELL_STRIPE_BASE", QByteArray("http://127.0.0.1:8123/"));
        ScopedEnv rc("BONK_BELL_RC_BASE", QByteArray("https://rc.example.test/"));
        const auto connections = w.inventory.revenueConnections();
        EXPECT_EQ(w.stripe.askedBase, QUrl(QStringLiteral("http://127.0.0.1:8123/")));
        EXPECT_EQ(std::get<RevenueConnection::RevenueCat>(connections[2].kind).baseURL,
                  QUrl(QStringLiteral("https://rc.example.test/")));
    }
    // A refused override (plain http elsewhere, or empty) never falls back to the
    // public address: the connection shows why it cannot be read and holds no key.
    for (const QByteArray& refused : {QByteArray("http://example.com/"), QByteArray("")}) {
        ScopedEnv stripe("BONK_BELL_STRIPE_BASE", refused);
        ScopedEnv rc("BONK_BELL_RC_BASE", refused);
        const QStringList d = describe(w.inventory.revenueConnections());
        // Three connections: the main account, the excluded test account, and RevenueCat, whose
        // project is empty.
        ASSERT_EQ(d.size(), 3);
        EXPECT_TRUE(d[0].endsWith(
            "unsupported: The address in BONK_BELL_STRIPE_BASE is refused: only https, or http to this computer, "
            "may carry a key."))
            << d[0].toStdString();
        EXPECT_TRUE(d[1].endsWith("| excluded")) << d[1].toStdString(); // left as the account manager built it
        EXPECT_TRUE(d[2].startsWith("revenuecat | RevenueCat |"));
        EXPECT_TRUE(d[2].contains("unsupported: The address in BONK_BELL_RC_BASE is refused")) << d[2].toStdString();
    }
}

TEST_F(ConnectionInventoryTest, NotePresentation) {
    World w;
    // Acme lists Paddle; polar is owned by kBusinessB, which is not in the list.
    w.businesses.list = {{kBusinessA, QStringLiteral("Acme"), {BusinessSource::paddle()}}};
    w.businesses.owners = {{QStringLiteral("paddle"), kBusinessA}, {QStringLiteral("polar"), kBusinessB}};
    // The brand store is reset before and after, so the global brand installed below does not
    // reach other tests.
    WinCardBrandStore::resetForTesting(true);

    struct Case {
        MonkeyEvent event;
        std::optional<QString> brandName;
        QString label;
    } cases[] = {
        {MonkeyEvent{.kind = "sale", .headline = "x", .source = "paddle"}, "Brand of 0f8fad5b", "Acme"},
        {MonkeyEvent{.kind = "sale", .headline = "x", .source = "dodo"}, std::nullopt, "Unassigned"},
        // Owned by a business that is not in the list.
        {MonkeyEvent{.kind = "sale", .headline = "x", .source = "polar"}, std::nullopt, "Unassigned"},
        {MonkeyEvent{.kind = "sale", .headline = "x"}, std::nullopt, "Unassigned"},
    };
    for (const auto& c : cases) {
        const auto p = w.inventory.businessNotePresentation(c.event);
        EXPECT_EQ(p.label, c.label);
        EXPECT_EQ(p.brand ? p.brand->name : std::nullopt, c.brandName);
    }
    // With a selected business, an event without a source takes that business's label.
    w.businesses.selected = kBusinessA;
    EXPECT_EQ(w.inventory.businessNotePresentation(MonkeyEvent{.kind = "sale", .headline = "x"}).label,
              QStringLiteral("Acme"));

    // Summaries, the sales wall and win cards carry the application's own brand.
    struct GlobalBrand : WinCardBrandStorageAccess {
        QString logoURL() const override { return {}; }
        bool sourceIsSmall() override { return false; }
        std::optional<QString> importLogo(const QString&) override { return std::nullopt; }
        void removeLogo() override {}
        std::optional<WinCardBrand> current() override { return WinCardBrand{QStringLiteral("Global"), std::nullopt}; }
        std::optional<QImage> logoImage() override { return std::nullopt; }
    };
    // The factory ignores its argument and always makes the global brand access.
    WinCardBrandStore::install([](const auto&) { return std::make_unique<GlobalBrand>(); }, nullptr);
    // Summaries, wall events and sales carrying a win title all use the global label and brand,
    // even when their source is owned by Acme.
    for (const MonkeyEvent& e : {MonkeyEvent{.kind = "summary", .headline = "x", .source = "paddle"},
                                 MonkeyEvent{.kind = "wall", .headline = "x"},
                                 MonkeyEvent{.kind = "sale", .headline = "x", .source = "paddle", .winTitle = "First sale"}}) {
        const auto p = w.inventory.businessNotePresentation(e);
        EXPECT_EQ(p.label, QStringLiteral("All businesses"));
        ASSERT_TRUE(p.brand);
        EXPECT_EQ(p.brand->name, QStringLiteral("Global"));
    }
    WinCardBrandStore::resetForTesting(true);
}

TEST_F(ConnectionInventoryTest, LegacyCacheMappings) {
    World w;
    const BusinessSource stripe = BusinessSource::stripe(kAccount1);
    const BusinessSource project = BusinessSource::revenueCat(QStringLiteral("proj1"));
    w.businesses.list = {
        {kBusinessA, QStringLiteral("Acme"), {stripe, BusinessSource::paddle(), project}},
        {kBusinessB, QStringLiteral("Beta"), {stripe, project}},
    };
    // Paddle has no owner, so it gives no mapping.
    w.businesses.owners = {{stripe.revenueSourceID(), kBusinessA}, {project.revenueSourceID(), kBusinessA}};

    // Each mapping holds the current source id, the old source id, the RevenueCat project when
    // there is one, and a fixed hex digest that the inventory must reproduce exactly.
    const QList<LegacyRevenueCacheAdoption::SourceMapping> expected = {
        {"stripe:" + kAccount1, "stripe:" + kAccount1, std::nullopt,
         QStringLiteral("268a6771e6a08a1cbab67306d2dad89ac01e19ddce33a18dd3a9767c17911716")},
        {QStringLiteral("revenuecat:proj1"), QStringLiteral("revenuecat"), QStringLiteral("proj1"),
         QStringLiteral("ca824ef76cd4dde6a36473dd985bae8450a22f3cf92ea4bcc3075a580e116e29")},
    };
    // Beta lists the same sources, but Acme owns them: nothing for Beta.
    EXPECT_EQ(w.inventory.legacyRevenueCacheMappings(), expected);

    // When business ownership is not valid, no mappings are given at all.
    w.businesses.valid = false;
    EXPECT_TRUE(w.inventory.legacyRevenueCacheMappings().isEmpty());
}
