#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "businesses/BusinessSource.h"

class BaselineMaker;
class BusinessDirectory;
class Defaults;
class RevenueStore;
struct BusinessProfile;

// The businesses' milestone baselines as the application runs them: tried at
// launch, after every revenue read, and after every change of the businesses
// (Settings' connections, the legacy import, a merge). A run is queued, so
// that many changes in a row cost one run, and never runs inside the change
// that asked for it. Main thread only.
class MilestoneBaselineWiring : public QObject {
    Q_OBJECT
public:
    // The source ids that scope a business's milestones.
    using Sources = std::function<QStringList(const BusinessProfile&)>;
    // The connections there are now (the business inventory).
    using Connected = std::function<QList<BusinessSource>()>;

    MilestoneBaselineWiring(RevenueStore& store, BusinessDirectory& directory, Sources sources,
                            Connected connected, Defaults& defaults, QObject* parent = nullptr);
    ~MilestoneBaselineWiring() override;

    // One run over every business, now.
    void run();

    // The id the Stripe watcher gives the note of a charge read from a source.
    static QString stripeEventID(const QString& sourceID, const QString& chargeID);

private:
    void schedule();

    QPointer<RevenueStore> store_;
    QPointer<BusinessDirectory> directory_;
    Sources sources_;
    Connected connected_;
    std::unique_ptr<BaselineMaker> maker_;
    bool pending_ = false;
};
