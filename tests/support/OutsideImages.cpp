/*
 * Builds PNG and JPEG inputs, and small probes that feed bytes to the places where the application
 * decodes an outside image. Each probe sets up throwaway folders or defaults, runs one decoding
 * path and reports whether it accepted the bytes; imageEntryPoints pairs each probe with the image
 * size and file limit it works to. realPngs writes valid files with Qt's encoder, the project's
 * encoder and hand-built zlib streams. hostilePngs hides cost in inflated data, interlacing or
 * chunks, and builds each file only when asked. JPEG tamperers and /proc memory readers complete
 * the set.
 */
#include "support/OutsideImages.h"

#include <limits>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QPixmap>

#include "share/RevenueShareLinks.h"
#include "share/WinCardXShareView.h"
#include "support/LegacyFolder.h"
#include "support/PngFiles.h"
#include "support/SiteRelay.h"
#include "support/TestSupport.h"
#include "wincards/PNG.h"
#include "wincards/RevenueDisplay.h"
#include "wincards/WinCardBrandStorage.h"
#include "wincards/WinCardRenderer.h"

namespace testing_support {
namespace {

// Writes a legacy folder holding one business whose logo.png carries the bytes, and counts the
// logo as taken when reading the folder reports no failure.
bool legacyCheckTakes(const QByteArray& png) {
    TempDir dir;
    const QString folder = dir.file(QStringLiteral("PersonalBusinesses"));
    writeLegacyFolder(folder,
                      nlohmann::json::array({{{"id", "acme"}, {"name", "Acme"}, {"sourceIDs", {"stripe"}}}}));
    writeBytes(folder + QStringLiteral("/acme/logo.png"), png);
    return !failureOf([&] { LegacyBusinessMigration::readSource(folder); });
}

// Puts the bytes straight at the storage's logo path, so the logo counts as taken only when
// current() yields a brand that has a logo.
bool storedLogoTakes(const QByteArray& png) {
    TempDir dir;
    TempDefaults defaults;
    WinCardBrandStorage storage(*defaults, dir.path(), {}, QString(), QStringLiteral("A-STAMP"),
                                [](const QString&) {});
    writeBytes(storage.logoURL(), png);
    const auto brand = storage.current();
    return brand && brand->logo;
}

// The brand folder is a subfolder of the temporary one. importLogo's result is read so that an
// empty optional means the picked file was taken.
bool pickerTakes(const QByteArray& png) {
    TempDir dir;
    TempDefaults defaults;
    WinCardBrandStorage storage(*defaults, dir.file(QStringLiteral("brand")), {}, QString(), std::nullopt,
                                [](const QString&) {});
    const QString picked = dir.file(QStringLiteral("picked.png"));
    writeBytes(picked, png);
    return !storage.importLogo(picked);
}

// The Revenue window's card, its page and its image as the maker's site serves them.
bool servedCardTakes(const QByteArray& png) {
    // The card is fixed: one month's revenue of 1234.5 USD. The fake server answers the HEAD of
    // the share page and the GET of its .png, both with the card header mark, so only the image
    // bytes decide the outcome.
    const WinCardSpec card =
        RevenueDisplay::card(RevenuePeriod::month, *Decimal::parse(std::string_view("1234.5")),
                             QStringLiteral("USD"), Instant::fromUnix(1780000000), true, false);
    FakeHttpServer server;
    const QString page = RevenueDisplay::shareURL(card)->path();
    const QByteArray mark(RevenueShareLinks::cardHeaderValue);
    server.on("HEAD", page,
              FakeHttpServer::Reply::text(200, "", "text/html").withHeader("X-BonkBell-Card", mark));
    server.on("GET", page + QStringLiteral(".png"),
              FakeHttpServer::Reply::text(200, png, "image/png").withHeader("X-BonkBell-Card", mark));
    // Only RevenueShareLinks::Failure counts as a refusal; any other exception passes on to the
    // test.
    try {
        runTask(RevenueShareLinks::prepare(card, relay(server, &RevenueShareLinks::send)));
        return true;
    } catch (const RevenueShareLinks::Failure&) {
        return false;
    }
}

// The picture the share window shows: the card it was given, or, when that
// does not decode, the card drawn afresh.
QImage sharedPicture(const std::optional<QByteArray>& png) {
    // The card has no amount, so the view has to draw something other than a price.
    WinCardXShareView::Setup setup;
    setup.card = WinCardSpec{QStringLiteral("New sale!"),
                             QStringLiteral("Mar 5, 2026"),
                             std::nullopt,
                             {QStringLiteral("Pro yearly")},
                             std::nullopt,
                             std::nullopt};
    setup.image = png;
    const WinCardXShareView view(setup);
    // Returns the pixmap of the first label that has one, or a null image when no label has one.
    for (const QLabel* label : view.findChildren<QLabel*>())
        if (!label->pixmap().isNull()) return label->pixmap().toImage();
    return {};
}

// A failed decode makes the view draw the card afresh, so a picture equal to the no-image one
// means the bytes were refused.
bool shareWindowTakes(const QByteArray& png) {
    return sharedPicture(png) != sharedPicture(std::nullopt);
}

// Every byte of each scan line, padding included, comes from noiseByte(i, y), so the pattern
// depends only on byte column and row, whatever the format.
QImage noise(QSize size, QImage::Format format) {
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
            row[i] = uchar(noiseByte(i, y));
    }
    return image;
}

// Starts from 8-bit noise, then reduces each index modulo the table size so that it names an
// entry; with 16 colours a byte of 200 becomes 200 % 16 = 8.
QImage palette(QSize size, int colours) {
    QImage image = noise(size, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < colours; ++i)
        table << qRgb(i * 255 / colours, 255 - i * 255 / colours, 128);
    image.setColorTable(table);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.scanLine(y)[x] = uchar(image.scanLine(y)[x] % colours);
    return image;
}

// Noise through our own encoder, every byte from 144 up: fixed Huffman codes
// spend nine bits on each.
QByteArray ourEncoderAtNineBits(QSize size) {
    // Each row is filter byte 0 followed by width × 4 bytes mapped to 144 + b % 112. Any noise
    // byte b therefore lands in 144..255; for example b = 200 gives 232.
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < size.height(); ++y) {
        raw.push_back(0);
        for (qint64 i = 0; i < qint64(size.width()) * 4; ++i)
            raw.push_back(std::uint8_t(144 + uchar(noiseByte(i, y)) % 112));
    }
    return withChunks(PNG::data(size.width(), size.height(), raw), descriptionChunk());
}

