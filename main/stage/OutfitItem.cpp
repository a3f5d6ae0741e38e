/*
 * Maps each outfit item to its stored name, menu title, unlock hint and ranks, and works out which
 * items a ledger state unlocks. Unlocking reads the account's live-sale flag and club keys, then
 * does the same for each business, gathering everything into one ordered set.
 */
#include "stage/OutfitItem.h"

#include "ledger/LedgerRecords.h"

std::optional<OutfitItem> OutfitItem::fromRawValue(const QString& raw) {
    // Linear search over every case by raw value; the match is exact and case-sensitive, so an
    // unknown or empty string gives none.
    for (Case c : allCases)
        if (OutfitItem(c).rawValue() == raw) return OutfitItem(c);
    return std::nullopt;
}

QString OutfitItem::rawValue() const {
    switch (c_) {
    case partyHat: return QStringLiteral("partyHat");
    case sunglasses: return QStringLiteral("sunglasses");
    case goldChain: return QStringLiteral("goldChain");
    case crown: return QStringLiteral("crown");
    case santaHat: return QStringLiteral("santaHat");
    }
    return {};
}

QString OutfitItem::title() const {
    switch (c_) {
    case partyHat: return QStringLiteral("Party hat");
    case sunglasses: return QStringLiteral("Sunglasses");
    case goldChain: return QStringLiteral("Gold chain");
    case crown: return QStringLiteral("Crown");
    case santaHat: return QStringLiteral("Santa hat");
    }
    return {};
}

std::optional<QString> OutfitItem::unlockHint() const {
    switch (c_) {
    case partyHat: return QStringLiteral("make your first sale");
    case sunglasses: return QStringLiteral("join the $100 club");
    case goldChain: return QStringLiteral("join the $1k club");
    case crown: return QStringLiteral("join the $10k club");
    case santaHat: return std::nullopt;
    }
    return std::nullopt;
}

// Party hat 1, crown 2; the Santa hat and every non-hat rank 0.
int OutfitItem::hatRank() const {
    switch (c_) {
    case partyHat: return 1;
    case crown: return 2;
    default: return 0;
    }
}

// Overlay sorts by this, so the chain is drawn first, sunglasses over it and any hat last, winning
// overlaps.
int OutfitItem::drawOrder() const {
    switch (c_) {
    case goldChain: return 0;
    case sunglasses: return 1;
    default: return 2;
    }
}

namespace {
void add(OutfitItemSet& into, bool hadLiveSale, const QStringList& achieved) {
    if (hadLiveSale) into.insert(OutfitItem::partyHat);
    for (const QString& key : achieved) {
        // Club keys are "<currency>:<step>": the step alone picks the item, so a
        // club reached in any currency counts.
        const QStringList pieces = key.split(QChar(':'), Qt::SkipEmptyParts);
        // Empty parts are dropped, so "USD:100" gives ["USD", "100"] and picks the sunglasses, a
        // bare "1000" still picks the gold chain, and an empty key is skipped. Any other step,
        // such as "500" or "100.0", adds nothing.
        if (pieces.isEmpty()) continue;
        const QString& step = pieces.last();
        if (step == QLatin1String("100")) into.insert(OutfitItem::sunglasses);
        else if (step == QLatin1String("1000")) into.insert(OutfitItem::goldChain);
        else if (step == QLatin1String("10000")) into.insert(OutfitItem::crown);
    }
}
} // namespace

OutfitItemSet OutfitItem::unlocked(const LedgerState& state) {
    OutfitItemSet items;
    add(items, state.hadLiveSale, state.achieved);
    // Businesses follow the same rule; the set drops the duplicate when the account and a business
    // reach the same club.
    if (state.businessMilestones)
        for (const auto& progress : *state.businessMilestones) add(items, progress.hadLiveSale, progress.achieved);
    return items;
}
