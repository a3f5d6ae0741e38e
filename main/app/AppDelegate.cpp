#include "app/AppDelegate.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "appstore/AppStoreSalesWatcher.h"
#include "base/AppVersion.h"
#include "events/Inbox.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "app/BusinessWiring.h"
#include "app/LegacyImportWiring.h"
#include "app/ConnectionInventory.h"
#include "app/RevenueWiring.h"
#include "app/SettingsWiring.h"
#include "app/PresenceProbe.h"
#include "app/ScreenWatch.h"
#include "usage/FunnelPing.h"
#include "businessdirectory/BusinessDirectory.h"
#include "providers/relay/RelayWatcher.h"
#include "providers/paddle/PaddleWatcher.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "providers/shops/ShopWatcher.h"
#include "providers/stripe/StripeAccounts.h"
#include "settings/Settings.h"
#include "ledger/SaleBook.h"
#include "platform/Defaults.h"
#include "platform/ReloadNotice.h"
#include "platform/SingleInstance.h"
#include "platform/Timeline.h"
#include "platform/LoginItem.h"
#include "app/MainMenu.h"
#include "app/MilestoneBaselineWiring.h"
#include "app/MoneyCardWiring.h"
#include "app/NoteShareWiring.h"
#include "tray/StatusItem.h"
#include "tray/StatusMenu.h"
#include "app/WinCardBrandStore.h"
#include "platform/ScreenGeometry.h"
#include "platform/TrayStatusItemView.h"
#include "sounds/AlertSounds.h"
#include "notes/NoteController.h"
#include "stage/OutfitMenu.h"
#include "stage/OutfitSprites.h"
#include "sounds/SoundMenu.h"
#include "share/WinCardXShareWindowController.h"
#include "wincards/WinCardRenderer.h"
#include "stage/MonkeyStage.h"
#include "sounds/Sounds.h"
#include "stage/WardrobeStore.h"

AppDelegate::AppDelegate(QObject* parent) : AppDelegate(Services{}, parent) {}

AppDelegate::AppDelegate(Services services, QObject* parent)
    : QObject(parent), clock_(services.clock ? services.clock : &Clock::system()) {
    settings_ = std::make_unique<Settings>(services.defaults ? *services.defaults : Defaults::standard());
    road_ = std::make_unique<SaleRoad>(std::move(services), *settings_);
}

// The business directory's views for the connection inventory, and the
// legacy import, which receives every inventory.
struct AppDelegate::BusinessParts {
    explicit BusinessParts(BusinessDirectory& directory) : ownership(directory), legacyImport(directory) {}
    DirectoryOwnership ownership;
    LegacyImportWiring legacyImport;
};

AppDelegate::~AppDelegate() { tearDown(); }

Defaults& AppDelegate::defaults() const { return settings_->defaults(); }

Settings& AppDelegate::settings() const { return *settings_; }

const Clock& AppDelegate::clock() const { return *clock_; }

bool AppDelegate::checkSingleInstance() {
    const auto claim = SingleInstance::claim(bundleIdentifier());
    if (claim.acquired) return true;
    if (claim.otherPid) {
        log(QStringLiteral("already running (pid %1); exiting").arg(*claim.otherPid));
        return false;
    }
    // Without a session bus there is no way to tell; carry on as the one copy.
    log(QStringLiteral("WARN single-instance check skipped: %1").arg(claim.problem));
    return true;
}

bool AppDelegate::applicationDidFinishLaunching() {
    if (!checkSingleInstance()) {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        return false;
    }
    launch();
    return true;
}

// The launch, in a fixed order: every callback installed here may use anything
// made before it. The tray icon comes first, on its own: its requests reach the
// X server when the event loop next turns, and the rest follows in two more
// turns, so that the tray can embed and paint the icon in between. First the
// ledger, the wardrobe, the stage and the status menu, which need no keyring;
// then, in one pass, everything that can deliver a sale and what it needs
// (the keyring, the watchers, the business directory, the inbox), so nothing
// is delivered before all of it exists.
void AppDelegate::launch() {
    trayView_ = new TrayStatusItemView(this);
    statusItem_ = new StatusItem(trayView_, settings(), ScreenGeometry::system(), clock(), this);
    statusItem_->setIcon();
    trayView_->show();
    QTimer::singleShot(0, this, [this] {
        launchStage();
        QTimer::singleShot(0, this, &AppDelegate::launchWatchers);
    });
}

