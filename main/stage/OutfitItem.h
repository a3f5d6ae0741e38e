#pragma once

#include <array>
#include <compare>
#include <optional>
#include <set>

#include <QString>

struct LedgerState;

// One piece of the monkey's wardrobe. Cases are listed in their case order,
// which is the order used wherever items are listed or stored.
class OutfitItem {
public:
    enum Case : int { partyHat, sunglasses, goldChain, crown, santaHat };

    constexpr OutfitItem(Case c) : c_(c) {}
    constexpr Case value() const { return c_; }

    static constexpr std::array<Case, 5> allCases{partyHat, sunglasses, goldChain, crown, santaHat};
    // The item of a stored raw value ("partyHat", "sunglasses", ...), none otherwise.
    static std::optional<OutfitItem> fromRawValue(const QString& raw);

    QString rawValue() const;
    QString title() const;
    QString lowercaseTitle() const { return title().toLower(); }
    bool isHat() const { return c_ == partyHat || c_ == crown || c_ == santaHat; }
    std::optional<QString> unlockHint() const;
    int hatRank() const;
    int drawOrder() const;

    // The items a ledger state unlocks: the party hat for a live sale and one
    // item per club reached, for the whole account or any business. Never the
    // Santa hat, which comes with December.
    static std::set<OutfitItem> unlocked(const LedgerState& state);

    friend constexpr auto operator<=>(OutfitItem, OutfitItem) = default;
    friend constexpr bool operator==(OutfitItem, OutfitItem) = default;

private:
    Case c_;
};

using OutfitItemSet = std::set<OutfitItem>;
