/*
 * Converts between bed inches, bed points, canvas points and scan fractions by plain scaling, with
 * canvas and bed sizes passed in. Divisors are checked before use and finiteOr replaces a result
 * that is still infinite or NaN, so a canvas without a size yet gives empty or default values. A
 * box dragged on the canvas goes through positiveExtents before it becomes fractions.
 */
#include "preview/PreviewGeometry.h"

#include <algorithm>
#include <cmath>

namespace rq {

// No function in this file reads these two: a changed bed size takes effect only when a caller
// passes it in.
double DEFAULT_WIDTH_INCHES = 8.5;
double DEFAULT_HEIGHT_INCHES = 11.693;

namespace {

bool hasArea(PreviewSize size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0;
}

double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

} // namespace

double bedInchesAsReported(double inches) {
    return static_cast<double>(static_cast<float>(inches));
}

double getProportion(PreviewSize bound) {
    if (!hasArea(bound))
        return 0;
    const double W = bound.width;
    const double H = bound.height;
    // 1.37564... is 841.896 / 612, so the smaller of the two ratios is chosen and the whole bed
    // fits. For 336 x 462, 462 / 336 = 1.375 is just below it, giving 462 / 841.896 = 0.5488.
    return H / W < 1.3756470588235294 ? H / 841.896 : W / 612.0;
}

PreviewRect inchSizeToCanvas(PreviewSize inches, PreviewPoint atPoint, PreviewSize canvas, PreviewSize bedInches) {
    PreviewRect rect{atPoint.x, atPoint.y, 0, 0};
    if (!hasArea(bedInches) || !hasArea(canvas))
        return rect;
    rect.width = finiteOr(inches.width * canvas.width / bedInches.width, 0);
    rect.height = finiteOr(inches.height * canvas.height / bedInches.height, 0);
    return rect;
}

PreviewRect inchSizeToCanvasCentred(PreviewSize inches, PreviewSize canvas, PreviewSize bedInches) {
    PreviewRect rect = inchSizeToCanvas(inches, {0, 0}, canvas, bedInches);
    rect.x = (canvas.width - rect.width) * 0.5;
    rect.y = 0;
    return rect;
}

double bedPointsToCanvasFactor(PreviewSize canvas, PreviewSize bedInches) {
    // The first test divides by h - 1: a canvas one point high has no room for a box.
    if (!hasArea(bedInches) || !hasArea(canvas) || canvas.height <= 1)
        return 0;
    const double w = canvas.width;
    const double h = canvas.height;
    if ((h - 1) / w > bedInches.height / bedInches.width)
        return (h - 1) / (bedInches.height * 72);
    return w / (bedInches.width * 72);
}

PreviewRect bedPointsToCanvas(PreviewRect r, PreviewSize canvas, PreviewSize bedInches) {
    const double s = bedPointsToCanvasFactor(canvas, bedInches);
    return {finiteOr(r.x * s, 0), finiteOr(r.y * s, 0), finiteOr(r.width * s, 0), finiteOr(r.height * s, 0)};
}

PreviewSize canvasBoxToInches(PreviewRect box, PreviewSize rulerLengths, PreviewSize bedInches) {
    PreviewSize inches;
    if (std::isfinite(rulerLengths.width) && rulerLengths.width > 0)
        inches.width = finiteOr(std::fabs(box.width / rulerLengths.width * bedInches.width), 0);
    if (std::isfinite(rulerLengths.height) && rulerLengths.height > 0)
        inches.height = finiteOr(std::fabs(box.height / rulerLengths.height * bedInches.height), 0);
    return inches;
}

PreviewRect positiveExtents(PreviewRect box) {
    // The origin moves first because it needs the still negative width. With x = 50 and width =
    // -10 the box becomes x = 38, width = 14: it spans 38 to 52, two points beyond each dragged
    // edge.
    if (box.width < 0) {
        box.x = box.x + box.width - 2;
        box.width = 4 - box.width;
    }
    if (box.height < 0) {
        box.y = box.y + box.height - 1;
        box.height = 2 - box.height;
    }
    return box;
}

ScanFractions canvasBoxToFractions(PreviewRect box, PreviewSize canvas) {
    // Before the canvas has a size, fractions over h - 1 would divide by zero or less.
    if (!hasArea(canvas) || canvas.height <= 1)
        return {};
    box = positiveExtents(box);
    const double w = canvas.width;
    const double h1 = canvas.height - 1;
    ScanFractions f;
    f.fromX = box.x / w;
    f.fromY = box.y / h1;
    // Uses fromX before it is limited, so a box starting left of the canvas keeps its right edge:
    // x = -33.6 and width = 168 on 336 points give toX = 0.4, not 0.5.
    f.toX = f.fromX + box.width / w;
    f.toY = f.fromY + box.height / h1;
    f.toX = std::min(finiteOr(f.toX, 1), 1.0);
    f.toY = std::min(finiteOr(f.toY, 1), 1.0);
    f.fromX = std::max(finiteOr(f.fromX, 0), 0.0);
    f.fromY = std::max(finiteOr(f.fromY, 0), 0.0);
    return f;
}

} // namespace rq
