#include "app/AppDelegate.h"

#include <algorithm>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "appstore/AppStoreReportDelivery.h"
#include "appstore/AppStoreSalesWatcher.h"
#include "base/AppVersion.h"
#include "base/FormatMoney.h"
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
#include "ledger/SalesWall.h"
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
#include "wincards/WinCardRenderer.h"
#include "stage/MonkeyStage.h"
#include "sounds/Sounds.h"
#include "stage/Wardrobe.h"
#include "stage/WardrobeStore.h"

AppDelegate::AppDelegate(QObject* parent) : AppDelegate(Services{}, parent) {}

AppDelegate::AppDelegate(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    if (!services_.clock) services_.clock = &Clock::system();
    settings_ = std::make_unique<Settings>(defaults());
}

// The business directory's views for the connection inventory, and the
// legacy import, which receives every inventory.
struct AppDelegate::BusinessParts {
    explicit BusinessParts(BusinessDirectory& directory) : ownership(directory), legacyImport(directory) {}
    DirectoryOwnership ownership;
    LegacyImportWiring legacyImport;
};

AppDelegate::~AppDelegate() = default;

Defaults& AppDelegate::defaults() const { return services_.defaults ? *services_.defaults : Defaults::standard(); }

Settings& AppDelegate::settings() const { return *settings_; }

void AppDelegate::after(double seconds, std::function<void()> work) {
    if (services_.after) {
        services_.after(seconds, std::move(work));
        return;
    }
    QTimer::singleShot(static_cast<int>(seconds * 1000), this, std::move(work));
}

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
    statusItem = new StatusItem(trayView_, settings(), ScreenGeometry::system(), *services_.clock, this);
    statusItem->setIcon();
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
    stage = MonkeyStage::make(settings());
    stage->onMonkeyClicked = [self] {
        if (self) self->setMonkeyHidden(true, QStringLiteral("click on monkey"));
    };
    stage->playImpactSound = [](const QString& raw) {
        if (const auto choice = SoundChoice::fromRaw(raw)) Sounds::playImpact(*choice);
    };
    stage->layout();
    applyOutfit();
    if (!services_.slap) {
        std::weak_ptr<MonkeyStage> weakStage = stage;
        services_.slap = [weakStage](bool money, const QString& sound, ImpactCallback onImpact,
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
    }

    // The application menu and the status item's menu; what they open exists
    // after the next step.
    const auto openSettings = [self] {
        if (self && self->settingsWindow) self->settingsWindow->show();
    };
    const auto openRevenue = [self] {
        if (self && self->revenue) self->revenue->show();
    };
    mainMenu = new MainMenu(openSettings, openRevenue, this);
    soundMenu = new SoundMenu(AlertSounds(defaults()), this);
    outfitMenu = new OutfitMenu(&WardrobeStore::shared(), *services_.clock, this);
    StatusMenuActions actions;
    actions.setMonkeyHidden = [self](bool hidden, const QString& reason) {
        if (self) self->setMonkeyHidden(hidden, reason);
    };
    actions.stageBusy = [self] { return self && self->stage && self->stage->busy(); };
    actions.layoutStage = [self] {
        if (self && self->stage) self->stage->layout();
    };
    actions.applyOutfit = [self] {
        if (self) self->applyOutfit();
    };
    actions.openSettings = openSettings;
    actions.openRevenue = openRevenue;
    actions.menuFigures = [self] { return self && self->revenue ? self->revenue->menuFigures() : QList<MenuFigure>(); };
    actions.menuWillOpen = [self] {
        if (self && self->moneyCard) self->moneyCard->menuWillOpen();
    };
    statusMenu = new StatusMenu(settings(), soundMenu, outfitMenu, actions, *services_.clock, this);
    trayView_->setMenu(statusMenu->menu());
}

