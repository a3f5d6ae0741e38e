#include "base/PngChunks.h"

namespace PngChunks {
namespace {

constexpr char signature[] = "\x89PNG\r\n\x1a\n";
constexpr qsizetype signatureSize = 8;
constexpr quint32 largestLength = 0x7FFFFFFF;

} // namespace

quint32 uint32At(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

bool hasSignature(QByteArrayView bytes) {
    return bytes.startsWith(QByteArrayView(signature, signatureSize));
}

std::optional<QList<Chunk>> read(QByteArrayView bytes) {
    if (!hasSignature(bytes)) return std::nullopt;
    QList<Chunk> chunks;
    qsizetype at = signatureSize;
    // Each step checks what is left before it reads: a length, a type, the
    // data and the CRC must all lie inside the bytes.
    while (bytes.size() - at >= 8) {
        const quint32 length = uint32At(bytes.data() + at);
        if (length > largestLength) return std::nullopt;
        const qsizetype dataAt = at + 8;
        if (qint64(length) + 4 > qint64(bytes.size() - dataAt)) return std::nullopt;
        const Chunk chunk{bytes.sliced(at + 4, 4), bytes.sliced(dataAt, length)};
        chunks.append(chunk);
        if (chunk.type == QByteArrayView("IEND")) return chunks;
        at = dataAt + qsizetype(length) + 4;
    }
    return std::nullopt; // cut short, or no IEND
}

} // namespace PngChunks
