#pragma once

#include "settingswindow/SectionFrame.h"

class QCheckBox;
class Settings;

// The "When money comes back" section of the Settings window: the switch for
// quiet notes on refunds and failed payments, bound to "refundNotes" (stored
// at once, and following any other writer). Main thread only.
class QuietNotesSection : public SectionFrame {
    Q_OBJECT
public:
    explicit QuietNotesSection(Settings& settings, QWidget* parent = nullptr);

    QCheckBox* refundSwitch() const { return refundNotes_; }

private:
    void redraw() override;

    Settings& settings_;
    QCheckBox* refundNotes_ = nullptr;
};
