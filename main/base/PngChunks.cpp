#include "base/PngChunks.h"

#include <algorithm>
#include <initializer_list>

#include <zlib.h>

namespace PngChunks {
namespace {

constexpr char signature[] = "\x89PNG\r\n\x1a\n";
constexpr qsizetype signatureSize = 8;
constexpr quint32 largestLength = 0x7FFFFFFF;

// IHDR's fields, when they are a combination PNG allows.
std::optional<Header> headerOf(QByteArrayView data) {
    if (data.size() != 13) return std::nullopt;
    Header h;
    h.width = uint32At(data.data());
    h.height = uint32At(data.data() + 4);
    h.depth = uchar(data[8]);
    h.colourType = uchar(data[9]);
    h.interlaced = data[12] == 1;
    if (h.width == 0 || h.height == 0 || h.width > largestLength || h.height > largestLength)
        return std::nullopt;
    if (data[10] != 0 || data[11] != 0 || uchar(data[12]) > 1)
        return std::nullopt; // compression, filter, interlace
    const auto depths = [&h](std::initializer_list<int> allowed) {
        return std::find(allowed.begin(), allowed.end(), h.depth) != allowed.end();
    };
    switch (h.colourType) {
    case 0:
        return depths({1, 2, 4, 8, 16}) ? std::optional(h) : std::nullopt;
    case 3:
        return depths({1, 2, 4, 8}) ? std::optional(h) : std::nullopt;
    case 2:
    case 4:
    case 6:
        return depths({8, 16}) ? std::optional(h) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// Inflates one zlib stream, fed piece by piece, into a scratch buffer:
// nothing of it is kept but how much came out.
class Inflater {
public:
    enum class Step { wantsMore, ended, broken, beyondRoom };

    Inflater() { ready_ = inflateInit(&stream_) == Z_OK; }
    ~Inflater() { inflateEnd(&stream_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    qint64 out() const { return out_; }

    // Feeds `input`; stops once more than `room` bytes came out in all.
    Step feed(QByteArrayView input, qint64 room) {
        if (!ready_) return Step::broken;
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = uInt(input.size());
        for (;;) {
            stream_.next_out = scratch_;
            stream_.avail_out = sizeof scratch_;
            const int result = inflate(&stream_, Z_NO_FLUSH);
            out_ += qint64(sizeof scratch_ - stream_.avail_out);
            if (out_ > room) return Step::beyondRoom;
            if (result == Z_STREAM_END) return Step::ended;
            if (result == Z_BUF_ERROR || (result == Z_OK && stream_.avail_in == 0 && stream_.avail_out != 0))
                return Step::wantsMore;
            if (result != Z_OK) return Step::broken;
        }
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    qint64 out_ = 0;
    Bytef scratch_[32 * 1024];
};

// The image data inflates to no more than the image needs. Data cut short
// is the decoder's to refuse; so is anything after the stream's end, which is
// bounded with the rest of the image data.
bool imageDataFits(const Png& png) {
    const qint64 raw = rawImageBytes(png.header);
    Inflater inflater;
    for (const Chunk& chunk : png.chunks) {
        if (chunk.type != QByteArrayView("IDAT")) continue;
        switch (inflater.feed(chunk.data, raw)) {
        case Inflater::Step::wantsMore:
            break;
        case Inflater::Step::ended:
            return true;
        case Inflater::Step::broken:
        case Inflater::Step::beyondRoom:
            return false;
        }
    }
    return true;
}

// The text of a tEXt, zTXt or iTXt chunk once inflated counts towards
// `total`; false once that passes maxTextBytes. A compressed text that breaks
// counts as far as it inflates, which is as far as a decoder inflates it.
bool textFits(const Chunk& chunk, qint64& total) {
    const QByteArrayView data = chunk.data;
    qsizetype compressedAt = -1; // where a zlib stream starts
    if (chunk.type == QByteArrayView("zTXt")) {
        const qsizetype keywordEnd = data.indexOf('\0');
        if (keywordEnd >= 0) compressedAt = keywordEnd + 2; // after the method byte
    } else if (chunk.type == QByteArrayView("iTXt")) {
        // keyword \0 flag method language \0 translated keyword \0 text
        const qsizetype keywordEnd = data.indexOf('\0');
        const qsizetype languageEnd = keywordEnd >= 0 ? data.indexOf('\0', keywordEnd + 3) : -1;
        const qsizetype translatedEnd = languageEnd >= 0 ? data.indexOf('\0', languageEnd + 1) : -1;
        if (translatedEnd >= 0 && data[keywordEnd + 1] == 1) compressedAt = translatedEnd + 1;
    } else if (chunk.type != QByteArrayView("tEXt")) {
        return true;
    }
    if (compressedAt < 0 || compressedAt > data.size()) {
        total += data.size();
        return total <= maxTextBytes;
    }
    total += compressedAt;
    Inflater inflater;
    const bool within =
        inflater.feed(data.sliced(compressedAt), maxTextBytes - total) != Inflater::Step::beyondRoom;
    total += inflater.out();
    return within && total <= maxTextBytes;
}

} // namespace

quint32 uint32At(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

bool hasSignature(QByteArrayView bytes) {
    return bytes.startsWith(QByteArrayView(signature, signatureSize));
}

std::optional<Png> read(QByteArrayView bytes, qint64 maxPixels) {
    if (!hasSignature(bytes)) return std::nullopt;
    Png png;
    qint64 imageData = 0;
    qint64 text = 0;
    qsizetype at = signatureSize;
    // Each step checks what is left before it reads: a length, a type, the
    // data and the CRC must all lie inside the bytes. The costs are counted as
    // the chunks come, so a file is refused as soon as one is too high.
    while (bytes.size() - at >= 8 && png.chunks.size() < maxChunks) {
        const quint32 length = uint32At(bytes.data() + at);
        if (length > largestLength) return std::nullopt;
        const qsizetype dataAt = at + 8;
        if (qint64(length) + 4 > qint64(bytes.size() - dataAt)) return std::nullopt;
        const Chunk chunk{bytes.sliced(at + 4, 4), bytes.sliced(dataAt, length)};
        const bool isHeader = chunk.type == QByteArrayView("IHDR");
        if (png.chunks.isEmpty()) {
            const auto header = isHeader ? headerOf(chunk.data) : std::nullopt;
            if (!header || header->pixels() > maxPixels) return std::nullopt;
            png.header = *header;
        } else if (isHeader) {
            return std::nullopt;
        }
        if (chunk.type == QByteArrayView("IDAT")) {
            imageData += length;
            if (imageData > imageDataBound(png.header)) return std::nullopt;
        }
        if (!textFits(chunk, text)) return std::nullopt;
        png.chunks.append(chunk);
        at = dataAt + qsizetype(length) + 4;
        if (chunk.type == QByteArrayView("IEND")) {
            png.bytes = bytes.first(at);
            if (!imageDataFits(png)) return std::nullopt;
            return png;
        }
    }
    return std::nullopt; // cut short, no IEND, or too many chunks
}

} // namespace PngChunks
