/*
 * Draws the test page for any side, resolution and scan area. The page is a list of coloured
 * rectangles in inches, built afresh for each call; render() maps each rectangle to a pixel span
 * and fills it in list order, so later entries cover earlier ones. Positions and colours come from
 * TestChartGeometry, which is also what a check of the scan can use, so drawing and expectation
 * share one source. Nothing mutable is shared between calls.
 */
#include "sim/TestChart.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rq {

namespace {

struct PaintRect {
    SimRectInches rect;
    SimColour colour;
};

// 5 x 7 dots, top row first, bit 4 = leftmost dot.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
};

const Glyph* glyphFor(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c)
            return &g;
    return nullptr;
}

// Adds one rectangle per lit dot, with x and y as the top-left corner of the glyph. A character
// that the font lacks adds nothing.
void addGlyph(std::vector<PaintRect>& list, char c, double x, double y) {
    const Glyph* glyph = glyphFor(c);
    if (glyph == nullptr)
        return;
    const double dot = TestChartGeometry::fontDot;
    // The mask 0x10 >> col walks from bit 4 to bit 0. The top row of '1' is 0x04, so only column 2
    // is lit, 0.2 in right of x.
    for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
            if (glyph->rows[row] & (0x10 >> col))
                list.push_back({{x + col * dot, y + row * dot, dot, dot}, TestChartGeometry::markColour});
}

std::vector<PaintRect> paintList(int pageNumber, SimSide side) {
    using G = TestChartGeometry;
    std::vector<PaintRect> list;
    // The dark document has to come first, as it would cover any mark listed before it.
    list.push_back({G::document, G::documentColour});
    list.push_back({G::orientationMark, G::markColour});
    addGlyph(list, side == SimSide::Front ? 'F' : 'B', G::sideMark.x, G::sideMark.y);
    if (pageNumber > 0) {
        const std::string digits = std::to_string(pageNumber);
        // A digit takes five dots plus one dot of gap, 0.6 in. The box is 3.3 in wide and the 0.1
        // allows for the last gap, so five digits fit (3.0 <= 3.4) and a sixth does not: 123456
        // shows as 12345.
        for (size_t i = 0; i < digits.size() && (i + 1) * 0.6 <= G::pageNumber.width + 0.1; ++i)
            addGlyph(list, digits[i], G::pageNumber.x + double(i) * 0.6, G::pageNumber.y);
    }
    for (int i = 0; i < G::greySteps; ++i) {
        const uint8_t v = G::greyStepValue(i);
        list.push_back({G::greyStepRect(i), {v, v, v}});
    }
    for (int i = 0; i < G::patchCount; ++i)
        list.push_back({G::patchRect(i), G::patchColour(i)});
    const SimRectInches& lines = G::fineLines;
    const double half = lines.width / 2;
    // A line is drawn only if its full width fits, so the vertical lines never reach into the
    // right half.
    for (double x = lines.x; x + G::lineWidth <= lines.x + half; x += G::linePitch)
        list.push_back({{x, lines.y, G::lineWidth, lines.height}, G::markColour});
    for (double y = lines.y; y + G::lineWidth <= lines.bottom(); y += G::linePitch)
        list.push_back({{lines.x + half, y, half, G::lineWidth}, G::markColour});
    return list;
}

// Pixels whose centre lies in [from, to) inches along one axis, clamped to [0, count).
void pixelSpan(double from, double to, uint32_t resolution, uint32_t position, uint32_t count, uint32_t& first,
               uint32_t& end) {
    auto index = [&](double inches) {
        // Pixel i has its centre at (position + i + 0.5) / resolution, and this is the first i at
        // or past the edge. At 300 dpi and position 0 the document, 1.0 to 6.5 in, gives
        // ceil(299.5) = 300 and ceil(1949.5) = 1950, a span of 1650 pixels. Rectangles that share
        // an edge get the same index there, so they neither overlap nor leave a gap.
        const double v = std::ceil(inches * resolution - double(position) - 0.5);
        // Clamping comes before the cast, because converting a negative double to an unsigned type
        // is undefined.
        return uint32_t(std::clamp(v, 0.0, double(count)));
    };
    first = index(from);
    end = index(to);
}

} // namespace

SimRectInches TestChartGeometry::greyStepRect(int i) {
    const double step = greyRamp.width / greySteps;
    return {greyRamp.x + i * step, greyRamp.y, step, greyRamp.height};
}

uint8_t TestChartGeometry::greyStepValue(int i) {
    // Step 15 gives 15 x 17 = 255, so the ramp ends exactly at white; the clamp keeps other
    // indices inside the byte.
    return uint8_t(std::clamp(i, 0, greySteps - 1) * 17);
}

SimRectInches TestChartGeometry::patchRect(int i) {
    const double step = colourPatches.width / patchCount;
    return {colourPatches.x + i * step, colourPatches.y, step - 0.08, colourPatches.height};
}

SimColour TestChartGeometry::patchColour(int i) {
    static constexpr SimColour colours[patchCount] = {{220, 30, 30},  {30, 180, 40},  {30, 50, 210},
                                                      {30, 200, 220}, {210, 40, 190}, {240, 220, 40}};
    return colours[std::clamp(i, 0, patchCount - 1)];
}

SimRaster TestChart::render(int pageNumber, SimSide side, const SimScanArea& area) {
    SimRaster raster;
    raster.width = area.width;
    raster.height = area.height;
    raster.channels = area.channels == 3 ? 3 : 1;
    // Starting from white stands in for the bed, which has no rectangle of its own. The size_t
    // cast makes the product 64-bit on 64-bit systems before it can wrap.
    raster.pixels.assign(size_t(raster.width) * raster.height * raster.channels, 255);
    if (area.xResolution == 0 || area.yResolution == 0 || raster.pixels.empty())
        return raster;

    for (const PaintRect& paint : paintList(pageNumber, side)) {
        uint32_t x0, x1, y0, y1;
        pixelSpan(paint.rect.x, paint.rect.right(), area.xResolution, area.xPosition, area.width, x0, x1);
        pixelSpan(paint.rect.y, paint.rect.bottom(), area.yResolution, area.yPosition, area.height, y0, y1);
        // Empty spans come from rectangles outside the area and from lines that miss every pixel
        // centre: 0.01 in is only 0.75 pixel at 75 dpi.
        if (x0 >= x1 || y0 >= y1)
            continue;
        const SimColour c = paint.colour;
        // Paint the span once, then copy it down the rows.
        uint8_t* first = raster.row(y0) + size_t(x0) * raster.channels;
        const size_t spanBytes = size_t(x1 - x0) * raster.channels;
        if (raster.channels == 1) {
            std::memset(first, simLuma(c.r, c.g, c.b), spanBytes);
        } else {
            for (uint8_t* p = first; p < first + spanBytes; p += 3) {
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
        }
        for (uint32_t y = y0 + 1; y < y1; ++y)
            std::memcpy(raster.row(y) + size_t(x0) * raster.channels, first, spanBytes);
    }
    return raster;
}

} // namespace rq