void AppDelegate::launchWatchers() {
    QPointer<AppDelegate> self(this);
    // Watchers: the Stripe accounts, Paddle, the relay, App Store Connect,
    // RevenueCat and the four shops poll by themselves when connected.
    StripeAccounts::Options stripeOptions;
    stripeOptions.defaults = &defaults();
    stripeOptions.onAccountAdded = SettingsWiring::providerConnected(defaults());
    stripe = new StripeAccounts([self](const MonkeyEvent& e) {
        if (self) self->receive({e}, SalesDeliveryOrigin::provider);
    }, stripeOptions, this);
    stripeConnections_ = std::make_unique<StripeAccountsConnections>(*stripe);
    PaddleWatcher::Options paddleOptions;
    paddleOptions.defaults = &defaults();
    paddleOptions.onConnected = SettingsWiring::providerConnected(defaults());
    paddle = new PaddleWatcher([self](const MonkeyEvent& e) {
        if (self) self->receive({e}, SalesDeliveryOrigin::provider);
    }, paddleOptions, this);
    paddleConnection_ = std::make_unique<ConnectedFlag>([p = QPointer<PaddleWatcher>(paddle)] {
        return p && p->isConnected();
    });
    RelayWatcher::Options relayOptions;
    relayOptions.defaults = &defaults();
    relayOptions.onConnected = SettingsWiring::providerConnected(defaults());
    relay = new RelayWatcher([self](const MonkeyEvent& e) {
        if (self) self->receive({e}, SalesDeliveryOrigin::provider);
    }, relayOptions, this);
    relayConnections_ = std::make_unique<RelayWatcherConnections>(*relay);
    AppStoreSalesWatcher::Options appStoreOptions;
    appStoreOptions.defaults = &defaults();
    appStoreOptions.onConnected = SettingsWiring::providerConnected(defaults());
    appStore = new AppStoreSalesWatcher(
        [self](const AppStoreConnect::Summary& summary) {
            if (self) self->receiveAppStoreReport(summary);
        },
        [self]() -> std::optional<std::set<QUuid>> {
            if (!self || !self->businesses) return std::nullopt;
            std::set<QUuid> ids;
            for (const auto& b : self->businesses->businesses()) ids.insert(b.id);
            return ids;
        },
        appStoreOptions, this);
    appStoreConnection_ = std::make_unique<ConnectedFlag>([a = QPointer<AppStoreSalesWatcher>(appStore)] {
        return a && a->isConnected();
    });
    RevenueCatWatcher::Options revenueCatOptions;
    revenueCatOptions.defaults = &defaults();
    revenueCatOptions.onConnected = SettingsWiring::providerConnected(defaults());
    revenueCat = new RevenueCatWatcher([self](const MonkeyEvent& e) {
        if (!self) return;
        // Each RevenueCat purchase already arrives through the relay's webhooks;
        // asked at each note, so removing that source brings these back.
        if (self->relay && self->relay->carriesRevenueCat()) {
            log(QStringLiteral("revenuecat: key note skipped (") + e.headline +
                QStringLiteral("); the webhooks slap each purchase"));
            return;
        }
        self->receive({e}, SalesDeliveryOrigin::provider);
    }, revenueCatOptions, this);
    revenueCatConnection_ = std::make_unique<RevenueCatWatcherConnection>(*revenueCat);
    ShopWatcher** shopFields[] = {&polar, &lemon, &dodo, &whop};
    for (std::size_t i = 0; i < ShopKinds::all.size(); ++i) {
        ShopWatcher::Options shopOptions;
        shopOptions.defaults = &defaults();
        shopOptions.onConnected = SettingsWiring::providerConnected(defaults());
        ShopWatcher* shop = new ShopWatcher(ShopKinds::all[i], [self](const MonkeyEvent& e) {
            if (self) self->receive({e}, SalesDeliveryOrigin::provider);
        }, shopOptions, this);
        *shopFields[i] = shop;
        shopConnections_[i] = std::make_unique<ConnectedFlag>([p = QPointer<ShopWatcher>(shop)] {
            return p && p->isConnected();
        });
    }
    // The business directory and the inventory of every connection, which
    // goes to the legacy import (it may import an older build's businesses).
    if (!businesses) businesses = BusinessWiring::makeApplicationDirectory(this);
    businessParts_ = std::make_unique<BusinessParts>(*businesses);
    ConnectionInventory::Parts parts;
    parts.stripe = stripeConnections_.get();
    parts.paddle = paddleConnection_.get();
    parts.relay = relayConnections_.get();
    parts.appStore = appStoreConnection_.get();
    parts.revenueCat = revenueCatConnection_.get();
    parts.polar = shopConnections_[0].get();
    parts.lemon = shopConnections_[1].get();
    parts.dodo = shopConnections_[2].get();
    parts.whop = shopConnections_[3].get();
    parts.businesses = &businessParts_->ownership;
    parts.businessImport = &businessParts_->legacyImport;
    connections = std::make_unique<ConnectionInventory>(parts, defaults());
    connections->refreshBusinessInventory();
    NoteEnvironment noteEnv;
    noteEnv.defaultBrand = [] { return WinCardBrandStore::current(); };
    wireNoteSharing(noteEnv, defaults(), this);
    notes = new NoteController(settings(), noteEnv, this);
    notes->presentation = [self](const MonkeyEvent& e) {
        if (!self || !self->connections) return NotePresentationSnapshot{};
        const auto p = self->connections->businessNotePresentation(e);
        return NotePresentationSnapshot{p.brand, p.label};
    };
    if (!services_.showNote) {
        QPointer<NoteController> controller(notes);
        services_.showNote = [controller](const MonkeyEvent& e, std::optional<QPointF> hand, double seconds,
                                          const std::optional<NotePresentationSnapshot>& p,
                                          std::function<void()> onClose) {
            if (controller) {
                controller->show(e, hand, seconds, p, std::move(onClose));
            } else if (onClose) {
                onClose();
            }
        };
    }
    if (!services_.currentBrand) services_.currentBrand = [] { return WinCardBrandStore::current(); };
    // The revenue store and the Revenue window over the inventory's
    // connections (keys from the keyring), its mappings of the older build's
    // cached sources, and the business directory.
    revenue = new RevenueWiring([self] {
        return self && self->connections ? self->connections->revenueConnections() : QList<RevenueConnection>();
    }, [self] {
        return self && self->connections ? self->connections->legacyRevenueCacheMappings()
                                         : QList<LegacyRevenueCacheAdoption::SourceMapping>();
    }, defaults(), *services_.clock, businesses, [self](QWidget* window) {
        if (self && self->mainMenu) self->mainMenu->install(window);
    }, this);
    // Each business's own milestones, counted once its sources' history is read.
    new MilestoneBaselineWiring(
        revenue->store(), *businesses,
        [self](const BusinessProfile& b) { return self ? self->milestoneSources(b) : QStringList(); },
        defaults(), this);
    // The money card beside the monkey; it reads past MRR once in the background.
    moneyCard = new MoneyCardWiring(revenue->store(), *businesses, [self] {
        return self && self->connections ? self->connections->revenueConnections() : QList<RevenueConnection>();
    }, defaults(), *services_.clock, stage, !settings().alwaysVisible(), [self] {
        // Opening the card lets the Revenue window read in the background when that is due.
        if (self && self->revenue) self->revenue->tick();
    }, this);
    // The Settings window, and the one subscription through which watcher
    // changes reach the business inventory and the Revenue window.
    SettingsSources settingsSources{stripe, paddle, revenueCat, relay, appStore, polar, lemon, dodo, whop,
                                    businesses, {}, &settings()};
    settingsSources.businessImport = businessParts_->legacyImport.coordinator();
    settingsWindow = new SettingsWiring({settingsSources,
                                         [self] { return self ? self->connections.get() : nullptr; },
                                         revenue, [self](QWidget* window) {
                                             if (self && self->mainMenu) self->mainMenu->install(window);
                                         }, &defaults()}, this);
    armUsageCounts(installAlreadyUsed_);
    // The status item's first figure, from the ledger and the revenue store.
    moneyCard->attach(*trayView_);
    statusItem->setFiguresSource([self] {
        return self && self->revenue ? self->revenue->menuFigures() : QList<MenuFigure>();
    });
    statusItem->refreshMenuTotal();
    if (!services_.refreshMenuTotal) {
        QPointer<StatusItem> item(statusItem);
        services_.refreshMenuTotal = [item] {
            if (item) item->refreshMenuTotal();
        };
    }
    services_.refreshMenuTotal();
    connect(businesses, &BusinessDirectory::changed, this, [self] {
        if (self && self->services_.refreshMenuTotal) self->services_.refreshMenuTotal();
    });
    connect(revenue, &RevenueWiring::figuresChanged, this, [self] {
        if (self && self->services_.refreshMenuTotal) self->services_.refreshMenuTotal();
    });

    // The inbox: its first scan delivers what is already waiting.
    inbox = new Inbox(Paths::inbox(), [self](const QList<MonkeyEvent>& events) {
        if (self) self->receive(events, SalesDeliveryOrigin::inbox);
    }, this);
    inbox->start();

    armClock();
    postSalesWallIfDue();

    // Observers: screens coming and going, the user back at the screen, the
    // command line's reload notice.
    watchScreens(this, [self] {
        if (self) followScreens(self->stage.get(), self->notes, self->moneyCard);
    });
    auto* back = new BackAtScreenWatch(this);
    connect(back, &BackAtScreenWatch::back, this, &AppDelegate::backAtScreen, Qt::QueuedConnection);
    connect(back, &BackAtScreenWatch::back, statusItem, &StatusItem::retryFullMenuItem, Qt::QueuedConnection);
    auto* reload = new ReloadNotice(ReloadNotice::applicationName(), this);
    connect(reload, &ReloadNotice::received, this, &AppDelegate::reloadFromCommandLine, Qt::QueuedConnection);

    log(startedLine());
    settingsWindow->showAtFirstLaunch();
}

