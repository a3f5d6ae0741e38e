#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "stage/OutfitItem.h"

// What the monkey wears: at most one hat, sunglasses, a gold chain.
struct OutfitWear {
    std::optional<OutfitItem> hat; // only ever a hat item
    bool sunglasses = false;
    bool goldChain = false;

    OutfitWear() = default;
    // A `hat` that is not a hat item is dropped.
    OutfitWear(std::optional<OutfitItem> hat, bool sunglasses, bool goldChain);
    // From a list: sunglasses and gold chain when present, the last hat item as hat.
    explicit OutfitWear(const std::vector<OutfitItem>& items);

    static OutfitWear nothing() { return {}; }
    bool isNothing() const { return !hat && !sunglasses && !goldChain; }

    // The worn items in draw order: gold chain, sunglasses, hat.
    std::vector<OutfitItem> items() const;
    bool wears(OutfitItem item) const;
    OutfitWear replacingHat(std::optional<OutfitItem> newHat) const;
    // Flips sunglasses or gold chain; a hat comes off when worn, else replaces the hat.
    OutfitWear toggling(OutfitItem item) const;
    // "Crown, sunglasses, gold chain"; empty for nothing.
    QString summary() const;

    friend bool operator==(const OutfitWear&, const OutfitWear&) = default;
};
