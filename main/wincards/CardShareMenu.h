#pragma once

#include <functional>

#include <QPointer>
#include <QString>

class QMenu;

// What the items of a card's share menu do.
struct CardShareMenuActions {
    std::function<void()> share; // "Share…": the share picker
    std::function<void()> copy;  // "Copy image"
    std::function<void()> save;  // "Save image…"
    std::function<void()> postToX;
    // "Post to <network>": gets the item's data, the network's raw value.
    std::function<void(const QString& network)> postTo;
};

// The one share menu of every card (a note's, the money card's): "Share…",
// "Copy image", "Save image…", "Post to X", then "Post to <network>" for each
// composer network, no shortcuts. The caller owns the menu.
namespace CardShareMenu {
QMenu* make(CardShareMenuActions actions);

// The menu with each item calling the member of `target` of the same name:
// shareCard, copyCard, saveCard, postCard and postCardTo(network); nothing
// once the target is gone.
template <typename Target> QMenu* makeFor(Target* target) {
    const QPointer<Target> self(target);
    const auto on = [self](void (Target::*action)()) {
        return [self, action] {
            if (self) (self.data()->*action)();
        };
    };
    return make({on(&Target::shareCard), on(&Target::copyCard), on(&Target::saveCard), on(&Target::postCard),
                 [self](const QString& network) {
                     if (self) self->postCardTo(network);
                 }});
}
} // namespace CardShareMenu
