#pragma once

#include <functional>

#include <QPointer>
#include <QString>

#include "wincards/CardCopyOpen.h"

class QMenu;

// What the items of a card's share menu do; an unset action leaves its item inert.
struct CardShareMenuActions {
    std::function<void()> share; // "Share…": the share picker
    std::function<void()> copy;  // "Copy image"
    std::function<void()> save;  // "Save image…"
    std::function<void()> postX;
    std::function<void(CardCopyOpenService)> postTo;
    // The post items end in "…" ("Post to X…") where they open a window first.
    bool postEllipsis = false;
};

// The share menu every card offers, in one order: "Share…", "Copy image",
// "Save image…", "Post to X", then one "Post to <network>" per composer
// network (its item's data the network's raw value), no shortcuts.
namespace CardShareMenu {
void fill(QMenu* menu, const CardShareMenuActions& actions);

// A new menu, owned by the caller.
QMenu* make(const CardShareMenuActions& actions);

// The menu with each item calling the member of `target` of the same name:
// shareCard, copyCard, saveCard, postCard and postCardTo(network's raw value);
// nothing once the target is gone.
template <typename Target> QMenu* makeFor(Target* target) {
    const QPointer<Target> self(target);
    const auto on = [self](void (Target::*action)()) {
        return [self, action] {
            if (self) (self.data()->*action)();
        };
    };
    CardShareMenuActions actions;
    actions.share = on(&Target::shareCard);
    actions.copy = on(&Target::copyCard);
    actions.save = on(&Target::saveCard);
    actions.postX = on(&Target::postCard);
    actions.postTo = [self](CardCopyOpenService service) {
        if (self) self->postCardTo(CardCopyOpenServices::rawValue(service));
    };
    return make(actions);
}
} // namespace CardShareMenu
