/*
 * Shrinks scan rows to a lower resolution and turns pages by 180 degrees, one row per call. zoom
 * maps source rows to output rows by a running count in oldYValue and smooths with the row kept in
 * lineBuffer, while rotate180 gathers mirrored rows in pageData and hands them out at the page's
 * end. Both need row 0 first, since index 0 resets oldYValue and pageData. isNeedRotate180 works
 * from its arguments alone and touches no state.
 */
#include "imaging/ImageTransform.h"

#include "device_link/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace rq {

namespace {

// Added before truncating, so a product that rounding leaves at 2.9999999 still counts as 3.
constexpr double kEpsilon = 0.00001;

// trunc(x) for the non-negative counts the reduction works with.
int64_t count(double x) {
    return static_cast<int64_t>(x);
}

} // namespace

void ImageTransform::zoom(bool enabled, uint64_t index, const uint8_t* srcData, uint64_t length, int32_t srcRes,
                          uint64_t channels, int32_t dstRes, const RowHandler& block) {
    if (!enabled || !srcData || srcRes <= 0 || dstRes <= 0)
        return;
    if (srcRes == dstRes) {
        if (block)
            block(index, srcData, length, channels);
        return;
    }
    const double f = static_cast<double>(dstRes) / srcRes;
    if (index == 0)
        oldYValue = 0;
    // g is how many output rows are due once this source row is in. From 600 to 300, row 0 gives 0
    // and is buffered, row 1 gives 1 and goes out as row 0.
    const int64_t g = count((index + 1) * f + kEpsilon);
    if (g == oldYValue) {
        lineBuffer.assign(srcData, srcData + length);
        return;
    }

    const uint64_t n = static_cast<uint64_t>(count(length * f + kEpsilon));
    std::vector<uint8_t> out(n, 0);
    if ((channels == 1 || channels == 3) && n > 0) {
        const uint64_t pixels = length / channels;
        const uint64_t outPixels = n / channels;
        // The row before is blended in; a page that starts with a producing row has none, and a
        // row of another length cannot stand for this one, so the row itself stands in.
        const uint8_t* before = lineBuffer.size() == length ? lineBuffer.data() : srcData;
        const bool blendRows = g >= 1 && index * f + kEpsilon != static_cast<double>(g);
        int64_t produced = 0;
        uint64_t o = 0;
        for (uint64_t q = 0; q < pixels && o < outPixels; ++q) {
            // The same counting picks columns: at half size, pixel 0 gives 0 and is skipped, pixel
            // 1 gives 1 and yields output pixel 0.
            const int64_t next = count((q + 1) * f + kEpsilon);
            if (next <= produced)
                continue;
            produced = next;
            const bool left = q >= 1 && q * f + kEpsilon != static_cast<double>(next);
            const bool right = q + 1 < pixels && (q + 2) * f + kEpsilon != static_cast<double>(next);
            if (left) {
                for (uint64_t c = 0; c < channels; ++c) {
                    // Horizontal smoothing over the neighbours; the last pixel repeats itself.
                    auto H = [&](const uint8_t* s) {
                        const double r = right ? s[(q + 1) * channels + c] : s[q * channels + c];
                        return 0.19 * s[(q - 1) * channels + c] + 0.62 * s[q * channels + c] + 0.19 * r;
                    };
                    double value = std::trunc(H(srcData));
                    if (blendRows) {
                        const double L = H(before);
                        // Source bytes 10, 20, 40 give 21.9, cut to 21; with 50 from the kept row
                        // the result is 31 + 3.99 + 9.5, cut to 44.
                        value = std::trunc(0.62 * L + 0.19 * value + 0.19 * L);
                    }
                    out[o * channels + c] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
                }
            }
            ++o;
        }
    }
    if (block)
        block(static_cast<uint64_t>(g - 1), out.data(), n, channels);
    oldYValue = static_cast<int32_t>(g);
}

void ImageTransform::rotate180(uint64_t index, const uint8_t* srcData, uint64_t length, uint64_t channels, bool end,
                               const RowHandler& block) {
    if (index == 0)
        pageData.clear();
    if (srcData && length > 0) {
        const size_t start = pageData.size();
        pageData.insert(pageData.end(), srcData, srcData + length);
        // The offset is added after the insert, which may have moved the vector's storage.
        mirrorImageBuffer(pageData.data() + start, static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)),
                          static_cast<uint8_t>(channels));
    }
    if (!end || !block)
        return;
    writeDebugLog("is End");
    if (length == 0)
        return;
    // Rows of this call's length, last first; never past the collected bytes.
    const uint64_t rows = pageData.size() / length;
    for (uint64_t r = 0; r < rows; ++r) {
        // With three rows of 4 bytes, r = 0 starts at byte 8. The handler reads pageData itself,
        // so it must not change it.
        block(r, pageData.data() + (rows - 1 - r) * length, length, channels);
    }
}

void ImageTransform::mirrorImageBuffer(uint8_t* buffer, uint32_t length, uint8_t channels) {
    if (!buffer)
        return;
    if (channels == 1) {
        std::reverse(buffer, buffer + length);
    } else if (channels == 3 && length >= 6) {
        uint8_t* first = buffer;
        uint8_t* last = buffer + length - 3;
        // length / 6 counts pixel pairs: 15 bytes give 2 swaps and the middle pixel stays. The
        // length must be whole pixels, or last starts off a pixel boundary.
        for (uint32_t n = length / 6; n > 0; --n, first += 3, last -= 3)
            std::swap_ranges(first, first + 3, last);
    }
}

bool ImageTransform::isNeedRotate180(int paperSource, bool landScapePaperSize, int twoSidedScanOpt,
                                     int64_t adfPageCount) {
    if (adfPageCount % 2 == 0)
        return false;
    // Which bindings put the back side upside down depends on how the feeder turns the sheet.
    const bool topOrBottomLandscape = twoSidedScanOpt == 1 || twoSidedScanOpt == 4;
    const bool bottomOrTopLandscape = twoSidedScanOpt == 2 || twoSidedScanOpt == 3;
    // Sources 3 and 4 use opposite tables: landscape with option 2 on page 1 is turned for 3 but
    // not for 4.
    if (paperSource == 3)
        return landScapePaperSize ? bottomOrTopLandscape : topOrBottomLandscape;
    if (paperSource == 4)
        return landScapePaperSize ? topOrBottomLandscape : bottomOrTopLandscape;
    return false;
}

void ImageTransform::cancel() {
    pageData.clear();
}

} // namespace rq
