#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QList>

#include <sys/resource.h>
#include <zlib.h>

// PNG files for tests: the logo store's own kind, and files built chunk by
// chunk, among them files whose chunks declare more bytes than the file
// holds, as a file from outside may.
namespace testing_support {

inline QByteArray bigEndian(quint32 n) {
    return QByteArray(1, char(n >> 24)) + char(n >> 16) + char(n >> 8) + char(n);
}

// One chunk with its CRC; `declared` puts another length in its header.
inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data,
                           std::optional<quint32> declared = std::nullopt) {
    const QByteArray typed = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()));
    return bigEndian(declared.value_or(quint32(data.size()))) + typed + bigEndian(quint32(crc));
}

inline QByteArray pngSignature() { return QByteArray("\x89PNG\r\n\x1a\n", 8); }

// The header of a `width` x `height` image of `depth` bits a sample and PNG
// colour type `colour` (6: RGBA), interlaced (Adam7) on request.
inline QByteArray pngHeader(quint32 width = 1, quint32 height = 1, bool interlaced = false, int depth = 8,
                            int colour = 6) {
    return pngChunk("IHDR", bigEndian(width) + bigEndian(height) + char(depth) + char(colour) +
                                QByteArray(2, '\0') + char(interlaced ? 1 : 0));
}

// The logo store's description record, as a tEXt chunk.
inline QByteArray descriptionChunk() {
    return pngChunk("tEXt", QByteArray("Description", 12) + R"({"version":1,"width":800,"height":600})");
}

// `png` with `chunks` put right after its header.
inline QByteArray withChunks(const QByteArray& png, const QByteArray& chunks) {
    const qsizetype afterHeader = 8 + 25;
    return png.left(afterHeader) + chunks + png.mid(afterHeader);
}

// A zlib stream written piece by piece, so that a large one is never held
// uncompressed.
class Deflater {
public:
    explicit Deflater(int level = Z_BEST_SPEED, int windowBits = 15) {
        deflateInit2(&stream_, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // `flush` Z_FULL_FLUSH ends a block that no later one refers back from.
    void add(QByteArrayView bytes, int flush = Z_NO_FLUSH) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream_.avail_in = uInt(bytes.size());
        run(flush);
    }
    // The stream, finished, and what came out since the last take().
    QByteArray finish() {
        add({}, Z_FINISH);
        return take();
    }
    QByteArray take() { return std::exchange(out_, QByteArray()); }

private:
    void run(int flush) {
        char buffer[65536];
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer);
            stream_.avail_out = sizeof buffer;
            deflate(&stream_, flush);
            out_.append(buffer, qsizetype(sizeof buffer - stream_.avail_out));
        } while (stream_.avail_out == 0);
    }
    z_stream stream_{};
    QByteArray out_;
};

// The seven passes of Adam7: first column and row, and the steps between them.
struct Adam7Pass {
    int x0, y0, dx, dy;
};
inline constexpr Adam7Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Hands `row` each row of the image data of a `width` x `height` image, pass
// after pass when interlaced: the row's width in pixels and its number.
inline void forEachRow(int width, int height, bool interlaced,
                       const std::function<void(int rowWidth, int y)>& row) {
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            row(width, y);
        return;
    }
    for (const Adam7Pass& p : adam7) {
        const int w = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
        const int h = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
        if (w == 0) continue;
        for (int y = 0; y < h; ++y)
            row(w, y);
    }
}

// A byte of noise for position `i` of row `y`: the same on every run.
inline char noiseByte(qint64 i, int y) {
    quint32 h = quint32(i) * 0x9E3779B1u ^ quint32(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return char(h);
}

// The image data of a `width` x `height` image of `bitsPerPixel` bits a pixel
// (packed into whole bytes a row), each row after its filter byte 0, deflated
// at `level`: one colour, or noise.
inline QByteArray pngImageData(int width, int height, bool interlaced, int bitsPerPixel, bool noise,
                               int level) {
    Deflater z(level);
    forEachRow(width, height, interlaced, [&](int w, int y) {
        QByteArray row(1 + (qint64(w) * bitsPerPixel + 7) / 8, char(0x5a));
        row[0] = 0;
        if (noise)
            for (qsizetype i = 1; i < row.size(); ++i)
                row[i] = noiseByte(i, y);
        z.add(row);
    });
    return z.finish();
}

// A PNG from its header and image data, with the logo store's description record.
inline QByteArray pngFile(const QByteArray& header, const QByteArray& imageData,
                          const QByteArray& extra = {}) {
    return pngSignature() + header + descriptionChunk() + extra + pngChunk("IDAT", imageData) +
           pngChunk("IEND", {});
}

// A PNG as the win-card logo store writes it: its provenance record in the
// Description text.
inline QByteArray provenancePNG(const QImage& image) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setText(QStringLiteral("Description"), QStringLiteral(R"({"version":1,"width":800,"height":600})"));
    writer.write(image);
    return buffer.data();
}
inline QByteArray provenancePNG(int width = 64, int height = 48, QColor colour = Qt::red) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return provenancePNG(image);
}

// Chunks whose declared length runs far past the end of the file, each with a
// little of the data it claims: IHDR, tEXt, zTXt, iCCP, IDAT. The tEXt one is
// 113 bytes and declares 2^31 - 16.
struct LyingPng {
    const char* name;
    QByteArray bytes;
};
inline QList<LyingPng> lyingPngs() {
    // What follows a lying header: the start of what it claims, cut short.
    const auto lying = [](const QByteArray& type, const QByteArray& start) {
        return pngChunk(type, start, 0x7FFFFFF0u).chopped(4);
    };
    const QByteArray text = QByteArray("Description", 12) + QByteArray(60, 'x');
    return {
        {"tEXt", pngSignature() + pngHeader() + lying("tEXt", text)},
        {"IHDR", pngSignature() + lying("IHDR", bigEndian(1) + bigEndian(1) + QByteArray::fromHex("0806000000"))},
        {"zTXt", pngSignature() + pngHeader() + lying("zTXt", QByteArray("Comment", 8) + QByteArray(1, '\0') +
                                                                      QByteArray::fromHex("789c"))},
        {"iCCP", pngSignature() + pngHeader() + lying("iCCP", QByteArray("icc", 4) + QByteArray(1, '\0') +
                                                                      QByteArray::fromHex("789c"))},
        {"IDAT", pngSignature() + pngHeader() + lying("IDAT", QByteArray::fromHex("789c63f8cfc0f01f000501"))},
    };
}

// The most memory this process has held at once so far, in bytes. A reader that
// believed one of the files above would hold about 2 GB; one that refuses it,
// next to nothing.
inline qint64 peakMemory() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}
constexpr qint64 farBelowTheClaims = 256LL * 1024 * 1024;

} // namespace testing_support
