#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "imaging/Imager.h"

namespace rq {
namespace {

struct PixelCase {
    const char* name;
    bool bw;
    std::vector<uint8_t> in, out;
};

class ImagerPixelTest : public testing::TestWithParam<PixelCase> {};

// Catches the wrong source byte, the wrong threshold side, or a pixel too many.
TEST_P(ImagerPixelTest, RowConversion) {
    const PixelCase& c = GetParam();
    std::vector<uint8_t> row = c.in;
    row.push_back(42); // past the pixel count: must stay
    if (c.bw) {
        Imager::dataToBW(row.data(), c.in.size() / 3);
    } else {
        Imager::dataToGray(row.data(), c.in.size() / 3);
    }
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.end() - 1), c.out);
    EXPECT_EQ(row.back(), 42);
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, ImagerPixelTest,
    testing::Values(PixelCase{"GreyFromByte2", false, {10, 20, 30, 1, 2, 3}, {30, 30, 30, 3, 3, 3}},
                    PixelCase{"BlackBelow128", true, {200, 200, 127}, {0, 0, 0}},
                    PixelCase{"WhiteFrom128", true, {0, 0, 128}, {255, 255, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches copying outside the common area, ignoring the row stride, or a stride that cannot hold
// the declared width (the short rows are only used as far as they reach).
TEST(Imager, ImageOperationsCopyTheCommonAreaOnly) {
    // Source: 2 x 3 pixels, stride 8 (2 padding bytes); destination: 3 x 2 pixels, stride 9.
    std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 99, 99, 7, 8, 9, 10, 11, 12, 99, 99, 13, 14, 15, 16, 17, 18, 99, 99};
    BitmapRep from{src.data(), 2.9, 3, 8};
    std::vector<uint8_t> dst(18, 0xEE);
    BitmapRep to{dst.data(), 3, 2, 9};
    Imager::imageToColored(to, from);
    EXPECT_EQ(dst, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE, 0xEE}));
    Imager::imageToGray(to, from);
    EXPECT_EQ(dst, (std::vector<uint8_t>{3, 3, 3, 6, 6, 6, 0xEE, 0xEE, 0xEE, 9, 9, 9, 12, 12, 12, 0xEE, 0xEE, 0xEE}));
    Imager::imageToBW(to, from);
    EXPECT_EQ(dst[0], 0);

    BitmapRep narrow{src.data(), 1000, 3, 8}; // claims more pixels than a row holds
    std::vector<uint8_t> wide(9000 * 3, 0);
    BitmapRep big{wide.data(), 3000, 3, 9000};
    Imager::imageToColored(big, narrow);
    EXPECT_EQ(wide[6], 0);
}

struct ToneStepCase {
    const char* name;
    bool contrast;
    int64_t value, amount, expected;
};

class ImagerToneStepTest : public testing::TestWithParam<ToneStepCase> {};

// Catches wrong branch arithmetic in the brightness and contrast steps and crashes (division by
// zero, out-of-range conversions) on amounts outside the slider range.
TEST_P(ImagerToneStepTest, Step) {
    const ToneStepCase& c = GetParam();
    EXPECT_EQ(c.contrast ? Imager::getContrast(c.value, c.amount) : Imager::getBrightness(c.value, c.amount),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, ImagerToneStepTest,
                         testing::Values(ToneStepCase{"ContrastZero", true, 200, 0, 200},
                                         ToneStepCase{"ContrastFullHigh", true, 200, 127, 255},
                                         ToneStepCase{"ContrastFullLow", true, 100, 127, 0},
                                         ToneStepCase{"ContrastFullMiddle", true, 128, 127, 128},
                                         ToneStepCase{"ContrastNoneFlattensToMiddle", true, 0, -127, 127},
                                         ToneStepCase{"ContrastHalf", true, 64, 64, 31},
                                         ToneStepCase{"ContrastClampsValue", true, 300, 0, 255},
                                         ToneStepCase{"ContrastBeyondRange", true, 10, 1000, 0},
                                         ToneStepCase{"BrightnessZero", false, 100, 0, 100},
                                         ToneStepCase{"BrightnessUp", false, 100, 255, 254},
                                         ToneStepCase{"BrightnessDown", false, 100, -128, 50},
                                         ToneStepCase{"BrightnessDivisorZeroLow", false, 100, -256, 0},
                                         ToneStepCase{"BrightnessDivisorZeroHigh", false, 100, 70000, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a curve that is not the identity at neutral settings (apart from the copied top entry),
// a wrong gamma direction, and crashes on extreme arguments.
TEST(Imager, InitGammaLUT) {
    uint16_t lut[256];
    Imager::initGammaLUT(lut, 1.0, 0, 0);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(lut[i], i);
    EXPECT_EQ(lut[255], lut[254]);
    Imager::initGammaLUT(lut, 2.2, 0, 0);
    EXPECT_EQ(lut[128], 186);
    Imager::initGammaLUT(lut, 1.0, 100, 0);
    EXPECT_GE(lut[0], 250);
    for (double gamma : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
        for (int32_t level : {INT_MIN, -100, 100, INT_MAX}) {
            Imager::initGammaLUT(lut, gamma, level, level);
            for (uint16_t v : lut)
                ASSERT_LE(v, 255);
        }
}

// Catches the wrong order statistics in the spread measure.
TEST(Imager, EightQueenCheck) {
    const uint8_t same[3] = {7, 7, 7};
    EXPECT_EQ(Imager::eightQueenCheck(same, same, same), 0);
    const uint8_t a[3] = {9, 1, 5}, b[3] = {3, 8, 2}, c[3] = {7, 4, 6};
    EXPECT_EQ(Imager::eightQueenCheck(a, b, c), 7 - 3);
}

} // namespace
} // namespace rq
