#pragma once

#include <memory>

#include <QObject>

#include "app/ConnectionInventory.h"

class BusinessDirectory;

// The business directory as the connection inventory reads it.
class DirectoryOwnership : public BusinessOwnership {
public:
    explicit DirectoryOwnership(BusinessDirectory& directory) : directory_(&directory) {}
    QList<Business> businesses() const override;
    std::optional<QUuid> presentationOwner(const std::optional<QString>& eventSource,
                                           const std::optional<QString>& projectID) const override;
    std::optional<QUuid> owner(const BusinessSource& source) const override;
    bool isValid() const override;
    std::optional<WinCardBrand> brand(const QUuid& business) const override;

private:
    BusinessDirectory* directory_;
};

namespace BusinessWiring {
// The application's directory: "profiles-v1.json" and "Assets" in the
// "Businesses" folder, the standard defaults, the global win-card brand and the log.
BusinessDirectory* makeApplicationDirectory(QObject* parent);
// Puts the win-card code's logo storage and card preview behind WinCardBrandStore.
void installWinCardBrandStorage();
} // namespace BusinessWiring
