/*
 * Checks that RefundPrefs::turnOnForFreshInstall decides the RefundPrefs key only when no value is
 * stored: a fresh install gets true, an existing install gets false, and a stored value is kept
 * either way.
 */
#include <gtest/gtest.h>

#include "platform/Defaults.h"
#include "settings/RefundPrefs.h"
#include "support/TestSupport.h"

using testing_support::TempDefaults;

TEST(RefundPrefs, DecidesOnlyWhenNothingIsStored) {
    struct Case {
        std::optional<bool> stored;
        bool existingInstall;
        bool expected;
    };
    // Each row gives the stored value (nullopt for none), whether the install already existed, and
    // the value expected after reopening; the last four rows show that a stored value wins.
    const Case cases[] = {
        {std::nullopt, false, true}, {std::nullopt, true, false}, {true, true, true},
        {false, false, false},       {true, false, true},         {false, true, false},
    };
    for (const auto& c : cases) {
        TempDefaults d;
        if (c.stored) d->setBool(RefundPrefs::key(), *c.stored);
        RefundPrefs::turnOnForFreshInstall(c.existingInstall, *d);
        EXPECT_TRUE(d->hasStoredValue(RefundPrefs::key()));
        EXPECT_EQ(d.reopen()->boolValue(RefundPrefs::key()), c.expected)
            << "stored " << (c.stored ? int(*c.stored) : -1) << " existing " << c.existingInstall;
    }
}

TEST(RefundPrefs, ARegisteredValueDoesNotCountAsADecision) {
    TempDefaults d;
    // A registered default is not a stored value, so the fresh-install rule still writes true.
    d->registerDefaults({{"refundNotes", false}});
    RefundPrefs::turnOnForFreshInstall(false, *d);
    EXPECT_TRUE(d.reopen()->boolValue(QStringLiteral("refundNotes")));
}