void AppDelegate::reloadFromCommandLine() {
    log(QStringLiteral("keys changed from the command line; reloading"));
    // Keys another process wrote must be seen before anything reloads.
    defaults().sync();
    if (stripe) stripe->reload();
    if (relay) relay->reload();
    if (paddle) paddle->reload();
    if (revenue) revenue->connectionsChanged();
    if (appStore) appStore->reload();
    if (revenueCat) revenueCat->reload();
    for (ShopWatcher* shop : {polar, lemon, dodo, whop})
        if (shop) shop->reload();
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
    const QStringList connections{QStringLiteral("Stripe ") + state(stripe && stripe->isConnected()),
                                  QStringLiteral("Paddle ") + state(paddle && paddle->isConnected()),
                                  QStringLiteral("RevenueCat ") + state(revenueCat && revenueCat->isConnected()),
                                  QStringLiteral("relay ") + relaySources(relay),
                                  QStringLiteral("App Store ") + state(appStore && appStore->isConnected()),
                                  QStringLiteral("Polar ") + state(polar && polar->isConnected()),
                                  QStringLiteral("Lemon Squeezy ") + state(lemon && lemon->isConnected()),
                                  QStringLiteral("Dodo Payments ") + state(dodo && dodo->isConnected()),
                                  QStringLiteral("Whop ") + state(whop && whop->isConnected())};
    return QStringLiteral("started v") + appVersion() + QStringLiteral("; ") + connections.join(QStringLiteral(", ")) +
           QStringLiteral("; inbox ") + Paths::inbox();
}

