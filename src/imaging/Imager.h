#pragma once
// Stateless image operations on 3-byte-per-pixel images for the preview canvas and autocrop:
// grey and black-and-white views, a tone curve, and a small neighbourhood spread measure.
// Thread contract: reentrant.

#include <cstddef>
#include <cstdint>

namespace rq {

// A borrowed bitmap: 3 bytes per pixel, rows bytesPerRow apart. The size is truncated to whole
// pixels; rows shorter than width pixels are only used as far as they reach.
struct BitmapRep {
    uint8_t* bitmapData = nullptr;
    double width = 0;
    double height = 0;
    size_t bytesPerRow = 0;
};

class Imager {
public:
    static void imageToGray(BitmapRep& destination, const BitmapRep& fromRep);
    static void dataToGray(uint8_t* data, size_t width);
    static void imageToBW(BitmapRep& destination, const BitmapRep& fromRep);
    static void dataToBW(uint8_t* data, size_t width);
    static void imageToColored(BitmapRep& destination, const BitmapRep& fromRep);

    // Fills a 256-entry tone curve from gamma, brightness and contrast (both -100 ... 100).
    static void initGammaLUT(uint16_t* lut, double withGamma, int32_t brightness, int32_t contrast);
    static int64_t getBrightness(int64_t value, int64_t howmuch);
    static int64_t getContrast(int64_t value, int64_t howmuch);

    // sorted[6] - sorted[2] of bytes 0 to 2 of the three buffers.
    static int32_t eightQueenCheck(const uint8_t* buffer1, const uint8_t* buffer2, const uint8_t* buffer3);
};

} // namespace rq
