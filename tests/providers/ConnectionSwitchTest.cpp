#include <gtest/gtest.h>

#include "platform/Defaults.h"
#include "providers/ConnectionSwitch.h"
#include "support/TestSupport.h"

using testing_support::TempDefaults;
using Value = Defaults::Value;

namespace {

// The old connection's baseline: a number, a dictionary and data stored, one key absent.
void storeOld(Defaults& d) {
    d.setDouble("p.cursor", 1700000000.5);
    d.set("p.seen", Value{{"txn_1", 1700000000}});
    d.setData("p.memory", QByteArray("\x00\x01old", 5));
}

void writeNew(Defaults& d) {
    d.setDouble("p.cursor", 1800000000);
    d.set("p.seen", Value::object());
    d.remove("p.memory");
    d.setBool("p.behind", true);
}

const QStringList kBaseline{"p.cursor", "p.seen", "p.memory", "p.behind"};

TEST(ConnectionSwitch, TheBaselineIsOnDiskBeforeTheKeyIsSaved) {
    TempDefaults defaults;
    storeOld(*defaults);
    std::optional<Value> seenByTheKeychain;
    const bool saved = ConnectionSwitch::baselineThenKey(*defaults, "p", kBaseline, [&] { writeNew(*defaults); }, [&] {
        seenByTheKeychain = defaults.reopen()->storedObject("p.cursor");
        return true;
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(seenByTheKeychain, Value(1800000000.0));
    const auto after = defaults.reopen();
    EXPECT_EQ(after->storedObject("p.seen"), Value::object());
    EXPECT_FALSE(after->hasStoredValue("p.memory"));
    EXPECT_TRUE(after->boolValue("p.behind"));
}

// The keychain refuses the new key: the old connection goes on from its own
// cursor with everything it had seen, as stored before the connect.
TEST(ConnectionSwitch, AKeyTheKeychainRefusesLeavesTheOldBaselineAsItWas) {
    TempDefaults defaults;
    storeOld(*defaults);
    const std::string before = Defaults::encodeFile(*Defaults::decodeFile(testing_support::fileBytes(defaults.path())));
    const bool saved =
        ConnectionSwitch::baselineThenKey(*defaults, "p", kBaseline, [&] { writeNew(*defaults); }, [] { return false; });
    EXPECT_FALSE(saved);
    const auto after = defaults.reopen();
    EXPECT_EQ(after->storedObject("p.cursor"), Value(1700000000.5));
    EXPECT_EQ(after->storedObject("p.seen"), (Value{{"txn_1", 1700000000}}));
    EXPECT_TRUE(after->storedDataIs("p.memory", QByteArray("\x00\x01old", 5)));
    EXPECT_FALSE(after->hasStoredValue("p.behind"));
    EXPECT_EQ(Defaults::encodeFile(*Defaults::decodeFile(testing_support::fileBytes(defaults.path()))), before);
}

} // namespace
