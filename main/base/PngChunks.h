#pragma once

#include <limits>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The chunks of a PNG file, read without decoding anything.
//
// Every PNG from outside (a logo picked or imported, a stored logo, a card
// image from the network) passes here before any image reader sees it, and
// the reader is given only the bytes read here. A decoder costs what a file
// makes it do, not what the file shows: it allocates, and clears, what a chunk
// declares before it reads the chunk (a file of a hundred bytes declaring two
// gigabytes); it inflates image data to its very end, however far past the
// image that runs (two megabytes inflating to two gigabytes); it inflates and
// keeps every text chunk. So a PNG is taken only when each of these costs
// stays in proportion to its pixels.
namespace PngChunks {

struct Chunk {
    QByteArrayView type; // four bytes, "IHDR", "tEXt", ...
    QByteArrayView data; // the declared length, inside the file
};

// What IHDR says.
struct Header {
    quint32 width = 0;
    quint32 height = 0;
    int depth = 0;           // bits a sample, or a palette index
    int colourType = 0;      // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    bool interlaced = false; // Adam7

    qint64 pixels() const { return qint64(width) * qint64(height); }
};

// A PNG worth giving to a decoder.
struct Png {
    Header header;
    QList<Chunk> chunks;  // IHDR first, IEND last
    QByteArrayView bytes; // from the signature to the end of IEND: all a decoder is given
};

bool hasSignature(QByteArrayView bytes);

// The big-endian number in the four bytes at `p` (lengths and counts in PNG).
quint32 uint32At(const char* p);

namespace detail {
constexpr qint64 most = std::numeric_limits<qint64>::max();
// a x b, or `most` where that would not fit.
constexpr qint64 times(qint64 a, qint64 b) {
    return b != 0 && a > most / b ? most : a * b;
}
constexpr qint64 plus(qint64 a, qint64 b) {
    return a > most - b ? most : a + b;
}
constexpr int channels(int colourType) {
    return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}
} // namespace detail

// The image data once inflated: each row's filter byte and its pixels (pixels
// under 8 bits packed into whole bytes), for each of the seven passes of an
// interlaced image.
constexpr qint64 rawImageBytes(const Header& header) {
    // Adam7: each pass's first column and row, and the steps between them.
    constexpr int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    constexpr int whole[1][4] = {{0, 0, 1, 1}};
    const auto sum = [&header](const auto& steps) {
        qint64 bytes = 0;
        for (const auto& [x0, y0, dx, dy] : steps) {
            const qint64 width = header.width > quint32(x0) ? (qint64(header.width) - x0 + dx - 1) / dx : 0;
            const qint64 height =
                header.height > quint32(y0) ? (qint64(header.height) - y0 + dy - 1) / dy : 0;
            if (width == 0 || height == 0) continue;
            const qint64 row = 1 + (width * detail::channels(header.colourType) * header.depth + 7) / 8;
            bytes = detail::plus(bytes, detail::times(row, height));
        }
        return bytes;
    };
    return header.interlaced ? sum(passes) : sum(whole);
}

// The most compressed image data any encoder spends on that: nine bits a byte
// (fixed Huffman codes, as our own encoder writes them, spend that on every
// byte from 144 up), five bytes a stored block of 64 KiB, and a kilobyte for
// the zlib framing and block headers.
constexpr qint64 imageDataBound(const Header& header) {
    const qint64 raw = rawImageBytes(header);
    return detail::plus(detail::plus(raw, raw / 8), 5 * (raw / 65535 + 1) + 1024);
}

// What the text chunks (tEXt, zTXt, iTXt) may hold together once inflated. A
// decoder keeps several copies of each text; no image we take needs more than
// a description record or a photo's metadata.
inline constexpr qint64 maxTextBytes = 4 * 1024 * 1024;

// Chunks a file may have: far more than any encoder writes (image data in
// chunks of 8 KiB, or two chunks a frame of an animation), far fewer than a
// decoder can walk through at no cost.
inline constexpr qsizetype maxChunks = 100'000;

// The PNG up to and with IEND, when all of this holds:
// - `bytes` are the PNG signature and whole chunks: each declared length (at
//   most 2^31 - 1), its data and its CRC inside the bytes, a valid IHDR first,
//   IEND last, at most maxChunks in all. Bytes after IEND are left alone, as
//   decoders leave them, and are not part of `Png::bytes`;
// - the header declares at most `maxPixels` pixels;
// - the image data (the IDAT chunks together) is at most imageDataBound(), and
//   inflates to no more than rawImageBytes(): it is inflated here, and the
//   inflating stops where the image ends;
// - the text chunks hold at most maxTextBytes once inflated.
// Nothing otherwise.
std::optional<Png> read(QByteArrayView bytes, qint64 maxPixels);
// The chunks view the bytes they were read from: bytes that are gone when
// the call ends would leave every chunk dangling.
std::optional<Png> read(QByteArray&& bytes, qint64 maxPixels) = delete;

// Whether read() takes the bytes.
inline bool whole(QByteArrayView bytes, qint64 maxPixels) {
    return read(bytes, maxPixels).has_value();
}

} // namespace PngChunks