// A PNG made here: noise, or one colour, at `level` (0: stored blocks, the
// most a zlib encoder makes of the data).
QByteArray handMade(QSize size, bool interlaced, int depth, int colour, int level = 0, bool noisy = true) {
    // Channels follow the PNG colour type: 2 (RGB) has 3, 4 (grey and alpha) has 2, 6 (RGBA) has
    // 4, and grey or palette has 1. Bits per pixel are channels × depth, so 8-bit RGBA gives 32.
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    QByteArray extra;
    // A palette image needs a PLTE chunk. It gets 2^depth entries, all the same colour, so any
    // packed index is valid; depth 4 gives 16 entries, 48 bytes.
    if (colour == 3) {
        QByteArray entries;
        for (int i = 0; i < (1 << depth); ++i)
            entries += QByteArray::fromHex("8040c0");
        extra = pngChunk("PLTE", entries);
    }
    const QByteArray data =
        pngImageData(size.width(), size.height(), interlaced, channels * depth, noisy, level);
    return pngFile(pngHeader(size.width(), size.height(), interlaced, depth, colour), data, extra);
}

// The image data of `size` in RGBA, followed in the same stream by `past`
// zero bytes. Each MiB of them is one block of about a kilobyte, made once and
// repeated (a full flush keeps each block from reaching back into another);
// the stream's checksum is worked out for the whole.
QByteArray inflatingPast(QSize size, qint64 past) {
    // Raw rows: filter byte 0, then width × 4 bytes of 0x5a.
    QByteArray image;
    forEachRow(size.width(), size.height(), false,
               [&](int w, int) { image += QByteArray(1, '\0') + QByteArray(qsizetype(w) * 4, char(0x5a)); });
    // Full flushes end each piece on a byte boundary with an empty dictionary, so the compressed
    // mebibyte can be pasted after the image any number of times.
    Deflater z(Z_BEST_COMPRESSION);
    z.add(image, Z_FULL_FLUSH);
    QByteArray stream = z.take();
    const QByteArray mib(1 << 20, '\0');
    z.add(mib, Z_FULL_FLUSH);
    const QByteArray block = z.take();
    // The checksum is the image's Adler-32 combined once for each whole mebibyte. past >> 20 drops
    // any remainder under 1 MiB; the default 64 MiB appends 64 blocks.
    uLong adler = adler32(1, reinterpret_cast<const Bytef*>(image.constData()), uInt(image.size()));
    const uLong mibAdler = adler32(1, reinterpret_cast<const Bytef*>(mib.constData()), uInt(mib.size()));
    for (qint64 i = 0; i < past >> 20; ++i) {
        stream += block;
        adler = adler32_combine(adler, mibAdler, z_off_t(mib.size()));
    }
    // The stream's own trailer covers only what went through z (the image and one mebibyte), so
    // its four bytes are replaced by the combined checksum.
    stream += z.finish().chopped(4) + bigEndian(quint32(adler));
    return pngFile(pngHeader(size.width(), size.height()), stream);
}

