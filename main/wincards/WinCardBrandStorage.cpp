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
#include "wincards/SvgDrawingCost.h"
#include "wincards/WinCardLayout.h"
#include "wincards/WinCardRenderer.h"
#include "wincards/WinCardText.h"

namespace {

const QString kNameKey = QStringLiteral("winCardProductName");
const QString kStampKey = QStringLiteral("winCardLogoStamp");
const QString kLogoFile = QStringLiteral("logo.png");
const QString kDescription = QStringLiteral("Description");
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

// The size a picked source of `size` is read at: no larger than a stored logo.
QSize readSize(QSize size) {
    const int side = WinCardBrandStorage::maxStoredSide;
    if (size.width() <= side && size.height() <= side) return size;
    return size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// How a picked source is decoded: what its decoder holds at once, and whether
// the decoder scales it as it reads it (else it is read whole, then shrunk here).
struct DecodePlan {
    qint64 held = 0;
    bool decoderScales = true;
};

// The bytes of a decoded image of `width` x `height` at `bits` a pixel, each
// row in whole 32-bit words.
qint64 imageBytes(qint64 width, qint64 height, int bits) {
    return (width * bits + 31) / 32 * 4 * height;
}

// What the PNG decoder holds: an 8-bit colour image, not interlaced, is scaled
// row by row (the decoder holds a few rows of 4-byte pixels and their 4-byte
// sums: 48 bytes a column in all, with the inflater's rows). Any other kind is
// decoded whole at its own size: a palette or grey image at a byte a pixel (a
// bit for two colours), an interlaced one at 4 bytes, one of 16 bits a sample
// at 8.
DecodePlan pngPlan(const PngChunks::Header& h) {
    const QSize size(int(h.width), int(h.height));
    const bool colour = h.colourType == 2 || h.colourType == 4 || h.colourType == 6;
    if (readSize(size) == size) return {imageBytes(h.width, h.height, 32), true};
    if (colour && h.depth == 8 && !h.interlaced) return {48 * qint64(h.width), true};
    const int bits = h.depth == 16 ? 64 : colour ? 32 : h.depth == 1 ? 1 : 8;
    return {imageBytes(h.width, h.height, bits), false};
}

// What the JPEG decoder holds: every coefficient when it decodes the image
// whole, and the image at the eighths it scales to while decoding (never
// smaller than twice the size asked for, or an eighth), 4 bytes a pixel and a
// converted copy of a grey one.
qint64 jpegHeld(const JpegSegments::Frame& frame) {
    const QSize size(frame.width, frame.height);
    const QSize wanted = readSize(size);
    const double f = std::min(double(size.width()) / wanted.width(), double(size.height()) / wanted.height());
    const int eighths = std::clamp(int(std::ceil(8 / f)), 1, 8);
    const qint64 width = (qint64(size.width()) * eighths + 7) / 8, height = (qint64(size.height()) * eighths + 7) / 8;
    return (frame.decodedWhole() ? frame.coefficientBytes() : 0) + width * height * 5;
}

// How the picked bytes are decoded, from their chunks or segments. The bytes a
// reader is given go to `given`. None when the bytes are refused before any
// reader sees them: more pixels than the decoder can walk through in a moment,
// more held at once than allowed, or a JPEG's scans or metadata over their bounds.
std::optional<DecodePlan> decodePlan(const QByteArray& bytes, QByteArray& given) {
    std::optional<DecodePlan> plan;
    if (PngChunks::hasSignature(bytes)) {
        const auto png = PngChunks::read(bytes, WinCardBrandStorage::maxPngPixels);
        if (!png) return std::nullopt;
        given = QByteArray::fromRawData(png->bytes.data(), png->bytes.size());
        plan = pngPlan(png->header);
    } else {
        given = bytes;
        if (!JpegSegments::hasStart(bytes)) return DecodePlan{}; // the reader's format check refuses it
        const auto jpeg = JpegSegments::read(bytes);
        if (!jpeg || qint64(jpeg->width) * jpeg->height > WinCardBrandStorage::maxJpegPixels ||
            jpeg->scans > WinCardBrandStorage::maxJpegScans ||
            jpeg->metadataBytes > WinCardBrandStorage::maxJpegMetadataBytes)
            return std::nullopt;
        plan = DecodePlan{jpegHeld(*jpeg), true};
    }
    if (plan->held > WinCardBrandStorage::maxHeldBytes) return std::nullopt;
    return plan;
}

// `image` at `target` (no larger on either side), each pixel the average of
// those it stands for. One row is converted at a time: only the image and a
// row of sums are held.
QImage shrunk(const QImage& image, QSize target) {
    const qint64 width = image.width(), height = image.height();
    QImage out(target, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return {};
    out.setColorSpace(image.colorSpace());
    const auto column = [&](qint64 x) { return std::size_t(x * target.width() / width); };
    std::vector<quint64> sums(std::size_t(target.width()) * 4, 0);
    std::vector<quint64> across(std::size_t(target.width()), 0); // columns a pixel stands for
    for (qint64 x = 0; x < width; ++x)
        ++across[column(x)];
    quint64 down = 0;
    for (qint64 y = 0; y < height; ++y) {
        const QImage row = image.copy(0, int(y), int(width), 1).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const auto* pixels = reinterpret_cast<const QRgb*>(row.constScanLine(0));
        for (qint64 x = 0; x < width; ++x) {
            quint64* sum = sums.data() + column(x) * 4;
            sum[0] += qAlpha(pixels[x]);
            sum[1] += qRed(pixels[x]);
            sum[2] += qGreen(pixels[x]);
            sum[3] += qBlue(pixels[x]);
        }
        ++down;
        const qint64 outY = y * target.height() / height;
        if (y + 1 < height && (y + 1) * target.height() / height == outY) continue;
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(int(outY)));
        for (std::size_t x = 0; x < across.size(); ++x) {
            const quint64 n = across[x] * down;
            const quint64* sum = sums.data() + x * 4;
            line[x] = qRgba(int(sum[1] / n), int(sum[2] / n), int(sum[3] / n), int(sum[0] / n));
        }
        std::fill(sums.begin(), sums.end(), 0);
        down = 0;
    }
    return out;
}

// A PNG or JPEG thumbnail, its declared size and what decoding it holds
// checked before anything is decoded.
std::optional<std::pair<QImage, QSizeF>> rasterSource(const QByteArray& bytes) {
    QByteArray given;
    const auto plan = decodePlan(bytes, given);
    if (!plan) return std::nullopt;
    QBuffer buffer;
    buffer.setData(given);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg") return std::nullopt;
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() <= 0 || declared.height() <= 0) return std::nullopt;
    reader.setAutoTransform(true);
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    QSizeF provenance = turned ? QSizeF(declared.height(), declared.width()) : QSizeF(declared);
    if (!validSide(provenance.width()) || !validSide(provenance.height())) return std::nullopt;
    const QSize wanted = readSize(declared);
    if (plan->decoderScales && wanted != declared) reader.setScaledSize(wanted);
    // The reader's own limit counts 4 bytes a pixel whatever it decodes to:
    // set above what the plan allows, so only the plan decides.
    const qint64 counted = std::max(plan->held, 4 * qint64(declared.width()) * declared.height());
    const AllocationLimit limit(int((counted >> 20) + 1));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (!plan->decoderScales) image = shrunk(image, wanted);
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
    // Counted before anything is drawn: a drawing that would cost the main
    // thread more than a moment is refused, however few its elements.
    if (SvgDrawingCost::of(renderer, QSize(w, h)) > SvgDrawingCost::maxCost) return std::nullopt;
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
