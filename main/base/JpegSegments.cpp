#include "base/JpegSegments.h"

#include <algorithm>

namespace JpegSegments {
namespace {

bool isFrameHeader(uchar marker) {
    // SOF0 to SOF15, but DHT (C4), JPG (C8) and DAC (CC)
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool standsAlone(uchar marker) {
    return (marker >= 0xD0 && marker <= 0xD8) || marker == 0x01 || marker == 0x00; // RSTn, SOI, TEM
}

// Where the entropy-coded data starting at `at` ends: the next marker (a 0xFF
// followed by neither a stuffed 0 nor a restart marker).
qsizetype afterScanData(QByteArrayView bytes, qsizetype at) {
    for (;;) {
        at = bytes.indexOf('\xFF', at);
        if (at < 0 || at + 1 >= bytes.size()) return bytes.size();
        const uchar next = uchar(bytes[at + 1]);
        if (next != 0x00 && (next < 0xD0 || next > 0xD7)) return at;
        at += 2;
    }
}

bool readFrameHeader(QByteArrayView segment, Frame& frame, uchar marker) {
    if (segment.size() < 6) return false;
    frame.height = (uchar(segment[1]) << 8) | uchar(segment[2]);
    frame.width = (uchar(segment[3]) << 8) | uchar(segment[4]);
    const int count = uchar(segment[5]);
    if (count < 1 || segment.size() < 6 + 3 * count) return false;
    for (int i = 0; i < count; ++i) {
        const uchar sampling = uchar(segment[6 + 3 * i + 1]);
        const Frame::Component c{sampling >> 4, sampling & 0x0F};
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return false;
        frame.components.append(c);
    }
    frame.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    return true;
}

} // namespace

qint64 Frame::coefficientBytes() const {
    int hMax = 1, vMax = 1;
    for (const Component& c : components) {
        hMax = std::max(hMax, c.h);
        vMax = std::max(vMax, c.v);
    }
    const qint64 across = (qint64(width) + 8 * hMax - 1) / (8 * hMax);
    const qint64 down = (qint64(height) + 8 * vMax - 1) / (8 * vMax);
    qint64 blocks = 0;
    for (const Component& c : components)
        blocks += across * c.h * down * c.v;
    return blocks * 64 * 2;
}

std::optional<Frame> read(QByteArrayView bytes) {
    if (!hasStart(bytes)) return std::nullopt;
    Frame frame;
    bool framed = false;
    qsizetype at = 2;
    while (at < bytes.size()) {
        // A decoder skips whatever stands before the next marker, and fill bytes.
        at = bytes.indexOf('\xFF', at);
        if (at < 0) break;
        while (at + 1 < bytes.size() && uchar(bytes[at + 1]) == 0xFF)
            ++at;
        if (at + 1 >= bytes.size()) break;
        const uchar marker = uchar(bytes[at + 1]);
        at += 2;
        if (marker == 0xD9) break; // end of image
        if (standsAlone(marker)) continue;
        // A length under 2 or past the end is one the decoder reads on from
        // where this walk cannot follow: refused, never counted short.
        if (at + 2 > bytes.size()) return std::nullopt;
        const qsizetype length = (uchar(bytes[at]) << 8) | uchar(bytes[at + 1]);
        if (length < 2 || at + length > bytes.size()) return std::nullopt;
        const QByteArrayView segment = bytes.sliced(at + 2, length - 2);
        at += length;
        if (isFrameHeader(marker)) {
            if (framed || !readFrameHeader(segment, frame, marker)) return std::nullopt;
            framed = true;
        } else if (marker == 0xDA) {
            if (!framed || segment.isEmpty()) return std::nullopt; // the decoder refuses a scan before its frame
            ++frame.scans;
            if (frame.scans == 1) frame.firstScanHasAll = uchar(segment[0]) >= frame.components.size();
            at = afterScanData(bytes, at);
        } else if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            frame.metadataBytes += length - 2;
        }
    }
    if (!framed) return std::nullopt;
    return frame;
}

} // namespace JpegSegments
