#pragma once
// Units of the scan-area size and the conversions between them, with the program's rounding:
// inches are the master value, centimetres are kept as typed, pixels are inches x resolution.
// Thread contract: reentrant (plain functions and a value type).

#include <array>
#include <cstdint>
#include <optional>

namespace rq {

inline constexpr int32_t kUnitInch = 0;
inline constexpr int32_t kUnitCentimetre = 1;
inline constexpr int32_t kUnitPixel = 2;
inline constexpr int32_t kUnitNotSet = -1;

// Ruler unit names, indexed by unit code.
inline constexpr std::array<const char*, 3> MeasureUnits = {"Inches", "Centimeters", "Points"};

inline constexpr double kCentimetresPerInch = 2.54;

// Rounds to `decimals` places, halves away from zero (2.345 -> 2.35, -2.345 -> -2.35). The value
// passes through a 32-bit integer, as the fields never hold more than 7 characters.
double DoubleRound(int decimals, double value);
// -1, 0 or 1 after rounding both values to `decimals` places.
int compareFloat(int decimals, double a, double b);

// Whole pixels, halves away from zero (the request's rounding).
int64_t roundToWhole(double value);

// "%.2f" for inch and centimetre, "%.0f" for pixel; null for another code.
const char* fieldFormatForUnit(int32_t unit);
// Decimals at which sizes in the unit are compared: 2, 2, 0; no value for another code.
std::optional<int> decimalsForUnit(int32_t unit);
// Key of the unit popup item; null for another code.
const char* unitKey(int32_t unit);

// A scan-area width and height.
struct SizeD {
    double width = 0;
    double height = 0;
};

// The window's size state: the size in inches and in centimetres, and the resolution that turns
// inches into pixels.
class PaperSizeState {
public:
    SizeD paperSizeInch;
    SizeD paperSizeCM;
    int32_t dpi = 300;

    // Takes a size in inches from a paper-size tag, a configuration or the selection; the
    // centimetres get the 0.0001 that makes 8.5 in show as 21.59 cm.
    void setInches(SizeD inches);
    // Stores a size given in a unit (in every unit); a size equal to the stored one at the unit's
    // decimals changes nothing. False for a unit code other than 0, 1, 2.
    bool storePaperSize(SizeD size, int32_t unit);
    // The stored size in a unit (0 for an unknown unit code).
    double lastWidth(int32_t unit) const;
    double lastHeight(int32_t unit) const;
};

// A size given in a unit, in inches (pixels at dpi); no value for an unknown unit or dpi 0.
std::optional<double> toInches(double value, int32_t unit, int32_t dpi);

} // namespace rq
