// The pure usage-count rules: real sales and share counts.
#include <set>

#include <gtest/gtest.h>

#include "usage/FunnelPing.h"
#include "platform/Defaults.h"
#include "support/TestSupport.h"

using testing_support::TempDefaults;

// Table test of isRealSaleAlert. A kind counts as a real sale only when it is exactly one of the
// four lowercase sale or renewal kinds and neither the test flag nor the demo flag is set. Either
// flag alone vetoes, letter case matters ("Sale" fails), and the empty kind is rejected.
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
    // The kind and both flags are streamed on failure because every row runs inside one test, so a
    // message is the only way to tell which row broke.
    for (const Case& c : cases)
        EXPECT_EQ(FunnelPing::isRealSaleAlert(QString::fromLatin1(c.kind), c.test, c.demo), c.real)
            << c.kind << " test=" << c.test << " demo=" << c.demo;
}

// Fixture shared by the share and note tests. Each test gets a throwaway defaults store, a poster
// that records each body instead of sending it, and a fixed snapshot so that bodies compare byte
// for byte.
class FunnelPingShareTest : public ::testing::Test {
protected:
    TempDefaults d;
    QList<QByteArray> posted;
    // The lambda captures this, so it stays usable only for the fixture's lifetime; bodies are
    // appended in call order, so posted[0] is the first one made.
    FunnelPing::Poster poster = [this](const QByteArray& b) { posted << b; };

    // Arming state and makeSnapshot are static on FunnelPing and would leak between tests.
    // Disarming resets the first. The snapshot's version "1.2.3", 12 and 3 reappear as
    // app_version, macos_major and providers_connected in the expected bodies.
    void SetUp() override {
        FunnelPing::disarm();
        FunnelPing::makeSnapshot = [] { return FunnelPing::Snapshot{QStringLiteral("1.2.3"), 12, 3}; };
    }
    // Putting defaultSnapshot back lets later tests in the same process see the real snapshot.
    void TearDown() override {
        FunnelPing::disarm();
        FunnelPing::makeSnapshot = &FunnelPing::defaultSnapshot;
    }
};

// Each row sets or clears the switch, arms or disarms, then notes one share. A body is posted only
// when armed, the switch is not false, and both card and network are accepted. A never-set switch
// counts as on (second row), while a capitalised card, an unaccepted network or empty strings post
// nothing.
TEST_F(FunnelPingShareTest, GatesAndBody) {
    struct Case {
        bool armed;
        const char* card;
        const char* network;
        std::optional<bool> setting; // none: never set
        bool counted;
    };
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
        // Removing the key, rather than writing false, is what exercises the never-set default.
        if (c.setting) d->setBool(FunnelPing::enabledKey, *c.setting);
        else d->remove(FunnelPing::enabledKey);
        if (c.armed) FunnelPing::arm();
        else FunnelPing::disarm();
        FunnelPing::noteShare(QString::fromLatin1(c.card), QString::fromLatin1(c.network), *d, poster);
        // ASSERT ends the test on a count mismatch, so posted[0] below is never read from an empty
        // list.
        ASSERT_EQ(posted.size(), c.counted ? 1 : 0) << c.card << " " << c.network;
        if (c.counted) {
            // Keys appear in alphabetical order with no spaces, and card and network are spliced
            // in as given, between the fixed snapshot fields.
            EXPECT_EQ(posted[0], QByteArray(R"({"app_version":"1.2.3","card":")") + c.card +
                                     R"(","event":"share","macos_major":12,"network":")" + c.network +
                                     R"(","providers_connected":3})");
        }
    }
}

// Shares are never deduplicated: two identical notes post twice. No sent mark or day key is stored
// for them, and reopen reads the store afresh, so only persisted values are checked.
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
    // With no poster argument, noteShare hands the body to the static capture hook, and the
    // fixture's poster stays at two bodies.
    FunnelPing::noteShare("mrr", "linkedin", *d);
    EXPECT_EQ(captured.size(), 1);
    EXPECT_EQ(posted.size(), 2);
}

TEST_F(FunnelPingShareTest, BodyRules) {
    // A negative provider count comes out as 0 in the body, as the daily_active expectation shows.
    const FunnelPing::Snapshot negative{QStringLiteral("dev"), 14, -4};
    EXPECT_EQ(FunnelPing::body(FunnelPing::Event::dailyActive, negative),
              QByteArray(R"({"app_version":"dev","event":"daily_active","macos_major":14,"providers_connected":0})"));
    // A share body needs ShareFields. Without them, or with a network that is not accepted such as
    // "fax", body yields nothing, while card "arr" with network "x" yields a body.
    EXPECT_FALSE(FunnelPing::body(FunnelPing::Event::share, negative));
    EXPECT_FALSE(FunnelPing::body(FunnelPing::Event::share, negative, FunnelPing::ShareFields{"sale", "fax"}));
    EXPECT_TRUE(FunnelPing::body(FunnelPing::Event::share, negative, FunnelPing::ShareFields{"arr", "x"}));
    // The default snapshot reports the version "dev" in this test build.
    EXPECT_EQ(FunnelPing::defaultSnapshot().appVersion, "dev");
}

