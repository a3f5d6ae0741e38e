#include "wincards/WinCardBrandStorage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include "base/JpegSegments.h"
#include "base/JsonText.h"
#include "base/PngChunks.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "wincards/SafeWinCardSVG.h"
#include "wincards/WinCardLayout.h"
#include "wincards/WinCardRenderer.h"
#include "wincards/WinCardText.h"

namespace {

const QString kNameKey = QStringLiteral("winCardProductName");
const QString kStampKey = QStringLiteral("winCardLogoStamp");
const QString kLogoFile = QStringLiteral("logo.png");
const QString kDescription = QStringLiteral("Description");
// Enough for the largest source decoded whole (WinCardBrandStorage::maxWholeDecodeBytes).
constexpr int kAllocationLimitMB = 64;

// The decoder's allocation limit is process-wide: it is set for one decode and
// put back afterwards (main thread only).
class AllocationLimit {
public:
    explicit AllocationLimit(int mbytes) : previous_(QImageReader::allocationLimit()) {
        QImageReader::setAllocationLimit(mbytes);
    }
    ~AllocationLimit() { QImageReader::setAllocationLimit(previous_); }

private:
    int previous_;
};

int roundClamped(double v, int high) {
    const double r = std::round(v); // halves away from zero
    return static_cast<int>(std::clamp(r, 1.0, static_cast<double>(high)));
}

bool validSide(double v) { return std::isfinite(v) && v > 0 && v <= 1e9; }

struct Provenance {
    double width = 0;
    double height = 0;

    QByteArray json() const {
        return QByteArray::fromStdString(nlohmann::json{{"version", 1}, {"width", width}, {"height", height}}.dump());
    }
    static std::optional<Provenance> parse(const QString& text) {
        try {
            const auto parsed = JsonText::parse(text.toUtf8());
            if (!parsed) return std::nullopt;
            const nlohmann::json& j = *parsed;
            if (!j.is_object() || !j.contains("version") || !j.at("version").is_number_integer() ||
                j.at("version").get<long long>() != 1)
                return std::nullopt;
            if (!j.contains("width") || !j.at("width").is_number() || !j.contains("height") ||
                !j.at("height").is_number())
                return std::nullopt;
            const Provenance p{j.at("width").get<double>(), j.at("height").get<double>()};
            if (!validSide(p.width) || !validSide(p.height)) return std::nullopt;
            return p;
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    }
};

// Every pixel converted to sRGB, 8-bit RGBA with premultiplied alpha.
QImage toSRGB(QImage image) {
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

// A regular file of at most `limit` bytes; anything else (missing, a FIFO,
// device or folder, a read error) is unreadable.
enum class ReadResult { ok, unreadable, tooBig };
ReadResult readBounded(const QString& path, QByteArray& out, qint64 limit) {
    switch (Files::readRegularFile(path, &out, limit)) {
    case Files::ReadOutcome::read: return ReadResult::ok;
    case Files::ReadOutcome::tooLarge: return ReadResult::tooBig;
    case Files::ReadOutcome::missing:
    case Files::ReadOutcome::notRegular:
    case Files::ReadOutcome::failed: break;
    }
    return ReadResult::unreadable;
}

// What decoding the picked bytes holds at once beyond a few rows, from their
// chunks or segments: nothing when they are scaled as they are decoded. The
// bytes a reader is given go to `given`. None when the bytes are refused
// before any reader sees them.
std::optional<qint64> wholeDecodeBytes(const QByteArray& bytes, QByteArray& given) {
    if (PngChunks::hasSignature(bytes)) {
        const auto png = PngChunks::read(bytes, WinCardBrandStorage::maxSourcePixels);
        if (!png) return std::nullopt;
        given = QByteArray::fromRawData(png->bytes.data(), png->bytes.size());
        const PngChunks::Header& h = png->header;
        if (!h.interlaced && h.depth <= 8) return 0;
        return h.pixels() * (h.depth == 16 ? 16 : 8);
    }
    given = bytes;
    if (!JpegSegments::hasStart(bytes)) return 0; // the reader's format check refuses it
    const auto jpeg = JpegSegments::read(bytes);
    if (!jpeg || jpeg->scans > WinCardBrandStorage::maxJpegScans ||
        jpeg->metadataBytes > WinCardBrandStorage::maxJpegMetadataBytes)
        return std::nullopt;
    return jpeg->decodedWhole() ? jpeg->coefficientBytes() : 0;
}

// A PNG or JPEG thumbnail, its declared size and what decoding it holds
// checked before anything is decoded.
std::optional<std::pair<QImage, QSizeF>> rasterSource(const QByteArray& bytes) {
    QByteArray given;
    const auto whole = wholeDecodeBytes(bytes, given);
    if (!whole || *whole > WinCardBrandStorage::maxWholeDecodeBytes) return std::nullopt;
    QBuffer buffer;
    buffer.setData(given);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg") return std::nullopt;
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() <= 0 || declared.height() <= 0) return std::nullopt;
    if (qint64(declared.width()) * qint64(declared.height()) > WinCardBrandStorage::maxSourcePixels)
        return std::nullopt;
    reader.setAutoTransform(true);
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    QSizeF provenance = turned ? QSizeF(declared.height(), declared.width()) : QSizeF(declared);
    if (!validSide(provenance.width()) || !validSide(provenance.height())) return std::nullopt;
    const int side = WinCardBrandStorage::maxStoredSide;
    if (declared.width() > side || declared.height() > side) {
        QSize scaled = declared.scaled(side, side, Qt::KeepAspectRatio);
        reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
    }
    const AllocationLimit limit(kAllocationLimitMB);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return std::pair{toSRGB(image), provenance};
}

std::optional<std::pair<QImage, QSizeF>> svgSource(const QByteArray& bytes) {
    const auto size = SafeWinCardSVG::acceptedSize(bytes);
    if (!size) return std::nullopt;
    // The renderer gets exactly the bytes the allow-list accepted.
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid()) return std::nullopt;
    const double width = size->width(), height = size->height();
    const double scale = std::min(512.0 / height, 512.0 / width);
    const int w = roundClamped(width * scale, 512), h = roundClamped(height * scale, 512);
    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::transparent);
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, w, h));
    }
    bool anyVisible = false;
    for (int y = 0; y < h && !anyVisible; ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < w; ++x)
            if (row[x * 4 + 3] != 0) {
                anyVisible = true;
                break;
            }
    }
    if (!anyVisible) return std::nullopt;
    return std::pair{image, *size};
}

} // namespace

