#pragma once

#include "providers/shops/ShopKind.h"
#include "settingswindow/ConnectionSection.h"

class QCheckBox;
class ShopWatcher;

// One shop in the Settings window (Polar, Lemon Squeezy, Dodo Payments,
// Whop): the same section for all four, its texts chosen by the watcher's
// kind. A tick box (not for Lemon Squeezy, which has no separate host) sends
// the key to the shop's sandbox or test host; it keeps its state across
// connects and disconnects, while the badge follows the stored account. Whop
// adds "Send a test Whop slap", which drops a sample Whop sale into the inbox
// whether or not a key is stored.
class ShopSection : public ConnectionSection {
    Q_OBJECT
public:
    ShopSection(ShopWatcher& shop, RelativeTimeTicker& ticker, QWidget* parent = nullptr);

    ShopKind kind() const { return kind_; }
    // None for Lemon Squeezy.
    QCheckBox* testHostBox() const { return testHost_; }
    // Whop only.
    QPushButton* whopTestButton() const { return whopTest_; }

    // The sample Whop sale into the inbox folder; a failure is only logged.
    static void sendWhopTest();

    static QString badgeText(ShopKind kind);
    static QString testHostLabel(ShopKind kind);
    static QString placeholder(ShopKind kind);

private:
    ShopKind kind_;
    QCheckBox* testHost_ = nullptr;
    QPushButton* whopTest_ = nullptr;
};
