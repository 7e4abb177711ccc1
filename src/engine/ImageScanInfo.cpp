/*
 * Rounds pixel sizes up for callers that need aligned rows, sorts the paper sources, and builds
 * the fixed preview request.
 */
#include "engine/ImageScanInfo.h"

#include <cmath>

namespace rq {

namespace {

uint64_t alignUp(uint64_t value, int32_t n) {
    if (n <= 0)
        return value;
    const uint64_t step = static_cast<uint64_t>(n);
    // Adding step - 1 first leaves an exact multiple as it is: for n = 16, 638 gives 653 - 13 =
    // 640, and 640 gives 655 - 15 = 640.
    const uint64_t padded = value + step - 1;
    return padded - padded % step;
}

} // namespace

uint64_t ImageScanInfo::getWidthPixelsWithAligment(int32_t n) const {
    return alignUp(widthPixels, n);
}

uint64_t ImageScanInfo::getHeightPixelsWithAligment(int32_t n) const {
    return alignUp(heightPixels, n);
}

bool ImageScanInfo::isDFPaperSource() const {
    return paperSource == kPaperSourceADFScan || paperSource == kPaperSourceARDFScan ||
           paperSource == kPaperSourceDADFScan;
}

bool ImageScanInfo::isDuplexPaperSource() const {
    return paperSource == kPaperSourceARDFScan || paperSource == kPaperSourceDADFScan;
}

ImageScanInfo makePreviewScanInfo() {
    constexpr uint64_t kPreviewResolution = 75;
    ImageScanInfo info;
    info.paperSource = kPaperSourceFlatbedScan;
    info.scanMode = 0;
    info.colorMode = 2;
    info.bitPerPixel = 24;
    info.xPosition = 0;
    info.yPosition = 0;
    info.xResolution = kPreviewResolution;
    info.yResolution = kPreviewResolution;
    // The products are 637.8 and 876.97; a bare cast would cut them to 637 and 876, one pixel
    // short each way.
    info.widthPixels = static_cast<uint64_t>(std::round(kPreviewResolution * kBedWidthInches));
    info.heightPixels = static_cast<uint64_t>(std::round(kPreviewResolution * kBedHeightInches));
    info.rgbSeq = 0;
    info.format = 1;
    return info;
}

} // namespace rq
