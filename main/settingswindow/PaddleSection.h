#pragma once

#include "settingswindow/ConnectionSection.h"

class PaddleWatcher;
class QLineEdit;
class RevenueCatWatcher;

// Paddle in the Settings window: one pasted key, the "SANDBOX" badge while a
// sandbox key is stored, and links to both of Paddle's key pages.
class PaddleSection : public ConnectionSection {
    Q_OBJECT
public:
    PaddleSection(PaddleWatcher& paddle, RelativeTimeTicker& ticker, QWidget* parent = nullptr);
};

// RevenueCat in the Settings window: the secret key and an optional project
// ID (the watcher finds the project itself when the key sees only one). Return
// in either field connects; a success empties both, a failure keeps both.
class RevenueCatSection : public ConnectionSection {
    Q_OBJECT
public:
    RevenueCatSection(RevenueCatWatcher& revenueCat, RelativeTimeTicker& ticker, QWidget* parent = nullptr);

    QLineEdit* projectField() const { return project_; }

private:
    QLineEdit* project_;
};
