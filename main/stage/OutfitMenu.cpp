/*
 * Builds the Outfit submenu over a wardrobe store and turns its actions into stored choices.
 * refresh() reads the worn, available and chosen outfits to set each row's text, check mark,
 * visibility and enabled state; the pick methods write a new choice to the store and log it, and
 * the rows show it at the next refresh.
 */
#include "stage/OutfitMenu.h"

#include <QAction>
#include <QMenu>

#include "base/Log.h"
#include "stage/WardrobeStore.h"

OutfitMenu::OutfitMenu(WardrobeStore* store, const Clock& clock, QObject* parent)
    : QObject(parent), store_(store ? *store : WardrobeStore::shared()), clock_(clock), menu_(std::make_unique<QMenu>()) {
    item_ = new QAction(QStringLiteral("Outfit"), this);
    automatic_ = new QAction(QStringLiteral("Automatic"), this);
    nothing_ = new QAction(QStringLiteral("No outfit"), this);
    automatic_->setCheckable(true);
    nothing_->setCheckable(true);
    connect(automatic_, &QAction::triggered, this, [this] { pickAutomatic(); });
    connect(nothing_, &QAction::triggered, this, [this] { pickNothing(); });

    menu_->addAction(automatic_);
    menu_->addAction(nothing_);
    // Each row keeps its item's raw value as data, which pick() turns back into the item.
    auto addRow = [this](OutfitItem item) {
        auto* row = new QAction(item.title(), this);
        row->setCheckable(true);
        row->setData(item.rawValue());
        connect(row, &QAction::triggered, this, [this, row] { pick(row); });
        menu_->addAction(row);
        rows_.emplace_back(item, row);
    };
    // Hats come first, in case order (party hat, crown, Santa hat); sunglasses and gold chain
    // follow the second separator.
    menu_->addSeparator();
    for (auto c : OutfitItem::allCases)
        if (OutfitItem(c).isHat()) addRow(c);
    menu_->addSeparator();
    for (auto c : OutfitItem::allCases)
        if (!OutfitItem(c).isHat()) addRow(c);
    item_->setMenu(menu_.get());
}

OutfitMenu::~OutfitMenu() = default;

void OutfitMenu::refresh(Instant now) {
    const OutfitWear wear = store_.wearing(now);
    const OutfitItemSet available = store_.available(now);
    const std::optional<OutfitWear> choice = store_.choice();

    item_->setText(wear.isNothing() ? QStringLiteral("Outfit") : QStringLiteral("Outfit: ") + wear.summary());
    automatic_->setChecked(!choice);
    nothing_->setChecked(choice && *choice == OutfitWear::nothing());
    // Row checks follow the outfit worn now, so they show it even when no choice is stored.
    for (const auto& [item, row] : rows_) {
        const bool isAvailable = available.count(item) > 0;
        // The Santa hat row stays hidden while locked; other locked rows show disabled with their
        // hint, e.g. "Crown: join the $10k club".
        row->setVisible(item != OutfitItem::santaHat || isAvailable);
        if (isAvailable) {
            row->setText(item.title());
            row->setEnabled(true);
            row->setChecked(wear.wears(item));
        } else {
            const auto hint = item.unlockHint();
            row->setText(hint ? item.title() + QStringLiteral(": ") + *hint : item.title());
            row->setEnabled(false);
            row->setChecked(false);
        }
    }
}

void OutfitMenu::pick(QAction* row) {
    if (!row) return;
    const auto item = OutfitItem::fromRawValue(row->data().toString());
    if (!item) return;
    const Instant now = clock_.now();
    if (!store_.available(now).count(*item)) return;
    // Toggles against the outfit worn now, not the stored choice, so the first pick from Automatic
    // stores the whole current outfit with one item flipped; an item not available at this moment
    // is ignored.
    store_.setChoice(store_.wearing(now).toggling(*item));
    const QString summary = store_.wearing(now).summary();
    log(QStringLiteral("outfit: ") + (summary.isEmpty() ? QStringLiteral("none") : summary));
}

void OutfitMenu::pickAutomatic() {
    store_.setChoice(std::nullopt);
    log(QStringLiteral("outfit: automatic"));
}

void OutfitMenu::pickNothing() {
    store_.setChoice(OutfitWear::nothing());
    log(QStringLiteral("outfit: none"));
}
