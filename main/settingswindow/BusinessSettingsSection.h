#pragma once

#include <optional>

#include <QPointer>
#include <QString>
#include <QUuid>

#include "settingswindow/BusinessProfileEditor.h"
#include "settingswindow/SectionFrame.h"

class BusinessDirectory;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The "Businesses" section of the Settings window: the businesses of the
// directory with a picker of the one being edited ("All businesses" for
// none), an add row, the directory's last error with "Dismiss", and the
// editor of the selected business. It keeps only view state (the new name,
// one feedback line, the editor's last unsaved-edits report); the selection
// is the directory's, and switching away from or adding beside an editor with
// unsaved edits is refused. Main thread only.
class BusinessSettingsSection : public SectionFrame {
    Q_OBJECT
public:
    BusinessSettingsSection(BusinessDirectory& directory, BusinessEditorOptions editorOptions = {},
                            QWidget* parent = nullptr);

    // The Settings window is about to close: the editor drops its pending work.
    void settingsWindowWillClose();

    void selectBusiness(const std::optional<QUuid>& id);
    void createBusiness();

    bool editorHasUnsavedChanges() const { return editorHasUnsavedChanges_; }
    const std::optional<QString>& creationMessage() const { return creationMessage_; }
    BusinessProfileEditor* editor() const { return editor_.data(); }
    QLabel* headline() const { return headline_; }
    QComboBox* picker() const { return picker_; }
    QLineEdit* newNameField() const { return newName_; }
    QPushButton* addButton() const { return add_; }
    QLabel* creationLine() const { return creation_; }
    QLabel* errorLine() const { return error_; }
    QPushButton* dismissButton() const { return dismiss_; }
    QLabel* allBusinessesNote() const { return allNote_; }
    // The row of a business ("business.row.<UUID>"), or null.
    QWidget* row(const QUuid& id) const;

    static inline const QString allBusinessesHelp = QStringLiteral(
        "All businesses keeps your combined revenue view. Choose a business above to edit its name, connections "
        "or logo.");

protected:
    void redraw() override;

private:
    void directoryChanged();
    void editorReported(const QUuid& id, bool unsaved);
    void redrawRows();
    void placeEditor();

    BusinessDirectory& directory_;
    BusinessEditorOptions editorOptions_;
    std::optional<QString> creationMessage_;
    bool editorHasUnsavedChanges_ = false;
    std::optional<QUuid> seenSelection_;

    QLabel* headline_ = nullptr;
    QComboBox* picker_ = nullptr;
    QVBoxLayout* rowsColumn_ = nullptr;
    QLineEdit* newName_ = nullptr;
    QPushButton* add_ = nullptr;
    QWidget* addRow_ = nullptr;
    QLabel* creation_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* dismiss_ = nullptr;
    QVBoxLayout* editorSlot_ = nullptr;
    QWidget* divider_ = nullptr;
    QPointer<BusinessProfileEditor> editor_;
    QLabel* allNote_ = nullptr;
};