// The image data of `size` after as many empty stored blocks (five bytes each)
// as the image has bytes, a quarter more and two kilobytes: it inflates to the
// image and no further, but is far longer than any encoder makes it.
QByteArray paddedWithEmptyBlocks(QSize size) {
    QByteArray image;
    forEachRow(size.width(), size.height(), false,
               [&](int w, int) { image += QByteArray(1, '\0') + QByteArray(qsizetype(w) * 4, char(0x5a)); });
    Deflater raw(Z_BEST_COMPRESSION, -15);
    raw.add(image);
    // Each empty stored block is 5 bytes: a header byte, LEN 0 and NLEN ffff. For a 1000-byte
    // image this gives (1000 + 250 + 2048) / 5 = 659 blocks, 3295 bytes.
    const qint64 blocks = (image.size() + image.size() / 4 + 2048) / 5;
    const QByteArray empty = QByteArray::fromHex("000000ffff").repeated(blocks);
    const uLong adler = adler32(1, reinterpret_cast<const Bytef*>(image.constData()), uInt(image.size()));
    return pngFile(pngHeader(size.width(), size.height()),
                   QByteArray::fromHex("7801") + empty + raw.finish() + bigEndian(quint32(adler)));
}

} // namespace

QList<ImageEntryPoint> imageEntryPoints() {
    // The share window reads images of any length, hence the qint64 maximum as its file limit.
    const QSize logo(WinCardBrandStorage::maxStoredSide, WinCardBrandStorage::maxStoredSide);
    const QSize card(WinCardSpec::width, WinCardSpec::height);
    const qint64 logoFile = WinCardBrandStorage::maxStoredFileBytes;
    return {
        {QStringLiteral("the legacy logo check"), logo, logoFile, legacyCheckTakes},
        {QStringLiteral("the stored logo"), logo, logoFile, storedLogoTakes},
        {QStringLiteral("the logo picker"), logo, WinCardBrandStorage::maxFileBytes, pickerTakes},
        {QStringLiteral("a served card image"), card, RevenueShareLinks::maxImageBytes, servedCardTakes},
        {QStringLiteral("the share window"), card, std::numeric_limits<qint64>::max(), shareWindowTakes},
    };
}

