#include "app/LegacyImportWiring.h"

#include <csignal>

#include <QDir>

#include "base/Log.h"
#include "base/Paths.h"
#include "legacy/LegacyBusinessImportCoordinator.h"

LegacyImportWiring::LegacyImportWiring(BusinessDirectory& directory)
    : coordinator_(std::make_unique<LegacyBusinessImportCoordinator>(directory, automaticFolder())) {
    const QString stopAt = Paths::nonEmptyEnv("BONK_BELL_IMPORT_STOP_AT");
    if (stopAt.isEmpty()) return;
    coordinator_->setCommitSteps([stopAt](const char* step) {
        if (stopAt != QLatin1String(step)) return;
        log(QStringLiteral("legacy business import: stopped at ") + stopAt);
        std::raise(SIGSTOP);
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
