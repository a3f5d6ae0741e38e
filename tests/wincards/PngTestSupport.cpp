/*
 * Decodes what the card encoder writes without using its code. chunks walks the PNG chunk layout
 * and checks each CRC with zlib, inflate runs zlib over a whole stream, and tokens reads the
 * single fixed-Huffman DEFLATE block bit by bit into literals and matches. BitReader serves
 * tokens, reading plain fields least significant bit first and Huffman codes most significant bit
 * first. Any stream that ends early or holds an unknown code makes tokens throw.
 */
#include "PngTestSupport.h"

#include <stdexcept>

#include <zlib.h>

namespace png_test {

namespace {
// Reads four bytes as a big-endian unsigned value, the order that PNG lengths and CRCs use.
std::uint32_t be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) | u[3];
}

// Reads a stream bit by bit, from the low bit of each byte upward; it keeps a reference, so the
// array must outlive the reader.
class BitReader {
public:
    explicit BitReader(const QByteArray& bytes) : bytes_(bytes) {}
    int bit() {
        // Throws instead of reading past the end, so a truncated stream fails the test rather than
        // yielding garbage.
        if (pos_ / 8 >= std::size_t(bytes_.size())) throw std::runtime_error("stream ends early");
        const int b = (static_cast<unsigned char>(bytes_[qsizetype(pos_ / 8)]) >> (pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    int bits(int n) { // least significant bit first
        int v = 0;
        for (int i = 0; i < n; ++i)
            v |= bit() << i;
        return v;
    }
    // start lets a caller extend a code it has already read: huffman(1, code) appends one more bit
    // to it.
    int huffman(int n, int start = 0) { // most significant bit first
        int v = start;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }

private:
    const QByteArray& bytes_;
    std::size_t pos_ = 0;
};

// Decodes one symbol of the DEFLATE fixed code by growing the code one bit at a time. 7-bit codes
// 0–23 are symbols 256–279; 8-bit codes 0x30–0xBF are literals 0–143 and 0xC0–0xC7 are symbols
// 280–287; 9-bit codes 0x190–0x1FF are literals 144–255. For example, seven zero bits give 256,
// the end of the block.
int literalLengthSymbol(BitReader& r) {
    int code = r.huffman(7);
    if (code <= 23) return 256 + code;
    code = r.huffman(1, code);
    if (code >= 0x30 && code <= 0xBF) return code - 0x30;
    if (code >= 0xC0 && code <= 0xC7) return 280 + code - 0xC0;
    code = r.huffman(1, code);
    if (code >= 0x190 && code <= 0x1FF) return 144 + code - 0x190;
    throw std::runtime_error("not a fixed code");
}
} // namespace

// Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC over type and data,
// hence the 12 added to each length. A file holding only the signature yields an empty list.
std::optional<std::vector<Chunk>> chunks(const QByteArray& file) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!file.startsWith(signature)) return std::nullopt;
    std::vector<Chunk> out;
    qsizetype pos = 8;
    while (pos < file.size()) {
        // A chunk header or body that reaches past the end makes the whole file unreadable.
        if (pos + 12 > file.size()) return std::nullopt;
        const std::uint32_t length = be32(file.constData() + pos);
        if (pos + 12 + qsizetype(length) > file.size()) return std::nullopt;
        Chunk c;
        c.type = file.mid(pos + 4, 4);
        c.data = file.mid(pos + 8, length);
        const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(file.constData() + pos + 4), length + 4);
        c.crcOk = crc == be32(file.constData() + pos + 8 + length);
        out.push_back(c);
        pos += 12 + qsizetype(length);
    }
    return out;
}

std::optional<QByteArray> inflate(const QByteArray& zlib, std::size_t expectedSize) {
    QByteArray out(qsizetype(expectedSize + 1), '\0'); // one spare byte shows an over-long result
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return std::nullopt;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zlib.constData()));
    s.avail_in = uInt(zlib.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    const int rc = ::inflate(&s, Z_FINISH);
    // Success needs the end of the stream with every input byte used; output longer than the spare
    // byte stops inflate short of Z_STREAM_END.
    const bool ok = rc == Z_STREAM_END && s.avail_in == 0;
    out.resize(qsizetype(s.total_out));
    inflateEnd(&s);
    if (!ok) return std::nullopt;
    return out;
}

Token lit(int byte) {
    return Token{byte, 0, 0};
}
Token match(int length, int distance) {
    return Token{-1, length, distance};
}

// The tables give the base and extra-bit count for each length code and each distance code. A
// length is its base plus the extra bits, read least significant first; for example symbol 265
// gives base 11 plus one extra bit.
std::vector<Token> tokens(const QByteArray& zlib) {
    static constexpr int lengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr int lengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr int distBase[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193};
    static constexpr int distExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    // Skips the two zlib header bytes; the trailing checksum is never read because decoding stops
    // at the end of the block.
    const QByteArray body = zlib.mid(2);
    BitReader r(body);
    // The first bit must mark the final block and the next two the fixed-code type, so the encoder
    // must emit exactly one fixed-Huffman block.
    if (r.bits(1) != 1 || r.bits(2) != 1) throw std::runtime_error("not one final fixed block");
    std::vector<Token> out;
    for (;;) {
        const int sym = literalLengthSymbol(r);
        if (sym < 256) {
            out.push_back(lit(sym));
            continue;
        }
        if (sym == 256) break;
        const int li = sym - 257;
        const int length = lengthBase[li] + r.bits(lengthExtra[li]);
        // Fixed distance codes are five plain bits, read most significant first; codes 16 and
        // above throw, so the largest distance decoded is 193 + 63 = 256.
        const int dc = r.huffman(5);
        if (dc >= 16) throw std::runtime_error("distance code out of range");
        out.push_back(match(length, distBase[dc] + r.bits(distExtra[dc])));
    }
    return out;
}

QByteArray hex(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper();
}

} // namespace png_test
