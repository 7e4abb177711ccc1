#pragma once
// Row transforms inside the scan pipeline: resolution reduction (zoom) and turning a page by 180
// degrees (rotate180) for the back sides of two-sided feeder scans. One object serves one job;
// its state restarts at row 0 of every page.
// Thread contract: thread-bound (the decoder's queue of the job that owns it).

#include <cstdint>
#include <functional>
#include <vector>

namespace rq {

class ImageTransform {
public:
    // (row index, bytes, length, channels); the bytes are valid only during the call.
    using RowHandler = std::function<void(uint64_t row, const uint8_t* bytes, uint64_t length, uint64_t channels)>;

    ImageTransform() = default;
    ImageTransform(const ImageTransform&) = delete;
    ImageTransform& operator=(const ImageTransform&) = delete;

    // Reduces one source row from srcRes to dstRes and hands any output row to block. Nothing
    // happens when enabled is false or a resolution is not positive.
    void zoom(bool enabled, uint64_t index, const uint8_t* srcData, uint64_t length, int32_t srcRes, uint64_t channels,
              int32_t dstRes, const RowHandler& block);

    // Collects the row turned left to right; at the page's end row hands the collected rows to
    // block, last row first, numbered from 0.
    void rotate180(uint64_t index, const uint8_t* srcData, uint64_t length, uint64_t channels, bool end,
                   const RowHandler& block);

    // Reverses the pixel order of a row in place (1 or 3 channels; others are left unchanged).
    static void mirrorImageBuffer(uint8_t* buffer, uint32_t length, uint8_t channels);

    // Whether a finished feeder page is a back side that must be turned: paperSource 3 or 4,
    // odd adfPageCount, and the binding table for the paper's orientation.
    static bool isNeedRotate180(int paperSource, bool landScapePaperSize, int twoSidedScanOpt, int64_t adfPageCount);

    // Discards the rows collected by rotate180.
    void cancel();

    int32_t oldYValue = 0;
    std::vector<uint8_t> pageData;
    std::vector<uint8_t> lineBuffer; // empty: none
};

} // namespace rq