QList<NamedImage> realPngs(QSize size) {
    QList<NamedImage> images{
        {QStringLiteral("Qt's encoder, one colour"), provenancePNG(size.width(), size.height())},
        {QStringLiteral("Qt's encoder, noise"), provenancePNG(noise(size, QImage::Format_ARGB32))},
        {QStringLiteral("Qt's encoder, opaque noise"), provenancePNG(noise(size, QImage::Format_RGB888))},
        {QStringLiteral("Qt's encoder, two colours (1 bit)"),
         provenancePNG(palette(size, 2).convertToFormat(QImage::Format_Mono))},
        {QStringLiteral("Qt's encoder, 16 colours"), provenancePNG(palette(size, 16))},
        {QStringLiteral("Qt's encoder, 256 colours"), provenancePNG(palette(size, 256))},
        {QStringLiteral("Qt's encoder, grey of 16 bits"),
         provenancePNG(noise(size, QImage::Format_Grayscale16))},
        {QStringLiteral("Qt's encoder, RGBA of 16 bits"), provenancePNG(noise(size, QImage::Format_RGBA64))},
        {QStringLiteral("our encoder, noise at nine bits a byte"), ourEncoderAtNineBits(size)},
        {QStringLiteral("stored blocks, RGBA"), handMade(size, false, 8, 6)},
        {QStringLiteral("stored blocks, interlaced RGBA"), handMade(size, true, 8, 6)},
        {QStringLiteral("stored blocks, interlaced RGB of 16 bits"), handMade(size, true, 16, 2)},
        {QStringLiteral("stored blocks, interlaced grey and alpha"), handMade(size, true, 8, 4)},
        {QStringLiteral("stored blocks, interlaced grey of 2 bits"), handMade(size, true, 2, 0)},
        {QStringLiteral("stored blocks, interlaced palette of 1 bit"), handMade(size, true, 1, 3)},
        {QStringLiteral("stored blocks, palette of 4 bits"), handMade(size, false, 4, 3)},
        {QStringLiteral("best compression, interlaced, one colour"), handMade(size, true, 8, 6, 9, false)},
    };
    // The rendered win card has the card's fixed size, so it joins only the card-sized set.
    if (size == QSize(WinCardSpec::width, WinCardSpec::height))
        images.append({QStringLiteral("our encoder, a win card"),
                       withChunks(WinCardRenderer::png(WinCardSpec{QStringLiteral("New sale!"),
                                                                   QStringLiteral("Mar 5, 2026"),
                                                                   QStringLiteral("$49.00"),
                                                                   {QStringLiteral("Pro yearly")},
                                                                   {},
                                                                   {}}),
                                  descriptionChunk())});
    return images;
}

QList<HostilePng> hostilePngs(QSize size, const Hostility& hostility) {
    // Plain one-colour RGBA image data at best compression plus `extra`, so all of a file's cost
    // sits in the extra chunks.
    const auto flat = [size](const QByteArray& extra) {
        return pngFile(pngHeader(size.width(), size.height()),
                       pngImageData(size.width(), size.height(), false, 32, false, Z_BEST_COMPRESSION),
                       extra);
    };
    // The interlaced case uses its own size from `hostility` and ignores `size`.
    const QSize big = hostility.interlaced;
    return {
        {QStringLiteral("image data inflating %1 MiB past the image").arg(hostility.inflatedPast >> 20),
         [=] { return inflatingPast(size, hostility.inflatedPast); }},
        {QStringLiteral("image data padded far past what the image needs"),
         [=] { return paddedWithEmptyBlocks(size); }},
        {QStringLiteral("interlaced, %1 x %2").arg(big.width()).arg(big.height()),
         [=] {
             return pngFile(pngHeader(big.width(), big.height(), true),
                            pngImageData(big.width(), big.height(), true, 32, false, Z_BEST_SPEED));
         }},
        {QStringLiteral("%1 MiB of text chunks").arg(hostility.textBytes >> 20),
         [=] {
             QByteArray texts;
             // Chunks of at most 1 MiB each, after the keyword "Comment" and its terminating NUL
             // (the 8 bytes). The default 19 MiB makes 19 chunks.
             for (qint64 left = hostility.textBytes; left > 0; left -= 1 << 20)
                 texts += pngChunk("tEXt", QByteArray("Comment", 8) +
                                               QByteArray(qsizetype(std::min<qint64>(left, 1 << 20)), 'x'));
             return flat(texts);
         }},
        {QStringLiteral("%1 compressed text chunks of 7.9 MB").arg(hostility.compressedTexts),
         [=] {
             Deflater letters(Z_BEST_COMPRESSION);
             // 7.9 MB of one letter compresses to a few kilobytes. The extra NUL after the keyword
             // is the compression method byte, 0.
             letters.add(QByteArray(7'900'000, 'a'));
             const QByteArray text = QByteArray("Comment", 8) + QByteArray(1, '\0') + letters.finish();
             return flat(pngChunk("zTXt", text).repeated(hostility.compressedTexts));
         }},
        {QStringLiteral("a million empty chunks"),
         [=] { return flat(pngChunk("prVt", {}).repeated(1'000'000)); }},
        {QStringLiteral("a text chunk declaring 2^31 - 16 bytes"),
         [=] {
             // The chunk is given 0x7FFFFFF0 as its declared length but carries only the keyword
             // and 60 bytes. chopped(4) removes its last four bytes, and the file ends there,
             // before any image data.
             return pngSignature() + pngHeader(size.width(), size.height()) +
                    pngChunk("tEXt", QByteArray("Description", 12) + QByteArray(60, 'x'), 0x7FFFFFF0u)
                        .chopped(4);
         }},
    };
}

