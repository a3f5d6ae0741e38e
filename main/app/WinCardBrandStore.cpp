/*
 * Holds the process-wide win-card brand storage behind free functions. install() records two
 * makers in a function-local static. The first call that needs storage builds it with the standard
 * defaults, the folder and the log, and keeps it for later calls. With no maker installed, each
 * operation falls back: the logo URL to a fixed path, the queries to empty, an import to an error
 * sentence, and one warning is logged.
 */
#include "app/WinCardBrandStore.h"

#include <QDir>

#include "base/Log.h"
#include "base/Paths.h"
#include "platform/Defaults.h"

namespace {

struct State {
    WinCardBrandStore::StorageMaker makeStorage;
    WinCardBrandStore::PreviewMaker makePreview;
    std::unique_ptr<WinCardBrandStorageAccess> storage;
    // Set once the missing-storage warning has been logged, so it appears at most once until a
    // reset.
    bool warned = false;
};

State& state() {
    static State s;
    return s;
}

// The one storage, made at first use. Without installed win-card code there is
// none: the brand is absent and an import fails with its save sentence.
WinCardBrandStorageAccess* storage() {
    State& s = state();
    // A maker that returns null is tried again on the next call, because the pointer stays empty
    // and this condition stays true.
    if (!s.storage && s.makeStorage) {
        s.storage = s.makeStorage({&Defaults::standard(), WinCardBrandStore::directory(),
                                   [](const QString& line) { log(line); }});
    }
    if (!s.storage && !s.warned) {
        s.warned = true;
        log(QStringLiteral("WARN win-card brand storage is not available in this build"));
    }
    return s.storage.get();
}

} // namespace

namespace WinCardBrandStore {

void install(StorageMaker storageMaker, PreviewMaker preview) {
    state().makeStorage = std::move(storageMaker);
    state().makePreview = std::move(preview);
}

QString directory() {
    const QString env = Paths::nonEmptyEnv("BONK_BELL_WINCARD_DIR");
    if (!env.isEmpty()) return env;
    return QDir(Paths::support()).filePath(QStringLiteral("WinCard"));
}

QString logoURL() {
    if (auto* s = storage()) return s->logoURL();
    // Without storage the URL is still the expected file in the folder, whether or not that file
    // exists.
    return QDir(directory()).filePath(QStringLiteral("logo.png"));
}

bool sourceIsSmall() {
    auto* s = storage();
    return s && s->sourceIsSmall();
}

std::optional<QString> importLogo(const QString& path) {
    if (auto* s = storage()) return s->importLogo(path);
    return QStringLiteral("Couldn't save that logo. Please try again.");
}

void removeLogo() {
    if (auto* s = storage()) s->removeLogo();
}

std::optional<WinCardBrand> current() {
    if (auto* s = storage()) return s->current();
    return std::nullopt;
}

std::optional<QImage> logoImage() {
    if (auto* s = storage()) return s->logoImage();
    return std::nullopt;
}

std::optional<QImage> previewImage(const WinCardSpec& spec, const std::optional<WinCardBrand>& brand) {
    const auto& make = state().makePreview;
    return make ? make(spec, brand) : std::nullopt;
}

void resetForTesting(bool uninstall) {
    State& s = state();
    // Dropping the storage lets the next use rebuild it with whatever makers are installed at that
    // time.
    s.storage.reset();
    s.warned = false;
    if (uninstall) {
        s.makeStorage = nullptr;
        s.makePreview = nullptr;
    }
}

} // namespace WinCardBrandStore
