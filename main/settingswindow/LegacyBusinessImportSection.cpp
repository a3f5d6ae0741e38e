/*
 * Shows the coordinator's message above a button row and keeps it in step with the coordinator.
 * Each changed signal schedules a redraw, and redraw copies the optional message into the label.
 * The button passes the section's window to chooseAndImport.
 */
#include "settingswindow/LegacyBusinessImportSection.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "legacy/LegacyBusinessImportCoordinator.h"
#include "platform/TextStyles.h"
#include "settingswindow/SectionKit.h"

LegacyBusinessImportSection::LegacyBusinessImportSection(LegacyBusinessImportCoordinator& coordinator,
                                                         QWidget* parent)
    : SectionFrame(6, parent), coordinator_(coordinator),
      message_(TextStyles::label(QString(), TextStyles::Style::caption, true, this)),
      button_(new QPushButton(LegacyBusinessImportCoordinator::buttonTitle, this)) {
    setObjectName(QStringLiteral("legacyBusinessImportSection"));
    message_->setObjectName(QStringLiteral("importMessage"));
    button_->setObjectName(QStringLiteral("importButton"));
    addRow(message_);
    QHBoxLayout* buttonRow = SectionKit::row();
    buttonRow->addWidget(button_);
    buttonRow->addStretch(1);
    addRow(buttonRow);
    connect(button_, &QPushButton::clicked, this, [this] { coordinator_.chooseAndImport(window()); });
    connect(&coordinator_, &LegacyBusinessImportCoordinator::changed, this, &SectionFrame::scheduleRedraw);
    // A first redraw sets the label before any change signal comes.
    redraw();
}

void LegacyBusinessImportSection::settingsWindowWillClose() { coordinator_.cancelPending(); }

void LegacyBusinessImportSection::redraw() {
    const auto& message = coordinator_.message();
    message_->setText(message.value_or(QString()));
    // Only nullopt hides the line; an empty string still leaves the label visible.
    message_->setVisible(message.has_value());
}
