#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>

// Reading what the card encoder wrote, with zlib as the independent oracle.
namespace png_test {

struct Chunk {
    QByteArray type;
    QByteArray data;
    bool crcOk = false;
};

// The chunks after the PNG signature; nothing when the signature or a length is wrong.
std::optional<std::vector<Chunk>> chunks(const QByteArray& file);

// zlib's inflate of a whole zlib stream; nothing when zlib refuses it or
// leaves input over.
std::optional<QByteArray> inflate(const QByteArray& zlib, std::size_t expectedSize);

// One coded element of a fixed-Huffman DEFLATE block.
struct Token {
    int literal = -1; // a byte, or -1 for a match
    int length = 0;
    int distance = 0;
    friend bool operator==(const Token&, const Token&) = default;
};
Token lit(int byte);
Token match(int length, int distance);

// The elements of the one fixed-Huffman block of a zlib stream, decoded
// independently of the encoder so that the choice of matches can be checked.
std::vector<Token> tokens(const QByteArray& zlib);

QByteArray hex(const QByteArray& bytes); // "78 01 03 00"

} // namespace png_test
