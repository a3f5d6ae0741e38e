/*
 * Tests how ledger progress unlocks outfit items, how a stored choice or the automatic mode turns
 * into what the monkey wears, and how wears are edited, summarised and announced. They also cover
 * December detection, persistence in WardrobeStore, sprite overlays and the OutfitMenu. The pure
 * functions on OutfitItem, OutfitWear and Wardrobe get hand-built LedgerState values or item sets.
 * The store tests run over a temporary defaults backing and inspect its raw keys. The menu test
 * reads that same store with a fixed clock, so each refresh sees exactly what the test wrote.
 */
#include <gtest/gtest.h>

#include <QAction>

#include "events/MonkeyEvent.h"
#include "ledger/LedgerRecords.h"
#include "stage/OutfitMenu.h"
#include "stage/OutfitSprites.h"
#include "stage/Wardrobe.h"
#include "stage/WardrobeStore.h"
#include "support/TestSupport.h"

namespace {

using I = OutfitItem;
// Short aliases keep the case tables below readable.
const OutfitItem party = I::partyHat, shades = I::sunglasses, chain = I::goldChain, crown = I::crown,
                 santa = I::santaHat;

// 2026-07-15 and 2026-12-15, noon UTC (tests run with TZ=UTC).
const Instant july = Instant::fromUnix(1784116800);
// Both instants go to isDecember and the menu's refresh, so no test depends on the real clock.
const Instant december = Instant::fromUnix(1797336000);

// Across these tests the expectations fit this mapping, whatever the currency code: a live sale
// gives the party hat, 100 gives sunglasses, 1000 the gold chain and 10000 the crown.
TEST(Wardrobe, LedgerProgressUnlocksItems) {
    LedgerState a;
    a.hadLiveSale = true;
    // Entries without a usable threshold, such as "weird", ":::" and "USD:firstSale", must be
    // ignored rather than unlock anything or fail.
    a.achieved = {"USD:100", "EUR:1000", "USD:firstSale", "weird", ":::"};
    EXPECT_EQ(OutfitItem::unlocked(a), (OutfitItemSet{party, shades, chain}));

    LedgerState b;
    b.achieved = {"GBP:10000"};
    EXPECT_EQ(OutfitItem::unlocked(b), (OutfitItemSet{crown}));

    // A business's own progress counts even when the combined state has nothing.
    LedgerState c;
    BusinessMilestoneProgress shop;
    shop.hadLiveSale = true;
    shop.achieved = {"JPY:100"};
    c.businessMilestones = QMap<QString, BusinessMilestoneProgress>{{"b1", shop}};
    EXPECT_EQ(OutfitItem::unlocked(c), (OutfitItemSet{party, shades}));
    // A default LedgerState unlocks nothing, so the result is an empty set rather than a default
    // outfit.
    EXPECT_TRUE(OutfitItem::unlocked(LedgerState{}).empty());
}

TEST(Wardrobe, WhatTheMonkeyWears) {
    // A choice of nullopt means automatic mode, and the December flag is passed directly instead
    // of a date.
    struct Case {
        const char* name;
        std::optional<OutfitWear> choice;
        OutfitItemSet unlocked;
        bool december;
        // In these cases automatic mode wears every unlocked accessory plus the best unlocked hat,
        // with the crown ranking above the party hat. In December the hat is Santa even with
        // nothing unlocked. An explicit choice loses its locked items, and an off-season Santa
        // falls back to the best unlocked hat. An explicit No outfit stays bare even in December.
        OutfitWear expected;
    } cases[] = {
        {"automatic picks the best hat", std::nullopt, {party, crown, shades}, false, {crown, true, false}},
        {"automatic in December is Santa", std::nullopt, {party, crown, chain}, true, {santa, false, true}},
        {"nothing unlocked, July", std::nullopt, {}, false, OutfitWear::nothing()},
        {"nothing unlocked, December", std::nullopt, {}, true, {santa, false, false}},
        {"Santa chosen in July falls back", OutfitWear(santa, false, false), {party}, false, {party, false, false}},
        {"Santa chosen in July, nothing earned", OutfitWear(santa, false, false), {}, false, OutfitWear::nothing()},
        {"locked sunglasses are not shown", OutfitWear(std::nullopt, true, false), {party}, false, OutfitWear::nothing()},
        {"locked crown is dropped", OutfitWear(crown, false, true), {chain}, false, {std::nullopt, false, true}},
        {"No outfit stays bare", OutfitWear::nothing(), {party, shades, chain, crown}, true, OutfitWear::nothing()},
        {"chosen Santa in December", OutfitWear(santa, true, false), {shades}, true, {santa, true, false}},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE attaches the case name to any failure inside the loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Wardrobe::wearing(c.choice, c.unlocked, c.december), c.expected);
    }
    // Santa is added only in December and is removed outside it, even when it is passed in.
    EXPECT_EQ(Wardrobe::available({party, santa}, false), (OutfitItemSet{party}));
    EXPECT_EQ(Wardrobe::available({party}, true), (OutfitItemSet{party, santa}));
}

