/*
 * Turns a unit code and a resolution into the range a scan area may have, and words the refusal
 * when a typed size falls outside it. The checks and the messages both read sizeLimits, so the
 * numbers shown to the user come from the limits that were compared. A dragged selection takes a
 * shorter path: it is clamped in inches and never refused.
 */
#include "scan_window/SizeLimits.h"

#include <algorithm>
#include <cstdio>

#include "scan_window/MessageTexts.h"

namespace rq {
namespace {

const char* outOfRangeKey(int32_t unit) {
    switch (unit) {
    case kUnitInch: return "IDS_OUTRANGE_INCH";
    case kUnitCentimetre: return "IDS_OUTRANGE_CM";
    case kUnitPixel: return "IDS_OUTRANGE_PIXEL";
    default: return nullptr;
    }
}

// The text is rounded for display only: the largest inch height 11.693 prints as 11.69, and at 300
// dpi the pixel height 3507.9 prints as 3508.
std::string printed(double value, int32_t unit) {
    char text[64];
    std::snprintf(text, sizeof text, unit == kUnitPixel ? "%.0f" : "%.2f", value);
    return text;
}

// The width flag picks only the maximum; both sides share one minimum. As the text names both ends
// of the range, the same message serves a size that is too large and one that is too small.
std::optional<std::string> errorMessage(int32_t unit, int32_t dpi, bool width) {
    const std::optional<SizeLimits> limits = sizeLimits(unit, dpi);
    const char* key = outOfRangeKey(unit);
    if (!limits || key == nullptr)
        return std::nullopt;
    return formatMessage(key,
                         {printed(limits->minimum, unit), printed(width ? limits->maxWidth : limits->maxHeight, unit)});
}

} // namespace

std::optional<SizeLimits> sizeLimits(int32_t unit, int32_t dpi) {
    switch (unit) {
    case kUnitInch: return SizeLimits{kMinSizeInches, kMaxWidthInches, kMaxHeightInches, 2};
    // Written out, not computed: 11.693 x 2.54 is 29.70022, which equals 29.7 at two decimals.
    case kUnitCentimetre: return SizeLimits{0.762, 21.59, 29.7, 2};
    case kUnitPixel: return SizeLimits{dpi * kMinSizeInches, dpi * kMaxWidthInches, dpi * kMaxHeightInches, 0};
    default: return std::nullopt;
    }
}

std::optional<std::string> widthErrorMessage(int32_t unit, int32_t dpi) {
    return errorMessage(unit, dpi, true);
}

std::optional<std::string> heightErrorMessage(int32_t unit, int32_t dpi) {
    return errorMessage(unit, dpi, false);
}

std::optional<std::string> customPaperSizeisOverMax(SizeD size, int32_t unit, int32_t dpi) {
    const std::optional<SizeLimits> limits = sizeLimits(unit, dpi);
    if (!limits)
        return std::nullopt;
    std::optional<std::string> message;
    // Comparing rounded values accepts what the message prints: at 300 dpi, 3508 pixels equals the
    // limit of 3507.9 at no decimals, while 3509 is refused.
    if (compareFloat(limits->decimals, size.width, limits->maxWidth) > 0)
        message = widthErrorMessage(unit, dpi);
    if (compareFloat(limits->decimals, size.height, limits->maxHeight) > 0)
        message = heightErrorMessage(unit, dpi);
    return message;
}

std::optional<std::string> customPaperSizeOverMin(SizeD size, int32_t unit, int32_t dpi) {
    const std::optional<SizeLimits> limits = sizeLimits(unit, dpi);
    if (!limits)
        return std::nullopt;
    std::optional<std::string> message;
    if (compareFloat(limits->decimals, size.width, limits->minimum) < 0)
        message = widthErrorMessage(unit, dpi);
    if (compareFloat(limits->decimals, size.height, limits->minimum) < 0)
        message = heightErrorMessage(unit, dpi);
    return message;
}

// Two refusals can come back for one size: 9 x 0.1 inches gives the width message from the maximum
// check, then the height message from the minimum check.
std::vector<std::string> checkCustomPaperSize(SizeD size, int32_t unit, int32_t dpi) {
    std::vector<std::string> refusals;
    if (std::optional<std::string> over = customPaperSizeisOverMax(size, unit, dpi))
        refusals.push_back(*over);
    if (std::optional<std::string> under = customPaperSizeOverMin(size, unit, dpi))
        refusals.push_back(*under);
    return refusals;
}

// Each side is clamped by itself, so the proportions may change: 0.1 x 20 becomes 0.3 x 11.693.
SizeD clampSelectionInches(SizeD inches) {
    return {std::clamp(inches.width, kMinSizeInches, kMaxWidthInches),
            std::clamp(inches.height, kMinSizeInches, kMaxHeightInches)};
}

} // namespace rq
