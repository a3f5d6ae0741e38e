/*
 * Adapts the brand store's free functions to the callback bundle a win-card section expects, and
 * builds the section over it. Each callback calls WinCardBrandStore only when invoked, so the
 * storage is first created when the section asks for something.
 */
#include "app/WinCardSectionWiring.h"

#include "app/WinCardBrandStore.h"
#include "settingswindow/WinCardSection.h"

namespace WinCardSectionWiring {

WinCardBrandSource brandStore() {
    WinCardBrandSource source;
    source.brand = [] { return WinCardBrandStore::current(); };
    source.previewImage = [](const WinCardSpec& card, const std::optional<WinCardBrand>& brand) {
        return WinCardBrandStore::previewImage(card, brand);
    };
    source.logoImage = [] { return WinCardBrandStore::logoImage(); };
    source.sourceIsSmall = [] { return WinCardBrandStore::sourceIsSmall(); };
    source.importLogo = [](const QString& path) { return WinCardBrandStore::importLogo(path); };
    source.removeLogo = [] { WinCardBrandStore::removeLogo(); };
    return source;
}

WinCardSection* makeSection(Settings& settings, QWidget* parent) {
    return new WinCardSection(settings, brandStore(), {}, parent);
}

} // namespace WinCardSectionWiring
