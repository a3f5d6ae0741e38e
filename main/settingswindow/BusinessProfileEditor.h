#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include "businesses/BusinessSource.h"
#include "settingswindow/WinCardBrandBlock.h"

class BusinessDirectory;
class Clock;
class QCheckBox;
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QPushButton;
class QVBoxLayout;
class Settings;
class Sleeper;
struct BusinessProfile;

// What the business editor draws its sample card with; every part has a
// default (no amounts, the system clock and sleeper, the win-card renderer).
struct BusinessEditorOptions {
    // "showWinAmounts" and "winCardLogoStamp"; without it no amount is shown.
    Settings* settings = nullptr;
    Sleeper* sleeper = nullptr;
    const Clock* clock = nullptr;
    WinCardBrandSource::PreviewMaker previewImage;
};

// Edits one business of the directory: its name, which connections belong to
// it (with a confirmation when connections move between businesses or go back
// to the default business), its logo with a sample card, and its removal.
// Holds only unsaved edits (the typed name, the ticks), a prepared connection
// change with the document revision it was prepared from, and the transient
// state of the chooser and the preview; every change goes through the
// directory, whose refusals show in the business section's error row. Its
// dialogs are window-modal and never block. Main thread only.
class BusinessProfileEditor : public QWidget {
    Q_OBJECT
public:
    BusinessProfileEditor(BusinessDirectory& directory, const QUuid& businessID, std::function<void(bool)> onDraftChanged,
                          BusinessEditorOptions options = {}, QWidget* parent = nullptr);
    ~BusinessProfileEditor() override;

    const QUuid& businessID() const { return businessID_; }
    const BusinessProfile* business() const;
    bool isDefault() const;
    QList<ExistingBusinessSource> sourceChoices() const;
    QString sourceLabel(const ExistingBusinessSource& choice) const;
    QString assignmentConfirmation() const;

    void applySources();
    void confirmSourceAssignment();
    void clearPendingAssignment();
    void reportDraftState();
    // Stops the waiting preview and an open chooser, closes both dialogs and
    // drops a prepared change; the typed name, the ticks and the message stay.
    void cancelPendingWork();
    // No longer follows the directory (the section is replacing this editor).
    void detach();

    void saveName();
    void rebuildPreview();
    void schedulePreview();
    WinCardSpec sampleCard() const;

    // The unsaved state and what is on screen, for the section and tests.
    QString name() const;
    const QSet<BusinessSource>& sourceSelection() const { return sourceSelection_; }
    void setTicked(const BusinessSource& source, bool ticked);
    const std::optional<QString>& editorMessage() const { return editorMessage_; }
    bool hasPendingAssignment() const { return pendingAssignment_.has_value(); }
    QMessageBox* assignmentDialog() const { return assignmentDialog_.data(); }
    QMessageBox* removalDialog() const { return removalDialog_.data(); }
    QLineEdit* nameField() const { return nameField_; }
    QPushButton* saveNameButton() const { return saveName_; }
    QLabel* letteringNote() const { return letteringNote_; }
    QLabel* legacyLogoNote() const { return legacyNote_; }
    QLabel* previewCaption() const { return caption_; }
    QLabel* messageLine() const { return message_; }
    QLabel* noChoicesNote() const { return noChoices_; }
    QLabel* unavailableNote() const { return unavailable_; }
    QPushButton* applyButton() const { return apply_; }
    QPushButton* removeButton() const { return remove_; }
    QLabel* defaultNote() const { return defaultNote_; }
    QList<QCheckBox*> toggles() const;
    QCheckBox* toggle(const BusinessSource& source) const;
    WinCardBrandBlock* brandBlock() const { return block_; }

    static inline const QString lettering = QStringLiteral(
        "Card lettering uses up to 40 characters: A\u2013Z, 0\u20139 and common punctuation. The preview shows how "
        "this name will appear.");
    static inline const QString sampleCaption = QStringLiteral("Sample card. No sale or notification is created.");
    static inline const QString namePreviewCaption =
        QStringLiteral("Name preview. Save the name to use it on future cards.");

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void directoryChanged();
    void settingsChanged();
    void nameEdited();
    void redraw();
    void redrawToggles();
    void askAssignment();
    void askRemoval();
    void closeDialog(QPointer<QMessageBox>& dialog);
    std::optional<WinCardBrand> typedBrand() const;
    // The sentence that refuses the file, to show beside the logo controls.
    std::optional<QString> importLogo(const QString& path);

    BusinessDirectory* directory_;
    QUuid businessID_;
    std::function<void(bool)> onDraftChanged_;
    BusinessEditorOptions options_;
    bool attached_ = true;

    QSet<BusinessSource> sourceSelection_;
    std::optional<QSet<BusinessSource>> pendingAssignment_;
    std::optional<std::uint64_t> expectedAssignmentRevision_;
    QHash<BusinessSource, QUuid> pendingSourceOwners_;
    QList<QUuid> pendingMoveOwners_;
    bool pendingReturnsToDefault_ = false;
    std::optional<QString> editorMessage_;

    // What the directory and the settings showed last, to follow their changes.
    std::uint64_t seenRevision_ = 0;
    QString seenName_;
    QList<BusinessSource> seenSources_;
    bool seenPresent_ = false;
    QString seenStamp_;
    bool seenAmounts_ = false;
    // The toggles as drawn: source, label, enabled.
    QList<std::tuple<BusinessSource, QString, bool>> drawnToggles_;

    QWidget* content_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QPushButton* saveName_ = nullptr;
    QLabel* letteringNote_ = nullptr;
    QVBoxLayout* togglesColumn_ = nullptr;
    QLabel* noChoices_ = nullptr;
    QPushButton* apply_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QLabel* message_ = nullptr;
    WinCardBrandBlock* block_ = nullptr;
    QLabel* legacyNote_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* defaultNote_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPointer<QMessageBox> assignmentDialog_;
    QPointer<QMessageBox> removalDialog_;
};
