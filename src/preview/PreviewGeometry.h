#pragma once
// Points, sizes and rectangles of the canvas (flipped: origin top-left, y downward), the bed size
// in inches, and the conversions between canvas points, bed inches and scan fractions.
// Thread contract: the functions are reentrant; the bed size is thread-bound to the UI thread.

namespace rq {

struct PreviewPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PreviewPoint&) const = default;
};

struct PreviewSize {
    double width = 0;
    double height = 0;
    bool operator==(const PreviewSize&) const = default;
};

struct PreviewRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const PreviewRect&) const = default;
};

// The scan bed in inches; resetPreviewerSize overwrites both (8.5 x 11.693 flatbed,
// 8.5 x 14.0 feeder). Every conversion reads the current values.
extern double DEFAULT_WIDTH_INCHES;
extern double DEFAULT_HEIGHT_INCHES;

// The bed size as the canvas reports it: each value passed through a 32-bit float, so 11.693
// comes back as 11.692999839782715.
double bedInchesAsReported(double inches);

// The size of the canvas in points (336 x 462) and of the rulers beside it.
inline constexpr double kCanvasWidth = 336;
inline constexpr double kCanvasHeight = 462;
inline constexpr double kRulerThickness = 16;

// Canvas points per point of the bed, the bed taken as 612 x 841.896 points whatever the paper
// source; 0 for a canvas without area.
double getProportion(PreviewSize bound);

// An inch size placed at a canvas point: {p.x, p.y, size.w x A.w / W_in, size.h x A.h / H_in},
// with A the canvas size. A bed without area gives an empty size.
PreviewRect inchSizeToCanvas(PreviewSize inches, PreviewPoint atPoint, PreviewSize canvas, PreviewSize bedInches);

// The same size centred horizontally at the top edge.
PreviewRect inchSizeToCanvasCentred(PreviewSize inches, PreviewSize canvas, PreviewSize bedInches);

// The factor from bed points (72 per inch) to the canvas frame w x h: (h - 1) / (H_in x 72)
// when (h - 1) / w > H_in / W_in, else w / (W_in x 72); 0 when either side has no area.
double bedPointsToCanvasFactor(PreviewSize canvas, PreviewSize bedInches);
PreviewRect bedPointsToCanvas(PreviewRect bedPoints, PreviewSize canvas, PreviewSize bedInches);

// The box in inches: (|box width / ruler width x W_in|, |box height / ruler height x H_in|);
// 0 along a ruler without length.
PreviewSize canvasBoxToInches(PreviewRect box, PreviewSize rulerLengths, PreviewSize bedInches);

// The box as fractions of the bed, each in [0, 1].
struct ScanFractions {
    double fromX = 0;
    double fromY = 0;
    double toX = 1;
    double toY = 1;
    bool operator==(const ScanFractions&) const = default;
};

// The box made positive by the box's own rule, then fromX = x / w, fromY = y / (h - 1),
// toX = fromX + width / w, toY = fromY + height / (h - 1), limited to [0, 1]. A canvas of
// no width or at most one point high gives the whole bed.
ScanFractions canvasBoxToFractions(PreviewRect box, PreviewSize canvas);

// A box with negative extents (dragged inside out) made positive: x + width - 2 and 4 - width
// across, y + height - 1 and 2 - height down.
PreviewRect positiveExtents(PreviewRect box);

} // namespace rq
