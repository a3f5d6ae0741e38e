/*
 * Owns a BaselineMaker set up with the Stripe event-id mapping, the defaults and the log. It feeds
 * the maker each business of the directory with the store's snapshot. Store and directory signals
 * go through schedule, which folds them into one zero-delay timer.
 */
#include "app/MilestoneBaselineWiring.h"

#include <QTimer>

#include "base/Log.h"
#include "businessdirectory/BusinessDirectory.h"
#include "ledger/BaselineMaker.h"
#include "providers/stripe/StripeAccount.h"
#include "revenue/RevenueStore.h"

MilestoneBaselineWiring::MilestoneBaselineWiring(RevenueStore& store, BusinessDirectory& directory,
                                                 Sources sources, Connected connected, Defaults& defaults,
                                                 QObject* parent)
    : QObject(parent), store_(&store), directory_(&directory), sources_(std::move(sources)),
      connected_(std::move(connected)) {
    BaselineMaker::Options options;
    options.eventID = stripeEventID;
    options.defaults = &defaults;
    options.log = [](const QString& line) { log(line); };
    maker_ = std::make_unique<BaselineMaker>(std::move(options));
    // A read that ended (whether or not it read everything) may have made a
    // source's history complete.
    connect(&store, &RevenueStore::refreshingChanged, this, [this](bool refreshing) {
        if (!refreshing) schedule();
    });
    connect(&directory, &BusinessDirectory::changed, this, &MilestoneBaselineWiring::schedule);
    schedule();
}

MilestoneBaselineWiring::~MilestoneBaselineWiring() = default;

void MilestoneBaselineWiring::schedule() {
    // pending_ stays true until the timer fires, so requests made before then add no second timer.
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        run();
    });
}

void MilestoneBaselineWiring::run() {
    // Both are QPointers: if either object is destroyed before a queued run fires, the run does
    // nothing.
    if (!store_ || !directory_) return;
    QList<BaselineMaker::Business> businesses;
    const QList<BusinessSource> connected = connected_ ? connected_() : QList<BusinessSource>();
    for (const BusinessProfile& b : directory_->businesses())
        businesses.append({b.id, b.name, sources_ ? sources_(b) : QStringList(), b.sourceRevision,
                           connected_ ? BaselineMaker::disconnectedSources(b, connected) : QStringList()});
    maker_->run(businesses, store_->snapshot());
}

QString MilestoneBaselineWiring::stripeEventID(const QString& sourceID, const QString& chargeID) {
    StripeAccount account;
    // "stripe" maps to the legacy account, and "stripe:abc" maps to account "abc" (mid(7) drops
    // "stripe:"). Any other source returns the charge id unchanged.
    if (sourceID == u"stripe")
        account.id = StripeAccount::legacyID;
    else if (sourceID.startsWith(u"stripe:"))
        account.id = sourceID.mid(7);
    else
        return chargeID;
    return account.eventID(chargeID);
}
