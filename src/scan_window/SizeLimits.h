#pragma once
// Limits of a typed or dragged scan-area size and the out-of-range messages, per unit. A pixel
// limit is the inch limit times the current resolution. The same limits hold for every paper
// source. Thread contract: reentrant.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scan_window/SizeUnits.h"

namespace rq {

inline constexpr double kMinSizeInches = 0.3;
inline constexpr double kMaxWidthInches = 8.5;
inline constexpr double kMaxHeightInches = 11.693;

struct SizeLimits {
    double minimum = 0;
    double maxWidth = 0;
    double maxHeight = 0;
    int decimals = 0; // the unit's comparison decimals
};

// The limits in a unit (centimetres: 0.762, 21.59, 29.7); no value for an unknown unit code.
std::optional<SizeLimits> sizeLimits(int32_t unit, int32_t dpi);

// widthErrorMessage / heightErrorMessage: the unit's out-of-range text with the minimum and the
// width's or height's maximum ("%.2f", or "%.0f" for pixels); no value for an unknown unit.
std::optional<std::string> widthErrorMessage(int32_t unit, int32_t dpi);
std::optional<std::string> heightErrorMessage(int32_t unit, int32_t dpi);

// customPaperSizeisOverMax: the height message when the height is too large, else the width
// message when the width is, else none. Compared at the unit's decimals.
std::optional<std::string> customPaperSizeisOverMax(SizeD size, int32_t unit, int32_t dpi);
// customPaperSizeOverMin: the same against the minimum.
std::optional<std::string> customPaperSizeOverMin(SizeD size, int32_t unit, int32_t dpi);

// Why a typed size cannot be scanned: the refusals in the order the window shows them (over the
// maximum first); empty when the size is good.
std::vector<std::string> checkCustomPaperSize(SizeD size, int32_t unit, int32_t dpi);

// A selection dragged on the canvas, kept within the limits in inches.
SizeD clampSelectionInches(SizeD inches);

} // namespace rq