void AppDelegate::launchStage() {
    QPointer<AppDelegate> self(this);
    // The brand storage first: the stage, the menu and the notes may ask for the brand.
    BusinessWiring::installWinCardBrandStorage();
    // Read before the launch writes a preference of its own.
    installAlreadyUsed_ = FunnelPing::installAlreadyUsed(defaults());
    LoginItem::upgradeKeepAlive();

    // Ledger and wardrobe; the first sync calls nothing of ours.
    SaleBook::prepare(defaults());
    WardrobeStore::shared().sync(SaleBook::state(defaults()));
    WardrobeStore::shared().onChange = [self] {
        if (self) self->applyOutfit();
    };

    // The stage.
    stage_ = MonkeyStage::make(settings());
    stage_->onMonkeyClicked = [self] {
        if (self) self->setMonkeyHidden(true, QStringLiteral("click on monkey"));
    };
    stage_->playImpactSound = [](const QString& raw) {
        if (const auto choice = SoundChoice::fromRaw(raw)) Sounds::playImpact(*choice);
    };
    stage_->layout();
    applyOutfit();
    // The sale road slaps through the stage unless it was given a slap of its own.
    Services stageSlap;
    stageSlap.slap = [weakStage = std::weak_ptr<MonkeyStage>(stage_)](
                         bool money, const QString& sound, SaleRoad::ImpactCallback onImpact,
                         std::function<void()> onDone) {
        if (auto s = weakStage.lock()) {
            // The audio output is loaded on the first slap, before its impact.
            if (const auto choice = SoundChoice::fromRaw(sound); choice && *choice != SoundChoice::off)
                Sounds::loadOutput();
            s->slap(money, sound, std::move(onImpact), std::move(onDone));
        } else {
            onImpact(std::nullopt);
            onDone();
        }
    };
    road_->fillMissing(std::move(stageSlap));

    // The application menu and the status item's menu; what they open exists
    // after the next step.
    const auto openSettings = [self] {
        if (self && self->settingsWindow_) self->settingsWindow_->show();
    };
    const auto openRevenue = [self] {
        if (self && self->revenue_) self->revenue_->show();
    };
    mainMenu_ = new MainMenu(openSettings, openRevenue, this);
    soundMenu_ = new SoundMenu(AlertSounds(defaults()), this);
    outfitMenu_ = new OutfitMenu(&WardrobeStore::shared(), clock(), this);
    StatusMenuActions actions;
    actions.setMonkeyHidden = [self](bool hidden, const QString& reason) {
        if (self) self->setMonkeyHidden(hidden, reason);
    };
    actions.stageBusy = [self] { return self && self->stage_ && self->stage_->busy(); };
    actions.layoutStage = [self] {
        if (self && self->stage_) self->stage_->layout();
    };
    actions.applyOutfit = [self] {
        if (self) self->applyOutfit();
    };
    actions.openSettings = openSettings;
    actions.openRevenue = openRevenue;
    actions.menuFigures = [self] { return self && self->revenue_ ? self->revenue_->menuFigures() : QList<MenuFigure>(); };
    actions.menuWillOpen = [self] {
        if (self && self->moneyCard_) self->moneyCard_->menuWillOpen();
    };
    statusMenu_ = new StatusMenu(settings(), soundMenu_, outfitMenu_, actions, clock(), this);
    trayView_->setMenu(statusMenu_->menu());
}

