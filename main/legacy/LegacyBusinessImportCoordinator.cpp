#include "legacy/LegacyBusinessImportCoordinator.h"

#include <cerrno>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>

#include <sys/stat.h>

#include "base/Log.h"
#include "businessdirectory/BusinessDirectory.h"
#include "platform/Dialogs.h"

using namespace LegacyBusinessMigration;

LegacyBusinessImportCoordinator::LegacyBusinessImportCoordinator(BusinessDirectory& directory,
                                                                 std::optional<QString> automaticSource,
                                                                 QObject* parent)
    : QObject(parent), directory_(directory), automaticSource_(std::move(automaticSource)) {}

LegacyBusinessImportCoordinator::~LegacyBusinessImportCoordinator() { cancelPending(); }

void LegacyBusinessImportCoordinator::setMessage(std::optional<QString> message) {
    if (message_ == message) return;
    message_ = std::move(message);
    Q_EMIT changed();
}

void LegacyBusinessImportCoordinator::refreshInventory(const QList<ExistingBusinessSource>& inventory) {
    directory_.refreshInventory(inventory, false);
    if (!directory_.canEdit()) return;
    // An inventory the directory did not take as it was settles nothing yet.
    QSet<BusinessSource> given, taken;
    for (const auto& e : inventory) given.insert(e.source);
    for (const auto& e : directory_.inventory()) taken.insert(e.source);
    if (given != taken || inventory.size() != directory_.inventory().size()) return;

    if (!automaticAttempted_) {
        automaticAttempted_ = true;
        if (!directory_.document().legacyImportReceipt && automaticSource_) {
            try {
                const bool found = hasProfile(*automaticSource_);
                if (found) holdingInventoryMigration_ = true;
                if (found && !directory_.businesses().isEmpty()) {
                    setMessage(existingSettings);
                } else if (found) {
                    const Review review = prepare(*automaticSource_);
                    if (!review.plan) {
                        setMessage(conflictMessage(review));
                    } else {
                        commit(*review.plan);
                        holdingInventoryMigration_ = false;
                        setMessage(preserved);
                    }
                }
            } catch (const std::exception& e) {
                // A probe that failed holds the migration back as a found profile does.
                holdingInventoryMigration_ = true;
                reportFailure(e);
            }
        }
    }
    if (!holdingInventoryMigration_) directory_.refreshInventory(inventory, true);
}

bool LegacyBusinessImportCoordinator::hasProfile(const QString& folder) {
    struct stat status {};
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("profile.json")));
    if (::lstat(path.constData(), &status) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw std::system_error(errno, std::generic_category(), "looking for profile.json");
}

Review LegacyBusinessImportCoordinator::prepare(const QString& folder) {
    const Snapshot snapshot = readSource(folder);
    const BusinessProfilesDocument target = directory_.document();
    const auto bytes = directory_.persistedData();
    return dryRun(snapshot, target, bytes, directory_.inventory());
}

void LegacyBusinessImportCoordinator::commit(const Plan& plan) {
    CommitCalls calls;
    calls.readTarget = [this] { return TargetState{directory_.document(), directory_.persistedData()}; };
    calls.currentInventory = [this] { return directory_.inventory(); };
    calls.commitProfiles = [this, &plan] {
        return directory_.importLegacyProfiles(plan.profiles, plan.receipt, plan.expectedDocument,
                                               plan.expectedPersistedData, plan.defaultBusinessID, plan.inventory);
    };
    calls.validateStagedLogo = [this](const QString& folder, const QUuid& assetID) {
        return directory_.validateStagedLogo(folder, assetID);
    };
    calls.reached = reached_;
    // The profiles document's folder, which holds the logo assets.
    const QString target = QFileInfo(directory_.migrationAssetsDirectory()).absolutePath();
    LegacyBusinessMigration::commit(plan, target, calls);
}

void LegacyBusinessImportCoordinator::reportFailure(const std::exception& error) {
    log(QStringLiteral("legacy business import: ") + QString::fromLocal8Bit(error.what()));
    const auto* failure = dynamic_cast<const Error*>(&error);
    if (failure && failure->failure() == Failure::uncertainCommit) {
        directory_.pauseEditingAfterUncertainImport();
        setMessage(directory_.error());
        return;
    }
    setMessage(incomplete);
}

