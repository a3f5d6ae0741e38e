/*
 * Builds a card's share menu from a set of callbacks. fill() adds the fixed items and then one
 * post item per composer network, and make() does the same on a new menu with no parent.
 */
#include "wincards/CardShareMenu.h"

#include <QAction>
#include <QMenu>

#include "wincards/CardShareCopy.h"

namespace CardShareMenu {

void fill(QMenu* menu, const CardShareMenuActions& actions) {
    const auto add = [menu](const QString& title, std::function<void()> action) {
        QAction* item = menu->addAction(title);
        // The menu is the connection's context, so each handler goes with the menu; an empty
        // callback makes a click do nothing.
        QObject::connect(item, &QAction::triggered, menu, [action = std::move(action)] {
            if (action) action();
        });
        return item;
    };
    const QString tail = actions.postEllipsis ? QStringLiteral("\u2026") : QString();
    add(CardShareCopy::shareButton, actions.share);
    add(QStringLiteral("Copy image"), actions.copy);
    add(QStringLiteral("Save image\u2026"), actions.save);
    add(CardShareCopy::postTo(QStringLiteral("X")) + tail, actions.postX);
    for (const CardCopyOpenService service : CardCopyOpenServices::allCases) {
        // postTo is copied into each item's handler because actions is only borrowed for this call
        // and may be gone by the time the item is clicked.
        const auto postTo = actions.postTo;
        QAction* item = add(CardShareCopy::postTo(CardCopyOpenServices::name(service)) + tail, [postTo, service] {
            if (postTo) postTo(service);
        });
        // The raw value stored on the item lets callers find a network's item by its data rather
        // than by its title.
        item->setData(CardCopyOpenServices::rawValue(service));
    }
}

QMenu* make(const CardShareMenuActions& actions) {
    auto* menu = new QMenu;
    fill(menu, actions);
    return menu;
}

} // namespace CardShareMenu
