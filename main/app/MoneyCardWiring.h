#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QObject>
#include <QPointer>

#include "revenue/RevenueConnection.h"

class BusinessDirectory;
class Clock;
class Defaults;
class DefaultsCacheStorage;
class MonkeyStage;
class MoneyCardModel;
class MoneyCardModelContent;
class MoneyCardPresenter;
class RevenueStore;
class StatusItemView;

// The money card at launch: its model over the revenue store, the business
// directory and the connections, its presenter anchored at the monkey, and
// the stage's, tray item's and status menu's happenings fed to it. Shared
// charts carry the selected business's brand, else the application's own.
class MoneyCardWiring : public QObject {
    Q_OBJECT
public:
    using Connections = std::function<QList<RevenueConnection>()>;

    MoneyCardWiring(RevenueStore& store, BusinessDirectory& businesses, Connections connections, Defaults& defaults,
                    const Clock& clock, std::shared_ptr<MonkeyStage> stage, bool monkeyHidden,
                    std::function<void()> onOpen, QObject* parent = nullptr);
    ~MoneyCardWiring() override;

    // The tray's primary click opens the card pinned below the icon (a tray
    // has no hover).
    void attach(StatusItemView& item);
    // The status menu is opening: the card closes.
    void menuWillOpen();
    // The screens changed (the monkey is already in its new place): an open
    // card is placed again beside the monkey, or below the tray icon.
    void screensChanged();
    void monkeyHidden(bool hidden);

    MoneyCardModel& model() const { return *model_; }
    MoneyCardPresenter& presenter() const { return *presenter_; }

private:
    QPointer<StatusItemView> item_;
    std::unique_ptr<DefaultsCacheStorage> storage_;
    MoneyCardModel* model_ = nullptr;
    std::unique_ptr<MoneyCardModelContent> content_;
    std::unique_ptr<MoneyCardPresenter> presenter_;
};
