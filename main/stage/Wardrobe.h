#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QTimeZone>

#include "base/Instant.h"
#include "stage/OutfitWear.h"

struct MonkeyEvent;

// The pure wardrobe rules: what is available, the automatic outfit, the December
// rule and the line that announces new items on a note.
namespace Wardrobe {

// The Gregorian calendar's time zone: the zone current when first used.
const QTimeZone& gregorian();
// Whether `date`'s month is December in `zone`.
bool isDecember(Instant date, const QTimeZone& zone = gregorian());

// The unlocked items without the Santa hat, plus the Santa hat in December.
OutfitItemSet available(const OutfitItemSet& unlocked, bool december);
// The highest-ranked unlocked hat among party hat and crown.
std::optional<OutfitItem> bestHat(const OutfitItemSet& unlocked);
OutfitWear automatic(const OutfitItemSet& unlocked, bool december);
// The outfit worn for a stored choice (none = automatic).
OutfitWear wearing(const std::optional<OutfitWear>& choice, const OutfitItemSet& unlocked, bool december);
// "New outfit: party hat" / "New outfits: sunglasses, gold chain"; none for no items.
std::optional<QString> newOutfitLine(const std::vector<OutfitItem>& items);
// A copy of `event` with its win-card outfit line set.
MonkeyEvent annotate(const MonkeyEvent& event, const std::optional<QString>& outfitLine);

} // namespace Wardrobe
