#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/Instant.h"
#include "stage/OutfitWear.h"

class Defaults;
struct LedgerState;

// The wardrobe's stored state in the user defaults: the items unlocked so far
// ("outfitUnlocked", only ever grows) and the user's choice ("outfitChoice":
// absent = automatic, an empty list = "No outfit").
class WardrobeStore {
public:
    static inline const QString unlockedKey = QStringLiteral("outfitUnlocked");
    static inline const QString choiceKey = QStringLiteral("outfitChoice");

    explicit WardrobeStore(Defaults& defaults);
    // The one store the application uses, over the standard user defaults.
    static WardrobeStore& shared();

    OutfitItemSet unlocked() const;
    std::optional<OutfitWear> choice() const;
    // Writes the choice (none removes it) and calls onChange.
    void setChoice(const std::optional<OutfitWear>& choice);

    // Brings the unlocked set in line with the ledger; answers the newly
    // unlocked items in case order (empty: nothing written, no onChange).
    std::vector<OutfitItem> sync(const LedgerState& state);

    OutfitWear wearing(Instant now) const;
    OutfitItemSet available(Instant now) const;

    // Called after every write; the application re-applies the outfit.
    std::function<void()> onChange;

private:
    Defaults& d_;
};