// Same fixture under another name, grouping the tests of note and onLaunch.
class FunnelPingNoteTest : public FunnelPingShareTest {};

// Walks one once-per-installation event through three gates. While disarmed, and while the switch
// is off, nothing is posted and no sent mark is written, so the event stays pending. With both
// open, the checking poster finds the mark already stored, and the second note on a later day key
// finds that mark and posts nothing.
TEST_F(FunnelPingNoteTest, OnceEventsAreMarkedBeforeTheyAreSentAndNeverMadeTwice) {
    // Before arming nothing is made or marked; after arming the same event is.
    FunnelPing::note(FunnelPing::Event::providerConnected, *d, QStringLiteral("2026-12-16"), poster);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_FALSE(d->hasStoredValue("funnel.sent.provider_connected"));
    FunnelPing::arm();
    // Switched off: nothing marked, so it is made once the switch is on again.
    d->setBool(FunnelPing::enabledKey, false);
    FunnelPing::note(FunnelPing::Event::providerConnected, *d, QStringLiteral("2026-12-16"), poster);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_FALSE(d->hasStoredValue("funnel.sent.provider_connected"));
    d->setBool(FunnelPing::enabledKey, true);
    // The poster sees the mark already stored.
    bool markedFirst = false;
    const FunnelPing::Poster checking = [&](const QByteArray& b) {
        // reopen reads the persisted store, so this proves the mark was written out before the
        // body reached the poster.
        markedFirst = d.reopen()->hasStoredValue("funnel.sent.provider_connected");
        posted << b;
    };
    FunnelPing::note(FunnelPing::Event::providerConnected, *d, QStringLiteral("2026-12-16"), checking);
    FunnelPing::note(FunnelPing::Event::providerConnected, *d, QStringLiteral("2026-12-17"), checking);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_TRUE(markedFirst);
    EXPECT_EQ(posted[0], QByteArray(R"({"app_version":"1.2.3","event":"provider_connected","macos_major":12,)"
                                    R"("providers_connected":3})"));
}

// dailyActive compares its day key with the single stored day. With keys A, A, B, B, A it posts
// three times, because each change of key counts, including a return to an earlier one. The store
// ends holding the last key posted.
TEST_F(FunnelPingNoteTest, DailyActiveIsMadeOncePerDayKey) {
    FunnelPing::arm();
    for (const char* day : {"2026-12-16", "2026-12-16", "2026-12-17", "2026-12-17", "2026-12-16"})
        FunnelPing::note(FunnelPing::Event::dailyActive, *d, QString::fromLatin1(day), poster);
    EXPECT_EQ(posted.size(), 3); // a different day key counts again, earlier or later
    EXPECT_EQ(d->stringValue(FunnelPing::dayStoreKey), QStringLiteral("2026-12-16"));
}

// A fresh install posts first_launch and then daily_active, in that order. An install whose store
// already shows use (here the shownSetup flag) posts only daily_active. first_launch is still
// marked as sent, so it is never posted later.
TEST_F(FunnelPingNoteTest, LaunchOfANewAndOfAnExistingInstallation) {
    FunnelPing::arm();
    FunnelPing::onLaunch(false, *d, QStringLiteral("2026-12-16"), poster);
    ASSERT_EQ(posted.size(), 2);
    EXPECT_TRUE(posted[0].contains("\"first_launch\""));
    EXPECT_TRUE(posted[1].contains("\"daily_active\""));

    TempDefaults old;
    old->setBool(QStringLiteral("shownSetup"), true);
    EXPECT_TRUE(FunnelPing::installAlreadyUsed(*old));
    posted.clear();
    // onLaunch takes the already-used verdict as a parameter instead of reading it, so the test
    // feeds it from installAlreadyUsed.
    FunnelPing::onLaunch(FunnelPing::installAlreadyUsed(*old), *old, QStringLiteral("2026-12-16"), poster);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_TRUE(posted[0].contains("\"daily_active\""));
    EXPECT_TRUE(old->hasStoredValue("funnel.sent.first_launch"));
}