TEST(Wardrobe, WearOperations) {
    // A non-hat passed in the hat slot is dropped, not stored.
    EXPECT_EQ(OutfitWear(shades, true, false).hat, std::nullopt); // not a hat
    // Given several hats, the vector constructor keeps the crown over the party hat, as in
    // automatic mode.
    EXPECT_EQ(OutfitWear(std::vector<OutfitItem>{party, shades, crown}), OutfitWear(crown, true, false));
    const OutfitWear w(crown, true, true);
    EXPECT_EQ(w.items(), (std::vector<OutfitItem>{chain, shades, crown}));
    // The summary puts the hat first and capitalised, then sunglasses, then the gold chain, which
    // differs from the order of items().
    EXPECT_EQ(w.summary(), QStringLiteral("Crown, sunglasses, gold chain"));
    EXPECT_EQ(OutfitWear(santa, false, true).summary(), QStringLiteral("Santa hat, gold chain"));
    EXPECT_EQ(OutfitWear::nothing().summary(), QString());
    // Toggling the worn hat removes it, while toggling another hat replaces it. Toggling an
    // accessory twice restores the original wear.
    EXPECT_EQ(w.toggling(crown), OutfitWear(std::nullopt, true, true));
    EXPECT_EQ(w.toggling(party), OutfitWear(party, true, true));
    EXPECT_EQ(w.toggling(shades).toggling(shades), w);
    // Replacing the hat with a non-hat item leaves no hat at all.
    EXPECT_EQ(w.replacingHat(chain), OutfitWear(std::nullopt, true, true));
}

TEST(Wardrobe, NewOutfitLine) {
    EXPECT_EQ(Wardrobe::newOutfitLine({party}), QStringLiteral("New outfit: party hat"));
    // The line lists items in a fixed order rather than the input order, and uses the plural form
    // for more than one item.
    EXPECT_EQ(Wardrobe::newOutfitLine({chain, shades}), QStringLiteral("New outfits: sunglasses, gold chain"));
    // Duplicates collapse, so crown, party, crown gives two distinct items and still reads as
    // plural.
    EXPECT_EQ(Wardrobe::newOutfitLine({crown, party, crown}), QStringLiteral("New outfits: party hat, crown"));
    EXPECT_EQ(Wardrobe::newOutfitLine({}), std::nullopt);
    MonkeyEvent e;
    e.headline = "x";
    // annotate stores the line in the event's winOutfit field.
    EXPECT_EQ(Wardrobe::annotate(e, QStringLiteral("New outfit: crown")).winOutfit, QStringLiteral("New outfit: crown"));
}

TEST(Wardrobe, DecemberFollowsTheCalendar) {
    EXPECT_FALSE(Wardrobe::isDecember(july));
    EXPECT_TRUE(Wardrobe::isDecember(december));
    // 2026-12-01 00:30 in Tokyo is still November in UTC.
    const Instant edge = Instant::fromUnix(1796083200 - 9 * 3600 + 30 * 60);
    EXPECT_TRUE(Wardrobe::isDecember(edge, QTimeZone("Asia/Tokyo")));
    EXPECT_FALSE(Wardrobe::isDecember(edge, QTimeZone::utc()));
}

