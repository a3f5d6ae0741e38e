/*
 * Builds the money card's chain. The model reads the store, the directory, the connections and a
 * defaults-backed cache. A content view sits over the model, and the presenter sits over the
 * content, anchored at the monkey's frame. Stage and tray events are then routed to the presenter,
 * and the model backfills once at the end.
 */
#include "app/MoneyCardWiring.h"

#include <QPointer>

#include "app/WinCardBrandStore.h"
#include "base/Clock.h"
#include "businessdirectory/BusinessDirectory.h"
#include "ledger/SaleBook.h"
#include "money/MoneyCardModel.h"
#include "moneycard/MoneyCardModelContent.h"
#include "moneycard/MoneyCardPresenter.h"
#include "platform/Defaults.h"
#include "platform/ScreenSpace.h"
#include "platform/StatusItemView.h"
#include "platform/Timeline.h"
#include "revenue/RevenueCacheStorage.h"
#include "stage/MonkeyStage.h"
#include "tray/MenuRevenue.h"

MoneyCardWiring::MoneyCardWiring(RevenueStore& store, BusinessDirectory& businesses, Connections connections,
                                 Defaults& defaults, const Clock& clock, std::shared_ptr<MonkeyStage> stage,
                                 bool monkeyHidden, std::function<void()> onOpen, QObject* parent)
    : QObject(parent), storage_(std::make_unique<DefaultsCacheStorage>(defaults)) {
    // The ledger lambda keeps a pointer to defaults and the clock lambda a reference to clock, so
    // both objects must outlive the model.
    Defaults* ledgerDefaults = &defaults;
    model_ = new MoneyCardModel(store, businesses, std::move(connections), *storage_, {},
                                [&clock] { return clock.now(); },
                                [ledgerDefaults] { return SaleBook::state(*ledgerDefaults); }, this);
    content_ = std::make_unique<MoneyCardModelContent>(
        *model_, [](const Decimal& amount, const QString& currency) { return MenuRevenue::money(amount, currency); });
    // Only a weak pointer is kept, so the stage stays unowned; once the stage is gone, the anchor
    // frame is nullopt.
    const std::weak_ptr<MonkeyStage> weakStage = stage;
    MoneyCardSharer::Environment sharing;
    sharing.countDefaults = &defaults;
    presenter_ = std::make_unique<MoneyCardPresenter>(
        *content_,
        [weakStage]() -> std::optional<QRectF> {
            const auto s = weakStage.lock();
            return s ? s->monkeyScreenFrame() : std::nullopt;
        },
        monkeyHidden, Timeline::main(), std::move(onOpen), std::move(sharing));
    // A shared chart carries the selected business's brand, else the application's own.
    BusinessDirectory* directory = &businesses;
    presenter_->brand = [directory]() -> std::optional<WinCardBrand> {
        if (const auto selected = directory->selectedBusinessID()) return directory->brand(*selected);
        return WinCardBrandStore::current();
    };

    if (stage) {
        // Each callback checks a QPointer to this, so stage events after the wiring is destroyed
        // do nothing, and onHeadClicked then answers false.
        const QPointer<MoneyCardWiring> self(this);
        stage->onHeadHover = [self](bool over) {
            if (self) self->presenter_->headHover(over);
        };
        // A click the card does not take falls through to the monkey's own.
        stage->onHeadClicked = [self] { return self && self->presenter_->headClicked(); };
        stage->onSlapStarted = [self] {
            if (self) self->presenter_->slapStarted();
        };
        stage->onSlapEnded = [self] {
            if (self) self->presenter_->slapEnded();
        };
    }
    model_->backfillIfNeeded();
}

// The model is a Qt child of this and is deleted only after this body runs, inside QObject's
// destructor, so the presenter and content are released while the model still exists.
MoneyCardWiring::~MoneyCardWiring() {
    // The presenter's panel holds the view over the model: both go first.
    presenter_.reset();
    content_.reset();
}

void MoneyCardWiring::attach(StatusItemView& item) {
    item_ = &item;
    connect(&item, &StatusItemView::activated, this, [this](std::optional<QRectF> frame) {
        // The tray's Qt frame is converted with ScreenSpace::fromQt; a missing frame is passed on
        // as nullopt.
        presenter_->menuClicked(frame ? std::optional(ScreenSpace::fromQt(*frame)) : std::nullopt);
    });
}

void MoneyCardWiring::menuWillOpen() {
    presenter_->menuHover(false, std::nullopt);
    presenter_->dismiss();
}

void MoneyCardWiring::screensChanged() {
    std::optional<QRectF> icon;
    // With no attached tray item, or one without a frame, the presenter gets no icon rectangle.
    if (item_)
        if (const auto frame = item_->frame()) icon = ScreenSpace::fromQt(*frame);
    presenter_->screensChanged(icon);
}

void MoneyCardWiring::monkeyHidden(bool hidden) { presenter_->monkeyHidden(hidden); }
