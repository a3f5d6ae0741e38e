#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/ProviderKinds.h"

// The rules a new row must keep: what the stored names and the lookups rely on.
TEST(ProviderKinds, EveryRowKeepsTheTableRules) {
    std::set<std::string> raws, prefixes, accounts, variables, profiles, words;
    for (const ProviderRow& row : ProviderKinds::table) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(&ProviderKinds::row(row.kind), &row);
        EXPECT_TRUE(raws.insert(row.raw).second);
        EXPECT_TRUE(prefixes.insert(row.settingsPrefix).second);
        EXPECT_TRUE(accounts.insert(row.account).second);
        EXPECT_TRUE(variables.insert(row.baseVariable).second);
        const std::string variable = row.baseVariable;
        EXPECT_TRUE(variable.starts_with("BONK_BELL_") && variable.ends_with("_BASE"));
        // A single's JSON form needs its provider text; the others write their own.
        EXPECT_EQ(*row.profileName != '\0', row.single);
        if (row.single) {
            EXPECT_TRUE(profiles.insert(row.profileName).second);
        }
        if (*row.cliWord) {
            EXPECT_TRUE(words.insert(row.cliWord).second);
        }
        // A shop is one connection, watched by the shop watcher.
        if (row.shop) {
            EXPECT_TRUE(row.single);
        }
        EXPECT_EQ(*row.testHostName != '\0', row.testHost);
        if (*row.usedKey) {
            EXPECT_TRUE(std::string(row.usedKey).starts_with(std::string(row.settingsPrefix) + "."));
        }
    }
}

TEST(ProviderKinds, ShopsAreTheShopRowsInTableOrder) {
    std::size_t next = 0;
    for (const ProviderRow& row : ProviderKinds::table) {
        if (!row.shop) {
            EXPECT_EQ(ProviderKinds::shopIndex(row.kind), ProviderKinds::shops.size()) << row.raw;
            continue;
        }
        ASSERT_LT(next, ProviderKinds::shops.size());
        EXPECT_EQ(ProviderKinds::shops[next], row.kind);
        EXPECT_EQ(ProviderKinds::shopIndex(row.kind), next);
        ++next;
    }
    EXPECT_EQ(next, ProviderKinds::shops.size());
}

TEST(ProviderKinds, LookupsByText) {
    const auto shopsOnly = [](const ProviderRow& row) { return row.shop; };
    for (const ProviderRow& row : ProviderKinds::table) {
        EXPECT_EQ(ProviderKinds::fromRaw(QString::fromLatin1(row.raw)), row.kind);
        EXPECT_EQ(ProviderKinds::fromRaw(QString::fromLatin1(row.raw), shopsOnly).has_value(), row.shop);
        EXPECT_EQ(ProviderKinds::settingsKey(row.kind, "since"), QString::fromLatin1(row.settingsPrefix) + ".since");
    }
    // Texts compare exactly.
    for (const char* text : {"", "Polar", " polar", "appStore", "rc"})
        EXPECT_FALSE(ProviderKinds::fromRaw(QString::fromLatin1(text)).has_value()) << text;
    EXPECT_EQ(ProviderKinds::accounts().size(), qsizetype(ProviderKinds::table.size()));
}
