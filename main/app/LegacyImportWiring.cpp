/*
 * Builds one legacy import coordinator over the directory and the folder from automaticFolder,
 * optionally gives it a commit-step hook, and passes each inventory it receives straight to that
 * coordinator.
 */
#include "app/LegacyImportWiring.h"

#include <QDir>

#include "base/Paths.h"
#include "base/StopPoint.h"
#include "legacy/LegacyBusinessImportCoordinator.h"

LegacyImportWiring::LegacyImportWiring(BusinessDirectory& directory)
    : coordinator_(std::make_unique<LegacyBusinessImportCoordinator>(directory, automaticFolder())) {
    // Without the variable, setCommitSteps is never called, so no commit step can stop the
    // process.
    if (Paths::nonEmptyEnv("BONK_BELL_IMPORT_STOP_AT").isEmpty()) return;
    coordinator_->setCommitSteps([](const char* step) {
        StopPoint::reached("BONK_BELL_IMPORT_STOP_AT", QStringLiteral("legacy business import"), step);
    });
}

LegacyImportWiring::~LegacyImportWiring() = default;

QString LegacyImportWiring::automaticFolder() {
    const QString named = Paths::nonEmptyEnv("BONK_BELL_PERSONAL_DIR");
    if (!named.isEmpty()) return named;
    return QDir(Paths::support()).filePath(QStringLiteral("PersonalBusinesses"));
}

void LegacyImportWiring::refreshInventory(const QList<ExistingBusinessSource>& inventory) {
    coordinator_->refreshInventory(inventory);
}
