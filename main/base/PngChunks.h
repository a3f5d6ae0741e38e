#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The chunks of a PNG file, read without decoding anything.
//
// Every PNG from outside (a logo picked or imported, a stored logo, a card
// image from the network) passes here before any image reader sees it: the
// decoder allocates, and clears, what a chunk declares before it reads the
// chunk, so a file of a hundred bytes declaring two gigabytes would cost
// that much memory and seconds of the main thread.
namespace PngChunks {

struct Chunk {
    QByteArrayView type; // four bytes, "IHDR", "tEXt", ...
    QByteArrayView data; // the declared length, inside the file
};

bool hasSignature(QByteArrayView bytes);

// The big-endian number in the four bytes at `p` (lengths and counts in PNG).
quint32 uint32At(const char* p);

// The chunks up to and with IEND, when `bytes` are the PNG signature and whole
// chunks: each declared length (at most 2^31 - 1), its data and its CRC inside
// the bytes, the last one IEND. Nothing otherwise. Bytes after IEND are left
// alone, as decoders do.
std::optional<QList<Chunk>> read(QByteArrayView bytes);
// The chunks view the bytes they were read from: bytes that are gone when
// the call ends would leave every chunk dangling.
std::optional<QList<Chunk>> read(QByteArray&& bytes) = delete;

// Whether read() takes the bytes.
inline bool whole(QByteArrayView bytes) { return read(bytes).has_value(); }

} // namespace PngChunks
