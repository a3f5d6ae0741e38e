/*
 * Keeps one worn outfit as at most one hat plus sunglasses and gold chain flags, with ways to
 * list, test, toggle and summarize it.
 */
#include "stage/OutfitWear.h"

#include <QStringList>

OutfitWear::OutfitWear(std::optional<OutfitItem> h, bool s, bool g)
    : hat(h && h->isHat() ? h : std::nullopt), sunglasses(s), goldChain(g) {}

OutfitWear::OutfitWear(const std::vector<OutfitItem>& list) {
    // When the list holds several hats, the last one wins.
    for (OutfitItem item : list) {
        if (item == OutfitItem::sunglasses) sunglasses = true;
        else if (item == OutfitItem::goldChain) goldChain = true;
        else if (item.isHat()) hat = item;
    }
}

std::vector<OutfitItem> OutfitWear::items() const {
    std::vector<OutfitItem> out;
    // Listed in draw order: chain, sunglasses, hat.
    if (goldChain) out.push_back(OutfitItem::goldChain);
    if (sunglasses) out.push_back(OutfitItem::sunglasses);
    if (hat) out.push_back(*hat);
    return out;
}

bool OutfitWear::wears(OutfitItem item) const {
    for (OutfitItem i : items())
        if (i == item) return true;
    return false;
}

OutfitWear OutfitWear::replacingHat(std::optional<OutfitItem> newHat) const {
    return OutfitWear(newHat, sunglasses, goldChain);
}

OutfitWear OutfitWear::toggling(OutfitItem item) const {
    OutfitWear w = *this;
    // Toggling the worn hat removes it; any other hat replaces it.
    if (item == OutfitItem::sunglasses) w.sunglasses = !w.sunglasses;
    else if (item == OutfitItem::goldChain) w.goldChain = !w.goldChain;
    else if (item.isHat()) w.hat = (hat == item) ? std::nullopt : std::optional<OutfitItem>(item);
    return w;
}

QString OutfitWear::summary() const {
    // Crown, sunglasses and chain give "Crown, sunglasses, gold chain"; nothing worn gives an
    // empty string.
    QStringList parts;
    if (hat) parts << hat->title();
    if (sunglasses) parts << OutfitItem(OutfitItem::sunglasses).lowercaseTitle();
    if (goldChain) parts << OutfitItem(OutfitItem::goldChain).lowercaseTitle();
    return parts.join(QStringLiteral(", "));
}
