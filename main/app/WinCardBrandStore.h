#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QString>

#include "wincards/WinCardSpec.h"

class Defaults;

// The operations of the application's brand logo storage that the rest of the
// application reaches through WinCardBrandStore. The storage itself (import,
// provenance, decoding) belongs to the win-card code, which installs it.
class WinCardBrandStorageAccess {
public:
    virtual ~WinCardBrandStorageAccess() = default;
    // "logo.png" in the storage's folder.
    virtual QString logoURL() const = 0;
    virtual bool sourceIsSmall() = 0;
    // None on success, else the sentence to show.
    virtual std::optional<QString> importLogo(const QString& path) = 0;
    virtual void removeLogo() = 0;
    virtual std::optional<WinCardBrand> current() = 0;
    virtual std::optional<QImage> logoImage() = 0;
};

// The one access point to the application's own win-card brand (the product
// name and logo shown when no business brand applies). It fixes the folder,
// creates the storage once, at the first use of a member that needs it, and
// forwards every operation to it.
namespace WinCardBrandStore {

// What the storage is made with: the standard user defaults (product name
// "winCardProductName", logo stamp "winCardLogoStamp"), the folder, and the log.
struct StorageSettings {
    Defaults* defaults = nullptr;
    QString directory;
    std::function<void(const QString&)> logger;
};
using StorageMaker = std::function<std::unique_ptr<WinCardBrandStorageAccess>(const StorageSettings&)>;
using PreviewMaker =
    std::function<std::optional<QImage>(const WinCardSpec&, const std::optional<WinCardBrand>&)>;

// Installed once by the win-card code, before the first use.
void install(StorageMaker storage, PreviewMaker preview);

// BONK_BELL_WINCARD_DIR when set and not empty, else "WinCard" in the support
// folder; worked out at every call.
QString directory();

QString logoURL();
bool sourceIsSmall();
std::optional<QString> importLogo(const QString& path);
void removeLogo();
std::optional<WinCardBrand> current();
std::optional<QImage> logoImage();
// A rendered card for previews; never creates the storage.
std::optional<QImage> previewImage(const WinCardSpec& spec, const std::optional<WinCardBrand>& brand);

// Tests: forget the storage (and, with `uninstall`, the installed makers).
void resetForTesting(bool uninstall = false);

} // namespace WinCardBrandStore
