#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QObject>

#include "base/Clock.h"
#include "revenue/RevenueCacheEntries.h"
#include "revenue/RevenueConnection.h"
#include "tray/MenuFigure.h"

class BusinessDirectory;
class Defaults;
class DefaultsCacheStorage;
class QWidget;
class RevenueStore;
class RevenueFeed;
class RevenueWindowController;

// The revenue store and the Revenue window as the application runs them: the
// store made at launch over the current connections, the user defaults and
// the older build's caches (adopted for the connections the mappings prove),
// the window's controller over it and the business directory. The tray's
// figures read the controller's scope; the shell's clock, money events and
// connection changes go to the controller. Main thread only.
class RevenueWiring : public QObject {
    Q_OBJECT
public:
    using Connections = std::function<QList<RevenueConnection>()>;
    using Mappings = std::function<QList<LegacyRevenueCacheAdoption::SourceMapping>()>;

    // `legacyCacheMappings` says which older cached sources became which
    // connections; `prepareWindow` runs once on the Revenue window when it is
    // made (the main menu's shortcuts).
    RevenueWiring(Connections connections, Mappings legacyCacheMappings, Defaults& defaults, const Clock& clock,
                  BusinessDirectory* businesses, std::function<void(QWidget*)> prepareWindow,
                  QObject* parent = nullptr);
    ~RevenueWiring() override;

    RevenueStore& store() { return *store_; }
    RevenueWindowController& controller() { return *controller_; }
    // All time, MRR and ARR of the selected business, or of every connection.
    QList<MenuFigure> menuFigures() const;

    // The 30-second clock: a background read when one is due.
    void tick();
    // A sale or an App Store report came in: the figures are due sooner.
    void moneyMoved();
    // Connections may have changed.
    void connectionsChanged();
    // The Revenue window, made on first use.
    void show();

Q_SIGNALS:
    // The store published something the figures read.
    void figuresChanged();

private:
    const Clock& clock_;
    std::unique_ptr<DefaultsCacheStorage> storage_;
    RevenueStore* store_ = nullptr;
    RevenueFeed* feed_ = nullptr;
    RevenueWindowController* controller_ = nullptr;
};
