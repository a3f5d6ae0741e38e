#include "wincards/PNG.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include <QtGlobal>

namespace PNG {
namespace {

// Tried in this order; a later distance wins only with a strictly longer match.
// 4 is the previous pixel, 1 a repeated byte, 8 to 32 the second to eighth
// pixel back (dithered and striped art).
constexpr std::array<int, 9> kDistances{4, 1, 8, 12, 16, 20, 24, 28, 32};
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;

// A ready-to-write piece of the bit stream: `bits` in DEFLATE's order (Huffman
// codes already reversed, extra bits above them) and how many there are.
struct Code {
    std::uint32_t bits = 0;
    std::uint32_t count = 0;
};

constexpr std::uint32_t reversed(std::uint32_t value, int count) {
    std::uint32_t r = 0;
    for (int i = 0; i < count; ++i)
        r |= ((value >> i) & 1u) << (count - 1 - i);
    return r;
}

// The fixed Huffman code of a literal/length symbol (RFC 1951, 3.2.6).
constexpr Code fixedSymbol(int symbol) {
    if (symbol < 144) return {reversed(48 + symbol, 8), 8};
    if (symbol < 256) return {reversed(400 + symbol - 144, 9), 9};
    if (symbol < 280) return {reversed(symbol - 256, 7), 7};
    return {reversed(192 + symbol - 280, 8), 8};
}

struct LengthRow {
    int base;
    int symbol;
    int extraBits;
};

// RFC 1951, 3.2.5: lengths 3 to 257; 258 has its own symbol, 285.
constexpr std::array<LengthRow, 28> kLengthRows{{
    {3, 257, 0},  {4, 258, 0},  {5, 259, 0},   {6, 260, 0},   {7, 261, 0},   {8, 262, 0},   {9, 263, 0},
    {10, 264, 0}, {11, 265, 1}, {13, 266, 1},  {15, 267, 1},  {17, 268, 1},  {19, 269, 2},  {23, 270, 2},
    {27, 271, 2}, {31, 272, 2}, {35, 273, 3},  {43, 274, 3},  {51, 275, 3},  {59, 276, 3},  {67, 277, 4},
    {83, 278, 4}, {99, 279, 4}, {115, 280, 4}, {131, 281, 5}, {163, 282, 5}, {195, 283, 5}, {227, 284, 5},
}};

// A match length as its symbol's code followed by the extra bits.
constexpr Code lengthCode(int length) {
    if (length == kMaxMatch) return fixedSymbol(285);
    const LengthRow* row = &kLengthRows[0];
    for (const auto& r : kLengthRows)
        if (r.base <= length) row = &r;
    const Code symbol = fixedSymbol(row->symbol);
    return {symbol.bits | (std::uint32_t(length - row->base) << symbol.count),
            symbol.count + std::uint32_t(row->extraBits)};
}

// A distance of 1 to 32 as its 5-bit fixed code followed by the extra bits.
constexpr Code distanceCode(int distance) {
    constexpr std::array<int, 10> base{1, 2, 3, 4, 5, 7, 9, 13, 17, 25};
    constexpr std::array<int, 10> extra{0, 0, 0, 0, 1, 1, 2, 2, 3, 3};
    int code = 0;
    for (int c = 0; c < 10; ++c)
        if (base[c] <= distance) code = c;
    return {reversed(code, 5) | (std::uint32_t(distance - base[code]) << 5), 5u + std::uint32_t(extra[code])};
}

template <int N, typename F> constexpr std::array<Code, N> table(F f) {
    std::array<Code, N> t{};
    for (int i = 0; i < N; ++i)
        t[i] = f(i);
    return t;
}

constexpr auto kLiterals = table<256>([](int b) { return fixedSymbol(b); });
constexpr auto kLengths = table<kMaxMatch + 1>([](int l) { return l < kMinMatch ? Code{} : lengthCode(l); });
constexpr auto kDistanceCodes = table<33>([](int d) { return d == 0 ? Code{} : distanceCode(d); });

static_assert(kLiterals[0].bits == reversed(0x30, 8) && kLiterals[255].count == 9);
static_assert(kLengths[258].count == 8 && kLengths[257].count == 8 + 5 && kLengths[10].count == 7);

// The DEFLATE bit stream: elements least significant bit first, whole bytes
// written out as soon as 32 bits are waiting.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}

    void write(Code code) {
        buffer_ |= std::uint64_t(code.bits) << count_;
        count_ += code.count;
        if (count_ >= 32) {
            const auto word = std::uint32_t(buffer_);
            out_[0] = std::uint8_t(word);
            out_[1] = std::uint8_t(word >> 8);
            out_[2] = std::uint8_t(word >> 16);
            out_[3] = std::uint8_t(word >> 24);
            out_ += 4;
            buffer_ >>= 32;
            count_ -= 32;
        }
    }

