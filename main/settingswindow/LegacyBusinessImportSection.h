#pragma once

#include "settingswindow/SectionFrame.h"

class LegacyBusinessImportCoordinator;
class QLabel;
class QPushButton;

// The Settings row of the legacy business import: the coordinator's sentence
// (caption, secondary, wrapping; left out while there is none) above the
// button "Import existing businesses…", which is never disabled. Main thread only.
class LegacyBusinessImportSection : public SectionFrame {
    Q_OBJECT
public:
    explicit LegacyBusinessImportSection(LegacyBusinessImportCoordinator& coordinator, QWidget* parent = nullptr);

    QLabel* messageLine() const { return message_; }
    QPushButton* importButton() const { return button_; }

public Q_SLOTS:
    // The window is closing: an open panel or confirmation goes, importing nothing.
    void settingsWindowWillClose();

protected:
    void redraw() override;

private:
    LegacyBusinessImportCoordinator& coordinator_;
    QLabel* message_;
    QPushButton* button_;
};