void AppDelegate::launchWatchers() {
    QPointer<AppDelegate> self(this);
    // Every sale goes down the road; nowhere once it is gone.
    QPointer<SaleRoad> road(road_.get());
    // Watchers: the Stripe accounts, Paddle, the relay, App Store Connect,
    // RevenueCat and the four shops poll by themselves when connected.
    // What a connect or a removal killed between its writes left in the
    // keyring and the settings goes first, once nothing can still name it
    // (no connect under way, the list read in full).
    StripeAccounts::forgetUnnamedKeys(defaults());
    ProviderWatchers::Wiring wiring;
    wiring.defaults = &defaults();
    wiring.onConnected = SettingsWiring::providerConnected(defaults());
    wiring.deliver = [road](const MonkeyEvent& e) {
        if (road) road->receive({e}, SalesDeliveryOrigin::provider);
    };
    wiring.deliverAppStore = [road](const AppStoreConnect::Summary& summary) {
        if (road) road->receiveAppStoreReport(summary);
    };
    wiring.businessIDs = [self]() -> std::optional<std::set<QUuid>> {
        if (!self || !self->businesses_) return std::nullopt;
        std::set<QUuid> ids;
        for (const auto& b : self->businesses_->businesses()) ids.insert(b.id);
        return ids;
    };
    watchers_ = ProviderWatchers::make(wiring, this);
    stripeConnections_ = std::make_unique<StripeAccountsConnections>(*watchers_.stripe);
    relayConnections_ = std::make_unique<RelayWatcherConnections>(*watchers_.relay);
    revenueCatConnection_ = std::make_unique<RevenueCatWatcherConnection>(*watchers_.revenueCat);
    road_->setAppStore(watchers_.appStore);
    singleConnections_[ProviderKind::paddle] = std::make_unique<ConnectedFlag>(
        [p = QPointer<PaddleWatcher>(watchers_.paddle)] { return p && p->isConnected(); });
    singleConnections_[ProviderKind::appStore] = std::make_unique<ConnectedFlag>(
        [a = QPointer<AppStoreSalesWatcher>(watchers_.appStore)] { return a && a->isConnected(); });
    for (const ProviderKind kind : ProviderKinds::shops)
        singleConnections_[kind] = std::make_unique<ConnectedFlag>(
            [p = QPointer<ShopWatcher>(watchers_.shop(kind))] { return p && p->isConnected(); });
    // The business directory and the inventory of every connection, which
    // goes to the legacy import (it may import an older build's businesses).
    businesses_ = BusinessWiring::makeApplicationDirectory(this);
    road_->setBusinesses(businesses_);
    businessParts_ = std::make_unique<BusinessParts>(*businesses_);
    ConnectionInventory::Parts parts;
    parts.stripe = stripeConnections_.get();
    parts.relay = relayConnections_.get();
    parts.revenueCat = revenueCatConnection_.get();
    for (const auto& [kind, connection] : singleConnections_) parts.singles[kind] = connection.get();
    parts.businesses = &businessParts_->ownership;
    parts.businessImport = &businessParts_->legacyImport;
    connections_ = std::make_unique<ConnectionInventory>(parts, defaults());
    connections_->refreshBusinessInventory();
    NoteEnvironment noteEnv;
    noteEnv.defaultBrand = [] { return WinCardBrandStore::current(); };
    shareWindow_ = wireNoteSharing(noteEnv, defaults(), this);
    notes_ = new NoteController(settings(), noteEnv, this);
    notes_->presentation = [self](const MonkeyEvent& e) {
        if (!self || !self->connections_) return NotePresentationSnapshot{};
        const auto p = self->connections_->businessNotePresentation(e);
        return NotePresentationSnapshot{p.brand, p.label};
    };
    // The road shows its notes through the controller and brands its
    // milestones with the stored brand, unless it was given its own.
    Services notesAndBrand;
    notesAndBrand.showNote = [controller = QPointer<NoteController>(notes_)](
                                 const MonkeyEvent& e, std::optional<QPointF> hand, double seconds,
                                 const std::optional<NotePresentationSnapshot>& p, std::function<void()> onClose) {
        if (controller) {
            controller->show(e, hand, seconds, p, std::move(onClose));
        } else if (onClose) {
            onClose();
        }
    };
    notesAndBrand.currentBrand = [] { return WinCardBrandStore::current(); };
    road_->fillMissing(std::move(notesAndBrand));
    // The revenue store and the Revenue window over the inventory's
    // connections (keys from the keyring), its mappings of the older build's
    // cached sources, and the business directory.
    revenue_ = new RevenueWiring([self] {
        return self && self->connections_ ? self->connections_->revenueConnections() : QList<RevenueConnection>();
    }, [self] {
        return self && self->connections_ ? self->connections_->legacyRevenueCacheMappings()
                                         : QList<LegacyRevenueCacheAdoption::SourceMapping>();
    }, defaults(), clock(), businesses_, [self](QWidget* window) {
        if (self && self->mainMenu_) self->mainMenu_->install(window);
    }, this);
    road_->setRevenue(revenue_);
    // Each business's own milestones, counted once its sources' history is read.
    milestoneBaseline_ = new MilestoneBaselineWiring(
        revenue_->store(), *businesses_,
        [road](const BusinessProfile& b) { return road ? road->milestoneSources(b) : QStringList(); },
        [self] {
            QList<BusinessSource> connected;
            if (self && self->connections_)
                for (const ExistingBusinessSource& s : self->connections_->businessInventory())
                    connected.append(s.source);
            return connected;
        },
        defaults(), this);
    // The money card beside the monkey; it reads past MRR once in the background.
    moneyCard_ = new MoneyCardWiring(revenue_->store(), *businesses_, [self] {
        return self && self->connections_ ? self->connections_->revenueConnections() : QList<RevenueConnection>();
    }, defaults(), clock(), stage_, !settings().alwaysVisible(), [self] {
        // Opening the card lets the Revenue window read in the background when that is due.
        if (self && self->revenue_) self->revenue_->tick();
    }, this);
    // The Settings window, and the one subscription through which watcher
    // changes reach the business inventory and the Revenue window.
    SettingsSources settingsSources{watchers_, businesses_, {}, &settings()};
    settingsSources.businessImport = businessParts_->legacyImport.coordinator();
    settingsWindow_ = new SettingsWiring({settingsSources,
                                         [self] { return self ? self->connections_.get() : nullptr; },
                                         revenue_, [self](QWidget* window) {
                                             if (self && self->mainMenu_) self->mainMenu_->install(window);
                                         }, &defaults()}, this);
    armUsageCounts(installAlreadyUsed_);
    // The status item's first figure, from the ledger and the revenue store.
    moneyCard_->attach(*trayView_);
    statusItem_->setFiguresSource([self] {
        return self && self->revenue_ ? self->revenue_->menuFigures() : QList<MenuFigure>();
    });
    statusItem_->refreshMenuTotal();
    Services trayFigure;
    trayFigure.refreshMenuTotal = [item = QPointer<StatusItem>(statusItem_)] {
        if (item) item->refreshMenuTotal();
    };
    road_->fillMissing(std::move(trayFigure));
    road_->refreshMenuTotal();
    connect(businesses_, &BusinessDirectory::changed, this, [self] {
        if (self && self->road_) self->road_->refreshMenuTotal();
    });
    connect(revenue_, &RevenueWiring::figuresChanged, this, [self] {
        if (self && self->road_) self->road_->refreshMenuTotal();
    });

    // The inbox: its first scan delivers what is already waiting.
    inbox_ = new Inbox(Paths::inbox(), [road](const QList<MonkeyEvent>& events) {
        if (road) road->receive(events, SalesDeliveryOrigin::inbox);
    }, this);
    inbox_->start();

    armClock();
    road_->postSalesWallIfDue();

    // Observers: screens coming and going, the user back at the screen, the
    // command line's reload notice.
    watchScreens(this, [self] {
        if (self) followScreens(self->stage_.get(), self->notes_, self->moneyCard_);
    });
    auto* back = new BackAtScreenWatch(this);
    connect(back, &BackAtScreenWatch::back, road_.get(), &SaleRoad::backAtScreen, Qt::QueuedConnection);
    connect(back, &BackAtScreenWatch::back, statusItem_, &StatusItem::retryFullMenuItem, Qt::QueuedConnection);
    auto* reload = new ReloadNotice(ReloadNotice::applicationName(), this);
    connect(reload, &ReloadNotice::received, this, &AppDelegate::reloadFromCommandLine, Qt::QueuedConnection);

    log(startedLine());
    settingsWindow_->showAtFirstLaunch();
}

