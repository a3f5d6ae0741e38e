#pragma once

#include <cstdint>
#include <span>

#include <QByteArray>

// A small PNG writer for card images: 8-bit RGBA, one IDAT chunk holding one
// fixed-Huffman DEFLATE block. Its matcher only looks at nine short distances,
// which is all that flat pixel art needs, so it has no window search at all.
namespace PNG {

// `raw` is `height` rows of 1 + 4 x `width` bytes: the row's filter byte, then
// its pixels as R, G, B, A. The size of `raw` is the caller's promise and is not
// checked. A size beyond 32 bits is a programming error and stops the program.
QByteArray data(std::int64_t width, std::int64_t height, std::span<const std::uint8_t> raw);

// The zlib stream (RFC 1950) that data() puts into its IDAT chunk.
QByteArray zlibStream(std::span<const std::uint8_t> raw);

} // namespace PNG
