#include "engine/ScanRequestConversion.h"

#include <cmath>
#include <limits>

#include "device_link/DebugLog.h"

namespace rq {

namespace {

// Rounded values leave double only through here: negative or NaN gives 0, and values beyond
// 64 bits saturate, where a plain conversion would be undefined.
uint64_t toPixels(double value) {
    if (!(value > 0.0))
        return 0;
    if (value >= 18446744073709551616.0) // 2^64
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

uint64_t roundToPixels(double value) {
    return toPixels(std::round(value));
}

} // namespace

SCAN_SETPARAMETER convertImageScanInfo(const ImageScanInfo& request, bool jobFraming, ImageScanInfo& hardware) {
    ImageScanInfo h = request.copy();

    // The scanner scans at 300 or 600 dpi only; the pipeline scales back to the request.
    if (request.xResolution >= 1 && request.xResolution <= 300) {
        h.xResolution = h.yResolution = 300;
    } else if (request.xResolution >= 301) {
        h.xResolution = h.yResolution = 600;
    }
    if (request.bitPerPixel == 1)
        h.bitPerPixel = 8;
    // The scanner always delivers grey; black and white is thresholded by the pipeline.
    if (request.colorMode == 0) {
        h.colorMode = 1;
        h.bitPerPixel = 8;
    }
    if (request.xResolution != 0) {
        // The horizontal ratio serves both axes.
        const double ratio = static_cast<double>(h.xResolution) / static_cast<double>(request.xResolution);
        h.widthPixels = roundToPixels(static_cast<double>(request.widthPixels) * ratio);
        h.heightPixels = roundToPixels(static_cast<double>(request.heightPixels) * ratio);
        h.xPosition = roundToPixels(static_cast<double>(h.xPosition) * ratio);
        h.yPosition = roundToPixels(static_cast<double>(h.yPosition) * ratio);
    }
    if (h.paperSource != kPaperSourceFlatbedScan) {
        // The feeder centres the paper: the area sits in the middle of the feeder path.
        const double left = (static_cast<double>(h.xResolution) * kBedWidthInches -
                             static_cast<double>(h.widthPixels)) *
                            0.5;
        h.xPosition = toPixels(std::trunc(left));
    }

    SCAN_SETPARAMETER record{};
    record.PaperSource = static_cast<uint8_t>(h.paperSource);
    record.ScanMode = 1;
    record.ColorMode = static_cast<uint8_t>(h.colorMode);
    record.Reserved1 = 0;
    record.XResolution = static_cast<uint32_t>(h.xResolution);
    record.YResolution = static_cast<uint32_t>(h.yResolution);
    record.WidthPixels = static_cast<uint32_t>(h.getWidthPixelsWithAligment(jobFraming ? 12 : 4));
    record.HeightPixels = static_cast<uint32_t>(h.format == 1 ? h.getHeightPixelsWithAligment(8) : h.heightPixels);
    record.XPosition = static_cast<uint32_t>(h.xPosition);
    record.YPosition = static_cast<uint32_t>(h.yPosition);
    record.BitsPerPixel = static_cast<uint8_t>(h.bitPerPixel);
    record.RGBSequence = static_cast<uint8_t>(h.rgbSeq);
    record.DataFormat = static_cast<uint8_t>(h.format);
    record.Reserved2 = 0;

    writeDebugLog("User:imageInfo.widthPixels=%lu", static_cast<unsigned long>(request.widthPixels));
    writeDebugLog("User:imageInfo.heightPixels=%lu", static_cast<unsigned long>(request.heightPixels));
    writeDebugLog("HW:scanParameters.WidthPixels=%d", static_cast<int>(static_cast<uint32_t>(record.WidthPixels)));
    writeDebugLog("HW:scanParameters.HeightPixels=%d", static_cast<int>(static_cast<uint32_t>(record.HeightPixels)));

    hardware = std::move(h);
    return record;
}

} // namespace rq