void AppDelegate::reloadFromCommandLine() {
    log(QStringLiteral("keys changed from the command line; reloading"));
    // Keys another process wrote must be seen before anything reloads.
    defaults().sync();
    watchers_.reload();
    if (revenue_) revenue_->connectionsChanged();
}

namespace {
// "shopify+revenuecat", or "off".
QString relaySources(const RelayWatcher* relay) {
    QStringList names;
    if (relay)
        for (RelaySource s : relay->connected()) names << Relay::rawValue(s);
    return names.isEmpty() ? QStringLiteral("off") : names.join(QLatin1Char('+'));
}
} // namespace

QString AppDelegate::startedLine() const {
    auto state = [](bool on) { return on ? QStringLiteral("connected") : QStringLiteral("off"); };
    QStringList connections{QStringLiteral("Stripe ") + state(watchers_.stripe && watchers_.stripe->isConnected()),
                            QStringLiteral("Paddle ") + state(watchers_.paddle && watchers_.paddle->isConnected()),
                            QStringLiteral("RevenueCat ") + state(watchers_.revenueCat && watchers_.revenueCat->isConnected()),
                            QStringLiteral("relay ") + relaySources(watchers_.relay),
                            QStringLiteral("App Store ") + state(watchers_.appStore && watchers_.appStore->isConnected())};
    for (const ProviderKind kind : ProviderKinds::shops) {
        const ShopWatcher* shop = watchers_.shops[ProviderKinds::shopIndex(kind)];
        connections << ProviderKinds::title(kind) + QLatin1Char(' ') + state(shop && shop->isConnected());
    }
    return QStringLiteral("started v") + appVersion() + QStringLiteral("; ") + connections.join(QStringLiteral(", ")) +
           QStringLiteral("; inbox ") + Paths::inbox();
}

