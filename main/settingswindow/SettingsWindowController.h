#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

#include "base/Clock.h"
#include "settingswindow/SettingsView.h"

class BusinessDirectory;
class QWidget;

// Owns the Settings window. Made once at launch with every watcher, the
// business directory and the test action, and kept for the whole run; the
// window is made by the first show() and closing only hides it, so the window,
// its view and every section's form state survive to the next show(); its
// pixels do not (the backing store and the sections' pictures). Main thread
// only.
class SettingsWindowController : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Runs once on the new window: the main menu's shortcuts.
        std::function<void(QWidget*)> prepareWindow;
        // The clock of the relative times ("checked 2 min ago").
        const Clock* clock = &Clock::system();
    };

    // Without a business directory the controller keeps a throw-away one of
    // its own, never written to the user's documents.
    SettingsWindowController(SettingsSources sources, Options options, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    // Makes the window on the first call, centred on the screen that holds the
    // pointer; then brings it to the front. A window left on another screen is
    // brought to the pointer's screen; otherwise it stays where the user put it.
    void show();

    QWidget* window() const { return window_; }
    SettingsView* view() const { return view_; }
    BusinessDirectory& businesses() const { return *sources_.businesses; }

    static inline const QString windowTitle = QStringLiteral("Bonk Bell");
    // The name of the notice the window gives each time it is about to close.
    static inline const QString willCloseNotice = QStringLiteral("BonkBellSettingsWindowWillClose");

Q_SIGNALS:
    // Once each time the window is about to close (reopening gives none).
    void settingsWindowWillClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void fitAndPlace(bool first);

    SettingsSources sources_;
    Options options_;
    std::unique_ptr<BusinessDirectory> ownBusinesses_;
    QWidget* window_ = nullptr; // owned; only hidden when closed
    SettingsView* view_ = nullptr;
};
