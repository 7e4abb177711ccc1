#pragma once
// The scales of the two rulers beside the canvas: major ticks with labels, four minor ticks
// between majors, and the stacked digits of each label, for inches, centimetres and dots at the
// current resolution ("Points"). Geometry stays finite for every resolution, bed and unit.
// Thread contract: reentrant.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/PreviewGeometry.h"

namespace rq {

// The ruler units by unit number 0, 1, 2 (also the window's unit numbers).
inline constexpr std::array<const char*, 3> kRulerUnitNames = {"Inches", "Centimeters", "Points"};

// The index of a unit name by exact comparison; 3 when it is none of them.
uint32_t rulerUnitIndex(const std::string& name);

enum class RulerOrientation { Horizontal = 0, Vertical = 1 };

struct RulerScale {
    int count = 0;      // major ticks; none drawn when 0
    double spacing = 0; // points between majors
    std::vector<int64_t> labels;
};

// n, d and the labels for a ruler of `length` points showing a bed `bedInches` long. An unknown
// unit falls back to inches; a bed or length that is not positive and finite draws nothing.
RulerScale rulerScale(const std::string& unit, double length, double bedInches, uint32_t dpi);

// A line of the ruler, in ruler points (flipped: y downward).
struct RulerLine {
    PreviewPoint from;
    PreviewPoint to;
    enum class Colour { Black, Red } colour = Colour::Black;
    bool operator==(const RulerLine&) const = default;
};

// One digit of a label and where its text is drawn.
struct RulerDigit {
    int digit = 0;
    PreviewPoint at;
    bool operator==(const RulerDigit&) const = default;
};

struct RulerDrawing {
    std::vector<RulerLine> lines; // majors across the thickness, minors from its middle
    std::vector<RulerDigit> digits;
};

// Everything of the scale for a ruler of the given length and thickness.
RulerDrawing rulerDrawing(RulerOrientation orientation, const RulerScale& scale, double thickness);

// The digits of a label drawn at an anchor, last digit first: on the vertical ruler digit k at
// (x + 1, y - 8k - 4), stacked to read top to bottom; on the horizontal one at (x - 6k - 4, y + 1).
std::vector<RulerDigit> labelDigits(RulerOrientation orientation, int64_t number, PreviewPoint anchor);

// The pointer marker: a triangle whose tip points at the canvas from position v on the ruler.
std::array<PreviewPoint, 3> rulerMarker(RulerOrientation orientation, double v);

} // namespace rq
