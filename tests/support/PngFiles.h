#pragma once

#include <optional>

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

// The header of a 1 x 1 RGBA image.
inline QByteArray pngHeader() {
    return pngChunk("IHDR", bigEndian(1) + bigEndian(1) + QByteArray::fromHex("0806000000"));
}

// A PNG as the win-card logo store writes it: its provenance record in the
// Description text.
inline QByteArray provenancePNG(int width = 64, int height = 48, QColor colour = Qt::red) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setText(QStringLiteral("Description"), QStringLiteral(R"({"version":1,"width":800,"height":600})"));
    writer.write(image);
    return buffer.data();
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
