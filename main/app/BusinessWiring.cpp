/*
 * Adapts the business directory to the questions the connection inventory asks, and builds the
 * application's directory and the win-card logo storage hooks. DirectoryOwnership answers each
 * question by forwarding it to the directory or to the directory's document. StorageAccess puts
 * one WinCardBrandStorage behind the abstract access interface that WinCardBrandStore is handed.
 * The directory reads the global win-card brand through WinCardBrandStore, and that store reaches
 * its storage through the factory installed here.
 */
#include "app/BusinessWiring.h"

#include "app/WinCardBrandStore.h"
#include "base/Log.h"
#include "businessdirectory/BusinessDirectory.h"
#include "platform/Defaults.h"
#include "wincards/WinCardBrandStorage.h"

// Copies each directory business into the inventory's own shape (id, name and sources), keeping
// the directory's order.
QList<BusinessOwnership::Business> DirectoryOwnership::businesses() const {
    QList<Business> out;
    for (const auto& b : directory_->businesses()) out.append({b.id, b.name, b.sources});
    return out;
}

std::optional<QUuid> DirectoryOwnership::presentationOwner(const std::optional<QString>& eventSource,
                                                           const std::optional<QString>& projectID) const {
    return directory_->document().presentationOwner(eventSource, projectID);
}

std::optional<QUuid> DirectoryOwnership::owner(const BusinessSource& source) const {
    return directory_->document().owner(source);
}

// The document reports a bad state by throwing; any std::exception is turned into false, so
// callers get a plain yes or no.
bool DirectoryOwnership::isValid() const {
    try {
        directory_->document().validate();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<WinCardBrand> DirectoryOwnership::brand(const QUuid& business) const {
    return directory_->brand(business);
}

namespace {

// Each instance owns its own WinCardBrandStorage, built from the settings WinCardBrandStore passes
// in, and every method forwards to it unchanged.
class StorageAccess : public WinCardBrandStorageAccess {
public:
    explicit StorageAccess(const WinCardBrandStore::StorageSettings& s)
        : storage_(*s.defaults, s.directory, s.logger) {}
    QString logoURL() const override { return storage_.logoURL(); }
    bool sourceIsSmall() override { return storage_.sourceIsSmall(); }
    std::optional<QString> importLogo(const QString& path) override { return storage_.importLogo(path); }
    void removeLogo() override { storage_.removeLogo(); }
    std::optional<WinCardBrand> current() override { return storage_.current(); }
    std::optional<QImage> logoImage() override { return storage_.logoImage(); }

private:
    WinCardBrandStorage storage_;
};

} // namespace

namespace BusinessWiring {

// The legacy brand and small-source flag are read through WinCardBrandStore whenever the directory
// calls these functions, not once here; the caller owns the result through the Qt parent given.
BusinessDirectory* makeApplicationDirectory(QObject* parent) {
    BusinessDirectory::Options options;
    options.legacyBrand = [] { return WinCardBrandStore::current(); };
    options.legacySourceIsSmall = [] { return WinCardBrandStore::sourceIsSmall(); };
    options.logger = [](const QString& line) { log(line); };
    return new BusinessDirectory(std::make_unique<FileBusinessProfilesPersistence>(BusinessDirectory::profilesPath()),
                                 BusinessDirectory::assetsPath(), Defaults::standard(), std::move(options), parent);
}

// The first function makes a fresh StorageAccess for each settings value it is given; the second
// renders a card preview from a spec and an optional brand.
void installWinCardBrandStorage() {
    WinCardBrandStore::install(
        [](const WinCardBrandStore::StorageSettings& s) -> std::unique_ptr<WinCardBrandStorageAccess> {
            return std::make_unique<StorageAccess>(s);
        },
        [](const WinCardSpec& spec, const std::optional<WinCardBrand>& brand) {
            return WinCardBrandStorage::previewImage(spec, brand);
        });
}

} // namespace BusinessWiring
