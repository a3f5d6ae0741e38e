#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>

#include "base/Clock.h"
#include "revenue/RevenueConnection.h"
#include "tray/MenuFigure.h"

class Defaults;
class DefaultsCacheStorage;
class RevenueStore;

// The revenue store as the application runs it: made at launch over the
// current connections and the user defaults, read by the tray's figures, and
// refreshed in the background when a read is due, until the Revenue window
// takes over its runs. Main thread only.
class RevenueWiring : public QObject {
    Q_OBJECT
public:
    using Connections = std::function<QList<RevenueConnection>()>;

    RevenueWiring(Connections connections, Defaults& defaults, const Clock& clock, QObject* parent = nullptr);
    ~RevenueWiring() override;

    RevenueStore& store() { return *store_; }
    // All time, MRR and ARR over the store's snapshots.
    QList<MenuFigure> menuFigures() const;

    // The 30-second clock: starts a background read when one is due.
    void tick();
    // A sale came in: the figures are due sooner.
    void moneyMoved() { moneyMoved_ = true; }
    // Connections may have changed: rebuilds, and reads again when they did.
    void connectionsChanged();

Q_SIGNALS:
    // The store published something the figures read.
    void figuresChanged();

private:
    static QCoro::Task<> read(QPointer<RevenueWiring> self);

    const Clock& clock_;
    std::unique_ptr<DefaultsCacheStorage> storage_;
    RevenueStore* store_ = nullptr;
    std::optional<Instant> lastRead_;
    double lastReadTook_ = 0;
    bool moneyMoved_ = false;
    bool reading_ = false;
};
