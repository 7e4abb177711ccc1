/*
 * Checks how a scan request turns into the record sent to the scanner and into a second
 * description of the same page, plus the small request helpers that this rests on. A builder makes
 * requests, and the conversion returns the record while filling the description through its last
 * argument. The table-driven test then compares both results with hand-worked numbers. The record
 * carries aligned sizes and the description carries the sizes before alignment, so the two are
 * expected to differ. The remaining tests cover resolution edge cases, field widths, alignment,
 * paper sources, the preview request and copying.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/ImageScanInfo.h"
#include "engine/ScanRequestConversion.h"

namespace rq {
namespace {

// Members not assigned here, such as the save texts and twoSidedScanOpt, keep their defaults, so a
// test that needs them sets them on the returned object.
ImageScanInfo makeRequest(int32_t paperSource, int32_t colorMode, uint64_t dpi, uint64_t x, uint64_t y, uint64_t width,
                          uint64_t height) {
    ImageScanInfo r;
    r.scanMode = 1;
    r.paperSource = paperSource;
    r.colorMode = colorMode;
    // Mode 2 gets 24 bits, mode 0 gets 1 and other modes get 8. A mode 0 request therefore starts
    // at 1 bit, which lets the black-and-white case show the record being raised to mode 1 with 8
    // bits.
    r.bitPerPixel = colorMode == 2 ? 24 : (colorMode == 0 ? 1 : 8);
    // Both axes share one value; tests that need them to differ overwrite yResolution afterwards.
    r.xResolution = r.yResolution = dpi;
    r.xPosition = x;
    r.yPosition = y;
    r.widthPixels = width;
    r.heightPixels = height;
    r.format = 1;
    return r;
}

struct ConversionCase {
    const char* name;
    ImageScanInfo request;
    // Selects the width alignment: 2550 pixels become 2552 (a multiple of 4) when false and 2556
    // (a multiple of 12) when true.
    bool jobFraming;
    // Expected record fields.
    uint32_t dpi, width, height, x, y;
    uint8_t colorMode, bitsPerPixel;
    // Expected hardware description (unaligned sizes).
    uint64_t hwWidth, hwHeight;
};

class ConvertImageScanInfoTest : public testing::TestWithParam<ConversionCase> {};

// Catches wrong resolution choice, scaling, rounding, feeder centring, alignment or grey-for-B&W.
TEST_P(ConvertImageScanInfoTest, BuildsRecordAndHardwareDescription) {
    const ConversionCase& c = GetParam();
    ImageScanInfo hw;
    // The record comes back by value, while hw is an output argument, so its fields mean something
    // only after this call.
    const SCAN_SETPARAMETER record = convertImageScanInfo(c.request, c.jobFraming, hw);
    EXPECT_EQ(record.PaperSource, c.request.paperSource);
    EXPECT_EQ(record.ScanMode, 1);
    // The cast makes both sides plain unsigned 32-bit values, and one expected dpi serves for both
    // axes.
    EXPECT_EQ(uint32_t(record.XResolution), c.dpi);
    EXPECT_EQ(uint32_t(record.YResolution), c.dpi);
    EXPECT_EQ(uint32_t(record.WidthPixels), c.width);
    EXPECT_EQ(uint32_t(record.HeightPixels), c.height);
    EXPECT_EQ(uint32_t(record.XPosition), c.x);
    EXPECT_EQ(uint32_t(record.YPosition), c.y);
    EXPECT_EQ(record.ColorMode, c.colorMode);
    EXPECT_EQ(record.BitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(record.DataFormat, c.request.format);
    EXPECT_EQ(record.Reserved1, 0);
    EXPECT_EQ(record.Reserved2, 0);
    // These are the scaled sizes before rounding up. For 1700 pixels at 200 dpi the description
    // holds 1700 x 300 / 200 = 2550, although the record says 2552 or 2556.
    EXPECT_EQ(hw.widthPixels, c.hwWidth);
    EXPECT_EQ(hw.heightPixels, c.hwHeight);
    EXPECT_EQ(hw.xResolution, c.dpi);
    // The left edge must agree with the record, including the feeder cases, where it is computed
    // from the width: 75 for a 2400-pixel page, whatever x was requested.
    EXPECT_EQ(hw.xPosition, c.x);
}

ImageScanInfo rawRequest() {
    // Neither 101 nor 1001 is already aligned, so the case can show that with format 0 the width
    // still goes up to 104 while the height stays at 1001.
    ImageScanInfo r = makeRequest(1, 1, 300, 0, 0, 101, 1001);
    r.format = 0;
    return r;
}

// With a horizontal resolution of 0 there is no ratio to scale by, so sizes and positions pass
// through and only alignment changes them: 1001 x 999 becomes 1004 x 1000 in the record. The
// default of 0 for the other axis suits the table, which expects one dpi for both.
ImageScanInfo zeroResolution(uint64_t yResolution = 0) {
    ImageScanInfo r = makeRequest(1, 2, 0, 10, 20, 1001, 999);
    r.yResolution = yResolution;
    return r;
}

// The names become part of the test names, so each must be unique and hold only letters, digits or
// underscores. HalfPixelRoundsAwayFromZero works out as 1 x 300 / 200 = 1.5, rounded to 2; the
// record then aligns that to a width of 4 and a height of 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertImageScanInfoTest,
    testing::Values(ConversionCase{"Flatbed200dpiBaseAlignsTo4", makeRequest(1, 2, 200, 100, 40, 1700, 2200), false,
                                   300, 2552, 3304, 150, 60, 2, 24, 2550, 3300},
                    ConversionCase{"Flatbed200dpiVariantAlignsTo12", makeRequest(1, 2, 200, 100, 40, 1700, 2200), true,
                                   300, 2556, 3304, 150, 60, 2, 24, 2550, 3300},
                    ConversionCase{"Grey600dpiStays600", makeRequest(1, 1, 600, 0, 0, 4800, 6400), false, 600, 4800,
                                   6400, 0, 0, 1, 8, 4800, 6400},
                    ConversionCase{"BlackAndWhiteSentAsGrey", makeRequest(1, 0, 300, 0, 0, 2400, 3200), false, 300,
                                   2400, 3200, 0, 0, 1, 8, 2400, 3200},
                    ConversionCase{"Resolution301GoesTo600", makeRequest(1, 2, 301, 0, 0, 301, 301), false, 600, 600,
                                   600, 0, 0, 2, 24, 600, 600},
                    ConversionCase{"Resolution1GoesTo300", makeRequest(1, 2, 1, 0, 0, 2, 2), false, 300, 600, 600, 0, 0,
                                   2, 24, 600, 600},
                    ConversionCase{"HalfPixelRoundsAwayFromZero", makeRequest(1, 2, 200, 1, 1, 1, 1), false, 300, 4, 8,
                                   2, 2, 2, 24, 2, 2},
                    ConversionCase{"FeederCentredIgnoresRequestX", makeRequest(2, 2, 300, 999, 0, 2400, 3300), false,
                                   300, 2400, 3304, 75, 0, 2, 24, 2400, 3300},
                    ConversionCase{"DuplexFeederCentred", makeRequest(4, 1, 300, 0, 0, 2400, 3300), true, 300, 2400,
                                   3304, 75, 0, 1, 8, 2400, 3300},
                    ConversionCase{"FeederWiderThanPathClampsLeftEdgeTo0", makeRequest(2, 2, 300, 0, 0, 2700, 3300),
                                   false, 300, 2700, 3304, 0, 0, 2, 24, 2700, 3300},
                    ConversionCase{"Jpeg1001RowsSends1008", makeRequest(1, 1, 300, 0, 0, 100, 1001), false, 300, 100,
                                   1008, 0, 0, 1, 8, 100, 1001},
                    ConversionCase{"RawHeightNotAligned", rawRequest(), false, 300, 104, 1001, 0, 0, 1, 8, 101, 1001},
                    ConversionCase{"ZeroResolutionKeepsSizes", zeroResolution(), false, 0, 1004, 1000, 10, 20, 2, 24,
                                   1001, 999}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

// Catches the zero-resolution case losing its copied vertical resolution.
TEST(ConvertImageScanInfo, ZeroResolutionKeepsBothResolutionsAsCopied) {
    ImageScanInfo hw;
    const SCAN_SETPARAMETER record = convertImageScanInfo(zeroResolution(150), false, hw);
    EXPECT_EQ(hw.xResolution, 0u);
    EXPECT_EQ(hw.yResolution, 150u);
    EXPECT_EQ(uint32_t(record.YResolution), 150u);
}

// Catches the vertical request resolution leaking into the choice, and texts not carried over.
TEST(ConvertImageScanInfo, HardwareCopiesRequestFieldsAndIgnoresYResolution) {
    ImageScanInfo request = makeRequest(1, 2, 100, 0, 0, 850, 1100);
    // Differs from the horizontal 100 on purpose. The factor must be 300 / 100 = 3 for both axes,
    // giving 850 x 3 = 2550 and 1100 x 3 = 3300; a factor taken from 600 would shrink the height
    // instead.
    request.yResolution = 600;
    request.save2Directory = "/home/u/Documents";
    request.save2PrefixName = "scan";
    request.twoSidedScanOpt = 2;
    request.save2Format = 1;
    ImageScanInfo hw;
    const SCAN_SETPARAMETER record = convertImageScanInfo(request, false, hw);
    EXPECT_EQ(uint32_t(record.YResolution), 300u);
    EXPECT_EQ(hw.yResolution, 300u);
    EXPECT_EQ(hw.widthPixels, 2550u);
    EXPECT_EQ(hw.heightPixels, 3300u);
    EXPECT_EQ(hw.save2Directory, request.save2Directory);
    EXPECT_EQ(hw.save2PrefixName, request.save2PrefixName);
    EXPECT_EQ(hw.twoSidedScanOpt, 2);
    EXPECT_EQ(hw.save2Format, 1);
    EXPECT_EQ(hw.scanMode, 1);
}

// Catches a preview (scan mode 0) sent with ScanMode 0, and 64-bit values not cut to field width.
TEST(ConvertImageScanInfo, PreviewIsSentAsScanAndFieldsKeepLowBits) {
    ImageScanInfo hw;
    // The record is not const because the second half of the test assigns to it again.
    SCAN_SETPARAMETER record = convertImageScanInfo(makePreviewScanInfo(), true, hw);
    EXPECT_EQ(record.ScanMode, 1);
    EXPECT_EQ(uint32_t(record.XResolution), 300u);
    EXPECT_EQ(uint32_t(record.WidthPixels), 2556u);  // 638 x 4 = 2552, to 12
    EXPECT_EQ(uint32_t(record.HeightPixels), 3512u); // 877 x 4 = 3508, to 8

    // Resolution 0 switches scaling off, so the oversized width reaches the record unscaled. It is
    // already a multiple of 4, and its low 32 bits are 8.
    ImageScanInfo big = makeRequest(1, 2, 0, 0, 0, (1ull << 32) + 8, 16);
    // 280 does not fit in one byte; dropping 256 leaves the 24 expected below.
    big.bitPerPixel = 256 + 24;
    record = convertImageScanInfo(big, false, hw);
    EXPECT_EQ(uint32_t(record.WidthPixels), 8u);
    EXPECT_EQ(record.BitsPerPixel, 24);
}

struct AlignmentCase {
    const char* name;
    uint64_t value;
    // Signed, so that the table can pass -4; zero and negative values must return the size
    // unchanged.
    int32_t n;
    uint64_t expected;
};

class AlignmentTest : public testing::TestWithParam<AlignmentCase> {};

// Catches an off-by-one in rounding up, and a division by zero for n 0.
TEST_P(AlignmentTest, RoundsUpToMultiple) {
    const AlignmentCase& c = GetParam();
    ImageScanInfo info;
    // The same value goes into both dimensions because the two getters must follow one rounding
    // rule.
    info.widthPixels = c.value;
    info.heightPixels = c.value;
    EXPECT_EQ(info.getWidthPixelsWithAligment(c.n), c.expected);
    EXPECT_EQ(info.getHeightPixelsWithAligment(c.n), c.expected);
}

// 2556 is 213 x 12 and must stay, while 2557 must go up to 214 x 12 = 2568. This pair catches code
// that adds a full step to exact multiples.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlignmentTest,
    testing::Values(AlignmentCase{"ZeroStaysZero", 0, 12, 0}, AlignmentCase{"MultipleStays", 2556, 12, 2556},
                    AlignmentCase{"OneAboveGoesUp", 2557, 12, 2568}, AlignmentCase{"By4", 2550, 4, 2552},
                    AlignmentCase{"By8", 1001, 8, 1008}, AlignmentCase{"NZeroUnchanged", 1001, 0, 1001},
                    AlignmentCase{"NNegativeUnchanged", 1001, -4, 1001}),
    [](const testing::TestParamInfo<AlignmentCase>& info) { return std::string(info.param.name); });

// Catches a feeder test that misses a paper source or counts the flatbed.
TEST(ImageScanInfo, PaperSourceKinds) {
    // Sources 3 and 4 count as both feeder and duplex, and 2 as feeder alone. The values 0 and 5
    // sit just outside the known range and must be neither.
    const struct {
        int32_t source;
        bool feeder, duplex;
    } cases[] = {{0, false, false}, {1, false, false}, {2, true, false},
                 {3, true, true},   {4, true, true},   {5, false, false}};
    for (const auto& c : cases) {
        ImageScanInfo info;
        info.paperSource = c.source;
        // The source is streamed into the message because all cases run in one test, and a failure
        // would not otherwise say which one broke.
        EXPECT_EQ(info.isDFPaperSource(), c.feeder) << c.source;
        EXPECT_EQ(info.isDuplexPaperSource(), c.duplex) << c.source;
    }
}

// Catches a preview request that misses the whole glass or uses the wrong mode.
TEST(ImageScanInfo, PreviewRequestCoversGlassAt75Dpi) {
    const ImageScanInfo p = makePreviewScanInfo();
    EXPECT_EQ(p.paperSource, 1);
    EXPECT_EQ(p.scanMode, 0);
    EXPECT_EQ(p.colorMode, 2);
    EXPECT_EQ(p.bitPerPixel, 24u);
    EXPECT_EQ(p.xResolution, 75u);
    EXPECT_EQ(p.yResolution, 75u);
    // The conversion test above relies on these sizes: at 300 dpi they grow fourfold to 2552 x
    // 3508 before alignment.
    EXPECT_EQ(p.widthPixels, 638u);
    EXPECT_EQ(p.heightPixels, 877u);
    EXPECT_EQ(p.xPosition, 0u);
    EXPECT_EQ(p.yPosition, 0u);
    EXPECT_EQ(p.format, 1);
    EXPECT_FALSE(p.save2Directory.has_value());
}

// Catches a new request that is not all zeros and absent texts.
TEST(ImageScanInfo, StartsEmptyAndCopiesEveryField) {
    ImageScanInfo a;
    EXPECT_EQ(a.paperSource, 0);
    EXPECT_EQ(a.widthPixels, 0u);
    EXPECT_FALSE(a.save2PrefixName.has_value());
    a.paperSource = 3;
    a.twoSidedScanOpt = 4;
    a.save2PrefixName = "p";
    a.heightPixels = 7;
    const ImageScanInfo b = a.copy();
    EXPECT_EQ(b.paperSource, 3);
    EXPECT_EQ(b.twoSidedScanOpt, 4);
    EXPECT_EQ(b.heightPixels, 7u);
    // An absent text never equals a literal, so this also proves that the copy holds a value.
    EXPECT_EQ(b.save2PrefixName, "p");
}

} // namespace
} // namespace rq