QString LegacyBusinessImportCoordinator::conflictMessage(const Review& review) {
    const auto any = [&](Conflict::Kind kind) {
        return std::any_of(review.conflicts.cbegin(), review.conflicts.cend(),
                           [kind](const Conflict& c) { return c.kind == kind; });
    };
    if (any(Conflict::Kind::changedReceipt)) return changedReceipt;
    if (any(Conflict::Kind::existingTarget)) return existingTarget;
    return unverified;
}

QStringList LegacyBusinessImportCoordinator::summaryLines(const Plan& plan) const {
    QStringList lines;
    for (const BusinessProfile& p : plan.profiles) {
        QStringList names;
        for (const BusinessSource& source : p.sources) {
            QString name = source.revenueSourceID() + QStringLiteral(" (not currently connected)");
            for (const auto& entry : directory_.inventory())
                if (entry.source == source) {
                    name = entry.displayName;
                    break;
                }
            names << name;
        }
        lines << p.name + QStringLiteral(": ") + names.join(QStringLiteral(", ")) + QStringLiteral("; ") +
                     (p.brand.logoAssetID ? QStringLiteral("original logo preserved") : QStringLiteral("no logo"));
    }
    return lines;
}

void LegacyBusinessImportCoordinator::chooseAndImport(QWidget* window) {
    if (!directory_.canEdit()) {
        setMessage(directory_.error());
        return;
    }
    if (panel_ || confirmation_) {
        // One import at a time: the open one comes forward.
        QWidget* open = panel_ ? static_cast<QWidget*>(panel_.data()) : confirmation_.data();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* panel = new QFileDialog(window, panelTitle);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setFileMode(QFileDialog::Directory);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setWindowModality(Qt::WindowModal);
    // Qt's own panel has no message line: the message goes below its controls.
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
        auto* note = new QLabel(panelMessage, panel);
        note->setObjectName(QStringLiteral("panelMessage"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
    }
    panel_ = panel;
    const QPointer<LegacyBusinessImportCoordinator> self(this);
    const QPointer<QWidget> parent(window);
    Dialogs::choose(panel, {}, [self, parent](const QString& folder) {
        if (self) self->importFolder(folder, parent);
    });
}

void LegacyBusinessImportCoordinator::cancelPending() {
    if (QFileDialog* panel = panel_.data()) {
        panel_.clear();
        panel->reject();
    }
    if (QMessageBox* box = confirmation_.data()) {
        confirmation_.clear();
        box->reject();
    }
}

void LegacyBusinessImportCoordinator::importFolder(const QString& folder, QWidget* window) {
    panel_.clear();
    if (!directory_.canEdit()) {
        setMessage(directory_.error());
        return;
    }
    Review review;
    try {
        const Snapshot snapshot = readSource(folder);
        if (const auto& receipt = directory_.document().legacyImportReceipt;
            receipt && receipt->sourceFingerprint == snapshot.fingerprint) {
            setMessage(alreadyImported);
            return;
        }
        const BusinessProfilesDocument target = directory_.document();
        const auto bytes = directory_.persistedData();
        review = dryRun(snapshot, target, bytes, directory_.inventory());
    } catch (const std::exception& e) {
        reportFailure(e);
        return;
    }
    if (!review.plan) {
        setMessage(conflictMessage(review));
        return;
    }

    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    // Names of businesses and provider accounts are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Import %1 existing businesses?").arg(review.plan->profiles.size()));
    box->setInformativeText(summaryLines(*review.plan).join(QLatin1Char('\n')) + confirmTail);
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* importButton = box->addButton(QStringLiteral("Import"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(importButton);
    confirmation_ = box;
    const QPointer<LegacyBusinessImportCoordinator> self(this);
    const QPointer<QMessageBox> guard(box);
    const Plan plan = *review.plan;
    connect(box, &QDialog::finished, this, [self, guard, importButton, plan] {
        if (!self || !guard || self->confirmation_ != guard) return; // closed with the window
        const bool accepted = guard->clickedButton() == importButton;
        self->confirmation_.clear();
        if (accepted) self->confirmed(plan);
    }, Qt::SingleShotConnection);
    box->open();
    box->raise();
    box->activateWindow();
}

void LegacyBusinessImportCoordinator::confirmed(const Plan& plan) {
    try {
        commit(plan);
    } catch (const std::exception& e) {
        reportFailure(e);
        return;
    }
    holdingInventoryMigration_ = false;
    directory_.refreshInventory(directory_.inventory(), true);
    setMessage(imported);
}
