/*
 * Converts 3-byte pixels to grey or black and white and builds a tone curve. The three image
 * functions share copyCommon, which copies the area both bitmaps have and then changes the
 * destination row in place. initGammaLUT runs the byte levels through getBrightness, getContrast
 * and a gamma power, in that order. No state is kept between calls.
 */
#include "imaging/Imager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rq {

namespace {

// Whole pixels of a bitmap's size, and never more than its rows hold.
size_t pixelsWide(const BitmapRep& rep) {
    // A NaN or negative width fails the comparison and becomes 0, and the 1e9 cap keeps the cast
    // in range. Width 10.7 with 24-byte rows gives 8.
    const double w = rep.width > 0 ? std::trunc(rep.width) : 0;
    return std::min(static_cast<size_t>(std::min(w, 1e9)), rep.bytesPerRow / 3);
}

size_t pixelsHigh(const BitmapRep& rep) {
    const double h = rep.height > 0 ? std::trunc(rep.height) : 0;
    return static_cast<size_t>(std::min(h, 1e9));
}

// Copies the rows and pixels both images have, then applies rowOp to each destination row.
template <typename RowOp>
void copyCommon(BitmapRep& destination, const BitmapRep& source, RowOp rowOp) {
    if (!destination.bitmapData || !source.bitmapData)
        return;
    const size_t width = std::min(pixelsWide(destination), pixelsWide(source));
    const size_t height = std::min(pixelsHigh(destination), pixelsHigh(source));
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = destination.bitmapData + y * destination.bytesPerRow;
        // memmove allows overlap, so a bitmap may be converted onto itself.
        std::memmove(row, source.bitmapData + y * source.bytesPerRow, width * 3);
        rowOp(row, width);
    }
}

int64_t truncToInt(double x, double lo, double hi) {
    // clamp lets NaN through, and casting NaN to an integer is undefined.
    if (std::isnan(x))
        return 0;
    return static_cast<int64_t>(std::clamp(std::trunc(x), lo, hi));
}

} // namespace

void Imager::dataToGray(uint8_t* data, size_t width) {
    if (!data)
        return;
    for (size_t p = 0; p < width; ++p, data += 3)
        data[0] = data[1] = data[2];
}

void Imager::dataToBW(uint8_t* data, size_t width) {
    if (!data)
        return;
    // Byte 2 alone decides: 127 gives 0, 128 gives 255.
    for (size_t p = 0; p < width; ++p, data += 3)
        data[0] = data[1] = data[2] = data[2] < 128 ? 0 : 255;
}

void Imager::imageToGray(BitmapRep& destination, const BitmapRep& fromRep) {
    copyCommon(destination, fromRep, dataToGray);
}

void Imager::imageToBW(BitmapRep& destination, const BitmapRep& fromRep) {
    copyCommon(destination, fromRep, dataToBW);
}

void Imager::imageToColored(BitmapRep& destination, const BitmapRep& fromRep) {
    copyCommon(destination, fromRep, [](uint8_t*, size_t) {});
}

void Imager::initGammaLUT(uint16_t* lut, double withGamma, int32_t brightness, int32_t contrast) {
    if (!lut)
        return;
    const int64_t b = truncToInt(brightness * 2.55, -1e9, 1e9);
    const int64_t c = truncToInt(contrast * 1.27, -1e9, 1e9);
    for (int i = 0; i < 256; ++i) {
        int64_t v = getBrightness(i, b);
        v = getContrast(v, c);
        const double t = std::pow(static_cast<double>(v) / 255.0, 1.0 / withGamma) * 255.0;
        lut[i] = static_cast<uint16_t>(truncToInt(t, 0, 255));
    }
    lut[255] = lut[254];
}

int64_t Imager::getBrightness(int64_t value, int64_t howmuch) {
    if (howmuch == 0)
        return value;
    if (howmuch < 0) {
        // From -256 down the divisor would be zero or negative: all the way dark.
        if (howmuch + 256 <= 0)
            return 0;
        // At -128 the divisor is 512, so 200 becomes 100.
        return value * 256 / (65536 / (howmuch + 256));
    }
    // Above 65536 the divisor would be zero: all the way bright.
    if (howmuch > 65536)
        return 255;
    // Closes part of the gap to 255: at 128, 100 becomes 100 + 77 = 177. Large amounts overshoot
    // 255, which getContrast clamps for the tone curve.
    return value + ((255 - value) * 256) / (65536 / howmuch);
}

int64_t Imager::getContrast(int64_t value, int64_t howmuch) {
    const int64_t v = std::clamp<int64_t>(value, 0, 255);
    if (howmuch == 0)
        return v;
    // Beyond +-127 the exponent changes sign and the curve leaves the byte range.
    const int64_t a = std::clamp<int64_t>(howmuch, -127, 127);
    const bool lower = v <= 127;
    // The upper half is the lower half mirrored, so one curve serves both: with howmuch 63, 64
    // becomes 32 and 191 becomes 223.
    const int64_t n = lower ? v : 255 - v;
    double x;
    if (a < 0) {
        x = std::pow(n / 127.5, (a + 127) / 127.0) * 127.0;
    } else if (a == 127) {
        // The general exponent would divide by zero here. The curve is a hard step: 126 goes to 0
        // and 129 to 255, while 127 and 128 stay.
        x = n < 127 ? 0 : 127;
    } else {
        x = std::pow(n / 127.5, 127.0 / (127 - a)) * 127.0;
    }
    const int64_t t = static_cast<int64_t>(x);
    return lower ? t : 255 - t;
}

int32_t Imager::eightQueenCheck(const uint8_t* buffer1, const uint8_t* buffer2, const uint8_t* buffer3) {
    if (!buffer1 || !buffer2 || !buffer3)
        return 0;
    uint8_t values[9] = {buffer1[0], buffer1[1], buffer1[2], buffer2[0], buffer2[1],
                         buffer2[2], buffer3[0], buffer3[1], buffer3[2]};
    std::sort(values, values + 9);
    // Leaving out two values at each end ignores up to two outliers: seven 10s and two 255s give
    // 0.
    return values[6] - values[2];
}

} // namespace rq
