/*
 * Decides which outfit items the monkey may wear and which it does wear, from the unlocked set and
 * whether it is December, and builds the line that announces newly unlocked items. available adds
 * or removes the seasonal Santa hat. automatic and wearing both fall back on bestHat, and wearing
 * filters a stored choice through available, so an item that is no longer available comes off.
 * Apart from reading the system time zone once, every function is pure.
 */
#include "stage/Wardrobe.h"

#include <QDateTime>
#include <QStringList>

#include "events/MonkeyEvent.h"

namespace Wardrobe {

const QTimeZone& gregorian() {
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return zone;
}

bool isDecember(Instant date, const QTimeZone& zone) {
    // Seconds become whole milliseconds rounded down, so an instant just before midnight stays on
    // its own day; for example 1.9999 s gives 1999 ms.
    const auto ms = qint64(std::floor(date.unix() * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, zone).date().month() == 12;
}

OutfitItemSet available(const OutfitItemSet& unlocked, bool december) {
    OutfitItemSet out = unlocked;
    // The Santa hat is removed even when unlocked, so outside December it is never available, and
    // in December it is available even if never unlocked.
    out.erase(OutfitItem::santaHat);
    if (december) out.insert(OutfitItem::santaHat);
    return out;
}

std::optional<OutfitItem> bestHat(const OutfitItemSet& unlocked) {
    std::optional<OutfitItem> best;
    for (OutfitItem item : unlocked) {
        if (item != OutfitItem::partyHat && item != OutfitItem::crown) continue;
        // Strictly greater keeps the first of equal ranks in the set's iteration order; every item
        // other than party hat and crown, including the Santa hat, is skipped.
        if (!best || item.hatRank() > best->hatRank()) best = item;
    }
    return best;
}

OutfitWear automatic(const OutfitItemSet& unlocked, bool december) {
    const std::optional<OutfitItem> hat =
        december ? std::optional<OutfitItem>(OutfitItem::santaHat) : bestHat(unlocked);
    // Sunglasses and gold chain go on whenever unlocked; in December the Santa hat takes the place
    // of any earned hat.
    return OutfitWear(hat, unlocked.count(OutfitItem::sunglasses) > 0, unlocked.count(OutfitItem::goldChain) > 0);
}

OutfitWear wearing(const std::optional<OutfitWear>& choice, const OutfitItemSet& unlocked, bool december) {
    if (!choice) return automatic(unlocked, december);
    const OutfitItemSet avail = available(unlocked, december);
    std::optional<OutfitItem> hat;
    if (choice->hat) {
        // A chosen hat that is still available is kept; a stored Santa hat outside December falls
        // back to the best earned hat; any other unavailable hat leaves the head bare.
        if (avail.count(*choice->hat)) hat = choice->hat;
        else if (*choice->hat == OutfitItem::santaHat && !december) hat = bestHat(unlocked);
    }
    // An item turned off in the choice stays off even when unlocked; one turned on but not
    // available is dropped.
    return OutfitWear(hat, choice->sunglasses && avail.count(OutfitItem::sunglasses),
                      choice->goldChain && avail.count(OutfitItem::goldChain));
}

std::optional<QString> newOutfitLine(const std::vector<OutfitItem>& items) {
    const OutfitItemSet distinct(items.begin(), items.end()); // case order
    if (distinct.empty()) return std::nullopt;
    QStringList titles;
    for (OutfitItem item : distinct) titles << item.lowercaseTitle();
    // The plural follows the distinct count: [gold chain, gold chain] gives the singular "New
    // outfit", while two different items give "New outfits" and both titles.
    return QStringLiteral("New outfit") + (distinct.size() > 1 ? QStringLiteral("s") : QString()) +
           QStringLiteral(": ") + titles.join(QStringLiteral(", "));
}

MonkeyEvent annotate(const MonkeyEvent& event, const std::optional<QString>& outfitLine) {
    // Only winOutfit differs from the input; the event passed in is left as it was.
    MonkeyEvent copy = event;
    copy.winOutfit = outfitLine;
    return copy;
}

} // namespace Wardrobe
