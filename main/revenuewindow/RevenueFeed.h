#pragma once

#include <optional>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "revenue/RevenueSnapshot.h"

class RevenueStore;

// What the Revenue window reads and drives of the revenue store: the two
// snapshots, the refreshing flag and the status sentence, and the store's
// refresh, cancel and synchronization. The window's code depends on this
// seam rather than on the store itself, so its timing rules can be tested on
// a store whose refresh the test holds and releases. Main thread only.
class RevenueFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const RevenueSnapshot& snapshot() const = 0;
    virtual const RecurringSnapshot& recurring() const = 0;
    virtual bool isRefreshing() const = 0;
    virtual std::optional<QString> message() const = 0;

    // True when the store rebuilt its snapshots.
    virtual bool synchronizeConnections() = 0;
    virtual void cancel() = 0;
    // Returns when the run has ended; cancelling `caller` stops it. Never fails.
    virtual QCoro::Task<> refresh(CancelToken caller) = 0;

Q_SIGNALS:
    // After any change of the four published values.
    void changed();
};

// The feed of the application's one revenue store.
class StoreRevenueFeed final : public RevenueFeed {
    Q_OBJECT
public:
    explicit StoreRevenueFeed(RevenueStore& store, QObject* parent = nullptr);

    const RevenueSnapshot& snapshot() const override;
    const RecurringSnapshot& recurring() const override;
    bool isRefreshing() const override;
    std::optional<QString> message() const override;
    bool synchronizeConnections() override;
    void cancel() override;
    QCoro::Task<> refresh(CancelToken caller) override;

private:
    RevenueStore& store_;
};
