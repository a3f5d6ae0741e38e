#pragma once

#include <optional>

#include <QByteArrayView>
#include <QList>

// The segments of a JPEG file, walked without decoding anything: what its
// decoder will hold and repeat. A progressive JPEG (or one whose first scan
// leaves out a component) is decoded whole, every coefficient held, before
// the first row of pixels exists; each scan is a pass over the whole image;
// each metadata segment (APPn, COM) is kept. A picked JPEG passes here before
// any image reader sees it.
namespace JpegSegments {

struct Frame {
    struct Component {
        int h = 1; // sampling factors, 1 to 4
        int v = 1;
    };
    int width = 0;
    int height = 0;
    QList<Component> components;
    bool progressive = false;
    int scans = 0;               // start-of-scan segments
    bool firstScanHasAll = true; // the first scan holds every component
    qint64 metadataBytes = 0;    // in APPn and COM segments

    // Whether the decoder holds every coefficient before it has a row of pixels.
    bool decodedWhole() const { return progressive || !firstScanHasAll; }
    // What those coefficients take: 2 bytes each, 64 a block, each component's
    // blocks in whole units of the largest sampling.
    qint64 coefficientBytes() const;
};

// Whether the bytes start with a JPEG's start-of-image marker.
inline bool hasStart(QByteArrayView bytes) {
    return bytes.startsWith("\xFF\xD8");
}

// The frame of a file that starts with a JPEG's start-of-image marker and has
// one frame header (SOFn) with valid sampling factors before its first scan;
// nothing otherwise. Bytes the decoder would skip on its way to the next
// marker are skipped here too, and so is each scan's coded data, which runs to
// the next marker that is not a restart. Every segment must be whole: a
// declared length under 2 (which the decoder reads past) or beyond the end is
// refused, so the walk never counts less than the decoder reads. A file that
// ends between segments or inside a scan's data ends the walk there; nothing
// after the end-of-image marker is read.
std::optional<Frame> read(QByteArrayView bytes);

} // namespace JpegSegments
