// Whole scan jobs against the simulated scanner over loopback: every finished file is read back
// by an independent reader and compared with the simulator's chart, and the simulator's
// transcript shows what went over the link.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "EngineTestSupport.h"
#include "ScanModel/ScanStatus.h"
#include "imaging/ImageFormatConverter.h"

namespace rq::enginetest {
namespace {

using Codes = std::vector<int32_t>;
using Names = std::vector<std::string>;

// The chart's top-left corner with its marks: document edge, orientation square, side letter.
constexpr double kAreaX = 0.5, kAreaY = 1.0, kAreaWidth = 6.5, kAreaHeight = 2.0;

std::string fileName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// The pages of a finished file, decoded by a reader independent of the writer.
std::vector<Picture> readOutput(const std::string& path, int format) {
    if (format == kOutputFormatPDF) {
        int qpdf = -1;
        std::vector<Picture> pages = readPdfPages(path, &qpdf);
        EXPECT_EQ(qpdf, 0) << "qpdf --check failed on " << path;
        EXPECT_EQ(pdfPageCount(path), int(pages.size()));
        return pages;
    }
    return {format == kOutputFormatTIFF ? readTiffFile(path) : readJpegFile(path)};
}

// Share of pixels that are neither near black nor near white.
double midTones(const Picture& picture) {
    uint64_t mid = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t v = picture.luma(x, y);
            mid += v > 48 && v < 208;
        }
    return double(mid) / double(uint64_t(picture.width) * picture.height);
}

Names flatbedCommands(const std::string& id) {
    if (id == "NETL")
        return {"Get_Scanner_Status", "Set_Scanner_Parameter", "Scanner_Start_Scan", "Set_Page_Done", "Set_Job_Done"};
    return {"Get_Scanner_Status", "Get_Scanner_Parameter", "Set_Scanner_Parameter", "Scanner_Start_Scan",
            "Set_Page_Done", "Set_Job_Done"};
}

// ---------------------------------------------------------------------------------------------

struct FlatbedCase {
    const char* name;
    const char* networkID;
    const char* address;
    int dpi;
    int colorMode;
    int format;
};

class FlatbedJob : public EngineFixture, public ::testing::WithParamInterface<FlatbedCase> {};

// Catches wrong framing per family, wrong command order, a misplaced or mis-sized scan area,
// wrong reduction from the hardware resolution, a wrong colour mode or threshold, wrong file
// type, name or density, and temporary files left behind after the copy.
TEST_P(FlatbedJob, ScansTheChartIntoOneNamedFile) {
    const FlatbedCase& c = GetParam();
    SimConfig config;
    config.networkID = c.networkID;
    config.blockSize = 4000;
    ASSERT_TRUE(startSim(c.address, config));

    const ImageScanInfo info =
        request(1, c.colorMode, c.dpi, kAreaX, kAreaY, kAreaWidth, kAreaHeight, c.format, out_);
    const JobResult result = run(info);

    EXPECT_EQ(result.statuses, (Codes{1, 3, 4, 5}));
    EXPECT_EQ(result.pagesStarted, 1);
    EXPECT_EQ(dataCommandNames(), flatbedCommands(c.networkID));
    ASSERT_EQ(result.files.size(), 1u);
    const char* extension = c.format == 1 ? "pdf" : c.format == 2 ? "tiff" : "jpg";
    EXPECT_TRUE(std::regex_match(fileName(result.files[0]), std::regex(std::string("scan_\\d{8}_\\d{6}\\.") + extension)))
        << result.files[0];
    EXPECT_TRUE(temporaryFiles().empty()) << temporaryFiles().front();

    const std::vector<Picture> pages = readOutput(result.files[0], c.format);
    ASSERT_EQ(pages.size(), 1u);
    const Picture& page = pages[0];
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.width, int(info.widthPixels));
    EXPECT_EQ(page.height, int(info.heightPixels));
    if (c.format != kOutputFormatTIFF) {
        EXPECT_EQ(page.channels, c.colorMode == 2 ? 3 : 1);
    }
    if (c.format != kOutputFormatPDF) {
        EXPECT_NEAR(page.xDpi, c.dpi, 0.01);
    }
    const SimRaster chart = expectedChart(1, SimSide::Front, kAreaX, kAreaY, c.dpi, page.width, page.height, 3, false);
    EXPECT_LT(mismatch(page, chart), 0.03);
    EXPECT_EQ(bestShiftX(page, chart, 6), 0);
    if (c.colorMode == 0) {
        EXPECT_LT(midTones(page), 0.05); // thresholded: only JPEG ringing between black and white
    }

    // Progress runs from 0 to 100 and never repeats a value.
    ASSERT_FALSE(result.progress.empty());
    EXPECT_EQ(result.progress.front(), 0u);
    EXPECT_EQ(result.progress.back(), 100u);
    EXPECT_TRUE(std::is_sorted(result.progress.begin(), result.progress.end()));
    EXPECT_EQ(std::adjacent_find(result.progress.begin(), result.progress.end()), result.progress.end());
    EXPECT_FALSE(recorder_.statusesOffMainThread());
}

INSTANTIATE_TEST_SUITE_P(
    EveryFamilyAndFormat, FlatbedJob,
    ::testing::Values(FlatbedCase{"BaseJpeg100Colour", "NETL", "127.66.1.1", 100, 2, 0},
                      FlatbedCase{"BaseTiff200Grey", "NETL", "127.66.1.2", 200, 1, 2},
                      FlatbedCase{"BasePdf300BlackWhite", "NETL", "127.66.1.3", 300, 0, 1},
                      FlatbedCase{"KestrelJpeg200BlackWhite", "NETA", "127.66.1.4", 200, 0, 0},
                      FlatbedCase{"KestrelTiff300Colour", "NETB", "127.66.1.5", 300, 2, 2},
                      FlatbedCase{"KestrelPdf600Grey", "NETA", "127.66.1.6", 600, 1, 1},
                      FlatbedCase{"TarvoJpeg300Grey", "NETC", "127.66.1.7", 300, 1, 0},
                      FlatbedCase{"TarvoTiff100BlackWhite", "NETC", "127.66.1.8", 100, 0, 2},
                      FlatbedCase{"TarvoPdf200Colour", "NETC", "127.66.1.9", 200, 2, 1},
                      FlatbedCase{"TarvoJpeg600Colour", "NETC", "127.66.1.10", 600, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rq::enginetest