// sync returns only items that were not already stored, in a fixed order, and fires onChange only
// when that list is non-empty.
TEST(WardrobeStore, SyncWritesOnlyNewItemsAndNeverTakesAway) {
    testing_support::TempDefaults d;
    WardrobeStore store(*d);
    int changes = 0;
    store.onChange = [&] { ++changes; };
    LedgerState s;
    s.hadLiveSale = true;
    s.achieved = {"USD:1000"};
    EXPECT_EQ(store.sync(s), (std::vector<OutfitItem>{party, chain}));
    EXPECT_EQ(changes, 1);
    // A repeated sync with the same state adds nothing and leaves the change count at 1.
    EXPECT_EQ(store.sync(s), std::vector<OutfitItem>{});
    EXPECT_EQ(changes, 1);
    // Less progress never removes anything; more adds.
    LedgerState more;
    more.achieved = {"EUR:100"};
    EXPECT_EQ(store.sync(more), (std::vector<OutfitItem>{shades}));
    // The stored list keeps earlier unlocks and appends new ones, so sunglasses lands after the
    // two items from the first sync.
    EXPECT_EQ(d->stringList(WardrobeStore::unlockedKey), (QStringList{"partyHat", "sunglasses", "goldChain"}));
}

// Three states map to storage: automatic means the key is absent, No outfit means an empty list,
// and a wear means its items() raw values.
TEST(WardrobeStore, ChoiceIsStoredAsRawValues) {
    testing_support::TempDefaults d;
    WardrobeStore store(*d);
    int changes = 0;
    store.onChange = [&] { ++changes; };
    EXPECT_EQ(store.choice(), std::nullopt);

    store.setChoice(OutfitWear::nothing());
    EXPECT_EQ(d->stringList(WardrobeStore::choiceKey), QStringList{});
    EXPECT_EQ(store.choice(), OutfitWear::nothing()); // an empty list, not automatic

    store.setChoice(OutfitWear(crown, true, true));
    EXPECT_EQ(d->stringList(WardrobeStore::choiceKey), (QStringList{"goldChain", "sunglasses", "crown"}));
    store.setChoice(std::nullopt);
    EXPECT_FALSE(d->hasStoredValue(WardrobeStore::choiceKey));
    // Each of the three setChoice calls fires onChange once.
    EXPECT_EQ(changes, 3);

    // Unknown values are skipped; only unknown values read as No outfit;
    // anything but a list of texts reads as automatic.
    d->setStringList(WardrobeStore::choiceKey, {"tophat", "sunglasses"});
    EXPECT_EQ(store.choice(), OutfitWear(std::nullopt, true, false));
    d->setStringList(WardrobeStore::choiceKey, {"tophat"});
    EXPECT_EQ(store.choice(), OutfitWear::nothing());
    d->set(WardrobeStore::choiceKey, nlohmann::json::array({"crown", 3}));
    // A single non-text entry makes the whole value read as automatic rather than having that
    // entry skipped.
    EXPECT_EQ(store.choice(), std::nullopt);
    d->set(WardrobeStore::unlockedKey, nlohmann::json("crown"));
    // A non-list unlocked value reads as nothing unlocked.
    EXPECT_TRUE(store.unlocked().empty());
}

TEST(OutfitSprites, OverlayStacksItemsOnTheMonkeyCanvas) {
    const Sprite o = OutfitSprites::overlay(OutfitWear(crown, true, true));
    // The overlay matches the monkey canvas of 28 rows by 22 columns, where '.' marks a
    // transparent cell.
    ASSERT_EQ(o.size(), 28);
    const QString dots(22, '.');
    for (int r = 0; r < 28; ++r) {
        ASSERT_EQ(o[r].size(), 22);
        // These rows are the only ones the crown, sunglasses and gold chain together may draw on.
        // Every other row must stay all dots.
        const bool carries = (r <= 3) || r == 5 || r == 6 || (r >= 12 && r <= 16);
        EXPECT_EQ(o[r] != dots, carries) << r;
    }
    EXPECT_EQ(o[0], QStringLiteral(".....O...O...O........"));
    EXPECT_EQ(o[5], QStringLiteral("....DDWKKDWKKDD......."));
    EXPECT_EQ(o[16], QStringLiteral("...........yYy........"));
    EXPECT_EQ(OutfitSprites::overlay(OutfitWear::nothing()), Sprite(28, dots));

    const Sprite mix = OutfitSprites::composite({"ab.", "cd"}, {".X", "Y..", "zzz"});
    // Non-dot overlay cells replace base cells, and dots let the base show through. Each result
    // row is as long as the shorter of the two rows, and overlay rows past the base are dropped:
    // "ab." with ".X" gives "aX", and "cd" with "Y.." gives "Yd".
    EXPECT_EQ(mix, (Sprite{"aX", "Yd"}));

    // No outfit yields no image at all rather than a blank one.
    EXPECT_FALSE(OutfitImage::image(OutfitWear::nothing()));
    const auto img = OutfitImage::image(OutfitWear(party, false, false));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), QSize(22, 28));
    EXPECT_EQ(img->pixelColor(9, 1), QColor(214, 44, 44));  // R
    EXPECT_EQ(img->pixelColor(8, 2), QColor(64, 128, 220)); // C
    // A cell with no item drawn on it is a fully transparent pixel, whose raw value is 0.
    EXPECT_EQ(img->pixel(0, 0), 0u);
}

