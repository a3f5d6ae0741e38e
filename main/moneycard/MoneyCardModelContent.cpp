/*
 * Adapts a MoneyCardModel to the card's content interface by forwarding calls to the model and
 * keeping the money formatter for the views it creates.
 */
#include "MoneyCardModelContent.h"

#include "MoneyCardView.h"
#include "money/MoneyCardModel.h"
#include "revenue/RevenueStore.h"

MoneyCardModelContent::MoneyCardModelContent(MoneyCardModel& model, MoneyText money)
    : model_(model), money_(std::move(money)) {}

bool MoneyCardModelContent::hasContent() const { return model_.hasContent(); }

void MoneyCardModelContent::reloadLedger() { model_.reloadLedger(); }

void MoneyCardModelContent::refreshForOpening() {
    model_.store().synchronizeConnections();
    model_.backfillIfNeeded();
}

QWidget* MoneyCardModelContent::makeView(std::function<void()> onClose, MoneyCardSharer* sharer,
                                         std::function<void(const MoneyGraphCardSpec&)> onShare) {
    // Each view gets the model by reference and a copy of the formatter. The new widget is
    // returned as a raw pointer.
    return new MoneyCardView(model_, money_, std::move(onClose), sharer, std::move(onShare));
}