void AppDelegate::applyOutfit() {
    const OutfitWear wear = WardrobeStore::shared().wearing(clock().now());
    if (appliedOutfit_ && *appliedOutfit_ == wear) return;
    appliedOutfit_ = wear;
    if (stage_) stage_->setOutfit(wear);
    if (wear.isNothing()) {
        WinCardRenderer::setOutfitOverlay(std::nullopt);
    } else {
        WinCardRenderer::setOutfitOverlay(WinCardRenderer::OutfitOverlay{OutfitSprites::overlay(wear), OutfitSprites::colors()});
    }
}

void AppDelegate::setMonkeyHidden(bool hidden, const QString& reason) {
    settings().setAlwaysVisible(!hidden);
    if (stage_) stage_->applyVisibility();
    if (moneyCard_) moneyCard_->monkeyHidden(hidden);
    log((hidden ? QStringLiteral("monkey hidden (") : QStringLiteral("monkey shown (")) + reason +
        QLatin1Char(')'));
}

void AppDelegate::armUsageCounts(bool installAlreadyUsed) {
    QPointer<AppDelegate> self(this);
    FunnelPing::arm();
    FunnelPing::record = [](const QString& line) { log(line); };
    // Counts the kinds connected now; 0 once the watchers are gone.
    FunnelPing::makeSnapshot = [self] { return (self ? self->watchers_ : ProviderWatchers{}).usageSnapshot(); };
    const bool existing = installAlreadyUsed || FunnelPing::makeSnapshot().providersConnected > 0;
    FunnelPing::onLaunch(existing, defaults());
}

void AppDelegate::tick() {
    FunnelPing::note(FunnelPing::Event::dailyActive, defaults());
    FunnelPing::stopIfDisabled(defaults());
    road_->refreshMenuTotal();
    if (revenue_) revenue_->tick();
    applyOutfit();
    road_->postSalesWallIfDue();
}

