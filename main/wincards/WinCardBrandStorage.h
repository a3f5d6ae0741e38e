#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QString>

#include "base/PngChunks.h"
#include "wincards/WinCardSpec.h"

class Defaults;

// Keeps one seller logo in one folder: imports a picked PNG, JPEG or
// allow-listed SVG as "logo.png" (at most 512 pixels on its longer side, with
// a provenance record of the source's size in its PNG description), decodes
// it again into a WinCardLogo fitted to the card's logo box, and caches that
// per logo stamp and file identity. An empty stamp means no logo. Main thread
// only.
class WinCardBrandStorage {
public:
    using Logger = std::function<void(const QString&)>;
    using StampWriter = std::function<void(const QString&)>;

    static constexpr qint64 maxFileBytes = 20 * 1024 * 1024;
    static constexpr int maxStoredSide = 512;
    // The largest "logo.png" a logo store writes: a 512 x 512 RGBA image whose
    // data does not compress, the description record and the encoder's other
    // chunks (a colour profile), with room to spare. A stored logo (ours, or
    // one an older build's folder brought) larger than this was not written
    // by a logo store, and is refused unread.
    static constexpr qint64 maxStoredFileBytes =
        PngChunks::imageDataBound({maxStoredSide, maxStoredSide, 8, 6, false}) + 64 * 1024;
    // Declared pixels a picked source may have: its decoder walks through
    // every one of them, however small the result, and a PNG costs several
    // times a JPEG's time a pixel (every byte inflated and unfiltered, against
    // the coded blocks of a JPEG scaled as it is decoded). A logo of
    // 8000 x 5000, or a 200-megapixel photo, passes.
    static constexpr qint64 maxPngPixels = 40'000'000;
    static constexpr qint64 maxJpegPixels = 200'000'000;
    // What a decoder may hold at once for a picked source: the rows of a PNG
    // scaled as it is read; all of one it decodes whole before it is shrunk
    // (interlaced, a palette, grey or 16 bits a sample); a JPEG at the eighths
    // it is decoded at, and every coefficient of one in several scans.
    static constexpr qint64 maxHeldBytes = 64LL * 1024 * 1024;
    // A picked JPEG's scans (each a pass over the whole image) and its
    // metadata segments (each kept by the decoder): far above any encoder's.
    static constexpr int maxJpegScans = 100;
    static constexpr qint64 maxJpegMetadataBytes = 4 * 1024 * 1024;

    static inline const QString readMessage = QStringLiteral("Couldn't read that image. Try a PNG, JPG or SVG.");
    static inline const QString sizeMessage = QStringLiteral("That file is too big (20 MB max).");
    static inline const QString saveMessage = QStringLiteral("Couldn't save that logo. Please try again.");
    static inline const QString unreadableWarning =
        QStringLiteral("WARN win card logo unreadable; drawing without it");

    // `fixedName` (an empty text counts) replaces "winCardProductName";
    // `fixedLogoStamp` replaces "winCardLogoStamp"; without a stamp writer a
    // new stamp is written under "winCardLogoStamp". Nothing is created.
    WinCardBrandStorage(Defaults& defaults, QString directory, Logger logger,
                        std::optional<QString> fixedName = std::nullopt,
                        std::optional<QString> fixedLogoStamp = std::nullopt, StampWriter stampWriter = {});

    const QString& directory() const { return directory_; }
    QString logoURL() const;

    // None on success, else the sentence to show.
    std::optional<QString> importLogo(const QString& path);
    void removeLogo();
    std::optional<WinCardBrand> current();
    // The logo loads and its source's longer side is under 300 pixels.
    bool sourceIsSmall();
    std::optional<QImage> logoImage();

    static std::optional<QImage> image(const WinCardLogo& logo);
    static std::optional<QImage> previewImage(const WinCardSpec& spec, const std::optional<WinCardBrand>& brand);

private:
    QString stamp() const;
    std::optional<WinCardLogo> loadLogo();
    void fail(const QString& stamp);

    Defaults& defaults_;
    QString directory_;
    Logger logger_;
    std::optional<QString> fixedName_;
    std::optional<QString> fixedLogoStamp_;
    StampWriter stampWriter_;
    std::optional<QString> cachedKey_;
    std::optional<WinCardLogo> cachedLogo_;
    int cachedSourceLongestSide_ = 0;
    std::optional<QString> warnedStamp_;
};