WinCardBrandStorage::WinCardBrandStorage(Defaults& defaults, QString directory, Logger logger,
                                         std::optional<QString> fixedName, std::optional<QString> fixedLogoStamp,
                                         StampWriter stampWriter)
    : defaults_(defaults), directory_(std::move(directory)), logger_(std::move(logger)),
      fixedName_(std::move(fixedName)), fixedLogoStamp_(std::move(fixedLogoStamp)),
      stampWriter_(std::move(stampWriter)) {
    if (!stampWriter_) stampWriter_ = [this](const QString& s) { defaults_.setString(kStampKey, s); };
}

QString WinCardBrandStorage::logoURL() const { return QDir(directory_).filePath(kLogoFile); }

QString WinCardBrandStorage::stamp() const {
    if (fixedLogoStamp_) return *fixedLogoStamp_;
    return defaults_.stringValue(kStampKey).value_or(QString());
}

std::optional<QString> WinCardBrandStorage::importLogo(const QString& path) {
    QByteArray bytes;
    switch (readBounded(path, bytes, maxFileBytes)) {
    case ReadResult::unreadable: return readMessage;
    case ReadResult::tooBig: return sizeMessage;
    case ReadResult::ok: break;
    }

    const bool svg = QFileInfo(path).suffix().toLower() == QLatin1String("svg");
    const auto source = svg ? svgSource(bytes) : rasterSource(bytes);
    if (!source) return readMessage;

    QByteArray png;
    {
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "png");
        writer.setText(kDescription, QString::fromUtf8(Provenance{source->second.width(), source->second.height()}.json()));
        if (!writer.write(source->first)) return readMessage;
    }

    if (!Files::makeFolder(directory_)) return readMessage;
    // Synced before it replaces the old logo, so a crash leaves one whole logo or the other.
    if (!Files::writeAtomically(logoURL(), png)) return saveMessage;
    stampWriter_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    cachedKey_.reset();
    warnedStamp_.reset();
    return std::nullopt;
}

void WinCardBrandStorage::removeLogo() {
    stampWriter_(QString());
    QFile::remove(logoURL());
    cachedKey_.reset();
    cachedLogo_.reset();
    warnedStamp_.reset();
    cachedSourceLongestSide_ = 0;
}

void WinCardBrandStorage::fail(const QString& s) {
    cachedLogo_.reset();
    cachedKey_.reset();
    cachedSourceLongestSide_ = 0;
    if (warnedStamp_ == s) return;
    if (logger_) logger_(unreadableWarning);
    warnedStamp_ = s;
}

