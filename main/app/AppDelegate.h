#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "app/SaleRoad.h"
#include "base/ProviderKinds.h"
#include "stage/OutfitWear.h"
#include "watchers/ProviderWatchers.h"

class BusinessDirectory;
class ConnectionInventory;
class Inbox;
class MainMenu;
class MilestoneBaselineWiring;
class MoneyCardWiring;
class MonkeyStage;
class NoteController;
class OutfitMenu;
class RelayConnections;
class RevenueCatConnection;
class RevenueWiring;
class Settings;
class SettingsWiring;
class SingleConnection;
class SoundMenu;
class StatusItem;
class StatusMenu;
class StripeConnections;
class TrayStatusItemView;
class WinCardXShareWindowController;

// The launch: builds and owns every long-lived part of the tray application
// and wires each to the others; every sale it hears of goes down the sale road.
// Its parts go in the order tearDown() writes out.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using Services = SaleRoad::Services;

    explicit AppDelegate(QObject* parent = nullptr);
    // The sale road's services; what the launch makes fills those left empty.
    AppDelegate(Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch; returns false when another copy runs and this one must exit.
    bool applicationDidFinishLaunching();
    // Logs the notes still queued, if any, and lets go of what would outlive
    // the application object. Called as the application quits.
    void applicationWillTerminate();

    // Where each event goes: reception, the queue, playback, the sales wall.
    SaleRoad& saleRoad() { return *road_; }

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

private:
    bool checkSingleInstance();
    Defaults& defaults() const;
    Settings& settings() const;
    const Clock& clock() const;

    // The launch: the tray icon, then launchStage(), then launchWatchers(),
    // each in a turn of the event loop of its own.
    void launch();
    void launchStage();
    void launchWatchers();
    void defaultsChanged();
    // Destroys the parts in their order; from the destructor.
    void tearDown();

    struct BusinessParts;

    // Parts made at the launch, in the order it makes them. The Qt objects
    // are this object's children; tearDown() deletes each in turn.
    // launch(): the tray icon.
    TrayStatusItemView* trayView_ = nullptr;
    StatusItem* statusItem_ = nullptr;
    // launchStage(): the stage, the application menu and the status item's menu.
    std::shared_ptr<MonkeyStage> stage_;
    MainMenu* mainMenu_ = nullptr;
    SoundMenu* soundMenu_ = nullptr;
    OutfitMenu* outfitMenu_ = nullptr;
    StatusMenu* statusMenu_ = nullptr;
    // launchWatchers(): the watchers, with the views of them the inventory reads.
    ProviderWatchers watchers_;
    std::unique_ptr<StripeConnections> stripeConnections_;
    std::unique_ptr<RelayConnections> relayConnections_;
    std::unique_ptr<RevenueCatConnection> revenueCatConnection_;
    // Whether each single connection (Paddle, App Store Connect, the shops)
    // is connected, by kind.
    std::map<ProviderKind, std::unique_ptr<SingleConnection>> singleConnections_;
    // The business directory, its views for the inventory, and the inventory
    // of every connection.
    BusinessDirectory* businesses_ = nullptr;
    std::unique_ptr<BusinessParts> businessParts_;
    std::unique_ptr<ConnectionInventory> connections_;
    // The notes and the share window of their share menu.
    WinCardXShareWindowController* shareWindow_ = nullptr;
    NoteController* notes_ = nullptr;
    // The revenue store and the Revenue window behind the tray's revenue figures.
    RevenueWiring* revenue_ = nullptr;
    // Each business's own milestones, counted once its sources' history is read.
    MilestoneBaselineWiring* milestoneBaseline_ = nullptr;
    // The money card: model, presenter and their wiring.
    MoneyCardWiring* moneyCard_ = nullptr;
    // The Settings window and the watcher subscription.
    SettingsWiring* settingsWindow_ = nullptr;
    // The inbox; the 30-second clock and the observers made after it are
    // children no one else reaches.
    Inbox* inbox_ = nullptr;

    const Clock* clock_;
    std::optional<OutfitWear> appliedOutfit_;
    bool installAlreadyUsed_ = false;
    bool defaultsChangePending_ = false;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<SaleRoad> road_;
};
