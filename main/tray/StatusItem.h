#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>

#include "base/Clock.h"
#include "base/Instant.h"
#include "tray/MenuBarFit.h"
#include "tray/MenuFigure.h"
#include "ledger/LedgerRecords.h"
#include "platform/StatusItemView.h"

class Settings;
class ScreenGeometry;

// The tray item's icon, figure and tooltip, and whether the figure fits beside
// the icon. The view is the tray (or a fake in tests); the figures come from
// the sale ledger (today's total) or from the Revenue window (all time, MRR,
// ARR) through the callbacks below.
class StatusItem : public QObject {
    Q_OBJECT
public:
    // The revenue figures of the Revenue window; none until that window exists.
    using FiguresSource = std::function<QList<MenuFigure>()>;
    // The sale ledger as stored; SaleBook::state() by default.
    using LedgerSource = std::function<LedgerState()>;

    StatusItem(StatusItemView* view, Settings& settings, const ScreenGeometry& geometry,
               const Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~StatusItem() override;

    StatusItemView* view() const { return view_; }
    void setFiguresSource(FiguresSource source) { figures_ = std::move(source); }
    void setLedgerSource(LedgerSource source) { ledger_ = std::move(source); }

    // Sets the icon (the head at 1.5 points per art pixel) and the first figure.
    void build();
    // Sets the icon alone, so that it can show before the ledger and the
    // revenue figures are read; build() or refreshMenuTotal() adds the figure.
    void setIcon();
    // Recomputes the title, the image position and the tooltip, and schedules
    // one fit check 0.3 seconds later.
    void refreshMenuTotal();
    // The deferred fit check; `titleWidth` is the title's width rounded up plus 6.
    void fitMenuBar(double titleWidth);
    // Forgets the failed fit and tries the full title again.
    void retryFullMenuItem();

    // BONKBELL_FIT_RETRY_SECONDS, else 600; read once.
    static double retryEvery();
    static constexpr double kIconPointsPerPixel = 1.5;
    static constexpr int kFitDelayMs = 300;

    bool compact = false;
    std::optional<double> noRoomAt;
    double fitMargin = 2;
    bool fitQueued = false;
    Instant compactSince = Instant::distantFuture();

private:
    QPointer<StatusItemView> view_;
    Settings& settings_;
    const ScreenGeometry& geometry_;
    const Clock& clock_;
    FiguresSource figures_;
    LedgerSource ledger_;
};
