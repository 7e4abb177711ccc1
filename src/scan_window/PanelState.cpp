/*
 * Turns numeric codes into paper source, color mode and unit values, and checks typed sizes
 * against the limits for the panel's unit and resolution. An unknown code gives no value instead
 * of an invalid enumerator.
 */
#include "scan_window/PanelState.h"

#include "scan_window/SizeLimits.h"

namespace rq {

std::optional<PaperSource> paperSourceOfCode(int64_t code) {
    if (code == 1)
        return PaperSource::flatbed;
    if (code == 2)
        return PaperSource::feeder;
    return std::nullopt;
}

std::optional<ColorMode> colorModeOfCode(int64_t code) {
    if (code >= 0 && code <= 2)
        return static_cast<ColorMode>(code);
    return std::nullopt;
}

std::optional<SizeUnit> unitOfCode(int64_t code) {
    // The range test relies on the unit codes being consecutive from kUnitInch to kUnitPixel.
    if (code >= kUnitInch && code <= kUnitPixel)
        return static_cast<SizeUnit>(code);
    return std::nullopt;
}

bool PanelState::duplexOffered() const {
    return (capabilities.ardf || capabilities.dadf) && paperSource == PaperSource::feeder;
}

std::optional<SizeField> PanelState::overMaximum(SizeD typed) const {
    const std::optional<SizeLimits> limits = sizeLimits(code(unit), size.dpi);
    if (!limits)
        return std::nullopt;
    // Height is tested first, so when both sides are too large the height is reported.
    if (compareFloat(limits->decimals, typed.height, limits->maxHeight) > 0)
        return SizeField::height;
    if (compareFloat(limits->decimals, typed.width, limits->maxWidth) > 0)
        return SizeField::width;
    return std::nullopt;
}

std::optional<SizeField> PanelState::underMinimum(SizeD typed) const {
    // When there are no limits, the answer is the same as for a size in range.
    const std::optional<SizeLimits> limits = sizeLimits(code(unit), size.dpi);
    if (!limits)
        return std::nullopt;
    if (compareFloat(limits->decimals, typed.height, limits->minimum) < 0)
        return SizeField::height;
    if (compareFloat(limits->decimals, typed.width, limits->minimum) < 0)
        return SizeField::width;
    return std::nullopt;
}

} // namespace rq
