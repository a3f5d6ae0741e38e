#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointF>
#include <QStringList>

#include "base/Clock.h"
#include "base/Instant.h"
#include "events/MonkeyEvent.h"
#include "events/SalesDeliveryOrigin.h"
#include "ledger/ScopedMilestones.h"
#include "notes/NotePresentationSnapshot.h"

class AppStoreSalesWatcher;
class BusinessDirectory;
struct BusinessProfile;
class Defaults;
class PresenceProbe;
class RevenueWiring;
class Settings;
namespace AppStoreConnect {
struct Summary;
}

// Where every batch of events ends: records it in the ledger, queues its
// notes (a milestone's note in place of the sale's, old sales rolled into a
// summary) and plays them one at a time, holding them while nobody is at the
// screen. Posts the weekly sales wall. Main thread only.
class SaleRoad : public QObject {
    Q_OBJECT
public:
    // One entry of the delivery queue.
    struct QueuedEvent {
        MonkeyEvent event;
        SalesDeliveryOrigin origin = SalesDeliveryOrigin::provider;
        std::optional<NotePresentationSnapshot> presentation;
    };

    using ImpactCallback = std::function<void(std::optional<QPointF>)>;
    using SlapFunction =
        std::function<void(bool money, const QString& sound, ImpactCallback onImpact, std::function<void()> onDone)>;
    using ShowNoteFunction =
        std::function<void(const MonkeyEvent&, std::optional<QPointF> handAt, double seconds,
                           const std::optional<NotePresentationSnapshot>&, std::function<void()> onClose)>;
    using AfterFunction = std::function<void(double seconds, std::function<void()>)>;

    // What the road talks to; the launch fills it with the real parts,
    // tests with fakes.
    struct Services {
        const Clock* clock = &Clock::system();
        Defaults* defaults = nullptr; // the standard store when null
        PresenceProbe* presence = nullptr;
        AfterFunction after;          // a main-thread timer when empty
        SlapFunction slap;            // the monkey stage
        ShowNoteFunction showNote;    // the note controller; absent: the note counts as closed
        std::function<void()> refreshMenuTotal;
        // The global win-card brand; none until the brand store is wired.
        std::function<std::optional<WinCardBrand>()> currentBrand;
    };

    // `settings` is read at each note and must outlive the road.
    SaleRoad(Services services, Settings& settings, QObject* parent = nullptr);
    ~SaleRoad() override;

    const Services& services() const { return services_; }
    // The launch's parts for each of slap, showNote, refreshMenuTotal and
    // currentBrand still empty; what was given at construction stays.
    void fillMissing(Services real);
    // Made after the road at launch; each may stay null (tests). The road
    // goes before any of them.
    void setBusinesses(BusinessDirectory* businesses) { businesses_ = businesses; }
    void setRevenue(RevenueWiring* revenue) { revenue_ = revenue; }
    void setAppStore(const AppStoreSalesWatcher* appStore) { appStore_ = appStore; }

    Defaults& defaults() const;
    // The status item's figure drawn again, when something draws it.
    void refreshMenuTotal() const;

    // Reception.
    void receive(const QList<MonkeyEvent>& events, SalesDeliveryOrigin origin);
    // The App Store watcher's day: one note through receive, or per business
    // the awards first and then the branded notes.
    void receiveAppStoreReport(const AppStoreConnect::Summary& summary);

    // Playback and holding.
    void playNext();
    std::optional<QString> whyNobodyLooking() const;
    void resumeHeld();
    void backAtScreen();
    MonkeyEvent summary(const QList<MonkeyEvent>& events) const;
    void postSalesWallIfDue();

    // The notes waiting, the next first; replacing them plays nothing.
    const QList<QueuedEvent>& queue() const { return queue_; }
    void setQueue(QList<QueuedEvent> queue) { queue_ = std::move(queue); }
    bool holding() const { return holding_; }
    // The line logged at quit for the notes never shown; empty when none.
    static QString terminationLine(const QList<QueuedEvent>& queue);

    // Milestones.
    NotePresentationSnapshot milestonePresentation(const MilestoneScope& scope) const;
    // The business that owns the event's connection, and the source ids that
    // scope its milestones.
    std::optional<BusinessProfile> businessForEvent(const MonkeyEvent& event) const;
    QStringList milestoneSources(const BusinessProfile& business) const;
    // The milestone note of a sale event for one award's hit.
    static MonkeyEvent milestoneNote(const MonkeyEvent& sale, const MilestoneHit& hit,
                                     const std::optional<QString>& outfitLine);

private:
    void after(double seconds, std::function<void()> work);
    void scheduleRecheck();
    bool isStale(const MonkeyEvent& e, Instant now) const;

    // Older sales are rolled into one summary note.
    static constexpr double kStaleAfterSeconds = 21600;

    Services services_;
    Settings& settings_;
    BusinessDirectory* businesses_ = nullptr;
    RevenueWiring* revenue_ = nullptr;
    const AppStoreSalesWatcher* appStore_ = nullptr;

    QList<QueuedEvent> queue_;
    bool playing_ = false;
    bool holding_ = false;
    bool recheckPending_ = false;
    bool postingWall_ = false;
};
