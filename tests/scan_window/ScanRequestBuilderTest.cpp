/*
 * Fills a ScanPanel, passes it to buildScanRequest and compares the resulting request with
 * expected values: the scan area in pixels, the feeder and two-sided option, the file settings and
 * the text recognition languages. Tables drive the area and two-sided rules, while single tests
 * cover the rest. Fields a test leaves unset keep the panel's defaults. The last test checks the
 * separate conversion of a canvas corner into the fractions that the panel's fromX and fromY hold.
 */
#include <gtest/gtest.h>

#include "scan_window/ScanRequestBuilder.h"

namespace rq {
namespace {

// source 1 is the flatbed and 2 the feeder; unit 0 is inches, 1 centimetres and 2 pixels. fromX
// and fromY are fractions of the bed, not lengths: 8.0 / 8.5 places the left edge 8 inches in.
struct AreaCase {
    const char* name;
    int32_t source;
    int32_t unit;
    int32_t dpi;
    double width;
    double height;
    double fromX;
    double fromY;
    // The expected values are unsigned, as a position or size below zero has no meaning here; a
    // subtraction that went negative would show up as a huge number.
    uint64_t x;
    uint64_t y;
    uint64_t widthPixels;
    uint64_t heightPixels;
};

class RequestAreaTest : public ::testing::TestWithParam<AreaCase> {};

// Catches wrong unit conversions, rounding, or the flatbed limit missing or applied to the feeder.
TEST_P(RequestAreaTest, AreaInPixels) {
    const AreaCase& c = GetParam();
    ScanPanel panel;
    panel.paperSource = c.source;
    panel.unit = c.unit;
    panel.dpi = c.dpi;
    panel.widthField = c.width;
    panel.heightField = c.height;
    panel.fromX = c.fromX;
    panel.fromY = c.fromY;
    const ImageScanInfo info = buildScanRequest(panel).info;
    EXPECT_EQ(info.xPosition, c.x);
    EXPECT_EQ(info.yPosition, c.y);
    EXPECT_EQ(info.widthPixels, c.widthPixels);
    EXPECT_EQ(info.heightPixels, c.heightPixels);
}

// Inches and centimetres are rounded to the nearest pixel: 29.7 cm / 2.54 * 300 is 3507.9, so
// 3508. Typed pixels lose their fraction instead, so 1000.7 gives 1000. The flatbed limit is what
// remains after the start: at 100 dpi the bed is 1169 pixels high, a start at 0.5 is 585, and 584
// are left. One pixel too many is tolerated, so 2551 passes against 2550. The feeder has no such
// cut, and legal keeps its 4200 rows.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestAreaTest,
    ::testing::Values(AreaCase{"LetterInches300", 1, 0, 300, 8.5, 11, 0, 0, 0, 0, 2550, 3300},
                      AreaCase{"A4Centimetres300", 1, 1, 300, 21.0, 29.7, 0, 0, 0, 0, 2480, 3508},
                      AreaCase{"PixelsReadAsWholeNumbers", 1, 2, 200, 1000.7, 500.2, 0, 0, 0, 0, 1000, 500},
                      // 8 in from the left, 1 in wide: cut to the bed's edge.
                      AreaCase{"FlatbedLimitCutsWidth", 1, 0, 300, 1, 1, 8.0 / 8.5, 0, 2400, 0, 150, 300},
                      AreaCase{"FlatbedLimitToleratesOnePixel", 1, 0, 300, 8.5033, 1, 0, 0, 0, 0, 2551, 300},
                      AreaCase{"FlatbedLimitCutsHeight", 1, 0, 100, 2, 11.693, 0, 0.5, 0, 585, 200, 584},
                      AreaCase{"AtTheEdgeNeverNegative", 1, 0, 300, 1, 1, 1.0, 1.0, 2550, 3508, 0, 0},
                      AreaCase{"FeederKeepsLegal", 2, 0, 300, 8.5, 14, 0, 0, 0, 0, 2550, 4200},
                      AreaCase{"UnknownUnitIsEmpty", 1, 9, 300, 5, 5, 0, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// dadf tells whether the feeder reads both sides by itself, and it decides between source 3
// (reversing) and source 4 (duplex) once two-sided is on.
struct DuplexCase {
    const char* name;
    int32_t source;
    bool duplexOn;
    bool dadf;
    int32_t orientation;
    int32_t expectedSource;
    int32_t expectedOption;
};

class RequestDuplexTest : public ::testing::TestWithParam<DuplexCase> {};

// Catches the two-sided rule choosing the wrong feeder or leaking onto the flatbed.
TEST_P(RequestDuplexTest, TwoSidedRule) {
    const DuplexCase& c = GetParam();
    ScanPanel panel;
    panel.paperSource = c.source;
    panel.duplexOn = c.duplexOn;
    panel.isSupportDADF = c.dadf;
    panel.duplexOrientation = c.orientation;
    const ImageScanInfo info = buildScanRequest(panel).info;
    EXPECT_EQ(info.paperSource, c.expectedSource);
    EXPECT_EQ(info.twoSidedScanOpt, c.expectedOption);
}

// The orientation reaches the request only when two-sided is on and the source is the feeder. The
// first and last rows set it to 2 and still expect option 0 and an unchanged source.
INSTANTIATE_TEST_SUITE_P(Table, RequestDuplexTest,
                         ::testing::Values(DuplexCase{"OneSidedFeeder", 2, false, true, 2, 2, 0},
                                           DuplexCase{"ReversingFeeder", 2, true, false, 3, 3, 3},
                                           DuplexCase{"DuplexFeeder", 2, true, true, 4, 4, 4},
                                           DuplexCase{"FlatbedIgnoresTwoSided", 1, true, true, 2, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches wrong fixed fields, bits per pixel, landscape flag, or file settings not copied.
TEST(ScanRequestBuilder, FixedFieldsFilesAndLandscape) {
    ScanPanel panel;
    panel.colorMode = 1;
    panel.dpi = 600;
    // Size 6 is A5, which is scanned landscape; size 3, used further down, is letter and is not.
    panel.paperSize = 6;
    panel.fileExt = 2;
    panel.fileDir = "file:///srv/scans";
    panel.filePrefix = "Invoice";
    const ScanRequest request = buildScanRequest(panel);
    EXPECT_EQ(request.info.scanMode, 1);
    EXPECT_EQ(request.info.format, 1);
    EXPECT_EQ(request.info.rgbSeq, 0);
    EXPECT_EQ(request.info.bitPerPixel, 8u);
    EXPECT_EQ(request.info.xResolution, 600u);
    EXPECT_EQ(request.info.yResolution, 600u);
    EXPECT_EQ(request.info.save2Format, 2);
    EXPECT_EQ(request.info.save2Directory, std::optional<std::string>("/srv/scans"));
    EXPECT_EQ(request.info.save2PrefixName, std::optional<std::string>("Invoice"));
    EXPECT_TRUE(request.landScapePaperSize);
    // The same panel is reused, so only the colour mode and paper size differ from the first
    // request: mode 2 needs 24 bits per pixel where mode 1 needs 8.
    panel.colorMode = 2;
    panel.paperSize = 3;
    EXPECT_EQ(buildScanRequest(panel).info.bitPerPixel, 24u);
    EXPECT_FALSE(buildScanRequest(panel).landScapePaperSize);
}

// Catches a JPEG or TIFF job asking for text recognition, or a PDF job losing it.
TEST(ScanRequestBuilder, SearchableTextOnlyForPdf) {
    ScanPanel panel;
    panel.ocrLanguages = "eng+deu";
    // fileExt 1 is PDF. The languages stay set on the panel for all three rounds, so the builder
    // itself has to drop them for 0 and 2.
    for (const auto& [fileExt, languages] : {std::pair{0, ""}, std::pair{1, "eng+deu"}, std::pair{2, ""}}) {
        panel.fileExt = fileExt;
        EXPECT_EQ(buildScanRequest(panel).ocrLanguages, languages) << fileExt;
    }
}

// Catches a stored canvas corner read as inches or fractions above 1.
TEST(ScanRequestBuilder, CanvasOriginToFractions) {
    // Both start at -1, outside the valid range of 0 to 1, so an output that was never written
    // cannot pass.
    double fromX = -1, fromY = -1;
    // Half of each side gives 0.5, so the canvas measures 336 by 461. Corners beyond it are
    // limited to 0 or 1 rather than refused.
    selectionFractionsFromCanvasOrigin(168, 230.5, fromX, fromY);
    EXPECT_DOUBLE_EQ(fromX, 0.5);
    EXPECT_DOUBLE_EQ(fromY, 0.5);
    selectionFractionsFromCanvasOrigin(1000, -5, fromX, fromY);
    EXPECT_DOUBLE_EQ(fromX, 1.0);
    EXPECT_DOUBLE_EQ(fromY, 0.0);
}

} // namespace
} // namespace rq
