/*
 * Checks Settings over a temporary defaults store: the values it reports when nothing is stored,
 * how it falls back on out-of-range or unknown stored values, how it cuts the win-card product
 * name, and how the old showMenuTotal flag moves once to menuBarMetric.
 */
#include <gtest/gtest.h>

#include "platform/Defaults.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

using json = nlohmann::json;
using testing_support::TempDefaults;

TEST(Settings, RegisteredDefaultsAndRules) {
    TempDefaults d;
    Settings s(*d);
    EXPECT_TRUE(s.showTests());
    EXPECT_TRUE(s.alwaysVisible());
    EXPECT_DOUBLE_EQ(s.scale(), 4.0);
    EXPECT_DOUBLE_EQ(s.noteSeconds(), 0.0);
    EXPECT_FALSE(s.showWinAmounts());
    EXPECT_EQ(s.winCardProductName(), QString());
    EXPECT_FALSE(s.refundNotes());
    EXPECT_EQ(s.menuBarMetric(), MenuBarMetric::off);
    EXPECT_EQ(s.wallSchedule(), WallSchedule::fridayEvening());
    EXPECT_TRUE(d->boolValue("sendUsageCounts"));
    EXPECT_TRUE(d->boolValue("sound"));

    // With weekday 9, hour -1 and a minute of 4294967296 (2^32, past the 32-bit range), the getter
    // returns the Friday-evening default but does not overwrite the stored numbers.
    d->setInteger("salesWallWeekday", 9);
    d->setInteger("salesWallHour", -1);
    d->setInteger("salesWallMinute", 4294967296LL);
    EXPECT_EQ(s.wallSchedule(), WallSchedule::fridayEvening());
    EXPECT_EQ(d->integerValue("salesWallWeekday"), 9) << "the stored value stays";
    s.setWallSchedule(WallSchedule{false, 2, 8, 30});
    EXPECT_EQ(s.wallSchedule(), (WallSchedule{false, 2, 8, 30}));

    // An unknown metric name reads as off, while a known name like mrr is taken as it is.
    d->setString("menuBarMetric", QStringLiteral("weekly"));
    EXPECT_EQ(s.menuBarMetric(), MenuBarMetric::off);
    d->setString("menuBarMetric", QStringLiteral("mrr"));
    EXPECT_EQ(s.menuBarMetric(), MenuBarMetric::mrr);
}

TEST(Settings, ProductNameIsCutByCharacters) {
    TempDefaults d;
    Settings s(*d);
    s.setWinCardProductName(QString(45, QLatin1Char('a')));
    EXPECT_EQ(s.winCardProductName(), QString(40, QLatin1Char('a')));
    QString emoji;
    // Each thumbs-up with a skin tone takes four UTF-16 units, so a cut to 40 characters is
    // left(160), and no surrogate pair is split.
    for (int i = 0; i < 45; ++i) emoji += QStringLiteral("👍🏽");
    s.setWinCardProductName(emoji);
    EXPECT_EQ(s.winCardProductName(), emoji.left(40 * 4));
    s.setWinCardProductName(QStringLiteral("é"));
    EXPECT_EQ(s.winCardProductName(), QStringLiteral("é"));
}

TEST(Settings, MenuTotalSwitchMigratesOnce) {
    TempDefaults d;
    // A stored showMenuTotal of true with no metric yet reads as today; when menuBarMetric is
    // already stored, that choice wins and the old flag is left in place.
    d->setBool("showMenuTotal", true);
    Settings s(*d);
    EXPECT_EQ(s.menuBarMetric(), MenuBarMetric::today);
    TempDefaults e;
    e->setBool("showMenuTotal", true);
    e->setString("menuBarMetric", QStringLiteral("off"));
    Settings t(*e);
    EXPECT_EQ(t.menuBarMetric(), MenuBarMetric::off) << "an existing choice wins";
    EXPECT_TRUE(e->boolValue("showMenuTotal"));
}
