// The pure usage-count rules: real sales and share counts.
#include <gtest/gtest.h>

#include "cli/FunnelPing.h"
#include "platform/Defaults.h"
#include "support/TestSupport.h"

using testing_support::TempDefaults;

// Only the four money kinds count as real sales, and only when the alert is neither test nor demo.
// Matching is case-sensitive ("Sale" is false), and an empty kind is false.
TEST(FunnelPingRules, OnlyLiveMoneyEventsAreRealSales) {
    struct Case {
        const char* kind;
        bool test, demo, real;
    };
    const Case cases[] = {
        {"sale", false, false, true},       {"mobile_sale", false, false, true},
        {"renewal", false, false, true},    {"mobile_renewal", false, false, true},
        {"sale", true, false, false},       {"mobile_renewal", false, true, false},
        {"sale", true, true, false},        {"refund", false, false, false},
        {"missed", false, false, false},    {"onboarding", false, false, false},
        {"summary", false, false, false},   {"wall", false, false, false},
        {"Sale", false, false, false},      {"", false, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FunnelPing::isRealSaleAlert(QString::fromLatin1(c.kind), c.test, c.demo), c.real)
            << c.kind << " test=" << c.test << " demo=" << c.demo;
}

// Each test gets fresh temporary defaults, and posted bodies are collected through poster instead
// of being sent.
class FunnelPingShareTest : public ::testing::Test {
protected:
    TempDefaults d;
    QList<QByteArray> posted;
    FunnelPing::Poster poster = [this](const QByteArray& b) { posted << b; };

    void SetUp() override {
        // Starts each test unarmed. The fixed snapshot makes bodies predictable: app_version
        // "1.2.3", macos_major 12, providers_connected 3.
        FunnelPing::disarm();
        FunnelPing::makeSnapshot = [] { return FunnelPing::Snapshot{QStringLiteral("1.2.3"), 12, 3}; };
    }
    void TearDown() override {
        FunnelPing::disarm();
        // Restores the real snapshot function so later tests do not see the fixed values.
        FunnelPing::makeSnapshot = &FunnelPing::defaultSnapshot;
    }
};

TEST_F(FunnelPingShareTest, GatesAndBody) {
    struct Case {
        bool armed;
        const char* card;
        const char* network;
        std::optional<bool> setting; // none: never set
        bool counted;
    };
    // A share counts only when armed and the setting is not false; never set counts as on. The
    // card must be a known lowercase kind and the network a known name, so "Sale", "mastodon" and
    // empty strings are dropped.
    const Case cases[] = {
        {false, "sale", "system", std::nullopt, false},
        {true, "sale", "system", std::nullopt, true},
        {true, "milestone", "x", true, true},
        {true, "daily", "reddit", true, true},
        {true, "sale", "system", false, false},
        {true, "Sale", "system", true, false},
        {true, "sale", "mastodon", true, false},
        {true, "", "", true, false},
    };
    for (const Case& c : cases) {
        posted.clear();
        // Removing the key makes "never set" really unset, rather than inherited from the previous
        // row.
        if (c.setting) d->setBool(FunnelPing::enabledKey, *c.setting);
        else d->remove(FunnelPing::enabledKey);
        if (c.armed) FunnelPing::arm();
        else FunnelPing::disarm();
        FunnelPing::noteShare(QString::fromLatin1(c.card), QString::fromLatin1(c.network), *d, poster);
        ASSERT_EQ(posted.size(), c.counted ? 1 : 0) << c.card << " " << c.network;
        if (c.counted) {
            // Keys appear in alphabetical order, with card and network between the snapshot
            // fields.
            EXPECT_EQ(posted[0], QByteArray(R"({"app_version":"1.2.3","card":")") + c.card +
                                     R"(","event":"share","macos_major":12,"network":")" + c.network +
                                     R"(","providers_connected":3})");
        }
    }
}

// Shares are not once-per-installation: both identical calls post, and no sent marker or day key
// is stored.
TEST_F(FunnelPingShareTest, EveryShareCountsAndNothingIsMarked) {
    FunnelPing::arm();
    FunnelPing::noteShare("week", "bluesky", *d, poster);
    FunnelPing::noteShare("week", "bluesky", *d, poster);
    EXPECT_EQ(posted.size(), 2);
    auto reread = d.reopen();
    EXPECT_FALSE(reread->hasStoredValue("funnel.sent.share"));
    EXPECT_FALSE(reread->hasStoredValue("funnel.day"));

    // Without a poster the body goes to the capture hook.
    QList<QByteArray> captured;
    FunnelPing::capture = [&](const QByteArray& b) { captured << b; };
    // With no poster argument, the body goes to FunnelPing::capture and posted stays at two.
    FunnelPing::noteShare("mrr", "linkedin", *d);
    EXPECT_EQ(captured.size(), 1);
    EXPECT_EQ(posted.size(), 2);
}

TEST_F(FunnelPingShareTest, BodyRules) {
    const FunnelPing::Snapshot negative{QStringLiteral("dev"), 14, -4};
    // A negative providers count is written as 0.
    EXPECT_EQ(FunnelPing::body(FunnelPing::Event::dailyActive, negative),
              QByteArray(R"({"app_version":"dev","event":"daily_active","macos_major":14,"providers_connected":0})"));
    // A share body needs share fields with a known card and network; missing fields or the network
    // "fax" give no body.
    EXPECT_FALSE(FunnelPing::body(FunnelPing::Event::share, negative));
    EXPECT_FALSE(FunnelPing::body(FunnelPing::Event::share, negative, FunnelPing::ShareFields{"sale", "fax"}));
    EXPECT_TRUE(FunnelPing::body(FunnelPing::Event::share, negative, FunnelPing::ShareFields{"arr", "x"}));
    // Without an injected snapshot, the app version in this build is "dev".
    EXPECT_EQ(FunnelPing::defaultSnapshot().appVersion, "dev");
}