void AppDelegate::armClock() {
    auto* clock = new QTimer(this);
    clock->setInterval(30000);
    connect(clock, &QTimer::timeout, this, &AppDelegate::tick);
    clock->start();
    // Settings changes: coalesced and re-queued, so the handler never runs
    // inside the write that caused it.
    connect(&defaults(), &Defaults::changed, this, [this] {
        if (defaultsChangePending_) return;
        defaultsChangePending_ = true;
        QTimer::singleShot(0, this, &AppDelegate::defaultsChanged);
    });
}

void AppDelegate::defaultsChanged() {
    defaultsChangePending_ = false;
    FunnelPing::stopIfDisabled(defaults());
    road_->refreshMenuTotal();
    road_->postSalesWallIfDue();
}

void AppDelegate::applicationWillTerminate() {
    const QString line = SaleRoad::terminationLine(road_->queue());
    if (!line.isEmpty()) log(line);
    // What would otherwise outlive the application object goes now, while Qt
    // still runs, in this order: the pending timeline calls (a slap's steps
    // hold the stage; the notes' and the money card's timers), the usage pings
    // under way (their senders return), the sounds with their audio outputs,
    // and the wardrobe's call back into this delegate.
    Timeline::main().dropPending();
    FunnelPing::cancelOutgoing();
    Sounds::release();
    WardrobeStore::shared().onChange = nullptr;
}

namespace {
template <class Part>
void deletePart(Part*& part) {
    delete part;
    part = nullptr;
}
} // namespace

// The parts go in this order, after applicationWillTerminate has let go of
// what outlives the application object and before the open requests are ended
// (app/Application.cpp). Each pointer is null once its part is gone, so a
// callback that runs meanwhile finds nothing rather than a deleted part.
void AppDelegate::tearDown() {
    // The sale road first: nothing is received or played from here on (its
    // queue was logged at quit); its slap and note services hold the stage
    // and the note controller only weakly.
    road_.reset();
    // The connection inventory, then the business views and connection flags
    // it reads; none of them owns a watcher or the directory.
    connections_.reset();
    businessParts_.reset();
    singleConnections_.clear();
    revenueCatConnection_.reset();
    relayConnections_.reset();
    stripeConnections_.reset();
    // The delegate's hold on the stage; the money card keeps its own until it goes.
    stage_.reset();
    // Then the Qt parts, each before the parts it reads, so that no part
    // outlives what it holds a reference to. The Settings window reads the
    // watchers, the directory and the revenue store; the money card reads the
    // revenue store, the directory and the tray icon, and holds the last hold
    // on the stage, which goes with it; the milestone baselines read the
    // revenue store and the directory.
    deletePart(settingsWindow_);
    deletePart(moneyCard_);
    deletePart(milestoneBaseline_);
    deletePart(revenue_);
    // The notes, then the share window of their share menu, then the
    // business directory, which brands them.
    deletePart(notes_);
    deletePart(shareWindow_);
    deletePart(businesses_);
    // The watchers: with the road gone their deliveries go nowhere; the
    // requests they leave open end later, as cancelled.
    deletePart(watchers_.stripe);
    deletePart(watchers_.paddle);
    deletePart(watchers_.relay);
    deletePart(watchers_.appStore);
    deletePart(watchers_.revenueCat);
    for (ShopWatcher*& shop : watchers_.shops) deletePart(shop);
    // The tray icon before the menu it shows, then the status item and the
    // menus.
    deletePart(trayView_);
    deletePart(statusItem_);
    deletePart(mainMenu_);
    deletePart(soundMenu_);
    deletePart(outfitMenu_);
    deletePart(statusMenu_);
    // The inbox last of the parts that deliver: files not yet taken wait for
    // the next start.
    deletePart(inbox_);
    // The settings view, as every part above may read preferences until it goes.
    settings_.reset();
    // What remains are the children made last, which no one else reaches: the
    // clock and the observers (back at the screen, the reload notice).
    // They go with this object, in the order they were made.
}
