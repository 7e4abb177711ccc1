// Whole scan jobs against the simulated scanner over loopback: every finished file is read back
// by an independent reader and compared with the simulator's chart, and the simulator's
// transcript shows what went over the link.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <numeric>
#include <ostream>
#include <thread>

#include "EngineTestSupport.h"
#include "ScanModel/ScanStatus.h"
#include "imaging/ImageFormatConverter.h"
#include "platform/Dates.h"
#include "platform/FileSystem.h"
#include "platform/Resources.h"

namespace rq::enginetest {
namespace {

using Codes = std::vector<int32_t>;
using Names = std::vector<std::string>;

// The chart's top-left corner with its marks: document edge, orientation square, side letter.
constexpr double kAreaX = 0.5, kAreaY = 1.0, kAreaWidth = 6.5, kAreaHeight = 2.0;

std::string fileName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// "scan_" + yyyyMMdd + "_" + HHmmss + "." + extension
bool isStampedName(const std::string& name, const std::string& extension) {
    const std::string shape = "scan_########_######." + extension;
    if (name.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '#' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != shape[i])
            return false;
    return true;
}

// The pages of a finished file, decoded by a reader independent of the writer.
std::vector<Picture> readOutput(const std::string& path, int format) {
    if (format == kOutputFormatPDF) {
        EXPECT_EQ(qpdfCheck(path), 0) << "qpdf --check failed on " << path;
        std::vector<Picture> pages = readPdfPages(path);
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
    return {"Get_Scanner_Status", "Get_Scanner_Parameter", "Set_Scanner_Parameter",
            "Scanner_Start_Scan", "Set_Page_Done",         "Set_Job_Done"};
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

void PrintTo(const FlatbedCase& c, std::ostream* os) {
    *os << c.name;
}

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

    const ImageScanInfo info = request(1, c.colorMode, c.dpi, kAreaX, kAreaY, kAreaWidth, kAreaHeight, c.format, out_);
    const JobResult result = run(info);

    EXPECT_EQ(result.statuses, (Codes{1, 3, 4, 5}));
    EXPECT_EQ(result.pagesStarted, 1);
    EXPECT_EQ(dataCommandNames(), flatbedCommands(c.networkID));
    ASSERT_EQ(result.files.size(), 1u);
    const char* extension = c.format == 1 ? "pdf" : c.format == 2 ? "tiff" : "jpg";
    EXPECT_TRUE(isStampedName(fileName(result.files[0]), extension)) << result.files[0];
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

    // A page of at least 100 rows reports every percentage once, 0 first, 100 at its last row.
    std::vector<uint64_t> everyPercent(101);
    std::iota(everyPercent.begin(), everyPercent.end(), 0);
    EXPECT_EQ(result.progress, everyPercent);
    EXPECT_FALSE(recorder_.statusesOffMainThread());
}

INSTANTIATE_TEST_SUITE_P(EveryFamilyAndFormat, FlatbedJob,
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

// Catches raw rows (scanners that send rows instead of JPEG blocks) reduced, matched or written
// wrongly, for a scan and for a preview.
TEST_F(EngineFixture, RawRowsReachTheFileAndThePreview) {
    SimConfig config;
    config.networkID = "NETB";
    ASSERT_TRUE(startSim("127.66.1.20", config));
    ImageScanInfo info = request(1, 2, 200, kAreaX, kAreaY, kAreaWidth, kAreaHeight, kOutputFormatJPEG, out_);
    info.format = 0;
    const JobResult result = run(info);
    EXPECT_EQ(result.statuses, (Codes{1, 3, 4, 5}));
    ASSERT_EQ(result.files.size(), 1u);
    const Picture page = readJpegFile(result.files[0]);
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.width, int(info.widthPixels));
    EXPECT_EQ(page.height, int(info.heightPixels));
    EXPECT_LT(mismatch(page, expectedChart(1, SimSide::Front, kAreaX, kAreaY, 200, page.width, page.height, 3, false)),
              0.03);

    ImageScanInfo preview = engine_->getPreviewScanInfo();
    preview.format = 0;
    const JobResult previewed = run(preview);
    EXPECT_EQ(previewed.statuses, (Codes{1, 3, 4, 5}));
    EXPECT_EQ(recorder_.previewRowIndices().size(), 877u);
    Picture rows;
    rows.ok = true;
    rows.width = 638;
    rows.height = int(recorder_.previewRowIndices().size());
    rows.channels = 3;
    rows.pixels = recorder_.previewPixels();
    // Raw rows are reduced by blending neighbours rather than inside the decoder: softer edges.
    const SimRaster glass = expectedChart(1, SimSide::Front, 0, 0, 75, 638, rows.height, 3, false);
    EXPECT_LT(mismatch(rows, glass), 0.05);
    EXPECT_LE(std::abs(bestShiftX(rows, glass, 4)), 1); // each output pixel is the last of its four
}

// ---------------------------------------------------------------------------------------------
// Feeder jobs

// Where the feeder's centred area starts on the bed, in inches (the request's left edge is not
// used for feeders).
double feederLeft(int dpi, double widthInches) {
    const double hardwareDpi = dpi <= 300 ? 300 : 600;
    const double hardwareWidth = std::round(std::round(widthInches * dpi) * hardwareDpi / dpi);
    return std::trunc((hardwareDpi * 8.503937007874017 - hardwareWidth) * 0.5) / hardwareDpi;
}

// Catches a feeder loop that stops early or scans on, a shown paper-empty code after the last
// sheet, pages out of order, and a PDF that does not collect every page.
TEST_F(EngineFixture, FeederScansThreeSheetsIntoOnePdf) {
    SimConfig config;
    config.networkID = "NETB";
    config.feederSheets = 3;
    config.blockSize = 4000;
    ASSERT_TRUE(startSim("127.66.2.1", config));
    const ImageScanInfo info = request(2, 2, 100, 0, kAreaY, 8.0, kAreaHeight, kOutputFormatPDF, out_);
    const JobResult result = run(info);

    EXPECT_EQ(result.statuses, (Codes{1, 3, 4, 3, 4, 3, 4, 5}));
    EXPECT_EQ(result.pagesStarted, 3);
    EXPECT_EQ(scanner_->sheetsFed(), 3);
    // One parameter query for the job; after each page the loop's and the readiness check's
    // status queries.
    EXPECT_EQ(dataCommandNames(),
              (Names{"Get_Scanner_Status", "Get_Scanner_Parameter", "Set_Scanner_Parameter", "Scanner_Start_Scan",
                     "Set_Page_Done", "Get_Scanner_Status", "Get_Scanner_Status", "Set_Scanner_Parameter",
                     "Scanner_Start_Scan", "Set_Page_Done", "Get_Scanner_Status", "Get_Scanner_Status",
                     "Set_Scanner_Parameter", "Scanner_Start_Scan", "Set_Page_Done", "Get_Scanner_Status",
                     "Get_Scanner_Status", "Set_Job_Done"}));
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_TRUE(isStampedName(fileName(result.files[0]), "pdf")) << result.files[0];
    const std::vector<Picture> pages = readOutput(result.files[0], kOutputFormatPDF);
    ASSERT_EQ(pages.size(), 3u);
    const double left = feederLeft(100, 8.0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        ASSERT_TRUE(pages[i].ok);
        ASSERT_EQ(pages[i].width, int(info.widthPixels));
        ASSERT_EQ(pages[i].height, int(info.heightPixels));
        const double own = mismatch(pages[i], expectedChart(i + 1, SimSide::Front, left, kAreaY, 100, pages[i].width,
                                                            pages[i].height, 3, false));
        EXPECT_LT(own, 0.03);
        for (int other = 1; other <= 3; ++other)
            if (other != i + 1) {
                EXPECT_LT(own, mismatch(pages[i], expectedChart(other, SimSide::Front, left, kAreaY, 100,
                                                                pages[i].width, pages[i].height, 3, false)))
                    << "looks like sheet " << other;
            }
    }
    EXPECT_TRUE(temporaryFiles().empty());
}

// Catches a feeder job that scans without paper or hides the paper-empty message.
TEST_F(EngineFixture, FeederWithoutPaperShowsPaperEmptyAndScansNothing) {
    SimConfig config;
    config.networkID = "NETC";
    config.feederSheets = 0;
    ASSERT_TRUE(startSim("127.66.2.2", config));
    const JobResult result = run(request(2, 1, 100, 0, kAreaY, 8.0, kAreaHeight, kOutputFormatJPEG, out_));
    EXPECT_EQ(result.statuses, (Codes{1, kScanStatusPaperEmpty, 5}));
    EXPECT_EQ(dataCommandNames(), (Names{"Get_Scanner_Status", "Set_Job_Done"}));
    EXPECT_TRUE(result.files.empty());
}

struct TwoSidedCase {
    const char* name;
    const char* address;
    int paperSource;
    bool landscape;
    int binding;
    bool backTurned;
};

void PrintTo(const TwoSidedCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoSidedJob : public EngineFixture, public ::testing::WithParamInterface<TwoSidedCase> {};

// Catches back sides turned for the wrong bindings or orientation, front sides turned, sides out
// of order, and turned rows that keep the scanner's alignment padding (which shifts the whole
// back side and shows the padding at its left edge).
TEST_P(TwoSidedJob, TurnsBackSidesByTheBindingTable) {
    const TwoSidedCase& c = GetParam();
    SimConfig config;
    config.networkID = "NETC";
    config.feederSheets = 1;
    config.blockSize = 8000;
    ASSERT_TRUE(startSim(c.address, config));
    engine_->setLandScapePaperSize(c.landscape);
    ImageScanInfo info = request(c.paperSource, 1, 300, 0, kAreaY, 0, kAreaHeight, kOutputFormatJPEG, out_);
    info.widthPixels = 2390; // the scanner pads its rows to 2400 pixels
    info.twoSidedScanOpt = c.binding;
    const JobResult result = run(info);

    EXPECT_EQ(result.statuses, (Codes{1, 3, 4, 3, 4, 5}));
    ASSERT_EQ(result.files.size(), 2u);
    const double left = feederLeft(300, 2390.0 / 300);
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "front" : "back");
        const Picture page = readJpegFile(result.files[side]);
        ASSERT_TRUE(page.ok);
        ASSERT_EQ(page.width, 2390);
        const bool turned = side == 1 && c.backTurned;
        const SimRaster chart = expectedChart(1, side == 0 ? SimSide::Front : SimSide::Back, left, kAreaY, 300,
                                              page.width, page.height, 1, turned);
        EXPECT_LT(mismatch(page, chart), 0.03);
        EXPECT_EQ(bestShiftX(page, chart, 12), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryBinding, TwoSidedJob,
    ::testing::Values(TwoSidedCase{"SheetsPortraitTop", "127.66.2.11", 3, false, 1, true},
                      TwoSidedCase{"SheetsPortraitBottom", "127.66.2.12", 3, false, 2, false},
                      TwoSidedCase{"SheetsPortraitTopLandscape", "127.66.2.13", 3, false, 3, false},
                      TwoSidedCase{"SheetsPortraitBottomLandscape", "127.66.2.14", 3, false, 4, true},
                      TwoSidedCase{"SheetsLandscapeTop", "127.66.2.15", 3, true, 1, false},
                      TwoSidedCase{"SheetsLandscapeBottom", "127.66.2.16", 3, true, 2, true},
                      TwoSidedCase{"SheetsLandscapeTopLandscape", "127.66.2.17", 3, true, 3, true},
                      TwoSidedCase{"SheetsLandscapeBottomLandscape", "127.66.2.18", 3, true, 4, false},
                      TwoSidedCase{"OnePassPortraitTop", "127.66.2.21", 4, false, 1, false},
                      TwoSidedCase{"OnePassPortraitBottom", "127.66.2.22", 4, false, 2, true},
                      TwoSidedCase{"OnePassPortraitTopLandscape", "127.66.2.23", 4, false, 3, true},
                      TwoSidedCase{"OnePassPortraitBottomLandscape", "127.66.2.24", 4, false, 4, false},
                      TwoSidedCase{"OnePassLandscapeTop", "127.66.2.25", 4, true, 1, true},
                      TwoSidedCase{"OnePassLandscapeBottom", "127.66.2.26", 4, true, 2, false},
                      TwoSidedCase{"OnePassLandscapeTopLandscape", "127.66.2.27", 4, true, 3, false},
                      TwoSidedCase{"OnePassLandscapeBottomLandscape", "127.66.2.28", 4, true, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Preview and cancellation

// Catches a preview decoded at the wrong scale or size, rows not colour-matched to the chart,
// rows missing or repeated, a preview that writes output files, and a preview file that does
// not hold the rows.
TEST_F(EngineFixture, PreviewDeliversTheWholeGlassAtSeventyFiveDpi) {
    SimConfig config;
    config.networkID = "NETC";
    config.blockSize = 16000;
    ASSERT_TRUE(startSim("127.66.3.1", config));
    const JobResult result = run(engine_->getPreviewScanInfo());

    EXPECT_EQ(result.statuses, (Codes{1, 3, 4, 5}));
    EXPECT_TRUE(result.files.empty());
    EXPECT_TRUE(temporaryFiles().empty());
    const std::vector<uint64_t> rows = recorder_.previewRowIndices();
    ASSERT_EQ(rows.size(), 877u);
    for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i], i);
    for (uint64_t length : recorder_.previewRowLengths())
        ASSERT_EQ(length, 638u * 3u);
    EXPECT_EQ(result.progress.back(), 100u);

    Picture preview;
    preview.ok = true;
    preview.width = 638;
    preview.height = 877;
    preview.channels = 3;
    preview.pixels = recorder_.previewPixels();
    EXPECT_LT(mismatch(preview, expectedChart(1, SimSide::Front, 0, 0, 75, 638, 877, 3, false)), 0.03);
    // The sent parameters ask for the glass at 300 dpi, widths aligned for the family.
    const std::vector<SimCommand> transcript = scanner_->transcript();
    const auto set = std::find_if(transcript.begin(), transcript.end(),
                                  [](const SimCommand& c) { return c.code == Set_Scanner_Parameter && c.parameters; });
    ASSERT_NE(set, transcript.end());
    EXPECT_EQ(set->parameters->XResolution, 300u);
    EXPECT_EQ(set->parameters->WidthPixels, 2556u);
    EXPECT_EQ(set->parameters->HeightPixels, 3512u);

    const std::optional<std::vector<uint8_t>> file = readWholeFile(engine_->previewDataPath());
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, preview.pixels);
}

// Catches rows or progress after a cancel, a cancel that is not sent to the scanner, a missing
// drain or job end, and a cancelled page that still lands in the user's folder.
TEST_F(EngineFixture, CancelInsideAPageStopsRowsAndEndsTheJob) {
    SimConfig config;
    config.networkID = "NETA";
    config.blockSize = 2000;
    config.faults.throttleBytesPerSecond = 150000;
    ASSERT_TRUE(startSim("127.66.4.1", config));
    const ImageScanInfo info = request(1, 2, 300, 0.5, 0.5, 7.0, 9.0, kOutputFormatJPEG, out_);
    size_t progressAtCancel = 0;
    const JobResult result = run(info, [&] {
        if (recorder_.lastProgress() < 10)
            return false;
        engine_->cancelScan();
        progressAtCancel = recorder_.progress().size();
        return true;
    });

    ASSERT_GT(progressAtCancel, 0u) << "the job ended before it could be cancelled";
    EXPECT_LE(recorder_.progress().size(), progressAtCancel + 1); // one may have been under way
    EXPECT_LT(recorder_.progress().back(), 100u);
    EXPECT_EQ(result.statuses, (Codes{1, 3, kScanStatusCancelAcknowledged, 5}));
    const Names commands = dataCommandNames();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(Names(commands.end() - 2, commands.end()), (Names{"Set_Cancel_scan", "Set_Job_Done"}));
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "Set_Page_Done"), 0);
    EXPECT_TRUE(result.files.empty());
    EXPECT_FALSE(scanner_->jobOpen());
}

// Catches a cancel that waits for a read blocked on a scanner that fell silent mid-page (the job
// then ends only at the link's idle limit), and the interrupted read reported as a communication
// failure although the user cancelled: JPEG blocks and raw rows.
TEST_F(EngineFixture, CancelWhileTheScannerIsSilentEndsTheJobAtOnce) {
    networkTimings().readIdleLimit = std::chrono::seconds(60);
    SimConfig config;
    config.networkID = "NETB";
    config.blockSize = 2000;
    ASSERT_TRUE(startSim("127.66.4.4", config));
    int page = 0;
    for (const uint32_t format : {1u, 0u}) {
        SCOPED_TRACE(format == 1 ? "JPEG blocks" : "raw rows");
        SimFaults silent;
        silent.stallPage = ++page; // pages count over the scanner's life
        silent.stallSeconds = 600;
        scanner_->setFaults(silent);
        ImageScanInfo info = request(1, 2, 300, 0.5, 0.5, 7.0, 9.0, kOutputFormatJPEG, out_);
        info.format = format;
        std::optional<std::chrono::steady_clock::time_point> cancelled;
        uint64_t lastProgress = 0;
        auto lastChange = std::chrono::steady_clock::now();
        const JobResult result = run(info, [&] {
            // Halfway the page stalls: once progress stops for a moment, the scanner is silent.
            const uint64_t progress = recorder_.lastProgress();
            const auto now = std::chrono::steady_clock::now();
            if (progress != lastProgress) {
                lastProgress = progress;
                lastChange = now;
            }
            if (progress == 0 || now - lastChange < std::chrono::milliseconds(300))
                return false;
            engine_->cancelScan();
            cancelled = now;
            return true;
        });
        ASSERT_TRUE(cancelled.has_value()) << "the page did not stall";
        EXPECT_LT(std::chrono::steady_clock::now() - *cancelled, std::chrono::seconds(30))
            << "the job waited for the silent scanner";
        EXPECT_EQ(result.statuses, (Codes{1, 3, kScanStatusCancelAcknowledged, 5}));
        EXPECT_TRUE(result.files.empty());
    }
}

// Catches an engine that cannot be destroyed while it scans: the job must be cancelled on the
// scanner and ended, and nothing may reach the delegate afterwards.
TEST_F(EngineFixture, DestroyingTheEngineCancelsTheRunningJob) {
    SimConfig config;
    config.networkID = "NETC";
    config.blockSize = 2000;
    config.faults.throttleBytesPerSecond = 150000;
    ASSERT_TRUE(startSim("127.66.4.2", config));
    engine_->doScanImageWithURL(address_, request(1, 2, 300, 0.5, 0.5, 7.0, 9.0, kOutputFormatJPEG, out_), {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (recorder_.lastProgress() < 5 && std::chrono::steady_clock::now() < deadline)
        dispatcher_.runFor(std::chrono::milliseconds(5));
    ASSERT_GE(recorder_.lastProgress(), 5u);
    engine_.reset();
    const size_t delivered = recorder_.statuses().size();
    dispatcher_.runPending();
    EXPECT_EQ(recorder_.statuses().size(), delivered);
    // The simulator takes the last command in a moment after the engine has sent it.
    EXPECT_TRUE(waitFor([&] {
        const Names seen = dataCommandNames();
        return !seen.empty() && seen.back() == "Set_Job_Done";
    }));
    const Names commands = dataCommandNames();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(Names(commands.end() - 2, commands.end()), (Names{"Set_Cancel_scan", "Set_Job_Done"}));
    EXPECT_TRUE(outputFiles().empty());
}

// ---------------------------------------------------------------------------------------------
// Failures the simulator injects

SimFaults jamOnSheet(int sheet) {
    SimFaults f;
    f.paperJamSheet = sheet;
    return f;
}
SimFaults coverOpen() {
    SimFaults f;
    f.coverOpen = true;
    return f;
}
SimFaults feederFault() {
    SimFaults f;
    f.feederFault = true;
    return f;
}
SimFaults busy() {
    SimFaults f;
    f.busy = true;
    return f;
}
SimFaults stall(double seconds) {
    SimFaults f;
    f.stallPage = 1;
    f.stallSeconds = seconds;
    return f;
}
SimFaults dropOnPage(int page) {
    SimFaults f;
    f.dropPage = page;
    return f;
}
SimFaults corruptHeader() {
    SimFaults f;
    f.corruptHeaderPage = 1;
    return f;
}
SimFaults shortPayload() {
    SimFaults f;
    f.shortPayloadPage = 1;
    return f;
}
SimFaults staleStatus() {
    SimFaults f;
    f.wrongStatusStamp = true;
    return f;
}
SimFaults silentInformation() {
    SimFaults f;
    f.silentUDP = true;
    return f;
}

struct FaultCase {
    const char* name;
    const char* address;
    const char* networkID;
    int paperSource;
    SimFaults faults;
    Codes codes;     // as the window sees them, repeats of one code folded into one
    size_t files;    // pages in the user's folder, every one of them full height
    bool lastBroken; // the last page broke off: its top is the chart, its bottom rows white
    int sheets = 3;  // in the feeder
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FailingJob : public EngineFixture, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        networkTimings().readIdleLimit = std::chrono::milliseconds(1500); // small pages only
    }
};

Codes foldRepeats(Codes codes) {
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

// Catches failures reported as something else, in another order, not at all (a job that looks
// like a success), or twice; jobs that do not end with job done once connected; a page failure
// on the feeder that reads as a time-out although the scanner said what happened; rows the
// scanner sent before a break that never reach the file; and files left in the temporary folder.
TEST_P(FailingJob, ReportsWhatWentWrongInOrder) {
    const FaultCase& c = GetParam();
    SimConfig config;
    config.networkID = c.networkID;
    config.feederSheets = c.sheets;
    config.blockSize = 2000;
    config.faults = c.faults;
    ASSERT_TRUE(startSim(c.address, config));
    const double width = c.paperSource == 1 ? kAreaWidth : 8.0;
    const ImageScanInfo info = request(c.paperSource, 1, 100, kAreaX, kAreaY, width, kAreaHeight, kOutputFormatJPEG,
                                       out_);
    const JobResult result = run(info);
    EXPECT_EQ(foldRepeats(result.statuses), c.codes);
    ASSERT_EQ(result.files.size(), c.files);
    const double left = c.paperSource == 1 ? kAreaX : feederLeft(100, width);
    for (size_t i = 0; i < result.files.size(); ++i) {
        SCOPED_TRACE(result.files[i]);
        const Picture page = readJpegFile(result.files[i]);
        ASSERT_TRUE(page.ok);
        ASSERT_EQ(page.width, int(info.widthPixels));
        ASSERT_EQ(page.height, int(info.heightPixels));
        const bool broken = c.lastBroken && i + 1 == result.files.size();
        const SimRaster chart = expectedChart(int(i) + 1, SimSide::Front, left, kAreaY, 100, page.width, page.height, 1,
                                              false);
        Picture top = page;
        top.height = broken ? page.height / 4 : page.height;
        EXPECT_LT(mismatch(top, chart), 0.03);
        if (broken) {
            for (int x = 0; x < page.width; x += 7)
                ASSERT_GE(page.luma(x, page.height - 1), 250) << "x " << x;
        }
    }
    // The owner learns which page was kept incomplete, after how many rows, and where it is.
    const auto incomplete = recorder_.incompletePages();
    if (c.lastBroken) {
        ASSERT_EQ(incomplete.size(), 1u);
        EXPECT_EQ(incomplete[0].page, c.files);
        EXPECT_GT(incomplete[0].rows, 0u);
        EXPECT_LT(incomplete[0].rows, info.heightPixels);
        EXPECT_EQ(incomplete[0].path, result.files.back());
    } else {
        EXPECT_TRUE(incomplete.empty());
    }
    EXPECT_TRUE(temporaryFiles().empty());
    // The engine reports done before the scanner has taken the last command in.
    EXPECT_TRUE(waitFor([&] { return !scanner_->jobOpen(); }));
}

constexpr int32_t kJam = kScanStatusPaperJam, kCover = kScanStatusCoverOpen, kFeeder = kScanStatusFeederFault,
                  kBusy = kScanStatusDeviceBusy, kLost = kScanStatusCommunicationFailure,
                  kUnreachable = kScanStatusNotReachable, kEmpty = kScanStatusPaperEmpty;

INSTANTIATE_TEST_SUITE_P(
    EveryInjectedFault, FailingJob,
    ::testing::Values(
        FaultCase{"FeederJamIsReportedAsAJam", "127.66.5.1", "NETC", 2, jamOnSheet(2), {1, 3, 4, 3, kJam, 5}, 2, true},
        FaultCase{"FeederJamOnBaseFamily", "127.66.5.2", "NETL", 2, jamOnSheet(1), {1, 3, kJam, 5}, 1, true},
        FaultCase{"FlatbedCoverOpen", "127.66.5.3", "NETA", 1, coverOpen(), {1, kCover, 3, 5}, 0, false},
        FaultCase{"FeederCoverOpen", "127.66.5.4", "NETC", 2, coverOpen(), {1, kCover, 5}, 0, false},
        FaultCase{"FeederFault", "127.66.5.5", "NETB", 2, feederFault(), {1, kFeeder, 5}, 0, false},
        FaultCase{"FeederFaultIgnoredOnFlatbed", "127.66.5.6", "NETC", 1, feederFault(), {1, 3, 4, 5}, 1, false},
        FaultCase{"EmptyFeederIgnoredOnFlatbed", "127.66.5.17", "NETA", 1, SimFaults{}, {1, 3, 4, 5}, 1, false, 0},
        FaultCase{"Busy", "127.66.5.7", "NETA", 1, busy(), {1, kBusy, 5}, 0, false},
        FaultCase{"ShortStallIsSurvived", "127.66.5.8", "NETC", 1, stall(0.5), {1, 3, 4, 5}, 1, false},
        FaultCase{"LongStallTimesOut", "127.66.5.9", "NETC", 1, stall(3.0), {1, 3, kLost, 5}, 1, true},
        FaultCase{"DroppedConnectionOnFlatbed", "127.66.5.10", "NETL", 1, dropOnPage(1), {1, 3, kLost, 5}, 1, true},
        FaultCase{
            "DroppedConnectionOnFeeder", "127.66.5.11", "NETB", 2, dropOnPage(2), {1, 3, 4, 3, kLost, 5}, 2, true},
        FaultCase{"CorruptBlockHeader", "127.66.5.12", "NETC", 1, corruptHeader(), {1, 3, kLost, 5}, 1, true},
        FaultCase{"ShortBlockPayload", "127.66.5.13", "NETA", 1, shortPayload(), {1, 3, kLost, 5}, 1, true},
        FaultCase{"StaleStatusOnFlatbedScans", "127.66.5.14", "NETC", 1, staleStatus(), {1, 3, 4, 5}, 1, false},
        FaultCase{"StaleStatusOnFeederReadsAsEmpty", "127.66.5.15", "NETC", 2, staleStatus(), {1, 5}, 0, false},
        FaultCase{"SilentInformationChannel", "127.66.5.16", "NETC", 1, silentInformation(), {kUnreachable}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a job that connects, or reports anything but "not reachable", when nobody answers.
TEST_F(EngineFixture, NobodyAtTheAddressIsNotReachable) {
    address_ = "127.66.5.99";
    const JobResult result = run(request(1, 2, 100, kAreaX, kAreaY, 1, 1, kOutputFormatJPEG, out_));
    EXPECT_EQ(result.statuses, (Codes{kUnreachable}));
    EXPECT_TRUE(result.files.empty());
}

// ---------------------------------------------------------------------------------------------
// Readiness: folder, disk space, names

// Catches scanning into a folder that does not exist, or a prefix that leads out of the folder.
TEST_F(EngineFixture, UnusableOutputIsRefusedBeforeTheScan) {
    SimConfig config;
    config.networkID = "NETA";
    ASSERT_TRUE(startSim("127.66.6.1", config));
    const JobResult missing = run(request(1, 2, 100, kAreaX, kAreaY, 1, 1, kOutputFormatJPEG, out_ + "/missing"));
    EXPECT_EQ(missing.statuses, (Codes{1, kScanStatusInvalidOutputPath, 5}));
    const JobResult escaping = run(request(1, 2, 100, kAreaX, kAreaY, 1, 1, kOutputFormatJPEG, out_ + "/", "../x"));
    EXPECT_EQ(escaping.statuses, (Codes{1, kScanStatusInvalidOutputPath, 5}));
    EXPECT_EQ(dataCommandNames(), (Names{"Set_Job_Done", "Set_Job_Done"}));
    EXPECT_TRUE(outputFiles().empty());
    EXPECT_FALSE(fileExists(root_ + "/x_20240102_030405.jpg"));
}

// Catches a scan started without room for it in the temporary or the output folder, and a
// check that needs more than three times the page.
TEST_F(EngineFixture, TooLittleSpaceIsRefusedBeforeTheScan) {
    SimConfig config;
    config.networkID = "NETC";
    ASSERT_TRUE(startSim("127.66.6.2", config));
    // The page needs 3 x 2400 x 600 x 3 bytes = 12.4 MB.
    const uint64_t needed = 3ull * 2400 * 600 * 3;
    const ImageScanInfo info = request(1, 2, 300, kAreaX, kAreaY, 2400 / 300.0, 2, kOutputFormatJPEG, out_);
    for (const bool outputFolderShort : {true, false}) {
        SCOPED_TRACE(outputFolderShort ? "output folder" : "temporary folder");
        scanner_->clearTranscript();
        makeEngine([this, outputFolderShort, needed](const std::string& path) {
            return std::optional<uint64_t>((path == out_) == outputFolderShort ? needed - 1024 : uint64_t(1) << 40);
        });
        const JobResult result = run(info);
        EXPECT_EQ(result.statuses, (Codes{1, kScanStatusDiskFull, 5}));
        EXPECT_EQ(dataCommandNames(), (Names{"Set_Job_Done"}));
        EXPECT_TRUE(outputFiles().empty());
    }
    makeEngine([needed](const std::string&) { return std::optional<uint64_t>(needed + 1024); });
    EXPECT_EQ(run(info).statuses, (Codes{1, 3, 4, 5}));
}

// Catches a feeder job that goes on when the disk fills between pages, or that does not cancel
// on the scanner; the page finished before stays.
TEST_F(EngineFixture, DiskFullBetweenFeederPagesCancelsOnTheScanner) {
    SimConfig config;
    config.networkID = "NETB";
    config.feederSheets = 3;
    ASSERT_TRUE(startSim("127.66.6.3", config));
    makeEngine([this](const std::string&) {
        return std::optional<uint64_t>(outputFiles().empty() ? uint64_t(1) << 40 : uint64_t(0));
    });
    const JobResult result = run(request(2, 1, 100, 0, kAreaY, 8.0, kAreaHeight, kOutputFormatJPEG, out_));
    // The scanner's job is cancelled and ended at once, and the job's own end sends job done again.
    EXPECT_EQ(result.statuses, (Codes{1, 3, 4, kScanStatusDiskFull, kScanStatusCancelAcknowledged, 5, 5}));
    const Names commands = dataCommandNames();
    const Names expectedTail{"Set_Page_Done", "Get_Scanner_Status", "Set_Cancel_scan", "Set_Job_Done", "Set_Job_Done"};
    ASSERT_GE(commands.size(), expectedTail.size());
    EXPECT_EQ(Names(commands.end() - ptrdiff_t(expectedTail.size()), commands.end()), expectedTail);
    EXPECT_EQ(scanner_->sheetsFed(), 1);
    EXPECT_EQ(result.files.size(), 1u);
}

// Catches a space check that forgets the pages of a PDF waiting in the temporary folder: room for
// five and a half pages lets the fourth page of a PDF job need six (three plus three done).
TEST_F(EngineFixture, PdfPagesWaitingCountAgainstTheSpace) {
    SimConfig config;
    config.networkID = "NETC";
    config.feederSheets = 5;
    ASSERT_TRUE(startSim("127.66.6.6", config));
    const uint64_t page = 2400ull * 600ull; // grey at the hardware's 300 dpi
    makeEngine([page](const std::string&) { return std::optional<uint64_t>(page * 11 / 2); });
    const JobResult result = run(request(2, 1, 100, 0, kAreaY, 8.0, kAreaHeight, kOutputFormatPDF, out_));
    EXPECT_EQ(result.statuses, (Codes{1, 3, 4, 3, 4, 3, 4, kScanStatusDiskFull, kScanStatusCancelAcknowledged, 5, 5}));
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(readOutput(result.files[0], kOutputFormatPDF).size(), 3u);
}

// Catches overwriting a file that has the new name, and two pages of one second sharing a name.
TEST_F(EngineFixture, NamesNeverOverwrite) {
    SimConfig config;
    config.networkID = "NETC";
    config.feederSheets = 2;
    ASSERT_TRUE(startSim("127.66.6.4", config));
    // A clock that stands still: every name of the job falls into the same two seconds.
    const auto frozen = std::chrono::system_clock::from_time_t(1704164645);
    naming_ = std::make_unique<OutputNaming>([frozen] { return frozen; });
    makeEngine();
    const std::string stamp = formatScanTimestamp(1704164645 + 1);
    const std::string taken = out_ + "/scan_" + stamp + ".jpg";
    std::FILE* file = std::fopen(taken.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("not a scan", file);
    std::fclose(file);

    const JobResult result = run(request(2, 1, 100, 0, kAreaY, 8.0, 1.0, kOutputFormatJPEG, out_));
    EXPECT_EQ(result.statuses, (Codes{1, 3, 4, 3, 4, 5}));
    EXPECT_EQ(result.files, (std::vector<std::string>{taken, out_ + "/scan_" + stamp + "_1.jpg",
                                                      out_ + "/scan_" + stamp + "_2.jpg"}));
    EXPECT_EQ(readWholeFile(taken), (std::optional<std::vector<uint8_t>>(
                                        std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 's', 'c', 'a', 'n'})));
    EXPECT_TRUE(readJpegFile(result.files[1]).ok);
    EXPECT_TRUE(readJpegFile(result.files[2]).ok);
}

// Catches a finished scan that cannot be copied reading as a success, and its temporary file
// left behind: the folder gone at completion is reported as the invalid folder it is.
TEST_F(EngineFixture, AFolderGoneAtCompletionIsReported) {
    SimConfig config;
    config.networkID = "NETC";
    ASSERT_TRUE(startSim("127.66.6.5", config));
    // The readiness check's space query removes the folder just after its name was checked.
    makeEngine([this](const std::string& path) {
        if (path == out_)
            std::filesystem::remove_all(out_);
        return std::optional<uint64_t>(uint64_t(1) << 40);
    });
    const JobResult result = run(request(1, 2, 100, kAreaX, kAreaY, 1, 1, kOutputFormatJPEG, out_));
    EXPECT_EQ(result.statuses, (Codes{1, 3, 4, kScanStatusInvalidOutputPath, kScanStatusCancelAcknowledged, 5}));
    EXPECT_TRUE(temporaryFiles().empty());
    // The page was scanned: it is kept in the rescue folder, and the user is told where and why.
    ASSERT_EQ(result.rescued.size(), 1u);
    EXPECT_TRUE(readJpegFile(result.rescued[0]).ok);
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].page, 1u);
    EXPECT_EQ(result.problems[0].folder, out_);
    EXPECT_EQ(result.problems[0].reason, std::strerror(ENOENT));
    EXPECT_EQ(result.problems[0].keptPath, result.rescued[0]);
}

// Replaces the private temporary folder by a plain file, so no page file can be made there.
void breakTemporaryFolder(const std::string& root) {
    const std::string folder = root + "/cache/rqscan/tmp";
    std::filesystem::remove_all(folder);
    std::FILE* file = std::fopen(folder.c_str(), "w");
    if (file != nullptr)
        std::fclose(file);
}

// Catches a page whose file cannot be made reading as a success (the scanner fed the sheet, the
// job went on), or as "no page sent": the job names the page as not saved, tells the scanner,
// and keeps the page before it.
TEST_F(EngineFixture, APageThatCannotBeWrittenStopsTheJobAndIsReported) {
    SimConfig config;
    config.networkID = "NETC";
    config.feederSheets = 3;
    ASSERT_TRUE(startSim("127.66.6.7", config));
    // Before the second page the temporary folder becomes unusable.
    makeEngine([this](const std::string&) {
        if (!outputFiles().empty())
            breakTemporaryFolder(root_);
        return std::optional<uint64_t>(uint64_t(1) << 40);
    });
    const JobResult feeder = run(request(2, 1, 100, 0, kAreaY, 8.0, kAreaHeight, kOutputFormatJPEG, out_));
    EXPECT_EQ(feeder.statuses, (Codes{1, 3, 4, 3, kScanStatusPageNotSaved, kScanStatusCancelAcknowledged, 5}));
    ASSERT_EQ(feeder.files.size(), 1u);
    EXPECT_TRUE(readJpegFile(feeder.files[0]).ok);
    EXPECT_EQ(scanner_->sheetsFed(), 2);
    const Names commands = dataCommandNames();
    EXPECT_EQ(Names(commands.end() - 2, commands.end()), (Names{"Set_Cancel_scan", "Set_Job_Done"}));
    EXPECT_TRUE(waitFor([&] { return !scanner_->jobOpen(); }));

    // With the folder unusable from the start the scanner is not asked for a page at all, and the
    // user learns which folder failed, not that a disk is full.
    std::filesystem::remove(feeder.files[0]);
    const JobResult flatbed = run(request(1, 2, 100, kAreaX, kAreaY, 1, 1, kOutputFormatJPEG, out_));
    EXPECT_EQ(flatbed.statuses, (Codes{1, kScanStatusPageNotSaved, 5}));
    EXPECT_TRUE(flatbed.files.empty());
    ASSERT_EQ(flatbed.problems.size(), 1u);
    EXPECT_EQ(flatbed.problems[0].what, ScanSavingProblem::What::nextPage);
    EXPECT_EQ(flatbed.problems[0].folder, root_ + "/cache/rqscan/tmp/");
    EXPECT_EQ(flatbed.problems[0].reason, std::strerror(ENOTDIR));
}

// Catches a cancel that is lost because it came before the page loop: before the connection
// nothing connects; after it the scanner is told; just after a page started the cancel command
// goes out and the page's file does not stay behind.
TEST_F(EngineFixture, ACancelAtAnyMomentCancelsTheJob) {
    SimConfig config;
    config.networkID = "NETA";
    ASSERT_TRUE(startSim("127.66.4.3", config));
    const ImageScanInfo info = request(1, 2, 100, kAreaX, kAreaY, kAreaWidth, kAreaHeight, kOutputFormatJPEG, out_);

    {
        SCOPED_TRACE("before connecting");
        // The first job's probe waits for an answer that never comes; the second waits in the queue.
        engine_->doScanImageWithURL("127.66.4.99", info, {});
        engine_->doScanImageWithURL(address_, info, {});
        engine_->cancelScan();
        engine_->waitUntilJobsFinished();
        dispatcher_.runPending();
        EXPECT_EQ(recorder_.statuses(), (Codes{kScanStatusCancelAcknowledged, 5, kScanStatusCancelAcknowledged, 5}));
        EXPECT_TRUE(scanner_->transcript().empty());
        EXPECT_TRUE(outputFiles().empty());
    }
    {
        SCOPED_TRACE("after connecting, before the page");
        scanner_->clearTranscript();
        makeEngine([this](const std::string&) {
            engine_->cancelScan();
            return std::optional<uint64_t>(uint64_t(1) << 40);
        });
        const JobResult result = run(info);
        EXPECT_EQ(result.statuses, (Codes{1, kScanStatusCancelAcknowledged, 5}));
        const Names commands = dataCommandNames();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "Scanner_Start_Scan"), 0);
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(Names(commands.end() - 2, commands.end()), (Names{"Set_Cancel_scan", "Set_Job_Done"}));
        EXPECT_TRUE(result.files.empty());
    }
    {
        SCOPED_TRACE("just after the page started");
        scanner_->clearTranscript();
        makeEngine();
        engine_->doScanImageWithURL(address_, info, [this] { engine_->cancelScan(); });
        engine_->waitUntilJobsFinished();
        dispatcher_.runPending();
        const Codes codes = recorder_.statuses();
        EXPECT_EQ(Codes(codes.end() - 4, codes.end()), (Codes{1, 3, kScanStatusCancelAcknowledged, 5}));
        // The engine reports 5 before it ends the job on the scanner: wait for the scanner's side.
        EXPECT_TRUE(waitFor([&] {
            const Names sent = dataCommandNames();
            return !sent.empty() && sent.back() == "Set_Job_Done";
        }));
        const Names commands = dataCommandNames();
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(Names(commands.end() - 2, commands.end()), (Names{"Set_Cancel_scan", "Set_Job_Done"}));
        EXPECT_TRUE(outputFiles().empty());
        EXPECT_TRUE(temporaryFiles().empty());
    }
}

// Catches a cancelled PDF job that leaves its pages behind, or, when the owner asks to keep the
// pages finished before a cancel, one that loses them or keeps the page under way.
TEST_F(EngineFixture, CancelledPdfJobIsDroppedOrKeepsItsFinishedPages) {
    const ImageScanInfo info = request(2, 1, 100, 0, kAreaY, 8.0, kAreaHeight, kOutputFormatPDF, out_);
    onPageStarted_ = [this](int page) {
        if (page == 2)
            engine_->cancelScan();
    };
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "dropped");
        ImageScanDeviceOptions options;
        options.keepPdfPagesOnCancel = keep;
        makeEngine({}, options);
        SimConfig config;
        config.networkID = "NETC";
        config.feederSheets = 3;
        server_.reset(); // the next simulator, with a full feeder
        ASSERT_TRUE(startSim(keep ? "127.66.4.6" : "127.66.4.5", config));
        const JobResult result = run(info);
        EXPECT_EQ(result.statuses, (Codes{1, 3, 4, 3, kScanStatusCancelAcknowledged, 5}));
        EXPECT_TRUE(temporaryFiles().empty());
        if (!keep) {
            EXPECT_TRUE(result.files.empty());
            continue;
        }
        ASSERT_EQ(result.files.size(), 1u);
        EXPECT_EQ(readOutput(result.files[0], kOutputFormatPDF).size(), 1u);
    }
}

// A delegate whose progress call blocks until it is let go.
class BlockingRecorder : public Recorder {
public:
    void imageScanProgress(uint64_t percent) override {
        std::unique_lock lock(mutex_);
        ++calls_;
        entered_.notify_all();
        released_.wait(lock, [&] { return released; });
        Recorder::imageScanProgress(percent);
    }
    bool waitForCall() {
        std::unique_lock lock(mutex_);
        return entered_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released = true;
        released_.notify_all();
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable entered_, released_;
    bool released = false;
    int calls_ = 0;
};

// Catches a delegate called after it was cleared: clearing waits for a call under way on the
// job or decoder thread, and nothing follows it.
TEST_F(EngineFixture, ClearingTheDelegateWaitsForARunningCall) {
    SimConfig config;
    config.networkID = "NETC";
    ASSERT_TRUE(startSim("127.66.4.4", config));
    BlockingRecorder blocking;
    engine_->setDelegate(&blocking);
    engine_->doScanImageWithURL(
        address_, request(1, 2, 100, kAreaX, kAreaY, kAreaWidth, kAreaHeight, kOutputFormatJPEG, out_), {});
    ASSERT_TRUE(blocking.waitForCall());
    std::atomic<bool> cleared{false};
    std::thread clearing([&] {
        engine_->setDelegate(nullptr);
        cleared = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(cleared.load());
    blocking.release();
    clearing.join();
    const int calls = blocking.calls();
    engine_->waitUntilJobsFinished();
    dispatcher_.runPending();
    EXPECT_EQ(blocking.calls(), calls);
    EXPECT_TRUE(blocking.statuses().empty());
}

// ---------------------------------------------------------------------------------------------
// Jobs one after another

// Catches rows of a page that broke off reaching the next job's transform or writer.
TEST_F(EngineFixture, RowsOfABrokenPageNeverReachTheNextJob) {
    SimConfig config;
    config.networkID = "NETC";
    config.blockSize = 2000;
    config.faults = corruptHeader();
    ASSERT_TRUE(startSim("127.66.7.1", config));
    // The first page breaks off halfway; its decoder would wait for more blocks.
    const JobResult broken = run(request(1, 2, 300, kAreaX, kAreaY, kAreaWidth, kAreaHeight, kOutputFormatJPEG, out_));
    EXPECT_EQ(broken.statuses, (Codes{1, 3, kScanStatusCommunicationFailure, 5}));
    for (const std::string& file : broken.files)
        std::filesystem::remove(file);
    scanner_->setFaults(SimFaults{});

    const ImageScanInfo info = request(1, 1, 100, kAreaX, kAreaY, kAreaWidth, kAreaHeight, kOutputFormatJPEG, out_);
    const JobResult next = run(info);
    EXPECT_EQ(next.statuses, (Codes{1, 3, 4, 5}));
    ASSERT_EQ(next.files.size(), 1u);
    const Picture page = readJpegFile(next.files[0]);
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.channels, 1);
    EXPECT_LT(mismatch(page, expectedChart(1, SimSide::Front, kAreaX, kAreaY, 100, page.width, page.height, 1, false)),
              0.03);
}

// Catches a probe that reports the wrong capabilities or network ID, or calls back without an
// answer.
TEST_F(EngineFixture, CheckScannerInfoReportsTypeAndNetworkID) {
    SimConfig config;
    config.networkID = "NETL";
    ASSERT_TRUE(startSim("127.66.8.1", config));
    int32_t type = -1;
    uint32_t id = 0;
    EXPECT_TRUE(ImageScanDevice::checkScannerInfo(address_, [&](int32_t t, int32_t, int32_t, uint32_t n) {
        type = t;
        id = n;
    }));
    EXPECT_EQ(type, 3);
    EXPECT_EQ(ImageScanDevice::networkIDText(id), "NETL");

    SimConfig tarvo;
    tarvo.networkID = "NETC";
    ASSERT_TRUE(startSim("127.66.8.2", tarvo));
    EXPECT_TRUE(ImageScanDevice::checkScannerInfo(address_, [&](int32_t t, int32_t, int32_t, uint32_t n) {
        type = t;
        id = n;
    }));
    EXPECT_EQ(type, 0x0F);
    EXPECT_EQ(ImageScanDevice::networkIDText(id), "NETC");

    bool called = false;
    EXPECT_FALSE(
        ImageScanDevice::checkScannerInfo("127.66.8.3", [&](int32_t, int32_t, int32_t, uint32_t) { called = true; }));
    EXPECT_FALSE(called);
}

// Catches a probe that talks over the device link while a job uses it (the link has one user at
// a time): the probe waits for the job, the job is not disturbed, and the probe still answers.
TEST_F(EngineFixture, AProbeDuringAJobWaitsForTheJob) {
    SimConfig config;
    config.networkID = "NETA";
    config.blockSize = 2000;
    config.faults.throttleBytesPerSecond = 150000;
    ASSERT_TRUE(startSim("127.66.8.4", config));
    const ImageScanInfo info = request(1, 2, 300, 0.5, 0.5, 4.0, 4.0, kOutputFormatJPEG, out_);
    std::future<bool> probe;
    const JobResult result = run(info, [&] {
        if (recorder_.lastProgress() < 10)
            return false;
        probe = std::async(std::launch::async,
                           [address = address_] { return ImageScanDevice::checkScannerInfo(address, {}); });
        return true;
    });

    ASSERT_TRUE(probe.valid()) << "the job ended before the probe could start";
    EXPECT_EQ(result.statuses, (Codes{1, 3, 4, 5}));
    EXPECT_EQ(result.files.size(), 1u);
    ASSERT_EQ(probe.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(probe.get());
}

} // namespace
} // namespace rq::enginetest
