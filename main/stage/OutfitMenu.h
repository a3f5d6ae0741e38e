#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <QObject>

#include "base/Clock.h"
#include "stage/OutfitItem.h"

class QAction;
class QMenu;
class WardrobeStore;

// The "Outfit" submenu of the status menu: Automatic, No outfit, the hats, then
// sunglasses and gold chain. refresh() brings titles, check marks and enabled
// states up to date each time the status menu opens.
class OutfitMenu : public QObject {
    Q_OBJECT
public:
    // Over `store` (the shared wardrobe by default); picks read the date from `clock`.
    explicit OutfitMenu(WardrobeStore* store = nullptr, const Clock& clock = Clock::system(),
                        QObject* parent = nullptr);
    ~OutfitMenu() override;

    // The "Outfit" item that carries the submenu; the status menu adds it.
    QAction* item() const { return item_; }
    QAction* automatic() const { return automatic_; }
    QAction* nothing() const { return nothing_; }
    const std::vector<std::pair<OutfitItem, QAction*>>& rows() const { return rows_; }

    void refresh(Instant now);

    // Menu actions; `row` carries the item's raw value as its data.
    void pick(QAction* row);
    void pickAutomatic();
    void pickNothing();

private:
    WardrobeStore& store_;
    const Clock& clock_;
    std::unique_ptr<QMenu> menu_;
    QAction* item_ = nullptr;
    QAction* automatic_ = nullptr;
    QAction* nothing_ = nullptr;
    std::vector<std::pair<OutfitItem, QAction*>> rows_;
};
