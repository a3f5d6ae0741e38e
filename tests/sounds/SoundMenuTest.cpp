/*
 * Drives SoundMenu, the Sound submenu built over AlertSounds, against a temporary defaults store,
 * with Sounds routed to a FakeSoundPlayer so that previews can be read back as call lines. The
 * tests follow the menu's paths: building the rows, refresh copying stored choices into titles and
 * check marks, picking an item (which stores, logs and previews), and the volume slider, which
 * stores on release or on a keyboard step. Log messages are read from the process-wide log file,
 * starting at the offset noted in SetUp. The keyboard test uses OwnDisplayTest and sends real key
 * presses through xdotool.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QWidgetAction>

#include "base/Paths.h"
#include "settings/Settings.h"
#include "platform/Defaults.h"
#include "sounds/SoundMenu.h"
#include "sounds/Sounds.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"
#include "SoundFakes.h"

using testing_support::TempDefaults;
using testing_support::TempDir;

class SoundMenuTest : public ::testing::Test {
protected:
    TempDefaults d;
    Settings settings{*d};
    AlertSounds sounds = AlertSounds(settings.defaults());
    std::shared_ptr<FakeSoundPlayer> player = std::make_shared<FakeSoundPlayer>();
    // menu is declared after sounds, so the AlertSounds it is built over already exists.
    SoundMenu menu{sounds};
    // Size of the log file when the test began; logged() reads only what was added after it.
    qint64 logStart = 0;

    // The log file is fixed at its first use for the whole process, so every
    // test appends to one file and reads what it added.
    static QString logPath() {
        // The static TempDir lives until the process ends, so the shared log file outlives every
        // test.
        static TempDir dir;
        static const QString path = [] {
            // An existing BONK_BELL_LOG is kept; only when it is empty is it pointed into the
            // temporary directory, before Paths::log first reads it.
            if (qEnvironmentVariableIsEmpty("BONK_BELL_LOG"))
                qputenv("BONK_BELL_LOG", dir.file("BonkBell.log").toUtf8());
            return Paths::log();
        }();
        return path;
    }

    void SetUp() override {
        logStart = QFileInfo(logPath()).size();
        // The volume lambda captures this, so TearDown must replace it before the fixture's
        // members are destroyed.
        Sounds::use(player, [this] { return sounds.volume(); });
    }
    // A fresh fake and a zero volume leave Sounds holding nothing from this fixture.
    void TearDown() override { Sounds::use(std::make_shared<FakeSoundPlayer>(), [] { return 0; }); }

    // The messages logged so far, without their time stamps.
    QStringList logged() const {
        QFile f(logPath());
        // A missing file or a failed seek gives an empty list rather than older lines.
        if (!f.open(QIODevice::ReadOnly) || !f.seek(logStart)) return {};
        QStringList out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) out << QString::fromUtf8(line).section(QStringLiteral("  "), 1);
        return out;
    }
    // Titles of the checked items in a row's submenu; an exclusive choice yields at most one.
    static QStringList checked(QAction* row) {
        QStringList out;
        for (QAction* a : row->menu()->actions())
            if (a->isChecked()) out << a->text();
        return out;
    }
    static QAction* choiceItem(QAction* row, const QString& title) {
        for (QAction* a : row->menu()->actions())
            if (a->text() == title) return a;
        return nullptr;
    }
    // groupRows pairs each group with its row, so a row is found by group and not by title text.
    QAction* groupRow(AlertSoundGroup g) const {
        for (const auto& [group, row] : menu.groupRows())
            if (group == g) return row;
        return nullptr;
    }
};

TEST_F(SoundMenuTest, BuildsRowsInOrderWithEveryChoice) {
    EXPECT_EQ(menu.item()->text(), "Sound");
    QStringList rows;
    for (QAction* a : menu.item()->menu()->actions()) rows << (a->isSeparator() ? "-" : a->text());
    // Separators are shown as "-", so this list pins both the row order and the grouping.
    EXPECT_EQ(rows, (QStringList{"All alerts", "-", "Sales", "Renewals", "Milestones",
                                 "Signups, trials, downloads", "Refunds, failed payments", "Everything else", "-",
                                 "Cha-ching for sales and renewals, Slap for the rest", "-", "Volume"}));
    // The choices come with the first refresh (the status menu's first opening), once.
    EXPECT_TRUE(menu.allRow()->menu()->isEmpty());
    // The second refresh must not add items again: every group row ends up with as many items as
    // All alerts.
    menu.refresh();
    menu.refresh();
    for (const auto& [group, row] : menu.groupRows())
        EXPECT_EQ(row->menu()->actions().size(), menu.allRow()->menu()->actions().size());
    QStringList titles;
    for (QAction* a : menu.allRow()->menu()->actions()) {
        titles << a->text();
        // Choice items carry no keyboard shortcuts.
        EXPECT_TRUE(a->shortcut().isEmpty());
    }
    // Titles follow allCases order, one for each raw name in SoundChoiceTest.
    EXPECT_EQ(titles, (QStringList{"Slap", "Cha-ching", "Register", "Pop", "Whomp whomp", "Coin drop",
                                   "Handful of coins", "Slot machine payout", "Retro game coin", "Level up",
                                   "Sale chime", "Receipt printer", "Off"}));
    EXPECT_EQ(menu.volumeSlider()->accessibleName(), "Volume");
    EXPECT_EQ(menu.volumeLabel()->text(), "Volume: 100%");
}

TEST_F(SoundMenuTest, RefreshMirrorsTheStoredChoices) {
    menu.refresh();
    // When every group agrees, All alerts shows the shared choice after a colon and checks it.
    EXPECT_EQ(menu.allRow()->text(), "All alerts: Slap");
    EXPECT_EQ(checked(menu.allRow()), QStringList{"Slap"});
    EXPECT_EQ(groupRow(AlertSoundGroup::refunds)->text(), "Refunds, failed payments: Slap");
    EXPECT_FALSE(menu.chaChingForMoney()->isChecked());

    d->setString("soundChoice", "pop");
    d->setString("soundChoice.refunds", "whompWhomp");
    d->setInteger("soundVolume", 250);
    menu.refresh();
    // Once refunds differs there is no common choice, so the row shows its bare title and nothing
    // is checked.
    EXPECT_EQ(menu.allRow()->text(), "All alerts");
    EXPECT_TRUE(checked(menu.allRow()).isEmpty());
    EXPECT_EQ(groupRow(AlertSoundGroup::refunds)->text(), "Refunds, failed payments: Whomp whomp");
    EXPECT_EQ(checked(groupRow(AlertSoundGroup::refunds)), QStringList{"Whomp whomp"});
    EXPECT_EQ(groupRow(AlertSoundGroup::sales)->text(), "Sales: Pop");
    // The stored 250 reads as 100 through AlertSounds, so the slider and label show the clamped
    // value.
    EXPECT_EQ(menu.volumeSlider()->value(), 100);
    EXPECT_EQ(menu.volumeLabel()->text(), "Volume: 100%");
    // Showing the stored volume is not a move of the slider.
    EXPECT_TRUE(logged().isEmpty());
    EXPECT_TRUE(player->calls.isEmpty());
}

TEST_F(SoundMenuTest, PickingStoresLogsAndPreviews) {
    menu.refresh();
    // Triggering goes through pickSound: it stores the milestones choice and previews its
    // recording from resources.
    choiceItem(groupRow(AlertSoundGroup::milestones), "Level up")->trigger();
    EXPECT_EQ(sounds.choice(AlertSoundGroup::milestones), SoundChoice::levelUp);
    EXPECT_EQ(player->only("play"), QStringList{"play :/sounds/level-up-cc0.wav"});

    choiceItem(menu.allRow(), "Off")->trigger();
    EXPECT_EQ(sounds.common(), SoundChoice::off);
    // Picking off on All alerts stores it as the common choice and makes no new play call.
    EXPECT_EQ(player->only("play").size(), 1); // off previews nothing

    // The preset row previews the cha-ching recording after applying the preset.
    menu.chaChingForMoney()->trigger();
    EXPECT_TRUE(sounds.isChaChingForMoney());
    EXPECT_EQ(player->only("play").last(), "play :/sounds/B2-register-ka-ching-cc0.wav");
    menu.refresh();
    EXPECT_TRUE(menu.chaChingForMoney()->isChecked());
    // Moving a single group away from the preset unchecks the preset row on the next refresh.
    choiceItem(groupRow(AlertSoundGroup::other), "Coin drop")->trigger();
    menu.refresh();
    EXPECT_FALSE(menu.chaChingForMoney()->isChecked());

    // Log lines read "sound: <group> <raw choice>", with "all" standing for the All alerts row.
    EXPECT_EQ(logged(), (QStringList{"sound: milestones levelUp", "sound: all off",
                                     "sound: cha-ching for sales and renewals, slap for the rest",
                                     "sound: other coinDrop"}));

    // An action that is not in the menu is ignored, both without data and with a raw name as data;
    // neither call adds a log line.
    QAction stray(QStringLiteral("Slap"));
    menu.pickSound(&stray);
    stray.setData(QStringLiteral("slap"));
    menu.pickSound(&stray);
    EXPECT_EQ(logged().size(), 4);
}

TEST_F(SoundMenuTest, DraggingOnlyMovesTheLabelUntilReleased) {
    // The sales choice is set to retro coin, and that recording is what the release preview plays
    // below.
    sounds.set(SoundChoice::retroCoin, AlertSoundGroup::sales);
    QSlider* slider = menu.volumeSlider();
    // With the slider held down, value changes only update the label; nothing is stored, logged or
    // played.
    slider->setSliderDown(true);
    slider->setValue(60);
    slider->setValue(30);
    EXPECT_EQ(menu.volumeLabel()->text(), "Volume: 30%");
    EXPECT_FALSE(d->hasStoredValue("soundVolume"));
    EXPECT_TRUE(player->calls.isEmpty());

    // Release stores the final value, 30, logs it once (the 60 passed during the drag is never
    // logged) and previews once.
    slider->setSliderDown(false);
    EXPECT_EQ(d->storedObject("soundVolume"), nlohmann::json(30));
    EXPECT_EQ(logged(), QStringList{"sound: volume 30"});
    EXPECT_EQ(player->only("play"), QStringList{"play :/sounds/retro-coin-cc0.wav"});
    // The preview level is 30 / 100 × 0.85 = 0.255, the same scale as Sounds::level.
    EXPECT_TRUE(player->calls.contains(QStringLiteral("volume :/sounds/retro-coin-cc0.wav %1").arg(0.255f)));

    // A keyboard step stores at once.
    slider->setValue(31);
    // Without the slider held down, a value change is stored and logged at once.
    EXPECT_EQ(sounds.volume(), 31);
    EXPECT_EQ(logged(), (QStringList{"sound: volume 30", "sound: volume 31"}));
}

TEST_F(SoundMenuTest, LooksLikeAMenu) {
    d->setString("soundChoice.refunds", "whompWhomp");
    d->setInteger("soundVolume", 65);
    menu.refresh();
    QMenu* m = menu.item()->menu();
    // Showing a menu completes asynchronously, so the test spins until it is visible.
    m->popup(QPoint(40, 40));
    ASSERT_TRUE(testing_support::spinUntil([&] { return m->isVisible(); }));
    QMenu* sub = groupRow(AlertSoundGroup::refunds)->menu();
    // The refunds submenu opens at the main menu's top-right corner, next to it.
    sub->popup(m->geometry().topRight());
    ASSERT_TRUE(testing_support::spinUntil([&] { return sub->isVisible(); }));
    // The pictures show the menus laid out to the end.
    ASSERT_TRUE(testing_support::settleLayout(m));
    ASSERT_TRUE(testing_support::settleLayout(sub));
    // The grabs are saved to the artefact directory for a person to inspect.
    EXPECT_TRUE(m->grab().save(testing_support::artefactDir() + "/sound-menu.png"));
    EXPECT_TRUE(sub->grab().save(testing_support::artefactDir() + "/sound-menu-refunds.png"));
    EXPECT_EQ(menu.volumeLabel()->text(), "Volume: 65%");
    sub->hide();
    m->hide();
}

namespace {
class SoundMenuKeysTest : public testing_support::OwnDisplayTest {};
} // namespace

// The volume row from the keyboard: the arrows reach it like any item, Left and
// Right move the slider (stored at once), Up leaves it for the item above and
// Escape closes the menu.
TEST_F(SoundMenuKeysTest, TheArrowsReachTheVolumeAndLeaveIt) {
    if (parent) return;
    TempDefaults d;
    Settings settings{*d};
    AlertSounds sounds(settings.defaults());
    // This test has no fixture, so it installs its own player; the lambda refers to the local
    // sounds by reference.
    Sounds::use(std::make_shared<FakeSoundPlayer>(), [&] { return sounds.volume(); });
    SoundMenu menu{sounds};
    // Starting at 50 leaves room to step both up and down.
    d->setInteger("soundVolume", 50);
    menu.refresh();
    QMenu* m = menu.item()->menu();
    m->popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
    // Each key goes through xdotool, followed by a 150 ms wait for the menu to react.
    const auto key = [](const char* k) {
        EXPECT_TRUE(testing_support::xdotool({"key", k}));
        testing_support::wait(150);
    };
    key("Up"); // from nothing chosen, the last row
    EXPECT_EQ(m->activeAction(), menu.volumeRow());
    EXPECT_EQ(m->focusWidget(), menu.volumeSlider());
    // Right adds one and stores it at once: 50 becomes 51.
    key("Right");
    EXPECT_EQ(sounds.volume(), 51);
    // Two Lefts from 51 give 49.
    key("Left");
    key("Left");
    EXPECT_EQ(sounds.volume(), 49);
    EXPECT_TRUE(m->grab().save(testing_support::artefactDir() + "/sound-menu-volume-focused.png"));
    // Up moves to the preset row above, and focus leaves the slider.
    key("Up");
    EXPECT_EQ(m->activeAction(), menu.chaChingForMoney());
    EXPECT_NE(m->focusWidget(), menu.volumeSlider());
    // Down returns to the volume row, and Right then moves 49 to 50, so the slider takes keys
    // again.
    key("Down");
    key("Right");
    EXPECT_EQ(sounds.volume(), 50);
    key("Escape");
    EXPECT_TRUE(testing_support::spinUntil([&] { return !m->isVisible(); }));
    // The volume lambda refers to locals that are about to be destroyed, so it is replaced before
    // the test returns.
    Sounds::use(std::make_shared<FakeSoundPlayer>(), [] { return 0; });
}
