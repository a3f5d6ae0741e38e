#pragma once

// A win-card brand source with no logo and nothing to import: the sample
// card drawn by `preview`, for windows that show the win-card section
// without the application's brand store.
#include "settingswindow/WinCardBrandBlock.h"

namespace testing_support {

inline WinCardBrandSource noLogoBrand(WinCardBrandSource::PreviewMaker preview) {
    WinCardBrandSource brand;
    brand.brand = [] { return std::optional<WinCardBrand>(); };
    brand.previewImage = std::move(preview);
    brand.logoImage = [] { return std::optional<QImage>(); };
    brand.sourceIsSmall = [] { return false; };
    brand.importLogo = [](const QString&) { return std::optional<QString>(); };
    brand.removeLogo = [] {};
    return brand;
}

} // namespace testing_support
