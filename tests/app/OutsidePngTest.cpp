#include <gtest/gtest.h>

#include "support/OutsideImages.h"

namespace {

using namespace testing_support;

// Every place that decodes a PNG from outside takes what encoders really
// write, and refuses, before any decoder sees them, files that would cost far
// more than their pixels: the memory each hostile file may take is a small
// part of what it would cost a decoder that believed it.
TEST(OutsidePngs, EveryEntryPointTakesRealFilesAndRefusesWhatCostsMoreThanItShows) {
    constexpr qint64 littleMemory = 64LL << 20;
    for (const ImageEntryPoint& entry : imageEntryPoints()) {
        SCOPED_TRACE(entry.name.toStdString());
        for (const NamedImage& image : realPngs(entry.size)) {
            if (image.bytes.size() <= entry.maxBytes) {
                EXPECT_TRUE(entry.takes(image.bytes)) << image.name.toStdString();
            }
        }
        for (const HostilePng& hostile : hostilePngs(entry.size)) {
            const QByteArray bytes = hostile.make();
            peakMemorySinceLastAsked();
            const qint64 held = residentMemory();
            EXPECT_FALSE(entry.takes(bytes)) << hostile.name.toStdString();
            EXPECT_LT(peakMemorySinceLastAsked() - held, littleMemory) << hostile.name.toStdString();
        }
    }
}

} // namespace
