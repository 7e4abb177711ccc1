/*
 * Rounds and compares sizes at a unit's decimals, and keeps one paper size readable in inches,
 * centimetres and pixels. PaperSizeState stores inches and centimetres; pixels are worked out from
 * the inches at the current dpi on each read. A new size goes through compareFloat first, so a
 * value that only lost digits on display does not replace the finer stored one.
 */
#include "scan_window/SizeUnits.h"

#include <cmath>
#include <cstdlib>

namespace rq {

double DoubleRound(int decimals, double value) {
    double scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    // Half a unit of the last place is added to the magnitude, and the integer cast below then
    // cuts off the rest: 2.347 at 2 decimals gives 235.2, then 235, then 2.35.
    const double scaled = (std::fabs(value) + 0.5 / scale) * scale;
    // The fields never hold more than 7 characters; clamp anything else rather than overflow.
    const double bounded = std::fmin(scaled, 2147483647.0);
    const int32_t v = static_cast<int32_t>(bounded);
    const double result = v / scale;
    // The sign was dropped for the rounding and returns here. Zero takes the negative branch and
    // gives -0.0, which still compares equal to 0.
    return value > 0 ? result : -result;
}

int compareFloat(int decimals, double a, double b) {
    const double ra = DoubleRound(decimals, a);
    const double rb = DoubleRound(decimals, b);
    // The tolerance is a tenth of the last place, 0.001 for 2 decimals. Different rounded values
    // lie about 0.01 apart, so it absorbs floating-point noise without hiding a real step: 2.344
    // and 2.346 become 2.34 and 2.35 and compare as -1.
    double limit = 1;
    for (int i = 0; i < decimals + 1; ++i)
        limit /= 10;
    if (std::fabs(ra - rb) < limit)
        return 0;
    return ra > rb ? 1 : -1;
}

int64_t roundToWhole(double value) {
    return static_cast<int64_t>(std::llround(value));
}

const char* fieldFormatForUnit(int32_t unit) {
    switch (unit) {
    case kUnitInch:
    case kUnitCentimetre: return "%.2f";
    case kUnitPixel: return "%.0f";
    default: return nullptr;
    }
}

std::optional<int> decimalsForUnit(int32_t unit) {
    switch (unit) {
    case kUnitInch:
    case kUnitCentimetre: return 2;
    case kUnitPixel: return 0;
    default: return std::nullopt;
    }
}

const char* unitKey(int32_t unit) {
    switch (unit) {
    case kUnitInch: return "IDS_SCAN_INCH";
    case kUnitCentimetre: return "IDS_SCAN_CM";
    case kUnitPixel: return "IDS_SCAN_PIXEL";
    default: return nullptr;
    }
}

void PaperSizeState::setInches(SizeD inches) {
    paperSizeInch = inches;
    paperSizeCM = {inches.width * kCentimetresPerInch + 0.0001, inches.height * kCentimetresPerInch + 0.0001};
}

// A stored 11.693 in shows as 11.69; storing that 11.69 again with an unchanged width returns
// early and keeps 11.693. Once either side differs, both sides are replaced. True means the size
// was accepted, even if nothing changed.
bool PaperSizeState::storePaperSize(SizeD size, int32_t unit) {
    switch (unit) {
    case kUnitInch:
        if (compareFloat(2, size.width, paperSizeInch.width) == 0 &&
            compareFloat(2, size.height, paperSizeInch.height) == 0)
            return true;
        setInches(size);
        return true;
    case kUnitCentimetre:
        if (compareFloat(2, size.width, paperSizeCM.width) == 0 &&
            compareFloat(2, size.height, paperSizeCM.height) == 0)
            return true;
        paperSizeCM = size;
        paperSizeInch = {size.width / kCentimetresPerInch, size.height / kCentimetresPerInch};
        return true;
    case kUnitPixel:
        // Must come before the divisions below; without a positive resolution the pixels have no
        // size in inches, and the state stays as it was.
        if (dpi <= 0)
            return false;
        if (compareFloat(0, size.width, paperSizeInch.width * dpi) == 0 &&
            compareFloat(0, size.height, paperSizeInch.height * dpi) == 0)
            return true;
        // Centimetres follow from the new inches: 2480 pixels at 300 dpi give 8.2667 in, then
        // 20.997 cm.
        paperSizeInch = {size.width / dpi, size.height / dpi};
        paperSizeCM = {paperSizeInch.width * kCentimetresPerInch, paperSizeInch.height * kCentimetresPerInch};
        return true;
    default: return false;
    }
}

double PaperSizeState::lastWidth(int32_t unit) const {
    switch (unit) {
    case kUnitInch: return paperSizeInch.width;
    case kUnitCentimetre: return paperSizeCM.width;
    // Not rounded, and tied to the dpi of the moment: after a change of resolution the same inches
    // give another pixel count.
    case kUnitPixel: return paperSizeInch.width * dpi;
    default: return 0;
    }
}

double PaperSizeState::lastHeight(int32_t unit) const {
    switch (unit) {
    case kUnitInch: return paperSizeInch.height;
    case kUnitCentimetre: return paperSizeCM.height;
    case kUnitPixel: return paperSizeInch.height * dpi;
    default: return 0;
    }
}

// The quotient is returned at full precision, so any rounding is left to the caller.
std::optional<double> toInches(double value, int32_t unit, int32_t dpi) {
    switch (unit) {
    case kUnitInch: return value;
    case kUnitCentimetre: return value / kCentimetresPerInch;
    case kUnitPixel:
        if (dpi <= 0)
            return std::nullopt;
        return value / dpi;
    default: return std::nullopt;
    }
}

} // namespace rq