void AppDelegate::applyOutfit() {
    const OutfitWear wear = WardrobeStore::shared().wearing(services_.clock->now());
    if (appliedOutfit && *appliedOutfit == wear) return;
    appliedOutfit = wear;
    if (stage) stage->setOutfit(wear);
    if (wear.isNothing()) {
        WinCardRenderer::setOutfitOverlay(std::nullopt);
    } else {
        WinCardRenderer::setOutfitOverlay(WinCardRenderer::OutfitOverlay{OutfitSprites::overlay(wear), OutfitSprites::colors()});
    }
}

void AppDelegate::setMonkeyHidden(bool hidden, const QString& reason) {
    settings().setAlwaysVisible(!hidden);
    if (stage) stage->applyVisibility();
    if (moneyCard) moneyCard->monkeyHidden(hidden);
    log((hidden ? QStringLiteral("monkey hidden (") : QStringLiteral("monkey shown (")) + reason +
        QLatin1Char(')'));
}

void AppDelegate::armUsageCounts(bool installAlreadyUsed) {
    QPointer<AppDelegate> self(this);
    FunnelPing::arm();
    FunnelPing::record = [](const QString& line) { log(line); };
    // Counts the kinds connected now; 0 once the watchers are gone.
    FunnelPing::makeSnapshot = [self] {
        FunnelPing::ProviderFlags f;
        if (self) {
            f.stripe = self->stripe && self->stripe->isConnected();
            f.paddle = self->paddle && self->paddle->isConnected();
            f.revenueCat = self->revenueCat && self->revenueCat->isConnected();
            f.shopify = self->relay && self->relay->isConnected(RelaySource::shopify);
            f.revenueCatWebhooks = self->relay && self->relay->isConnected(RelaySource::revenuecat);
            f.appStore = self->appStore && self->appStore->isConnected();
            f.polar = self->polar && self->polar->isConnected();
            f.lemon = self->lemon && self->lemon->isConnected();
            f.dodo = self->dodo && self->dodo->isConnected();
            f.whop = self->whop && self->whop->isConnected();
        }
        return FunnelPing::Snapshot{appVersion(), FunnelPing::currentMajor(), f.count()};
    };
    const bool existing = installAlreadyUsed || FunnelPing::makeSnapshot().providersConnected > 0;
    FunnelPing::onLaunch(existing, defaults());
}

