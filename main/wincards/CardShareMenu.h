#pragma once

#include <functional>

#include "wincards/CardCopyOpen.h"

class QMenu;

// What the items of a card's share menu do; an unset action leaves its item inert.
struct CardShareMenuActions {
    std::function<void()> share;
    std::function<void()> copy;
    std::function<void()> save;
    std::function<void()> postX;
    std::function<void(CardCopyOpenService)> postTo;
    // The post items end in "…" ("Post to X…") where they open a window first.
    bool postEllipsis = false;
};

// The share menu every card offers, in one order: "Share…", "Copy image",
// "Save image…", "Post to X", then one "Post to <network>" per composer network.
namespace CardShareMenu {
void fill(QMenu* menu, const CardShareMenuActions& actions);
} // namespace CardShareMenu
