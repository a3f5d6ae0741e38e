#pragma once

#include <memory>

#include <QString>

#include "app/ConnectionInventory.h"

class BusinessDirectory;
class LegacyBusinessImportCoordinator;

// The legacy business import as the application runs it: one coordinator for
// the whole run over the business directory and the older build's folder
// (BONK_BELL_PERSONAL_DIR when set and not empty, else "PersonalBusinesses"
// in the support folder). It receives every connection inventory the
// application builds, and the Settings window shows its row.
//
// BONK_BELL_IMPORT_STOP_AT names a step of the import's commit at which the
// process stops itself (SIGSTOP) after logging "legacy business import:
// stopped at <step>", so that a test can kill it there.
class LegacyImportWiring : public InventoryReceiver {
public:
    explicit LegacyImportWiring(BusinessDirectory& directory);
    ~LegacyImportWiring() override;

    static QString automaticFolder();

    LegacyBusinessImportCoordinator* coordinator() const { return coordinator_.get(); }
    void refreshInventory(const QList<ExistingBusinessSource>& inventory) override;

private:
    std::unique_ptr<LegacyBusinessImportCoordinator> coordinator_;
};