void AppDelegate::tick() {
    FunnelPing::note(FunnelPing::Event::dailyActive, defaults());
    FunnelPing::stopIfDisabled(defaults());
    if (services_.refreshMenuTotal) services_.refreshMenuTotal();
    if (revenue) revenue->tick();
    applyOutfit();
    postSalesWallIfDue();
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
    if (services_.refreshMenuTotal) services_.refreshMenuTotal();
    postSalesWallIfDue();
}

QString AppDelegate::terminationLine(const QList<QueuedEvent>& queue) {
    if (queue.isEmpty()) return {};
    QStringList texts;
    for (const auto& q : queue) texts << q.event.headline + QLatin1Char(' ') + q.event.who.value_or(QString());
    return QStringLiteral("quitting with %1 unshown note(s): ").arg(queue.size()) + texts.join(QStringLiteral("; "));
}

void AppDelegate::applicationWillTerminate() {
    const QString line = terminationLine(queue);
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

// ---- reception ----

MonkeyEvent AppDelegate::milestoneNote(const MonkeyEvent& sale, const MilestoneHit& hit,
                                       const std::optional<QString>& outfitLine) {
    MonkeyEvent note = sale;
    note.winTitle = hit.title;
    note.winAmount = hit.amount;
    note.winCurrency = hit.currency;
    if (hit.subtitle) {
        note.winSubtitle = hit.subtitle;
        if (hit.compact) note.headline = *hit.compact;
    }
    return Wardrobe::annotate(note, outfitLine);
}

NotePresentationSnapshot AppDelegate::milestonePresentation(const MilestoneScope& scope) const {
    if (scope.kind == MilestoneScope::Kind::combined)
        return NotePresentationSnapshot{services_.currentBrand ? services_.currentBrand() : std::nullopt,
                                        QStringLiteral("All businesses")};
    if (businesses)
        for (const auto& b : businesses->businesses())
            if (b.id == scope.businessID) return NotePresentationSnapshot{businesses->brand(b.id), b.name};
    return NotePresentationSnapshot{std::nullopt, QStringLiteral("Unassigned")};
}

std::optional<BusinessProfile> AppDelegate::businessForEvent(const MonkeyEvent& event) const {
    if (!businesses) return std::nullopt;
    const auto owner = businesses->document().owner(event.source, event.sourceProjectID);
    if (!owner) return std::nullopt;
    for (const auto& b : businesses->businesses())
        if (b.id == *owner) return b;
    return std::nullopt;
}

// A business that takes App Store report sales (it owns the App Store
// connection, or the saved assignment routes apps to it) counts them in its
// milestones under the assignment's revision; otherwise its own connections
// scope them.
QStringList AppDelegate::milestoneSources(const BusinessProfile& business) const {
    if (appStore)
        if (const auto revision = appStore->businessReportRevision()) {
            bool takesAppStore = business.sources.contains(BusinessSource::appStore());
            if (const auto routes = appStore->businessForApp())
                for (const auto& [key, id] : *routes) takesAppStore = takesAppStore || id == business.id;
            if (takesAppStore) return SaleBook::appStoreScopeSources(business, *revision);
        }
    QStringList ids;
    for (const BusinessSource& source : business.sources) ids.append(source.revenueSourceID());
    return ids;
}

bool AppDelegate::isStale(const MonkeyEvent& e, Instant now) const {
    const auto at = e.date();
    return at && (now - *at) > staleAfter;
}

void AppDelegate::receive(const QList<MonkeyEvent>& events, SalesDeliveryOrigin origin) {
    // The whole batch is recorded with one ledger write, which is on disk
    // before any of its notes plays and before the caller lets go of its
    // source (the inbox deletes its files only after this returns).
    SaleBook::Batch recording(defaults());
    QList<MonkeyEvent> stale;
    for (const MonkeyEvent& e : events) {
        if (e.isTest() && !settings().showTests()) {
            log(QStringLiteral("skipped test-account event (hidden in menu): ") + e.headline);
            continue;
        }
        const auto business = businessForEvent(e);
        const auto recording = SaleBook::recordScoped(
            e, business ? std::optional(business->id) : std::nullopt,
            business ? milestoneSources(*business) : QStringList(), business ? business->sourceRevision : 0, defaults());
        if (!recording.awards.isEmpty()) {
            // The shared store: its change handler puts the new outfit on.
            const auto unlocked = WardrobeStore::shared().sync(SaleBook::state(defaults()));
            const auto outfitLine = Wardrobe::newOutfitLine(unlocked);
            for (const ScopedMilestone& award : recording.awards)
                queue.append(QueuedEvent{milestoneNote(e, award.hit, outfitLine), origin,
                                         milestonePresentation(award.scope)});
            continue;
        }
        const bool candidate = !e.winTitle && e.kind != QLatin1String("refund") &&
                               e.kind != QLatin1String("missed") && isStale(e, services_.clock->now());
        if (candidate) {
            stale.append(e);
        } else {
            queue.append(QueuedEvent{e, origin, std::nullopt});
        }
    }
    if (!stale.isEmpty()) {
        log(QStringLiteral("%1 event(s) older than 6h rolled into one summary note").arg(stale.size()));
        queue.append(QueuedEvent{summary(stale), origin, std::nullopt});
    }
    recording.commit();
    if (revenue && std::any_of(events.cbegin(), events.cend(), [](const MonkeyEvent& e) { return e.isMoney(); }))
        revenue->moneyMoved();
    if (services_.refreshMenuTotal) services_.refreshMenuTotal();
    playNext();
}

void AppDelegate::receiveAppStoreReport(const AppStoreConnect::Summary& summary) {
    // Every report may move the revenue figures, whatever its notes.
    if (revenue) revenue->moneyMoved();
    const auto report = AppStoreConnect::note(summary, *services_.clock);
    if (!report) return;
    const bool refunds = settings().refundNotes();
    if (summary.businessReports.isEmpty()) {
        QList<MonkeyEvent> batch{*report};
        batch += AppStoreReportDelivery::refunds(summary, refunds);
        receive(batch, SalesDeliveryOrigin::provider);
        return;
    }
    const QList<BusinessProfile> profiles = businesses ? businesses->businesses() : QList<BusinessProfile>();
    QPointer<BusinessDirectory> directory(businesses);
    const auto brand = [directory](const BusinessProfile& b) -> std::optional<WinCardBrand> {
        return directory ? directory->brand(b.id) : std::nullopt;
    };
    const auto delivery = AppStoreReportDelivery::record(*report, summary.businessReports,
                                                         summary.businessReportRevision, profiles, refunds, brand,
                                                         defaults());
    if (!delivery.awards.isEmpty()) {
        const auto unlocked = WardrobeStore::shared().sync(SaleBook::state(defaults()));
        const auto outfitLine = Wardrobe::newOutfitLine(unlocked);
        for (const auto& award : delivery.awards)
            queue.append(QueuedEvent{milestoneNote(award.event, award.milestone.hit, outfitLine),
                                     SalesDeliveryOrigin::provider,
                                     award.presentation ? *award.presentation
                                                        : milestonePresentation(award.milestone.scope)});
    }
    for (const auto& note : delivery.notes)
        queue.append(QueuedEvent{note.event, SalesDeliveryOrigin::provider, note.presentation});
    if (services_.refreshMenuTotal) services_.refreshMenuTotal();
    playNext();
}

// ---- playback ----

std::optional<QString> AppDelegate::whyNobodyLooking() const {
    if (services_.presence) return services_.presence->whyNobodyLooking();
    static const DesktopPresence desktop;
    return desktop.whyNobodyLooking();
}

void AppDelegate::scheduleRecheck() {
    recheckPending = true;
    QPointer<AppDelegate> self(this);
    after(30, [self] {
        if (!self) return;
        self->recheckPending = false;
        self->backAtScreen();
    });
}

void AppDelegate::playNext() {
    if (playing || queue.isEmpty()) return;
    if (const auto reason = whyNobodyLooking()) {
        if (!holding) {
            holding = true;
            log(QStringLiteral("nobody at the screen (%1): holding %2 note(s)").arg(*reason).arg(queue.size()));
        }
        if (!recheckPending) scheduleRecheck();
        return;
    }
    if (holding) resumeHeld();

    playing = true;
    const QueuedEvent entry = queue.takeFirst();
    const MonkeyEvent& e = entry.event;
    const AlertSoundGroup group = e.soundGroup();
    const SoundChoice choice = AlertSounds(defaults()).choice(group);
    log(QStringLiteral("slap: ") + e.kind + (e.isTest() ? QStringLiteral(" [TEST]") : QString()) + QLatin1Char(' ') +
        e.headline + QStringLiteral(" | ") + e.who.value_or(QString()) + QStringLiteral(" | ") +
        e.detail.value_or(QString()) + QStringLiteral(" (sound: ") + choice.rawValue() + QStringLiteral(", ") +
        group.rawValue() + QLatin1Char(')'));
    const double seconds = settings().noteSeconds();
    const bool money = e.isMoney() && !e.isTest();

    struct Flags {
        bool noteClosed = false;
        bool slapEnded = false;
    };
    auto flags = std::make_shared<Flags>();
    QPointer<AppDelegate> self(this);
    auto finish = [self, flags] {
        if (!flags->noteClosed || !flags->slapEnded || !self) return;
        self->playing = false;
        self->after(0.4, [self] {
            if (self) self->playNext();
        });
    };
    auto showNote = [self, flags, finish, entry, seconds](std::optional<QPointF> hand) {
        if (flags->noteClosed) return;
        if (!self || !self->services_.showNote) {
            // Nothing can show the note: count it closed so the queue moves on.
            flags->noteClosed = true;
            finish();
            return;
        }
        self->services_.showNote(entry.event, hand, seconds, entry.presentation, [flags, finish] {
            if (flags->noteClosed) return;
            flags->noteClosed = true;
            finish();
        });
        const MonkeyEvent& shown = entry.event;
        if (FunnelPing::isRealSaleAlert(shown.kind, shown.isTest(), shown.isDemo()))
            FunnelPing::note(FunnelPing::Event::firstSaleSeen, self->defaults());
    };
    auto impactSeen = std::make_shared<bool>(false);
    if (!services_.slap) {
        // No stage: the note is shown at once, without a hand point.
        flags->slapEnded = true;
        showNote(std::nullopt);
        return;
    }
    services_.slap(
        money, choice.rawValue(),
        [showNote, impactSeen](std::optional<QPointF> hand) {
            if (*impactSeen) return;
            *impactSeen = true;
            showNote(hand);
        },
        [flags, finish, showNote, impactSeen] {
            // A slap that ends without an impact still shows (or closes) its note.
            if (!*impactSeen) {
                *impactSeen = true;
                showNote(std::nullopt);
            }
            flags->slapEnded = true;
            finish();
        });
}

void AppDelegate::resumeHeld() {
    holding = false;
    const Instant now = services_.clock->now();
    QList<QueuedEvent> staleEntries;
    QList<QueuedEvent> kept;
    for (const QueuedEvent& q : queue) {
        const MonkeyEvent& e = q.event;
        const bool rolled = !AppStoreReportDelivery::keepsOnWake(e, q.presentation, q.origin) &&
                            e.kind != QLatin1String("summary") && e.kind != QLatin1String("wall") &&
                            e.kind != QLatin1String("refund") && e.kind != QLatin1String("missed") && !e.winTitle &&
                            isStale(e, now);
        (rolled ? staleEntries : kept).append(q);
    }
    queue = kept;
    for (SalesDeliveryOrigin origin :
         {SalesDeliveryOrigin::provider, SalesDeliveryOrigin::inbox, SalesDeliveryOrigin::localSummary}) {
        QList<MonkeyEvent> events;
        for (const QueuedEvent& q : staleEntries)
            if (q.origin == origin) events.append(q.event);
        if (!events.isEmpty()) queue.prepend(QueuedEvent{summary(events), origin, std::nullopt});
    }
    QString line = QStringLiteral("back at the screen: playing %1 held note(s)").arg(queue.size());
    if (!staleEntries.isEmpty()) line += QStringLiteral(", %1 rolled into a summary").arg(staleEntries.size());
    log(line);
}

MonkeyEvent AppDelegate::summary(const QList<MonkeyEvent>& events) const {
    int sales = 0, onboardings = 0, renewals = 0, real = 0;
    for (const MonkeyEvent& e : events) {
        if (e.isTest()) continue;
        ++real;
        if (e.kind.endsWith(QLatin1String("sale"))) ++sales;
        if (e.kind == QLatin1String("onboarding")) ++onboardings;
        if (e.kind.endsWith(QLatin1String("renewal"))) ++renewals;
    }
    const int tests = static_cast<int>(events.size()) - real;
    QStringList parts;
    auto add = [&parts](int n, const char* noun) {
        if (n > 0) parts << QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun)).arg(n == 1 ? "" : "s");
    };
    add(sales, "sale");
    add(onboardings, "onboarding");
    add(renewals, "renewal");
    add(tests, "test event");
    MonkeyEventNowOptions o;
    o.who = parts.isEmpty() ? QStringLiteral("%1 events").arg(events.size()) : parts.join(QStringLiteral(" · "));
    o.detail = QStringLiteral("Older than 6 hours");
    return MonkeyEvent::now(QStringLiteral("summary"), QStringLiteral("While you were away"), o, *services_.clock);
}

