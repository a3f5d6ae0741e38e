#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

// Every place where a PNG from outside is decoded, and files to try them
// with: real ones, which each of them must take, and hostile ones, which cost
// far more than they show and which none may decode.
namespace testing_support {

struct ImageEntryPoint {
    QString name;
    QSize size;      // of the images it takes: a logo's, or a card's
    qint64 maxBytes; // the files it reads
    std::function<bool(const QByteArray& png)> takes;
};

// The legacy logo check, the stored logo, the logo picker, a served card
// image and the share window.
QList<ImageEntryPoint> imageEntryPoints();

struct NamedImage {
    QString name;
    QByteArray bytes;
};

// PNGs of `size` as encoders write them: Qt's (the logo store's own kind),
// ours (fixed Huffman codes, nine bits for most bytes of noise), zlib's stored
// blocks, interlaced, packed pixels of 1, 2 and 4 bits, palettes, 16 bits.
// Each carries the logo store's description record.
QList<NamedImage> realPngs(QSize size);

// How hostile the hostile files are: what their data inflates to, past what
// their pixels need.
struct Hostility {
    qint64 inflatedPast = 64LL << 20; // image data running on past the image
    QSize interlaced{5000, 5000};     // an interlaced image of this size
    qint64 textBytes = 19LL << 20;    // plain text chunks
    int compressedTexts = 8;          // zTXt chunks of 7.9 MB each once inflated
};

// Files of `size` (where a size is not their point) that each cost far more
// than their pixels: image data inflating far past the image, image data far
// longer than the image could need, an interlaced image decoded whole, text
// chunks filling the file, compressed text inflating to gigabytes, a million
// empty chunks, a chunk declaring 2^31 - 16 bytes. Each carries the logo store's description record.
// Each is made when asked for.
struct HostilePng {
    QString name;
    std::function<QByteArray()> make;
};
QList<HostilePng> hostilePngs(QSize size, const Hostility& hostility = {});

// A smooth picture (it compresses as a logo or a photo does) as Qt writes it
// in `format` ("png", "jpeg"): a JPEG progressive on request.
QByteArray smoothPicture(QSize size, const char* format, bool progressive = false);
// The JPEG with its shortest scan repeated `times` more: each scan costs the
// decoder a pass over the whole image.
QByteArray withAScanRepeated(const QByteArray& jpeg, int times);
// The JPEG with comment segments of 64 KiB after its start, about `bytes` in all.
QByteArray withComments(const QByteArray& jpeg, qint64 bytes);

// The most memory this process has held since the last call, in bytes; each
// call starts the count again from what it holds now.
qint64 peakMemorySinceLastAsked();
// What it holds now, in bytes.
qint64 residentMemory();

} // namespace testing_support