QByteArray smoothPicture(QSize size, const char* format, bool progressive) {
    // The channels step every 40, 30 and 50 pixels, so long runs repeat and the picture compresses
    // well.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb(x / 40 % 256, y / 30 % 256, (x + y) / 50 % 256);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (progressive) writer.setProgressiveScanWrite(true);
    // The quality is set only for JPEG.
    if (QByteArrayView(format) == "jpeg") writer.setQuality(90);
    writer.write(image);
    return buffer.data();
}

QByteArray withAScanRepeated(const QByteArray& jpeg, int times) {
    // Segments are walked from offset 2, just past the start-of-image marker. Each segment starts
    // with 0xFF, a marker byte and a big-endian length that counts itself, so it ends at at + 2 +
    // length.
    qsizetype shortestAt = -1, shortestLength = 0;
    for (qsizetype at = 2; at + 4 <= jpeg.size();) {
        const uchar marker = uchar(jpeg[at + 1]);
        // End of image: no segments follow.
        if (marker == 0xD9) break;
        qsizetype end = at + 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]));
        if (marker == 0xDA) {
            // The scan's data runs to the next marker that is not a restart.
            while (end + 1 < jpeg.size() && !(uchar(jpeg[end]) == 0xFF && jpeg[end + 1] != 0 &&
                                              (uchar(jpeg[end + 1]) < 0xD0 || uchar(jpeg[end + 1]) > 0xD7)))
                ++end;
            // Keeps the shortest scan, header and entropy data together.
            if (shortestAt < 0 || end - at < shortestLength) shortestAt = at, shortestLength = end - at;
        }
        at = end;
    }
    const qsizetype after = shortestAt + shortestLength;
    // The copies go straight after the shortest scan. A scan at 600 of length 400 gives the first
    // 1000 bytes, the scan `times` over, then the rest.
    return jpeg.left(after) + jpeg.mid(shortestAt, shortestLength).repeated(times) + jpeg.mid(after);
}

QByteArray withComments(const QByteArray& jpeg, qint64 bytes) {
    // COM marker FFFE with length FFFF, which counts its own two bytes, so there are 65533 payload
    // bytes and the segment is 65537 bytes. bytes / 65537 whole segments are made: 1 MiB gives 15.
    const QByteArray segment = QByteArray::fromHex("fffeffff") + QByteArray(65533, 'c');
    return jpeg.left(2) + segment.repeated(bytes / segment.size()) + jpeg.mid(2);
}

namespace {
// A line of /proc/self/status in bytes ("VmHWM", "VmRSS").
qint64 statusBytes(const QByteArray& name) {
    // Returns 0 when the file cannot be read or the line is absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}
} // namespace

qint64 peakMemorySinceLastAsked() {
    // The peak is read before the reset, so it covers everything since the previous reset.
    const qint64 peak = statusBytes("VmHWM");
    // Writing 5 sets the high-water mark back to what is resident now.
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    // When clear_refs cannot be opened the mark stays, and the next call reports a peak at least
    // this high.
    if (reset.open(QIODevice::WriteOnly)) reset.write("5");
    return peak;
}

qint64 residentMemory() {
    return statusBytes("VmRSS");
}

} // namespace testing_support