void AppDelegate::postSalesWallIfDue() {
    if (postingWall) return;
    const Instant now = services_.clock->now();
    const auto posted = defaults().stringValue(SalesWall::postedKey());
    const auto posting = SalesWall::post(SaleBook::state(defaults()), now, settings().wallSchedule(), posted,
                                         Calendar::current(), [](double amount, const QString& currency) {
                                             return formatMoney(amount, currency);
                                         });
    if (!posting) return;
    postingWall = true;
    // Stored before the note is queued: one wall per week even if it never plays.
    defaults().setString(SalesWall::postedKey(), posting->weekKey);
    const SalesWallNote& note = posting->note;
    MonkeyEventNowOptions o;
    o.who = note.who;
    o.detail = note.detail;
    MonkeyEvent wall = MonkeyEvent::now(QStringLiteral("wall"), note.headline, o, *services_.clock);
    wall.winTitle = note.headline;
    wall.winAmount = note.amount;
    wall.winCurrency = note.currency;
    wall.winLinesFull = note.linesFull;
    wall.winLinesPlain = note.linesPlain;
    log(QStringLiteral("sales wall ") + posting->weekKey + QStringLiteral(": ") + note.who);
    receive({wall}, SalesDeliveryOrigin::localSummary);
    postingWall = false;
}

void AppDelegate::backAtScreen() {
    if (services_.refreshMenuTotal) services_.refreshMenuTotal();
    postSalesWallIfDue();
    if (!holding) return;
    if (!whyNobodyLooking()) {
        playNext();
        return;
    }
    if (recheckPending) return;
    scheduleRecheck();
}
