#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "settingswindow/SettingsView.h"

class ConnectionInventory;
class Defaults;
class RevenueWiring;
class SettingsWindowController;
class QWidget;

// Watcher changes on their way to the business inventory and the Revenue
// window. A watcher announces a change on every poll, while the list of
// connections behind it rarely changes and reading it for the revenue store
// touches the keyring: however many announcements come in one turn of the
// event loop, the signature of the connections is read once after it, and
// `changed` runs only when it differs from the last one passed on.
class ConnectionChanges : public QObject {
    Q_OBJECT
public:
    ConnectionChanges(std::function<QStringList()> signature, std::function<void()> changed,
                      QObject* parent = nullptr);

    template <typename Sender, typename Signal> void watch(Sender* sender, Signal signal) {
        if (sender) connect(sender, signal, this, &ConnectionChanges::note);
    }
    // One announcement; the check runs after this turn of the event loop.
    void note();
    // Checks now; with `always` passes the change on even when the signature
    // did not move (the Settings window closed).
    void check(bool always = false);
    bool pending() const { return pending_; }

private:
    std::function<QStringList()> signature_;
    std::function<void()> changed_;
    QStringList last_;
    bool pending_ = false;
};

// The Settings window as the application runs it: one controller made at
// launch over every watcher and the business directory, opened by "Connect
// Sales…" (status menu and main menu) and once by itself at the first launch
// that finds nothing connected; the main menu's shortcuts on its window; and
// the one subscription through which watcher changes and the window's closing
// reach the business inventory and the Revenue window. Main thread only.
class SettingsWiring : public QObject {
    Q_OBJECT
public:
    struct Parts {
        SettingsSources sources;
        // Asked at each use: the inventory may go before the wiring when the application quits.
        std::function<ConnectionInventory*()> connections;
        RevenueWiring* revenue = nullptr;
        // Runs once on the window: the main menu's shortcuts.
        std::function<void(QWidget*)> prepareWindow;
        Defaults* defaults = nullptr; // the standard store when null
    };

    // An empty test action becomes testSale(); an empty win-card maker, the
    // section over the application's brand store.
    explicit SettingsWiring(Parts parts, QObject* parent = nullptr);
    ~SettingsWiring() override;

    void show();
    // Once ever: when no sales source is connected and the window never opened
    // by itself, stores "shownSetup" and opens it. True when it opened.
    bool showAtFirstLaunch();
    bool anySourceConnected() const;

    SettingsWindowController& controller() const { return *controller_; }
    ConnectionChanges& changes() const { return *changes_; }
    // The connections as the inventory and the revenue store see them: what
    // decides whether a watcher's change is passed on.
    QStringList connectionSignature() const;

    // The usage count "provider_connected" (once per installation): every
    // watcher's own connect calls it, so a connection made in the window counts
    // as one made from the command line does.
    static std::function<void()> providerConnected(Defaults& defaults);
    // Drops one test sale (a demonstration: it plays, nothing counts it) into the inbox.
    static void testSale();

    static inline const QString shownSetupKey = QStringLiteral("shownSetup");

private:
    Defaults& defaults() const;
    ConnectionInventory* connections() const { return parts_.connections ? parts_.connections() : nullptr; }

    Parts parts_;
    QPointer<RevenueWiring> revenue_;
    SettingsWindowController* controller_ = nullptr;
    ConnectionChanges* changes_ = nullptr;
};
