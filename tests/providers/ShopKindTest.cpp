// The four shops as data, their base addresses and the stored account.
#include <gtest/gtest.h>

#include "providers/shops/ShopKind.h"

namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    // Records whether the variable was set, and its old value, before overwriting it.
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    // Restores the old value, or unsets the variable when it had none, so it is not left set to an
    // empty value.
    ~ScopedEnv() { had_ ? (void)qputenv(name_, old_) : (void)qunsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* name_;
    bool had_;
    QByteArray old_;
};

} // namespace

TEST(ShopKindTest, PropertiesTable) {
    struct Case {
        ShopKind kind;
        const char* raw;
        const char* title;
        bool testHost;
        const char* permission;
        const char* variable;
    };
    const Case cases[] = {
        {ShopKind::polar, "polar", "Polar", true, "orders:read", "BONK_BELL_POLAR_BASE"},
        {ShopKind::lemon, "lemon", "Lemon Squeezy", false, "orders", "BONK_BELL_LEMON_BASE"},
        {ShopKind::dodo, "dodo", "Dodo Payments", true, "Payments: Read", "BONK_BELL_DODO_BASE"},
        {ShopKind::whop, "whop", "Whop", true, "payment:basic:read", "BONK_BELL_WHOP_BASE"},
    };
    // The index also checks that ShopKinds::all lists the kinds in the table's order.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(ShopKinds::all[i], c.kind);
        EXPECT_EQ(ShopKinds::rawValue(c.kind), QLatin1String(c.raw));
        EXPECT_EQ(ShopKinds::fromRawValue(QLatin1String(c.raw)), c.kind);
        EXPECT_EQ(ShopKinds::keychainAccount(c.kind), QLatin1String(c.raw));
        EXPECT_EQ(ShopKinds::title(c.kind), QLatin1String(c.title));
        EXPECT_EQ(ShopKinds::showsTestHost(c.kind), c.testHost);
        EXPECT_EQ(ShopKinds::permissionName(c.kind), QLatin1String(c.permission));
        EXPECT_STREQ(ShopKinds::baseVariable(c.kind), c.variable);
        EXPECT_EQ(ShopKinds::dashboard(c.kind).scheme(), QStringLiteral("https"));
        for (bool test : {false, true}) {
            const auto base = ShopKinds::base(c.kind, test);
            ASSERT_TRUE(base);
            EXPECT_EQ(base->scheme(), QStringLiteral("https"));
        }
        // Only kinds that show a test host have a separate test base; for the other one both calls
        // give the same address.
        EXPECT_EQ(ShopKinds::base(c.kind, true) != ShopKinds::base(c.kind, false), c.testHost);
    }
    // Raw values match exactly: case, trailing spaces, the empty string and other providers are
    // refused.
    for (const char* other : {"Polar", "polar ", "", "stripe"}) EXPECT_FALSE(ShopKinds::fromRawValue(QLatin1String(other)));
    // Whop's base keeps its path prefix for both hosts.
    EXPECT_EQ(ShopKinds::base(ShopKind::whop, false)->path(), QStringLiteral("/api/v1/"));
    EXPECT_EQ(ShopKinds::base(ShopKind::whop, true)->path(), QStringLiteral("/api/v1/"));
}

TEST(ShopKindTest, BaseOverrideTable) {
    struct Case {
        const char* what;
        QByteArray value;
        std::optional<QString> expected; // none: the shop is unsupported
    };
    const Case cases[] = {
        {"loopback over http", "http://127.0.0.1:8123/", QStringLiteral("http://127.0.0.1:8123/")},
        {"https elsewhere", "https://shop.example/", QStringLiteral("https://shop.example/")},
        {"http elsewhere is refused", "http://shop.example/", {}},
        {"user info is refused", "https://me:pw@shop.example/", {}},
        {"not an address", "::::", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedEnv env("BONK_BELL_DODO_BASE", c.value);
        // The override replaces both the test and the live base.
        for (bool test : {false, true}) {
            const auto base = ShopKinds::base(ShopKind::dodo, test);
            EXPECT_EQ(base ? std::optional(base->toString()) : std::nullopt, c.expected);
        }
        // Only the kind's own variable counts.
        EXPECT_EQ(ShopKinds::base(ShopKind::polar, false), QUrl(QStringLiteral("https://api.polar.sh/")));
    }
    // An empty variable counts as unset, so the built-in test host is used.
    const ScopedEnv empty("BONK_BELL_DODO_BASE", "");
    EXPECT_EQ(ShopKinds::base(ShopKind::dodo, true), QUrl(QStringLiteral("https://test.dodopayments.com/")));
}

TEST(ShopKindTest, AccountStoredForm) {
    const ShopAccount whop{QStringLiteral("apik_123"), true, QStringLiteral("Banana Co.")};
    const ShopAccount polar{QStringLiteral("polar_oat_1"), false, std::nullopt};
    // The stored form survives a round trip with and without a name.
    EXPECT_EQ(ShopAccount::fromJson(whop.toJson()), whop);
    EXPECT_EQ(ShopAccount::fromJson(polar.toJson()), polar);
    // An account without a name leaves the field out instead of writing null.
    EXPECT_FALSE(QByteArray(polar.toJson()).contains("name"));
    // The name takes part in equality.
    EXPECT_NE(whop, (ShopAccount{whop.token, whop.testHost, std::nullopt}));

    struct Case {
        const char* what;
        QByteArray stored;
    };
    // Both token and testHost are required with exact JSON types; the name is optional but must be
    // text when present, and bytes that are not UTF-8 are refused.
    const Case refused[] = {
        {"empty", ""},
        {"not JSON", "apik_123"},
        {"an array", "[]"},
        {"no token", R"({"testHost":false})"},
        {"no test flag", R"({"token":"k"})"},
        {"token a number", R"({"token":5,"testHost":false})"},
        {"test flag as text", R"({"token":"k","testHost":"false"})"},
        {"name a number", R"({"token":"k","testHost":false,"name":5})"},
        {"not UTF-8", "{\"token\":\"\xff\",\"testHost\":false}"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ShopAccount::fromJson(c.stored));
    }
}
