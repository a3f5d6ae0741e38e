#include <gtest/gtest.h>

#include "base/ProviderKinds.h"
#include "platform/Defaults.h"
#include "providers/ConnectionSwitch.h"
#include "providers/paddle/PaddleWatcher.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "providers/shops/ShopWatcher.h"
#include "providers/stripe/StripeWatcher.h"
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

// The keys whose stored values differ between two readings of a settings file.
QStringList changed(const Value& before, const Value& after) {
    QStringList keys;
    for (const auto& [key, value] : after.items())
        if (!before.contains(key) || before[key] != value) keys << QString::fromStdString(key);
    for (const auto& [key, value] : before.items())
        if (!after.contains(key)) keys << QString::fromStdString(key);
    return keys;
}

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


// A watcher of the one connection of its kind, rebaselined on `d`; the keys
// its connect hands on.
template <typename W> QStringList rebaselined(Defaults& d) {
    typename W::Options o;
    o.autostart = false;
    o.defaults = &d;
    W({}, o).rebaseline();
    return W::baselineKeys();
}

// Every provider's connect hands its baseline and the keys it writes to
// baselineThenKey, which puts exactly those keys back when the keychain
// refuses the key: each key the baseline writes must be among them. And the
// kind's "was used" key (of the provider table) is one the baseline writes,
// so the usage counts and the ledger's first run see the connection. (The
// relay's baseline is a new inbox's, written beside the keys it names; App
// Store Connect writes no baseline before its key.)
TEST(ConnectionSwitch, EachProvidersBaselineWritesOnlyKeysItsConnectPutsBack) {
    StripeAccount added;
    added.id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const StripeAccount original{StripeAccount::legacyID};
    struct Row {
        const char* name;
        std::optional<ProviderKind> kind; // whose "was used" key the baseline writes
        std::function<QStringList(Defaults&)> baseline; // writes it; answers the keys the connect hands on
    };
    QList<Row> rows{
        {"stripe (the original account)", ProviderKind::stripe,
         [&](Defaults& d) {
             StripeWatcher::writeBaseline(d, original, StripeWatcher::Baseline{1700000000, {"ch_1"}});
             return StripeWatcher::baselineKeys(original);
         }},
        {"stripe (an added account)", std::nullopt,
         [&](Defaults& d) {
             StripeWatcher::writeBaseline(d, added, StripeWatcher::Baseline{1700000000, {"ch_1"}});
             return StripeWatcher::baselineKeys(added);
         }},
        {"paddle", ProviderKind::paddle,
         [](Defaults& d) {
             PaddleWatcher::Baseline b;
             b.since = 1700000000;
             b.seen["txn_1"] = 1700000000;
             PaddleWatcher::writeBaseline(d, b);
             return PaddleWatcher::baselineKeys();
         }},
        {"paddle (a rebaseline, read at the next check)", std::nullopt, rebaselined<PaddleWatcher>},
        {"stripe (a rebaseline, read at the next poll)", std::nullopt,
         [&](Defaults& d) {
             StripeWatcher::writeBaseline(d, added, std::nullopt);
             return StripeWatcher::baselineKeys(added);
         }},
        {"revenuecat", ProviderKind::revenueCat, rebaselined<RevenueCatWatcher>},
    };
    for (const ProviderKind kind : ProviderKinds::shops)
        rows.append({ProviderKinds::row(kind).raw, kind, [kind](Defaults& d) {
                         ShopWatcher::Options o;
                         o.autostart = false;
                         o.defaults = &d;
                         ShopWatcher shop(kind, {}, o);
                         shop.rebaseline();
                         return shop.baselineKeys();
                     }});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDefaults defaults;
        defaults->setBool("unrelated", true);
        const Value before = *Defaults::decodeFile(testing_support::fileBytes(defaults.path()));
        const QStringList restored = row.baseline(*defaults);
        const QStringList written = changed(before, *Defaults::decodeFile(testing_support::fileBytes(defaults.path())));
        EXPECT_FALSE(written.isEmpty());
        for (const QString& key : written) EXPECT_TRUE(restored.contains(key)) << key.toStdString() << " is not put back";
        if (row.kind && *ProviderKinds::row(*row.kind).usedKey) {
            const QString used = QString::fromLatin1(ProviderKinds::row(*row.kind).usedKey);
            EXPECT_TRUE(written.contains(used)) << used.toStdString() << " is not written by the baseline";
        }
    }
}

} // namespace
