// Ruler scales per unit on the flatbed, the stacked digits of a label, and finite geometry for
// every resolution, bed and unit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "preview/PreviewGeometry.h"
#include "preview/RulerScale.h"

namespace rq {
namespace {

const double kBedHeight = bedInchesAsReported(11.693);
const double kBedWidth = bedInchesAsReported(8.5);

std::vector<int64_t> upTo(int n, int64_t step) {
    std::vector<int64_t> v(size_t(n), 0);
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = i * step;
    return v;
}

struct ScaleCase {
    const char* name;
    const char* unit;
    double length;
    double bed;
    uint32_t dpi;
    int count;
    double spacing;
    std::vector<int64_t> labels;
};

class RulerScales : public ::testing::TestWithParam<ScaleCase> {};

// Catches a wrong tick count, spacing or label per unit, and an unknown unit not read as inches.
TEST_P(RulerScales, MatchTheUnit) {
    const ScaleCase& c = GetParam();
    const RulerScale scale = rulerScale(c.unit, c.length, c.bed, c.dpi);
    EXPECT_EQ(scale.count, c.count);
    EXPECT_NEAR(scale.spacing, c.spacing, 1e-9);
    EXPECT_EQ(scale.labels, c.labels);
}

INSTANTIATE_TEST_SUITE_P(
    Flatbed, RulerScales,
    ::testing::Values(
        ScaleCase{"VerticalInches", "Inches", 462, kBedHeight, 100, 12, 462 / kBedHeight, upTo(12, 1)},
        ScaleCase{"HorizontalInches", "Inches", 336, kBedWidth, 100, 9, 336 / 8.5, upTo(9, 1)},
        // U = 11.693 x 2.54 / 5 = 5.94: majors every 5 cm, minors every centimetre.
        ScaleCase{"VerticalCentimeters", "Centimeters", 462, kBedHeight, 100, 6, 462 / (kBedHeight * 2.54 / 5),
                  upTo(6, 5)},
        // 1169.3 dots: a major every 200 dots, labelled up to 1800 (beyond the ruler's end).
        ScaleCase{"VerticalPoints100", "Points", 462, kBedHeight, 100, 10, 462 / (kBedHeight * 100) * 200,
                  upTo(10, 200)},
        ScaleCase{"HorizontalPoints600", "Points", 336, kBedWidth, 600, 10, 336 / (8.5 * 600) * 1000, upTo(10, 1000)},
        ScaleCase{"UnknownUnitIsInches", "Furlongs", 462, kBedHeight, 100, 12, 462 / kBedHeight, upTo(12, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches majors and minors drawn at the wrong places or colours.
TEST(RulerScaleTest, LinesAcrossForMajorsAndFromTheMiddleForMinors) {
    const RulerScale scale = rulerScale("Inches", 336, kBedWidth, 100);
    const RulerDrawing drawing = rulerDrawing(RulerOrientation::Horizontal, scale, 16);
    ASSERT_EQ(drawing.lines.size(), 9u * 5u);
    const double d = 336 / 8.5;
    EXPECT_EQ(drawing.lines[0], (RulerLine{{0, 0}, {0, 16}, RulerLine::Colour::Black}));
    EXPECT_EQ(drawing.lines[1], (RulerLine{{d / 5, 8}, {d / 5, 16}, RulerLine::Colour::Black}));
    EXPECT_EQ(drawing.lines[5], (RulerLine{{d, 0}, {d, 16}, RulerLine::Colour::Red}));
    const RulerDrawing vertical = rulerDrawing(RulerOrientation::Vertical, rulerScale("Inches", 462, kBedHeight, 100),
                                               16);
    EXPECT_EQ(vertical.lines[5].from, (PreviewPoint{0, 462 / kBedHeight}));
    EXPECT_EQ(vertical.lines[5].to, (PreviewPoint{16, 462 / kBedHeight}));
    EXPECT_EQ(vertical.lines[5].colour, RulerLine::Colour::Red);
}

// Catches digits drawn in the wrong order or place: 1800 on the vertical ruler reads 1, 8, 0, 0
// from top to bottom, its last 0 twelve points above the anchor.
TEST(RulerScaleTest, LabelsAreStackedDigits) {
    const std::vector<RulerDigit> vertical = labelDigits(RulerOrientation::Vertical, 1800, {0, 100});
    ASSERT_EQ(vertical.size(), 4u);
    EXPECT_EQ(vertical[0], (RulerDigit{0, {1, 88}}));
    EXPECT_EQ(vertical[1], (RulerDigit{0, {1, 80}}));
    EXPECT_EQ(vertical[2], (RulerDigit{8, {1, 72}}));
    EXPECT_EQ(vertical[3], (RulerDigit{1, {1, 64}}));
    const std::vector<RulerDigit> horizontal = labelDigits(RulerOrientation::Horizontal, 25, {100, -3});
    ASSERT_EQ(horizontal.size(), 2u);
    EXPECT_EQ(horizontal[0], (RulerDigit{5, {90, -2}}));
    EXPECT_EQ(horizontal[1], (RulerDigit{2, {84, -2}}));
    EXPECT_EQ(labelDigits(RulerOrientation::Horizontal, 0, {0, -3}).size(), 1u);
}

// Catches NaN, infinity or an overflowing count or label reaching an integer cast, for every
// resolution, bed and unit (a bed of 0, negative, tiny, huge or not a number draws nothing).
TEST(RulerScaleTest, GeometryStaysFiniteEverywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const char* unit : {"Inches", "Centimeters", "Points", ""})
        for (double bed : {0.0, -1.0, 1e-300, 0.3, 8.5, 14.0, 1e6, 1e300, nan, inf})
            for (uint32_t dpi : {0u, 1u, 100u, 600u, 4294967295u})
                for (double length : {0.0, 336.0, 462.0, 1e308, nan}) {
                    const RulerScale scale = rulerScale(unit, length, bed, dpi);
                    SCOPED_TRACE(std::string(unit) + " bed " + std::to_string(bed) + " dpi " + std::to_string(dpi) +
                                 " length " + std::to_string(length));
                    ASSERT_GE(scale.count, 0);
                    ASSERT_LE(scale.count, 10000);
                    ASSERT_EQ(int(scale.labels.size()), scale.count);
                    if (scale.count == 0)
                        continue;
                    ASSERT_TRUE(std::isfinite(scale.spacing));
                    for (int64_t label : scale.labels)
                        ASSERT_GE(label, 0);
                    for (const RulerLine& line : rulerDrawing(RulerOrientation::Vertical, scale, 16).lines)
                        ASSERT_TRUE(std::isfinite(line.from.y) && std::isfinite(line.to.y));
                }
}

TEST(RulerScaleTest, UnitNamesByExactComparison) {
    EXPECT_EQ(rulerUnitIndex("Inches"), 0u);
    EXPECT_EQ(rulerUnitIndex("Centimeters"), 1u);
    EXPECT_EQ(rulerUnitIndex("Points"), 2u);
    EXPECT_EQ(rulerUnitIndex("inches"), 3u);
}

} // namespace
} // namespace rq