std::optional<WinCardLogo> WinCardBrandStorage::loadLogo() {
    const QString s = stamp();
    if (s.isEmpty()) {
        cachedLogo_.reset();
        cachedKey_.reset();
        return std::nullopt;
    }
    struct stat st;
    const QString path = logoURL();
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_size > maxStoredFileBytes) {
        fail(s);
        return std::nullopt;
    }
    const QString key = s + QLatin1Char('|') + QString::number(st.st_ino) + QLatin1Char('|') +
                        QString::number(st.st_size) + QLatin1Char('|') + QString::number(st.st_mtim.tv_sec) +
                        QLatin1Char('.') + QString::number(st.st_mtim.tv_nsec);
    if (cachedKey_ == key) return cachedLogo_;

    QByteArray bytes;
    const auto png = readBounded(path, bytes, maxStoredFileBytes) == ReadResult::ok
                         ? PngChunks::read(bytes, qint64(maxStoredSide) * maxStoredSide)
                         : std::nullopt;
    if (!png) {
        fail(s);
        return std::nullopt;
    }
    QByteArray image = QByteArray::fromRawData(png->bytes.data(), png->bytes.size());
    QBuffer buffer(&image);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || std::max(size.width(), size.height()) > maxStoredSide) {
        fail(s);
        return std::nullopt;
    }
    const auto provenance = Provenance::parse(reader.text(kDescription));
    QImage decoded = provenance ? reader.read() : QImage();
    if (decoded.isNull()) {
        fail(s);
        return std::nullopt;
    }
    const bool wide = provenance->width / provenance->height >= 1.6;
    const WinCardRect box = wide ? WinCardLayout::wideLogo : WinCardLayout::squareLogo;
    const double scale = std::min(box.w / provenance->width, box.h / provenance->height);
    const int w = roundClamped(provenance->width * scale, box.w);
    const int h = roundClamped(provenance->height * scale, box.h);
    QImage drawn(w, h, QImage::Format_RGBA8888_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, w, h), toSRGB(decoded));
    }
    WinCardLogo logo{w, h, wide ? WinCardLogoBox::wide : WinCardLogoBox::square, {}};
    logo.rgba.resize(std::size_t(w) * std::size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(logo.rgba.data() + std::size_t(y) * std::size_t(w) * 4, drawn.constScanLine(y), std::size_t(w) * 4);
    cachedLogo_ = std::move(logo);
    cachedSourceLongestSide_ = static_cast<int>(std::max(provenance->width, provenance->height));
    cachedKey_ = key;
    return cachedLogo_;
}

std::optional<WinCardBrand> WinCardBrandStorage::current() {
    const QString name = WinCardText::productName(fixedName_ ? *fixedName_ : defaults_.stringValue(kNameKey).value_or(QString()));
    const auto logo = loadLogo();
    if (!name.isEmpty()) return WinCardBrand{name, logo};
    if (logo) return WinCardBrand{std::nullopt, logo};
    return std::nullopt;
}

bool WinCardBrandStorage::sourceIsSmall() { return loadLogo() && cachedSourceLongestSide_ < 300; }

std::optional<QImage> WinCardBrandStorage::logoImage() {
    const auto logo = loadLogo();
    return logo ? image(*logo) : std::nullopt;
}

std::optional<QImage> WinCardBrandStorage::image(const WinCardLogo& logo) {
    if (logo.width <= 0 || logo.height <= 0 || logo.rgba.size() != std::size_t(logo.width) * std::size_t(logo.height) * 4)
        return std::nullopt;
    QImage img(logo.rgba.data(), logo.width, logo.height, logo.width * 4, QImage::Format_RGBA8888_Premultiplied);
    QImage copy = img.copy();
    copy.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return copy;
}

std::optional<QImage> WinCardBrandStorage::previewImage(const WinCardSpec& spec, const std::optional<WinCardBrand>& brand) {
    // The image takes the rendered pixels over rather than copying them: a
    // preview is drawn on every change of the card, and the copies of a
    // 1200 x 675 card cost more than drawing it.
    auto* pixels = new WinCardRenderer::Buffer(WinCardRenderer::pixels(spec, brand));
    QImage image(
        pixels->data(), WinCardSpec::width, WinCardSpec::height, WinCardSpec::width * 4,
        QImage::Format_RGBA8888_Premultiplied,
        [](void* buffer) { delete static_cast<WinCardRenderer::Buffer*>(buffer); }, pixels);
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return image;
}
