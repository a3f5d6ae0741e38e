#pragma once

#include "MoneyCardFace.h"
#include "MoneyCardPresenter.h"

class MoneyCardModel;

// The money card's content over its model: the model answers, a
// MoneyCardView shows it.
class MoneyCardModelContent : public MoneyCardContent {
public:
    MoneyCardModelContent(MoneyCardModel& model, MoneyText money);

    bool hasContent() const override;
    void reloadLedger() override;
    // Connections brought up to date (the answer is not needed), then a
    // backfill when one is due.
    void refreshForOpening() override;
    QWidget* makeView(std::function<void()> onClose, MoneyCardSharer* sharer,
                      std::function<void(const MoneyGraphCardSpec&)> onShare) override;

private:
    MoneyCardModel& model_;
    MoneyText money_;
};
