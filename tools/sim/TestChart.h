#pragma once
// The generated page on the simulator's glass. Its geometry is public and fixed in inches, so
// tests of the pipeline, the preview and autocrop can check a scan against it:
//
//   +---------------------------------------------- bed (white) ---+
//   |   +------------------ document (dark) ------------+          |
//   |   | [O] [F]            page number (digits)       |          |
//   |   | grey ramp: 16 steps, 0 to 255, left to right  |          |
//   |   | colour patches: R G B C M Y                   |          |
//   |   | fine lines: vertical | horizontal             |          |
//   |   +-----------------------------------------------+          |
//   +--------------------------------------------------------------+
//
// [O] is a white square in the document's top-left corner: after a 180-degree turn it sits at
// the bottom right, after a mirror at the top right. [F] is the side letter, "F" on a sheet's
// front and "B" on its back. Thread contract: reentrant.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimRaster.h"

namespace rq {

struct SimRectInches {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double right() const { return x + width; }
    double bottom() const { return y + height; }
};

struct SimColour {
    uint8_t r = 255;
    uint8_t g = 255;
    uint8_t b = 255;
};

enum class SimSide { Front = 0, Back = 1 };

struct TestChartGeometry {
    // The whole glass: 216 x 297 mm.
    static constexpr double bedWidth = 8.503937007874017;
    static constexpr double bedHeight = 11.692913385826772;

    static constexpr SimColour bedColour{255, 255, 255};
    static constexpr SimColour documentColour{40, 40, 40};
    static constexpr SimColour markColour{255, 255, 255};

    static constexpr SimRectInches document{1.0, 1.5, 5.5, 8.0};
    static constexpr SimRectInches orientationMark{1.25, 1.75, 0.5, 0.5};
    // Side letter and page digits: a 5 x 7 dot font, one dot = fontDot inches.
    static constexpr double fontDot = 0.1;
    static constexpr SimRectInches sideMark{2.0, 1.75, 0.5, 0.7};
    // Digits are laid from this box's left edge, 0.6 in apart.
    static constexpr SimRectInches pageNumber{3.0, 1.75, 3.3, 0.7};
    static constexpr SimRectInches greyRamp{1.25, 2.75, 5.0, 0.75};
    static constexpr int greySteps = 16;
    static constexpr SimRectInches colourPatches{1.25, 3.75, 5.0, 0.75};
    static constexpr int patchCount = 6;
    // Left half: vertical white lines; right half: horizontal ones.
    static constexpr SimRectInches fineLines{1.25, 4.75, 5.0, 2.0};
    static constexpr double lineWidth = 0.01;
    static constexpr double linePitch = 0.04;

    // Step i of the ramp (0 to 15): its rectangle and grey value (i x 17).
    static SimRectInches greyStepRect(int i);
    static uint8_t greyStepValue(int i);
    // Patch i (0 to 5: red, green, blue, cyan, magenta, yellow), a small gap between patches.
    static SimRectInches patchRect(int i);
    static SimColour patchColour(int i);
};

class TestChart {
public:
    // Renders page `pageNumber` (shown as digits; 0 shows none) of side `side` over the area:
    // each pixel takes the colour under its centre; everything off the bed is white.
    static SimRaster render(int pageNumber, SimSide side, const SimScanArea& area);
};

} // namespace rq
