#include "wincards/CardShareMenu.h"

#include <QAction>
#include <QMenu>

#include "wincards/CardCopyOpen.h"
#include "wincards/CardShareCopy.h"

namespace CardShareMenu {

QMenu* make(CardShareMenuActions actions) {
    auto* menu = new QMenu;
    const auto add = [menu](const QString& title, std::function<void()> action) {
        QObject::connect(menu->addAction(title), &QAction::triggered, menu, [action = std::move(action)] {
            if (action) action();
        });
    };
    add(CardShareCopy::shareButton, actions.share);
    add(QStringLiteral("Copy image"), actions.copy);
    add(QStringLiteral("Save image\u2026"), actions.save);
    add(QStringLiteral("Post to X"), actions.postToX);
    for (const CardCopyOpenService service : CardCopyOpenServices::allCases) {
        QAction* item = menu->addAction(CardShareCopy::postTo(CardCopyOpenServices::name(service)));
        item->setData(CardCopyOpenServices::rawValue(service));
        QObject::connect(item, &QAction::triggered, menu, [item, postTo = actions.postTo] {
            if (postTo) postTo(item->data().toString());
        });
    }
    return menu;
}

} // namespace CardShareMenu
