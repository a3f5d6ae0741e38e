#pragma once

#include "settingswindow/SectionFrame.h"

class Defaults;
class QCheckBox;

// The usage-counts section of the Settings window: the switch bound to
// "sendUsageCounts". Whenever the switch turns off, by this section or any
// other writer, the pings still under way are cancelled; turning it on sends
// nothing. Main thread only.
class UsageCountsSection : public SectionFrame {
    Q_OBJECT
public:
    explicit UsageCountsSection(Defaults& defaults, QWidget* parent = nullptr);

    QCheckBox* usageSwitch() const { return send_; }

private:
    // Follows the stored value; cancels when it turned off since last seen.
    void settingsChanged();

    Defaults& defaults_;
    bool seen_ = true;
    QCheckBox* send_ = nullptr;
};
