#pragma once

// Picks a file in a brand block's logo chooser as a person does: opens it
// with its button, types the name into Qt's own dialog and presses Return.
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include "settingswindow/WinCardBrandBlock.h"

namespace settingswindow_test {

inline bool chooseLogoFile(WinCardBrandBlock* block, const QString& folder, const QString& fileName) {
    QTest::mouseClick(block->chooseButton(), Qt::LeftButton);
    QFileDialog* panel = block->logoPanel();
    if (!panel) return false;
    panel->setDirectory(folder);
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!field) return false;
    field->setText(fileName);
    QTest::keyClick(field, Qt::Key_Return);
    return true;
}

} // namespace settingswindow_test