    // Writes the waiting bits, the last byte padded with zero bits.
    std::uint8_t* finish() {
        while (count_ > 0) {
            *out_++ = std::uint8_t(buffer_);
            buffer_ >>= 8;
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
        return out_;
    }

private:
    std::uint8_t* out_;
    std::uint64_t buffer_ = 0;
    std::uint32_t count_ = 0;
};

// How many bytes from p equal those from q, up to limit. The input never
// changes, so reading ahead of the position being coded is safe.
inline int matchLength(const std::uint8_t* p, const std::uint8_t* q, int limit) {
    int k = 0;
    while (k + 8 <= limit) {
        std::uint64_t a, b;
        std::memcpy(&a, p + k, 8);
        std::memcpy(&b, q + k, 8);
        if (const std::uint64_t x = a ^ b) {
            if constexpr (std::endian::native == std::endian::little)
                return k + std::countr_zero(x) / 8;
            else
                return k + std::countl_zero(x) / 8;
        }
        k += 8;
    }
    while (k < limit && p[k] == q[k])
        ++k;
    return k;
}

// One final block with the fixed codes, greedy matching at the nine distances.
std::uint8_t* deflate(std::span<const std::uint8_t> raw, std::uint8_t* out) {
    BitWriter w(out);
    w.write({0b011, 3}); // BFINAL = 1, BTYPE = 01
    const std::uint8_t* data = raw.data();
    const std::size_t n = raw.size();
    std::size_t i = 0;
    while (i < n) {
        const int limit = int(std::min<std::size_t>(kMaxMatch, n - i));
        int best = 0;
        int bestDistance = 0;
        for (const int d : kDistances) {
            if (std::size_t(d) > i || data[i] != data[i - d]) continue;
            const int length = matchLength(data + i, data + i - d, limit);
            if (length > best) {
                best = length;
                bestDistance = d;
                if (best == limit) break; // nothing later can be strictly longer
            }
        }
        if (best >= kMinMatch) {
            const Code len = kLengths[best];
            const Code dist = kDistanceCodes[bestDistance];
            w.write({len.bits | (dist.bits << len.count), len.count + dist.count});
            i += std::size_t(best);
        } else {
            w.write(kLiterals[data[i]]);
            ++i;
        }
    }
    w.write({0, 7}); // end of block, symbol 256
    return w.finish();
}

// Fixed codes spend at most 9 bits per input byte (a match of 3 or more bytes
// costs at most 21 bits), plus the block header and the end-of-block code.
std::size_t deflateBound(std::size_t n) {
    return (3 + 9 * n + 7 + 7) / 8;
}

constexpr auto kCrcTable = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i)
        c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::uint32_t adler32(std::span<const std::uint8_t> bytes) {
    // 5552 is the most bytes for which the sums cannot overflow 32 bits.
    constexpr std::uint32_t kMod = 65521;
    std::uint32_t a = 1, b = 0;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        const std::size_t chunk = std::min<std::size_t>(n, 5552);
        for (std::size_t i = 0; i < chunk; ++i) {
            a += p[i];
            b += a;
        }
        a %= kMod;
        b %= kMod;
        p += chunk;
        n -= chunk;
    }
    return (b << 16) | a;
}

inline std::uint8_t* be(std::uint8_t* out, std::uint32_t v) {
    out[0] = std::uint8_t(v >> 24);
    out[1] = std::uint8_t(v >> 16);
    out[2] = std::uint8_t(v >> 8);
    out[3] = std::uint8_t(v);
    return out + 4;
}

std::uint8_t* zlibWrap(std::span<const std::uint8_t> raw, std::uint8_t* out) {
    *out++ = 0x78; // deflate, 32 KiB window
    *out++ = 0x01; // fastest level, no preset dictionary
    out = deflate(raw, out);
    return be(out, adler32(raw));
}

std::size_t zlibBound(std::size_t n) {
    return 2 + deflateBound(n) + 4;
}

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Fills in the chunk that starts at `start` (length and type already room for)
// once its data ends at `end`, and returns where the next chunk starts.
std::uint8_t* closeChunk(std::uint8_t* start, std::uint8_t* end) {
    const std::size_t length = std::size_t(end - start) - 8;
    if (length > kMax32) qFatal("PNG chunk of %zu bytes is too long", length);
    be(start, std::uint32_t(length));
    return be(end, crc32(start + 4, length + 4));
}

std::uint8_t* chunk(std::uint8_t* out, const char type[4], std::span<const std::uint8_t> data) {
    std::uint8_t* start = out;
    std::memcpy(out + 4, type, 4);
    if (!data.empty()) std::memcpy(out + 8, data.data(), data.size());
    return closeChunk(start, out + 8 + data.size());
}

} // namespace

QByteArray zlibStream(std::span<const std::uint8_t> raw) {
    QByteArray out(qsizetype(zlibBound(raw.size())), Qt::Uninitialized);
    auto* begin = reinterpret_cast<std::uint8_t*>(out.data());
    out.resize(zlibWrap(raw, begin) - begin);
    return out;
}

QByteArray data(std::int64_t width, std::int64_t height, std::span<const std::uint8_t> raw) {
    if (width < 0 || width > kMax32 || height < 0 || height > kMax32)
        qFatal("PNG size %lld x %lld is out of range", static_cast<long long>(width),
               static_cast<long long>(height));
    static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    const std::size_t bound = 8 + (12 + 13) + (12 + zlibBound(raw.size())) + 12;
    QByteArray file(qsizetype(bound), Qt::Uninitialized);
    auto* begin = reinterpret_cast<std::uint8_t*>(file.data());
    std::uint8_t* out = begin;

    std::memcpy(out, kSignature, 8);
    out += 8;

    std::uint8_t header[13];
    be(header, std::uint32_t(width));
    be(header + 4, std::uint32_t(height));
    // 8-bit RGBA, deflate, adaptive filter method, not interlaced.
    const std::uint8_t tail[5] = {8, 6, 0, 0, 0};
    std::memcpy(header + 8, tail, 5);
    out = chunk(out, "IHDR", header);

    // The zlib stream is written straight into the IDAT chunk.
    std::uint8_t* idat = out;
    std::memcpy(idat + 4, "IDAT", 4);
    out = closeChunk(idat, zlibWrap(raw, idat + 8));

    out = chunk(out, "IEND", {});
    file.resize(out - begin);
    file.squeeze();
    return file;
}

} // namespace PNG