// Each row stores one preference of the given type in a fresh store and checks two things: whether
// the install counts as used, and how many provider kinds flags reports. Empty account arrays,
// unparsable JSON, empty text and empty lists count as nothing. Relay sources count once per
// source (two here). saleLedger marks use without any provider, and the funnel's own day key marks
// neither.
TEST(FunnelPingPreferences, InstallUseAndConnectionKinds) {
    struct Case {
        const char* key;
        enum { number, text, data, list } type;
        const char* value;
        bool used;
        int kinds;
    };
    const Case cases[] = {
        {"saleLedger", Case::data, "{}", true, 0},
        {"stripe.since", Case::number, "1", true, 1},
        {"stripe.accounts.v1", Case::data, "[{\"id\":\"legacy\"}]", true, 1},
        {"stripe.accounts.v1", Case::data, "[]", false, 0},
        {"stripe.accounts.v1", Case::data, "not json", false, 0},
        {"rc.day", Case::text, "", false, 0},
        {"rc.project", Case::text, "proj", true, 1},
        {"relay.sources", Case::list, "shopify,revenuecat", true, 2},
        {"relay.sources", Case::list, "", false, 0},
        {"whop.since", Case::number, "5", true, 1},
        {"funnel.day", Case::text, "2026-12-16", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        TempDefaults d;
        const QString key = QString::fromLatin1(c.key);
        switch (c.type) {
        // Number rows are parsed from their text, so "1" is stored as 1.0.
        case Case::number: d->setDouble(key, QByteArray(c.value).toDouble()); break;
        case Case::text: d->setString(key, QString::fromLatin1(c.value)); break;
        case Case::data: d->setData(key, QByteArray(c.value)); break;
        // SkipEmptyParts turns "" into an empty list rather than a list holding one empty string.
        case Case::list: d->setStringList(key, QString::fromLatin1(c.value).split(',', Qt::SkipEmptyParts)); break;
        }
        EXPECT_EQ(FunnelPing::installAlreadyUsed(*d), c.used);
        EXPECT_EQ(FunnelPing::flags(*d).count(), c.kinds);
    }
}

// Each kind with a "was used" key counts by it, under its own flag.
TEST(FunnelPingPreferences, EveryKindsUsedKeyCountsItsOwnFlag) {
    std::set<bool*> seen;
    FunnelPing::ProviderFlags any;
    for (const ProviderRow& row : ProviderKinds::table) {
        SCOPED_TRACE(row.raw);
        // flag returns a pointer into any, so two kinds giving the same pointer would write one
        // field; the set catches that.
        bool* flag = any.flag(row.kind);
        // Every kind but the relay (counted by source) has a flag of its own.
        EXPECT_EQ(flag != nullptr, *row.usageFlag != '\0');
        if (flag) {
            EXPECT_TRUE(seen.insert(flag).second);
        }
        // Rows with an empty usedKey are skipped only after the flag checks, which still apply to
        // them.
        if (!*row.usedKey) continue;
        TempDefaults d;
        d->setDouble(QString::fromLatin1(row.usedKey), 1);
        EXPECT_TRUE(FunnelPing::installAlreadyUsed(*d));
        FunnelPing::ProviderFlags f = FunnelPing::flags(*d);
        EXPECT_EQ(f.count(), 1);
        ASSERT_NE(f.flag(row.kind), nullptr);
        EXPECT_TRUE(*f.flag(row.kind));
    }
}

// majorFromOsRelease reads the leading digits of the VERSION_ID value, quoted or not, and gives 0
// when the key is absent or its value starts without digits.
TEST(FunnelPingPreferences, TheSystemMajorVersionComesFromOsRelease) {
    EXPECT_EQ(FunnelPing::majorFromOsRelease("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"), 12);
    EXPECT_EQ(FunnelPing::majorFromOsRelease("VERSION_ID=24.04\n"), 24);
    EXPECT_EQ(FunnelPing::majorFromOsRelease("NAME=Arch Linux\nBUILD_ID=rolling\n"), 0);
    EXPECT_EQ(FunnelPing::majorFromOsRelease("VERSION_ID=\"bookworm\"\n"), 0);
    EXPECT_EQ(FunnelPing::majorFromOsRelease(""), 0);
    // The first such line with digits counts; quotes may open the value, nothing may indent the key.
    EXPECT_EQ(FunnelPing::majorFromOsRelease("VERSION_ID=\"\"\nVERSION_ID='\"3\nVERSION_ID=\"'7'\"\nVERSION_ID=9\n"), 7);
    // The indented key and the key with a letter in front do not match. The carriage return after
    // 8 ends the digits, so 8 is read.
    EXPECT_EQ(FunnelPing::majorFromOsRelease(" VERSION_ID=5\nXVERSION_ID=6\r\nVERSION_ID=8\r\n"), 8);
    // A value too large for an int gives 0 without wrapping, and the scan does not fall through to
    // the next line's 4.
    EXPECT_EQ(FunnelPing::majorFromOsRelease("VERSION_ID=99999999999\nVERSION_ID=4\n"), 0);
}
