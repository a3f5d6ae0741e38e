/*
 * Persists the wardrobe in the user defaults as lists of raw item values and joins that stored
 * state to the pure Wardrobe rules. readItems turns a stored list into items. sync grows the
 * unlocked list from the ledger, and setChoice stores or clears the choice. wearing and available
 * read both keys afresh on each call and apply the December test for the given instant. Each write
 * is followed by onChange.
 */
#include "stage/WardrobeStore.h"

#include "ledger/LedgerRecords.h"
#include "platform/Defaults.h"
#include "stage/Wardrobe.h"

namespace {
std::optional<std::vector<OutfitItem>> readItems(const Defaults& d, const QString& key) {
    const std::optional<QStringList> raw = d.stringList(key);
    // An absent key gives none, which callers keep apart from a stored empty list.
    if (!raw) return std::nullopt;
    std::vector<OutfitItem> items;
    for (const QString& r : *raw)
        if (auto item = OutfitItem::fromRawValue(r)) items.push_back(*item);
    return items;
}

QStringList rawValues(const OutfitItemSet& items) {
    QStringList out;
    for (OutfitItem item : items) out << item.rawValue();
    return out;
}
} // namespace

WardrobeStore::WardrobeStore(Defaults& defaults) : d_(defaults) {}

WardrobeStore& WardrobeStore::shared() {
    static WardrobeStore store(Defaults::standard());
    return store;
}

OutfitItemSet WardrobeStore::unlocked() const {
    const auto items = readItems(d_, unlockedKey);
    return items ? OutfitItemSet(items->begin(), items->end()) : OutfitItemSet{};
}

std::optional<OutfitWear> WardrobeStore::choice() const {
    const auto items = readItems(d_, choiceKey);
    if (!items) return std::nullopt;
    // A stored empty list becomes a choice of nothing, not automatic; when several hats are
    // stored, the last one is kept.
    return OutfitWear(*items);
}

void WardrobeStore::setChoice(const std::optional<OutfitWear>& choice) {
    if (!choice) {
        d_.remove(choiceKey);
    } else {
        QStringList raw;
        // Written in draw order from items(), so reading it back through the list constructor
        // gives the same outfit.
        for (OutfitItem item : choice->items()) raw << item.rawValue();
        d_.setStringList(choiceKey, raw);
    }
    if (onChange) onChange();
}

std::vector<OutfitItem> WardrobeStore::sync(const LedgerState& state) {
    const OutfitItemSet stored = unlocked();
    const OutfitItemSet earned = OutfitItem::unlocked(state);
    std::vector<OutfitItem> fresh;
    for (OutfitItem item : earned)
        if (!stored.count(item)) fresh.push_back(item);
    if (fresh.empty()) return fresh;
    OutfitItemSet all = stored;
    // The union, so an item once stored stays unlocked even if the ledger no longer earns it.
    all.insert(earned.begin(), earned.end());
    d_.setStringList(unlockedKey, rawValues(all));
    if (onChange) onChange();
    return fresh;
}

OutfitWear WardrobeStore::wearing(Instant now) const {
    return Wardrobe::wearing(choice(), unlocked(), Wardrobe::isDecember(now));
}

OutfitItemSet WardrobeStore::available(Instant now) const {
    return Wardrobe::available(unlocked(), Wardrobe::isDecember(now));
}
