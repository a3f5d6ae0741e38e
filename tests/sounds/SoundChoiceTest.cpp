/*
 * Checks the alert-sound model from raw text up to stored settings: SoundChoice's raw names,
 * titles and recordings, how AlertSoundGroup sorts an event kind and an optional win title into a
 * group, and how AlertSounds reads and writes per-group choices, the common choice and the volume
 * in a temporary defaults store. AlertSoundsTest builds Settings on the store before AlertSounds,
 * so the registered defaults are in place when the sounds are read. Many tests write keys straight
 * into the store and then read back through AlertSounds, which checks the order in which the keys
 * are consulted.
 */
#include <gtest/gtest.h>

#include "events/MonkeyEvent.h"
#include "settings/Settings.h"
#include "platform/Defaults.h"
#include "events/AlertSoundGroup.h"
#include "sounds/AlertSounds.h"
#include "sounds/SoundChoice.h"
#include "support/TestSupport.h"

using testing_support::TempDefaults;

TEST(SoundChoice, RawValuesRoundTripAndUnknownTextsAreNothing) {
    QStringList raws;
    // allCases sets the order of raws, so the expected list below also pins the declared order of
    // the cases.
    for (SoundChoice c : SoundChoice::allCases()) {
        raws << c.rawValue();
        EXPECT_EQ(SoundChoice::fromRaw(c.rawValue()), c);
    }
    // The raw name of register_ is plain "register"; the trailing underscore is only in the C++
    // name.
    EXPECT_EQ(raws, (QStringList{"slap", "chaChing", "register", "pop", "whompWhomp", "coinDrop", "coins",
                                 "slotPayout", "retroCoin", "levelUp", "saleChime", "receiptPrinter", "off"}));
    // fromRaw matches exactly, so a different case, a trailing space, the C++ spelling and the
    // empty text all give nothing.
    for (const char* bad : {"", "Slap", "slap ", "register_", "chaching"})
        EXPECT_FALSE(SoundChoice::fromRaw(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(SoundChoice::defaultChoice(), SoundChoice::slap);
    EXPECT_EQ(SoundChoice(SoundChoice::register_).title(), "Register");
    // A recording is a base name; the playback tests add ":/sounds/" before it and ".wav" after
    // it.
    EXPECT_EQ(SoundChoice(SoundChoice::chaChing).recording(), "B2-register-ka-ching-cc0");
    // These four have no recording: slap and whomp whomp are synthesised, pop is a desktop sound
    // and off plays nothing.
    for (SoundChoice c : {SoundChoice::slap, SoundChoice::pop, SoundChoice::whompWhomp, SoundChoice::off})
        EXPECT_FALSE(c.recording()) << c.rawValue().toStdString();
}

TEST(AlertSoundGroup, EventKindsMapToGroups) {
    struct Case {
        const char* kind;
        std::optional<QString> winTitle;
        AlertSoundGroup::Value group;
    };
    // Any win title, even an empty one, lifts a sale or renewal kind to milestones but leaves
    // signups and refunds where they were; kinds match exactly, so "Sale" and "sale " fall to
    // other.
    const Case cases[] = {
        {"sale", std::nullopt, AlertSoundGroup::sales},
        {"mobile_sale", std::nullopt, AlertSoundGroup::sales},
        {"sale", QStringLiteral("First sale!"), AlertSoundGroup::milestones},
        {"mobile_sale", QString(), AlertSoundGroup::milestones}, // an empty title still counts
        {"renewal", std::nullopt, AlertSoundGroup::renewals},
        {"mobile_renewal", std::nullopt, AlertSoundGroup::renewals},
        {"renewal", QStringLiteral("Best day"), AlertSoundGroup::milestones},
        {"onboarding", std::nullopt, AlertSoundGroup::signups},
        {"onboarding", QStringLiteral("x"), AlertSoundGroup::signups},
        {"refund", std::nullopt, AlertSoundGroup::refunds},
        {"missed", QStringLiteral("x"), AlertSoundGroup::refunds},
        {"summary", std::nullopt, AlertSoundGroup::other},
        {"wall", std::nullopt, AlertSoundGroup::other},
        {"Sale", std::nullopt, AlertSoundGroup::other},
        {"sale ", std::nullopt, AlertSoundGroup::other},
        {"", std::nullopt, AlertSoundGroup::other},
    };
    // The message shows "(none)" for a missing title, so it can be told apart from an empty one.
    for (const Case& c : cases)
        EXPECT_EQ(AlertSoundGroup::of(QString::fromLatin1(c.kind), c.winTitle), c.group)
            << c.kind << " / " << (c.winTitle ? c.winTitle->toStdString() : "(none)");
}

class AlertSoundsTest : public ::testing::Test {
protected:
    TempDefaults d;
    // Settings comes before AlertSounds in member order, so the registered switch exists when the
    // sounds are first read.
    Settings settings{*d}; // registers "sound" = true
    AlertSounds sounds = AlertSounds(settings.defaults());

    // One choice per group, in allCases order; the tests below expect six groups.
    QList<SoundChoice> everyGroup() const {
        QList<SoundChoice> out;
        for (AlertSoundGroup g : AlertSoundGroup::allCases()) out << sounds.choice(g);
        return out;
    }
};

TEST_F(AlertSoundsTest, FreshDefaultsSlapEverywhereAtFullVolume) {
    EXPECT_EQ(everyGroup(), QList<SoundChoice>(6, SoundChoice::slap));
    EXPECT_EQ(sounds.common(), SoundChoice::slap);
    EXPECT_EQ(sounds.volume(), 100);
}

TEST_F(AlertSoundsTest, OlderSwitchOffSilencesEveryGroup) {
    // With no soundChoice keys stored, the older boolean switch decides, and false turns every
    // group off.
    d->setBool("sound", false);
    EXPECT_EQ(everyGroup(), QList<SoundChoice>(6, SoundChoice::off));
    // Without registration a missing switch also means off.
    TempDefaults bare;
    // An unregistered store has no switch at all, and that reads as off rather than as the slap
    // default.
    EXPECT_EQ(AlertSounds(*bare).choice(AlertSoundGroup::sales), SoundChoice::off);
}

TEST_F(AlertSoundsTest, GroupKeyBeatsCommonKeyBeatsSwitch) {
    // Lookup order is the group key, then the common key, then the switch: refunds takes its own
    // key, the rest take "pop", and the false switch is never reached.
    d->setString("soundChoice", "pop");
    d->setString("soundChoice.refunds", "whompWhomp");
    d->setBool("sound", false);
    for (AlertSoundGroup g : AlertSoundGroup::allCases())
        EXPECT_EQ(sounds.choice(g), g == AlertSoundGroup::refunds ? SoundChoice::whompWhomp : SoundChoice::pop);
    // common() is empty as soon as any group differs from the others.
    EXPECT_FALSE(sounds.common());

    // Damaged values are skipped, and the next rule answers.
    d->setString("soundChoice.sales", "kazoo");
    EXPECT_EQ(sounds.choice(AlertSoundGroup::sales), SoundChoice::pop);
    // A value of the wrong type is skipped in the same way as an unknown name.
    d->setInteger("soundChoice.sales", 3);
    EXPECT_EQ(sounds.choice(AlertSoundGroup::sales), SoundChoice::pop);
    // An empty common key is no choice either, so lookup falls through to the switch; it is false
    // here, which gives off.
    d->setString("soundChoice", "");
    EXPECT_EQ(sounds.choice(AlertSoundGroup::sales), SoundChoice::off);
}

TEST_F(AlertSoundsTest, SetAllClearsEveryGroupKey) {
    // set writes the key "soundChoice.<group>"; the next check reads it back for other.
    sounds.set(SoundChoice::coins, AlertSoundGroup::other);
    sounds.set(SoundChoice::levelUp, AlertSoundGroup::milestones);
    EXPECT_EQ(d->stringValue("soundChoice.other"), "coins");
    // setAll removes every group key and writes only the common one, so a later common() sees all
    // groups agree.
    sounds.setAll(SoundChoice::retroCoin);
    for (AlertSoundGroup g : AlertSoundGroup::allCases()) EXPECT_FALSE(d->hasStoredValue(AlertSounds::key(g)));
    EXPECT_EQ(sounds.common(), SoundChoice::retroCoin);
    // Another process sees the same store.
    auto other = d.reopen();
    EXPECT_EQ(AlertSounds(*other).choice(AlertSoundGroup::refunds), SoundChoice::retroCoin);
}

TEST_F(AlertSoundsTest, ChaChingPresetHoldsUntilAnyGroupMoves) {
    // Starting from coins everywhere means the preset cannot be matched by chance before it is
    // applied.
    sounds.setAll(SoundChoice::coins);
    EXPECT_FALSE(sounds.isChaChingForMoney());
    // The preset puts cha-ching on the three money groups and slap on the other three.
    sounds.useChaChingForMoney();
    EXPECT_TRUE(sounds.isChaChingForMoney());
    for (AlertSoundGroup g : AlertSoundGroup::allCases()) {
        const bool money = g == AlertSoundGroup::sales || g == AlertSoundGroup::renewals ||
                           g == AlertSoundGroup::milestones;
        EXPECT_EQ(sounds.choice(g), money ? SoundChoice::chaChing : SoundChoice::slap);
    }
    EXPECT_FALSE(sounds.common());

    // isChaChingForMoney compares every group with the preset: moving renewals breaks it, moving
    // it back restores it, and a change to a non-money group breaks it too.
    sounds.set(SoundChoice::coins, AlertSoundGroup::renewals);
    EXPECT_FALSE(sounds.isChaChingForMoney());
    sounds.set(SoundChoice::chaChing, AlertSoundGroup::renewals);
    EXPECT_TRUE(sounds.isChaChingForMoney());
    sounds.set(SoundChoice::pop, AlertSoundGroup::other);
    EXPECT_FALSE(sounds.isChaChingForMoney());
}

TEST_F(AlertSoundsTest, VolumeReadsAndStoresClamped) {
    struct Case {
        nlohmann::json stored;
        int reads;
    };
    // Stored values clamp to 0..100: 250 gives 100 and -5 gives 0; the text "60" is parsed, and
    // 55.9 is cut to 55 rather than rounded.
    const Case cases[] = {{250, 100}, {-5, 0}, {0, 0}, {37, 37}, {100, 100}, {"60", 60}, {55.9, 55}};
    for (const Case& c : cases) {
        d->set(AlertSounds::volumeKey, c.stored);
        EXPECT_EQ(sounds.volume(), c.reads) << c.stored.dump();
    }
    // setVolume clamps before writing, so 120 is stored as 100 and -1 as 0.
    sounds.setVolume(120);
    EXPECT_EQ(d->storedObject("soundVolume"), nlohmann::json(100));
    sounds.setVolume(-1);
    EXPECT_EQ(d->storedObject("soundVolume"), nlohmann::json(0));
    // With the key gone the volume reads as full, 100.
    d->remove(AlertSounds::volumeKey);
    EXPECT_EQ(sounds.volume(), 100);
    EXPECT_EQ(AlertSounds::clampVolume(-7), 0);
    EXPECT_EQ(AlertSounds::clampVolume(101), 100);
}

TEST(AlertSoundGroup, EventsKnowTheirGroup) {
    MonkeyEvent e;
    e.kind = QStringLiteral("renewal");
    EXPECT_EQ(e.soundGroup(), AlertSoundGroup::renewals);
    // A win title makes the renewal a milestone, following the same rule as AlertSoundGroup::of.
    e.winTitle = QStringLiteral("$1,000 in sales");
    EXPECT_EQ(e.soundGroup(), AlertSoundGroup::milestones);
}
