#pragma once

#include <functional>
#include <optional>

#include <QFileDialog>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include "businesses/BusinessSource.h"
#include "legacy/LegacyBusinessMigration.h"

class BusinessDirectory;
class QWidget;

// Decides when an older build's private business folder is imported into the
// business directory, and turns every outcome into one sentence (message()).
// Made once by the application over the directory and the folder tried by
// itself; every connection inventory the application builds comes through
// refreshInventory(), which hands it to the directory and, once per run,
// imports that folder by itself when the directory has no businesses yet.
// The Settings row's button runs chooseAndImport(): a folder panel, then a
// confirmation listing what will be imported. Both are window-modal and never
// block; cancelPending() closes them with nothing imported. From the moment
// the automatic folder is found to hold a profile until an import succeeds,
// the directory's own filing of connections into businesses is held back.
// Main thread only.
class LegacyBusinessImportCoordinator : public QObject {
    Q_OBJECT
public:
    LegacyBusinessImportCoordinator(BusinessDirectory& directory, std::optional<QString> automaticSource,
                                    QObject* parent = nullptr);
    ~LegacyBusinessImportCoordinator() override;

    const std::optional<QString>& message() const { return message_; }

    void refreshInventory(const QList<ExistingBusinessSource>& inventory);
    // Opens the folder panel over `window`; a chosen folder is imported after
    // the confirmation. Refused with the directory's error while it cannot edit.
    void chooseAndImport(QWidget* window = nullptr);
    // Closes an open panel or confirmation; nothing is imported.
    void cancelPending();
    // Called with each step's name as a commit reaches it.
    void setCommitSteps(std::function<void(const char*)> reached) { reached_ = std::move(reached); }

    QFileDialog* panel() const { return panel_; }
    QMessageBox* confirmation() const { return confirmation_; }

    static inline const QString buttonTitle = QStringLiteral("Import existing businesses\u2026");
    static inline const QString panelTitle = QStringLiteral("Import existing businesses");
    static inline const QString panelMessage = QStringLiteral(
        "Choose the PersonalBusinesses folder containing profile.json and the existing business logos.");
    static inline const QString existingSettings =
        QStringLiteral("Existing private business settings are available. Use Import existing businesses to review "
                       "them alongside your current settings.");
    static inline const QString preserved = QStringLiteral(
        "Your existing business names, logos and assignments were preserved. A local backup was kept.");
    static inline const QString alreadyImported =
        QStringLiteral("These businesses were already imported. Your current edits were kept.");
    static inline const QString imported =
        QStringLiteral("Businesses imported. The original files and a local backup were kept.");
    static inline const QString changedReceipt =
        QStringLiteral("A different business profile was already imported. Current settings and both source folders "
                       "were kept; this import needs local review.");
    static inline const QString existingTarget =
        QStringLiteral("An existing business already owns an imported connection. Both sets of settings were kept; "
                       "resolve that assignment before importing.");
    static inline const QString unverified =
        QStringLiteral("Import needs verified connection identities before it can preserve every assignment. "
                       "Existing businesses and source files were kept.");
    static inline const QString incomplete =
        QStringLiteral("Import did not complete. Existing settings and source files were kept; review the local "
                       "backup before retrying.");
    static inline const QString confirmTail =
        QStringLiteral("\n\nExisting businesses and provider connections stay in place. Names, original logo files "
                       "and assignments are copied with a local backup.");

    // The confirmation's lines: one per planned business.
    QStringList summaryLines(const LegacyBusinessMigration::Plan& plan) const;
    static QString conflictMessage(const LegacyBusinessMigration::Review& review);

Q_SIGNALS:
    // message() changed.
    void changed();

private:
    void setMessage(std::optional<QString> message);
    void importFolder(const QString& folder, QWidget* window);
    void confirmed(const LegacyBusinessMigration::Plan& plan);
    LegacyBusinessMigration::Review prepare(const QString& folder);
    void commit(const LegacyBusinessMigration::Plan& plan);
    void reportFailure(const std::exception& error);
    static bool hasProfile(const QString& folder);

    BusinessDirectory& directory_;
    std::optional<QString> automaticSource_;
    std::optional<QString> message_;
    bool automaticAttempted_ = false;
    bool holdingInventoryMigration_ = false;
    QPointer<QFileDialog> panel_;
    QPointer<QMessageBox> confirmation_;
    std::function<void(const char*)> reached_;
};
