/*
 * Turns the panel's fields into the engine's scan request. buildScanRequest converts position and
 * size to pixels at the chosen resolution, then trims a flatbed area to the bed, and last rewrites
 * the source for two-sided feeding. Pixel counts are unsigned, so the helpers turn negative
 * results into 0 before converting.
 */
#include "scan_window/ScanRequestBuilder.h"

#include <algorithm>
#include <cmath>

#include "imaging/ImageFormatConverter.h"
#include "scan_window/PrefixRules.h"

namespace rq {
namespace {

uint64_t wholePixels(double value) {
    const int64_t rounded = roundToWhole(value);
    return rounded > 0 ? uint64_t(rounded) : 0;
}

uint64_t fieldPixels(double field, int32_t unit, uint64_t resolution) {
    switch (unit) {
    case kUnitInch: return wholePixels(field * double(resolution));
    case kUnitCentimetre: return wholePixels(field / kCentimetresPerInch * double(resolution));
    // Pixels are truncated and do not depend on the resolution: 99.9 gives 99. A NaN fails the
    // comparison and gives 0.
    case kUnitPixel: return field > 0 ? uint64_t(std::trunc(field)) : 0;
    default: return 0;
    }
}

// The cut size: resolution x bed inches - position, truncated, never negative.
uint64_t cutTo(double resolution, double bedInches, uint64_t position) {
    // Computed as double, because an unsigned subtraction would wrap to a huge size when the
    // position lies past the bed's edge.
    const double remaining = resolution * bedInches - double(position);
    return remaining > 0 ? uint64_t(std::trunc(remaining)) : 0;
}

} // namespace

void applyFlatbedLimit(ImageScanInfo& info) {
    const double xRes = double(info.xResolution);
    const double yRes = double(info.yResolution);
    const uint64_t maxWidth = wholePixels(xRes * kFlatbedBedInches.width);
    const uint64_t maxHeight = wholePixels(yRes * kFlatbedBedInches.height);
    // The extra pixel tolerates rounding of position and size. At 300 dpi the bed is 2550 wide: x
    // 0 with width 2551 passes, while x 100 with width 2500 ends at 2600 and is cut to 2450.
    if (info.xPosition + info.widthPixels > maxWidth + 1)
        info.widthPixels = cutTo(xRes, kFlatbedBedInches.width, info.xPosition);
    if (info.yPosition + info.heightPixels > maxHeight + 1)
        info.heightPixels = cutTo(yRes, kFlatbedBedInches.height, info.yPosition);
}

ScanRequest buildScanRequest(const ScanPanel& panel) {
    ScanRequest request;
    ImageScanInfo& info = request.info;
    // A negative dpi would become an enormous unsigned number, so it counts as 0.
    const uint64_t resolution = panel.dpi > 0 ? uint64_t(panel.dpi) : 0;
    info.paperSource = panel.paperSource;
    info.scanMode = 1;
    info.colorMode = panel.colorMode;
    info.xResolution = resolution;
    info.yResolution = resolution;
    info.bitPerPixel = panel.colorMode == 2 ? 24 : 8;
    // The fraction is of the bed, not the canvas: 0.5 on an 8.5 inch bed at 300 dpi gives 1275.
    info.xPosition = wholePixels(panel.bedInches.width * std::clamp(panel.fromX, 0.0, 1.0) * double(resolution));
    info.yPosition = wholePixels(panel.bedInches.height * std::clamp(panel.fromY, 0.0, 1.0) * double(resolution));
    info.widthPixels = fieldPixels(panel.widthField, panel.unit, resolution);
    info.heightPixels = fieldPixels(panel.heightField, panel.unit, resolution);
    info.rgbSeq = 0;
    info.format = 1;
    info.save2Format = panel.fileExt;
    info.save2Directory = stripFileScheme(panel.fileDir);
    info.save2PrefixName = panel.filePrefix;
    info.twoSidedScanOpt = 0;

    if (info.paperSource == 1)
        applyFlatbedLimit(info);
    // Only source 2 is rewritten, to 4 or 3, so a flatbed request ignores duplexOn and keeps
    // option 0.
    if (info.paperSource == 2 && panel.duplexOn) {
        info.paperSource = panel.isSupportDADF ? 4 : 3;
        info.twoSidedScanOpt = panel.duplexOrientation;
    }
    request.landScapePaperSize = isLandscapePaperSize(panel.paperSize);
    if (panel.fileExt == kOutputFormatPDF)
        request.ocrLanguages = panel.ocrLanguages;
    return request;
}

void selectionFractionsFromCanvasOrigin(double x, double y, double& fromX, double& fromY, double canvasWidth,
                                        double canvasHeight) {
    fromX = canvasWidth > 0 ? x / canvasWidth : 0;
    // The last row, height - 1, maps to 1: on the usual canvas y 461 gives 1, while x needs the
    // full 336. The guard is > 1 because a height of 1 would divide by zero.
    fromY = canvasHeight > 1 ? y / (canvasHeight - 1) : 0;
    fromX = std::clamp(fromX, 0.0, 1.0);
    fromY = std::clamp(fromY, 0.0, 1.0);
}

} // namespace rq
