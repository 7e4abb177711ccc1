// Conversions between canvas points, bed inches, bed points and scan fractions on the
// 336 x 462 canvas, and their guards for a canvas or bed without size.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "preview/PreviewGeometry.h"

namespace rq {
namespace {

constexpr PreviewSize kCanvas{336, 462};
constexpr PreviewSize kFlatbed{8.5, 11.693};

// Catches a full-bed selection that does not fill the canvas, or inches read back wrongly.
TEST(PreviewGeometryTest, FullBedInInchesFillsTheCanvas) {
    const PreviewRect full = inchSizeToCanvas(kFlatbed, {0, 0}, kCanvas, kFlatbed);
    EXPECT_EQ(full.x, 0);
    EXPECT_EQ(full.y, 0);
    EXPECT_DOUBLE_EQ(full.width, 336);
    EXPECT_DOUBLE_EQ(full.height, 462);
    // The canvas makes the box one point narrower: 335 points read back as about 8.47 inches.
    const PreviewSize inches = canvasBoxToInches({0, 0, 335, 462}, kCanvas, kFlatbed);
    EXPECT_NEAR(inches.width, 8.4747, 1e-4);
    EXPECT_NEAR(inches.height, 11.693, 1e-9);
    // Inches are sizes: a box turned inside out during a drag still reads positive.
    const PreviewSize insideOut = canvasBoxToInches({100, 100, -168, -231}, kCanvas, kFlatbed);
    EXPECT_DOUBLE_EQ(insideOut.width, 4.25);
    EXPECT_DOUBLE_EQ(insideOut.height, 11.693 / 2);

    const PreviewRect centred = inchSizeToCanvasCentred({4, 6}, kCanvas, kFlatbed);
    EXPECT_NEAR(centred.width, 4 * 336 / 8.5, 1e-9);
    EXPECT_NEAR(centred.x, (336 - centred.width) / 2, 1e-9);
    EXPECT_EQ(centred.y, 0);
}

struct FractionCase {
    const char* name;
    PreviewRect box;
    ScanFractions want;
};

class PreviewFractions : public ::testing::TestWithParam<FractionCase> {};

// Catches fractions over the wrong side (y over h - 1), the limits at 0 and 1, and boxes with
// negative extents not made positive first.
TEST_P(PreviewFractions, AreTheBoxOverTheBed) {
    const FractionCase& c = GetParam();
    const ScanFractions f = canvasBoxToFractions(c.box, kCanvas);
    EXPECT_NEAR(f.fromX, c.want.fromX, 1e-9);
    EXPECT_NEAR(f.fromY, c.want.fromY, 1e-9);
    EXPECT_NEAR(f.toX, c.want.toX, 1e-9);
    EXPECT_NEAR(f.toY, c.want.toY, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Boxes, PreviewFractions,
                         ::testing::Values(FractionCase{"WholeCanvas", {0, 0, 336, 462}, {0, 0, 1, 1}},
                                           FractionCase{"WholeBedBox", {0, 0, 335, 462}, {0, 0, 335.0 / 336, 1}},
                                           FractionCase{"Inner", {84, 46.1, 168, 230.5}, {0.25, 0.1, 0.75, 0.6}},
                                           FractionCase{"InsideOut",
                                                        {170, 247.5, -80, -100},
                                                        {88.0 / 336, 146.5 / 461, 172.0 / 336, (146.5 + 102) / 461}},
                                           FractionCase{
                                               "LeftOfTheCanvas", {-10, -5, 100, 100}, {0, 0, 90.0 / 336, 95.0 / 461}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a division by a zero or one-point size before the canvas is laid out, and a NaN
// reaching the scan request.
TEST(PreviewGeometryTest, DegenerateSizesAreGuarded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (PreviewSize canvas : {PreviewSize{0, 0}, PreviewSize{336, 1}, PreviewSize{0, 462}, PreviewSize{nan, 462},
                               PreviewSize{336, inf}, PreviewSize{-336, 462}}) {
        EXPECT_EQ(canvasBoxToFractions({0, 0, 100, 100}, canvas), (ScanFractions{0, 0, 1, 1}));
        EXPECT_TRUE(std::isfinite(getProportion(canvas)));
        EXPECT_EQ(bedPointsToCanvasFactor(canvas, kFlatbed), 0);
        const PreviewRect r = inchSizeToCanvas({1, 1}, {2, 3}, canvas, kFlatbed);
        EXPECT_TRUE(std::isfinite(r.width) && std::isfinite(r.height));
    }
    for (PreviewSize bed : {PreviewSize{0, 11.693}, PreviewSize{8.5, 0}, PreviewSize{nan, nan}}) {
        EXPECT_EQ(inchSizeToCanvas({1, 1}, {2, 3}, kCanvas, bed), (PreviewRect{2, 3, 0, 0}));
        EXPECT_EQ(bedPointsToCanvas({72, 72, 72, 72}, kCanvas, bed), (PreviewRect{0, 0, 0, 0}));
    }
    EXPECT_EQ(canvasBoxToInches({0, 0, 100, 100}, {0, 0}, kFlatbed), (PreviewSize{0, 0}));
    EXPECT_EQ(getProportion({0, 462}), 0);
    EXPECT_EQ(getProportion({336, 0}), 0);
}

// Catches the wrong side chosen for the bed-point factor and the scale of the minimum box.
TEST(PreviewGeometryTest, BedPointsScaleByTheTighterSide) {
    EXPECT_DOUBLE_EQ(bedPointsToCanvasFactor(kCanvas, kFlatbed), 336.0 / 612);
    EXPECT_DOUBLE_EQ(bedPointsToCanvasFactor(kCanvas, {8.5, 14.0}), 336.0 / 612);
    EXPECT_DOUBLE_EQ(bedPointsToCanvasFactor({100, 462}, kFlatbed), 461 / (11.693 * 72));
    EXPECT_DOUBLE_EQ(getProportion(kCanvas), 462 / 841.896);
    EXPECT_DOUBLE_EQ(getProportion({612, 1000}), 1.0);
    EXPECT_EQ(bedInchesAsReported(11.693), 11.692999839782715);
}

} // namespace
} // namespace rq
