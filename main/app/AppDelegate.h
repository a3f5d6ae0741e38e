#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include "base/Clock.h"
#include "base/Instant.h"
#include "events/MonkeyEvent.h"
#include "events/SalesDeliveryOrigin.h"
#include "ledger/ScopedMilestones.h"
#include "notes/NotePresentationSnapshot.h"
#include "stage/OutfitWear.h"

class BusinessDirectory;
struct BusinessProfile;
class Defaults;
class MonkeyStage;
struct OutfitWear;
class Inbox;
class MainMenu;
class NoteController;
class OutfitMenu;
class SoundMenu;
class StatusItem;
class StatusMenu;
class TrayStatusItemView;
class PresenceProbe;
class Settings;
class StripeAccounts;
class StripeConnections;
class RelayWatcher;
class RelayConnections;
class PaddleWatcher;
class AppStoreSalesWatcher;
namespace AppStoreConnect {
struct Summary;
}
class RevenueCatWatcher;
class RevenueCatConnection;
class ShopWatcher;
class SingleConnection;
class ConnectionInventory;
class RevenueWiring;
class MoneyCardWiring;
class SettingsWiring;

// Builds and owns every long-lived part of the tray application, receives
// every batch of events and plays the notes one at a time.
class AppDelegate : public QObject {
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

    // What the sale road talks to; the launch fills it with the real parts,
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

    explicit AppDelegate(QObject* parent = nullptr);
    AppDelegate(Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch; returns false when another copy runs and this one must exit.
    bool applicationDidFinishLaunching();
    // Logs the notes still queued, if any, and lets go of what would outlive
    // the application object. Called as the application quits.
    void applicationWillTerminate();

    // Shell operations.
    void applyOutfit();
    void setMonkeyHidden(bool hidden, const QString& reason);
    void armClock();
    // One clock tick: the usage counts, the menu figure, the outfit, the sales wall.
    void tick();
    // Arms the usage counts over this delegate's watchers and makes the launch's pings.
    void armUsageCounts(bool installAlreadyUsed);
    // The command line changed connections.
    void reloadFromCommandLine();
    // The "started" line for what exists.
    QString startedLine() const;
    static QString terminationLine(const QList<QueuedEvent>& queue);

    // Reception and playback.
    void receive(const QList<MonkeyEvent>& events, SalesDeliveryOrigin origin);
    // The App Store watcher's day: one note through receive, or per business
    // the awards first and then the branded notes.
    void receiveAppStoreReport(const AppStoreConnect::Summary& summary);
    void playNext();
    std::optional<QString> whyNobodyLooking() const;
    void resumeHeld();
    MonkeyEvent summary(const QList<MonkeyEvent>& events) const;
    void postSalesWallIfDue();
    void backAtScreen();
    NotePresentationSnapshot milestonePresentation(const MilestoneScope& scope) const;
    // The business that owns the event's connection, and the source ids that
    // scope its milestones.
    std::optional<BusinessProfile> businessForEvent(const MonkeyEvent& event) const;
    QStringList milestoneSources(const BusinessProfile& business) const;
    // The milestone note of a sale event for one award's hit.
    static MonkeyEvent milestoneNote(const MonkeyEvent& sale, const MilestoneHit& hit,
                                     const std::optional<QString>& outfitLine);

    QList<QueuedEvent> queue;
    bool playing = false;
    bool holding = false;
    bool recheckPending = false;
    double staleAfter = 21600;
    bool postingWall = false;

    Inbox* inbox = nullptr;
    NoteController* notes = nullptr;
    MainMenu* mainMenu = nullptr;
    SoundMenu* soundMenu = nullptr;
    OutfitMenu* outfitMenu = nullptr;
    StatusItem* statusItem = nullptr;
    StatusMenu* statusMenu = nullptr;
    std::shared_ptr<MonkeyStage> stage;
    // The Stripe accounts and the application's view of every connection.
    StripeAccounts* stripe = nullptr;
    // The webhook relay (RevenueCat and Shopify webhooks).
    RelayWatcher* relay = nullptr;
    // Paddle Billing.
    PaddleWatcher* paddle = nullptr;
    // App Store Connect's daily report.
    AppStoreSalesWatcher* appStore = nullptr;
    // RevenueCat's daily revenue; quiet while the relay carries RevenueCat's webhooks.
    RevenueCatWatcher* revenueCat = nullptr;
    // Polar, Lemon Squeezy, Dodo Payments and Whop.
    ShopWatcher* polar = nullptr;
    ShopWatcher* lemon = nullptr;
    ShopWatcher* dodo = nullptr;
    ShopWatcher* whop = nullptr;
    std::unique_ptr<ConnectionInventory> connections;
    // The revenue store and the Revenue window behind the tray's revenue figures.
    RevenueWiring* revenue = nullptr;
    // Made at launch; tests may set one before calling receive.
    BusinessDirectory* businesses = nullptr;
    // The money card: model, presenter and their wiring.
    MoneyCardWiring* moneyCard = nullptr;
    // The Settings window and the watcher subscription.
    SettingsWiring* settingsWindow = nullptr;
    std::optional<OutfitWear> appliedOutfit;

private:
    bool checkSingleInstance();
    Defaults& defaults() const;
    Settings& settings() const;
    void after(double seconds, std::function<void()> work);
    void scheduleRecheck();
    bool isStale(const MonkeyEvent& e, Instant now) const;

    // The launch: the tray icon, then launchStage(), then launchWatchers(),
    // each in a turn of the event loop of its own.
    void launch();
    void launchStage();
    void launchWatchers();
    void defaultsChanged();

    struct BusinessParts;
    std::unique_ptr<BusinessParts> businessParts_;
    Services services_;
    TrayStatusItemView* trayView_ = nullptr;
    bool installAlreadyUsed_ = false;
    bool defaultsChangePending_ = false;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<StripeConnections> stripeConnections_;
    std::unique_ptr<RelayConnections> relayConnections_;
    std::unique_ptr<SingleConnection> paddleConnection_;
    std::unique_ptr<SingleConnection> appStoreConnection_;
    std::unique_ptr<RevenueCatConnection> revenueCatConnection_;
    // Polar, Lemon Squeezy, Dodo Payments, Whop.
    std::unique_ptr<SingleConnection> shopConnections_[4];
};
