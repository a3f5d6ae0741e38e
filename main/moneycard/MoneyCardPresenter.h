#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QRectF>

#include "MoneyCardLogic.h"
#include "MoneyCardSharer.h"

class MoneyCardPanel;
class QWidget;
class Timeline;

// What the card shows, as the presenter sees it: the money card's model and
// the view drawn over it.
class MoneyCardContent {
public:
    virtual ~MoneyCardContent() = default;
    // Whether the card has anything to show (a head click on an empty card
    // falls through to the monkey).
    virtual bool hasContent() const = 0;
    // Re-reads the sales behind the daily series.
    virtual void reloadLedger() = 0;
    // Before every opening: bring the connections up to date and backfill
    // past figures when that is due.
    virtual void refreshForOpening() = 0;
    // The card's view, made once on the first opening; onClose closes the
    // card. Its Share button is the sharer's anchor and calls onShare with the
    // chart card it shows.
    virtual QWidget* makeView(std::function<void()> onClose, MoneyCardSharer* sharer,
                              std::function<void(const MoneyGraphCardSpec&)> onShare) = 0;
};

// Puts the money card on screen: turns hovers, clicks, slaps and the monkey's
// hiding into events of the card's logic and carries out its effects, in
// order, at once: two one-shot timers and one panel, made on the first
// opening and kept. Geometry is y-up screen points.
class MoneyCardPresenter {
public:
    static constexpr double openDelay = 0.3;
    static constexpr double closeGrace = 0.5;

    using Anchor = std::function<std::optional<QRectF>()>;

    MoneyCardPresenter(MoneyCardContent& content, Anchor anchor, bool hidden, Timeline& timeline,
                       std::function<void()> onOpen = {}, MoneyCardSharer::Environment sharing = {});
    ~MoneyCardPresenter();

    void headHover(bool over);
    void menuHover(bool over, std::optional<QRectF> iconFrame);
    // False when the click was not for the card (hidden, slapping, nothing to show).
    bool headClicked();
    // The tray icon's primary click, with the icon's frame (y-up).
    void menuClicked(std::optional<QRectF> iconFrame);
    void slapStarted();
    void slapEnded();
    void dismiss();
    void monkeyHidden(bool hidden);
    void share();
    // The screens changed: an open card is placed again by the rule that
    // placed it, against the monkey where it is now, or against the tray icon
    // at `iconFrame` (y-up) when it was opened there and the tray tells where
    // the icon is now.
    void screensChanged(std::optional<QRectF> iconFrame);
    // The card's Share button: pins a shown card, then offers `card` with the
    // brand in the sharer's menu.
    void share(const MoneyGraphCardSpec& card);

    // The seller's brand for shared cards (none: no brand).
    std::function<std::optional<WinCardBrand>()> brand;

    const MoneyCardLogic& logic() const { return logic_; }
    std::optional<QRectF> menuIconFrame() const { return menuIconFrame_; }
    // The panel once made (for tests and the sharer's anchor).
    MoneyCardPanel* panel() const;
    MoneyCardSharer& sharer() const { return *sharer_; }

private:
    void feed(const MoneyCardLogic::Event& event);
    void run(const MoneyCardLogic::Effects& effects);
    void startTimer(std::optional<std::uint64_t>& timer, double seconds, MoneyCardLogic::Event fired);
    void cancelTimer(std::optional<std::uint64_t>& timer);
    void open(bool pinned);
    void makePanel();
    void replace();
    // Below the icon when opened from the tray (clear of the monkey), else beside the monkey.
    QRectF frameAt(const QRectF& anchor) const;
    void place(const QRectF& anchor);

    MoneyCardContent& content_;
    Anchor anchor_;
    Timeline& timeline_;
    std::function<void()> onOpen_;
    MoneyCardLogic logic_;
    std::unique_ptr<MoneyCardSharer> sharer_;
    std::unique_ptr<MoneyCardPanel> panel_;
    std::optional<std::uint64_t> openTimer_;
    std::optional<std::uint64_t> closeTimer_;
    std::optional<QRectF> menuIconFrame_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