TEST(OutfitMenu, RefreshAndPicks) {
    testing_support::TempDefaults d;
    WardrobeStore store(*d);
    FixedClock clock(july);
    OutfitMenu menu(&store, clock);
    // Returns the action for an item, or nullptr when the menu has no row for it.
    auto row = [&](OutfitItem item) {
        for (const auto& [i, a] : menu.rows())
            if (i == item) return a;
        return static_cast<QAction*>(nullptr);
    };
    QStringList order;
    for (const auto& [i, a] : menu.rows()) order << i.rawValue();
    // Rows list hats first, in rank order, then the accessories.
    EXPECT_EQ(order, (QStringList{"partyHat", "crown", "santaHat", "sunglasses", "goldChain"}));

    // With nothing unlocked, automatic mode is checked and Santa is hidden outside December. A
    // locked item shows how to earn it and is disabled.
    menu.refresh(july);
    EXPECT_EQ(menu.item()->text(), QStringLiteral("Outfit"));
    EXPECT_TRUE(menu.automatic()->isChecked());
    EXPECT_FALSE(menu.nothing()->isChecked());
    EXPECT_FALSE(row(santa)->isVisible());
    EXPECT_EQ(row(crown)->text(), QStringLiteral("Crown: join the $10k club"));
    EXPECT_FALSE(row(crown)->isEnabled());

    // Writing the unlocked key directly bypasses sync, and refresh must pick up the change from
    // the store.
    d->setStringList(WardrobeStore::unlockedKey, {"partyHat", "sunglasses", "crown"});
    menu.refresh(july);
    EXPECT_EQ(menu.item()->text(), QStringLiteral("Outfit: Crown, sunglasses"));
    EXPECT_TRUE(row(crown)->isChecked());
    EXPECT_FALSE(row(party)->isChecked());

    // A pick starts from what is worn now: the crown comes off.
    menu.pick(row(crown));
    EXPECT_EQ(store.choice(), OutfitWear(std::nullopt, true, false));
    menu.pick(row(party));
    // The pick starts from the stored choice without a hat, so the party hat is added next to the
    // sunglasses.
    EXPECT_EQ(store.choice(), OutfitWear(party, true, false));
    menu.pick(row(shades));
    menu.pick(row(shades));
    EXPECT_EQ(store.choice(), OutfitWear(party, true, false));
    // A locked or hidden item, and a row without an item, do nothing.
    menu.pick(row(chain));
    menu.pick(row(santa));
    QAction stray;
    stray.setData(QStringLiteral("tophat"));
    menu.pick(&stray);
    EXPECT_EQ(store.choice(), OutfitWear(party, true, false));

    menu.pickNothing();
    // refresh is needed to move the check marks and title to the new choice.
    menu.refresh(july);
    EXPECT_TRUE(menu.nothing()->isChecked());
    EXPECT_FALSE(menu.automatic()->isChecked());
    EXPECT_EQ(menu.item()->text(), QStringLiteral("Outfit"));

    menu.pickAutomatic();
    menu.refresh(december);
    EXPECT_TRUE(menu.automatic()->isChecked());
    EXPECT_TRUE(row(santa)->isVisible());
    EXPECT_TRUE(row(santa)->isChecked());
    // In December, automatic mode swaps the unlocked crown for Santa and keeps the sunglasses.
    EXPECT_EQ(menu.item()->text(), QStringLiteral("Outfit: Santa hat, sunglasses"));
}

} // namespace
