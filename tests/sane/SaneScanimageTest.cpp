// scanimage (sane-utils) against rqscan-sim on loopback, through the SANE dll backend and the
// tests' build of libsane-rqscan: a private SANE_CONFIG_DIR names only this backend, and its
// rqscan.conf only the simulator (no discovery). Images are read back by readers of their own
// (libpng, libtiff, a PNM parser) and compared with the simulator's chart.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "CliProcess.h"        // tests/cli
#include "EngineTestSupport.h" // tests/engine: the chart and its comparison

namespace rq::sanetest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clitest::ChildProcess;
using clitest::RunResult;
using clitest::SimProcess;
using clitest::TestHome;
using enginetest::bestShiftX;
using enginetest::expectedChart;
using enginetest::mismatch;
using test::Picture;

// One test's world: private folders, a SANE configuration naming one simulator.
struct SaneLab {
    TestHome home;
    std::string address = clitest::nextLoopbackAddress();
    std::string config = home.makeFolder("sane.d");
    std::string out = home.makeFolder("out");
    std::unique_ptr<SimProcess> sim;
    std::vector<std::string> extraEnvironment; // "NAME=value", replacing the home's own

    SaneLab() {
        std::ofstream(config + "/dll.conf") << "rqscan\n";
        std::ofstream(config + "/rqscan.conf") << "# the test's simulator only\n" << address << "\n";
    }
    bool startSim(const std::vector<std::string>& options = {}) {
        sim = std::make_unique<SimProcess>(address, options, home.root());
        return sim->ready();
    }
    std::string device() const { return "rqscan:" + address; }
    std::vector<std::string> environment() const {
        std::vector<std::string> env = home.environment();
        for (const std::string& extra : extraEnvironment) {
            const std::string name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
            env.push_back(extra);
        }
        env.push_back("SANE_CONFIG_DIR=" + config);
        // The dll backend looks for libsane-rqscan.so.1 in LD_LIBRARY_PATH before its own folder.
        env.push_back("LD_LIBRARY_PATH=" RQSCAN_SANE_TEST_DIR);
        return env;
    }
    // scanimage with the arguments; "-d <device>" first unless `withDevice` is false.
    RunResult scanimage(std::vector<std::string> args, bool withDevice = true, std::chrono::milliseconds limit = 60s) {
        std::vector<std::string> argv{RQSCAN_SCANIMAGE_PATH};
        if (withDevice) {
            argv.push_back("-d");
            argv.push_back(device());
        }
        argv.insert(argv.end(), args.begin(), args.end());
        static int runs = 0;
        ChildProcess process(argv, environment(), home.root(), "scanimage-" + std::to_string(runs++));
        RunResult result;
        result.exitStatus = process.wait(limit);
        result.out = process.out();
        result.err = process.err();
        return result;
    }
};

// ---------------------------------------------------------------------------------------------
// Readers

Picture readPng(const std::string& path) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return p;
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    p.width = int(image.width);
    p.height = int(image.height);
    p.channels = colour ? 3 : 1;
    p.pixels.resize(PNG_IMAGE_SIZE(image));
    p.ok = png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return p;
}

Picture readImage(const std::string& path) {
    const std::string extension = fs::path(path).extension();
    if (extension == ".png")
        return readPng(path);
    if (extension == ".tiff" || extension == ".tif")
        return test::readTiffFile(path);
    return test::readPnmFile(path);
}

// The left edge of a feeder area: the engine centres it across the feeder path.
double feederLeft(int dpi, double widthInches) {
    const double hardwareDpi = dpi <= 300 ? 300 : 600;
    const double hardwareWidth = std::round(std::round(widthInches * dpi) * hardwareDpi / dpi);
    return std::trunc((hardwareDpi * 8.503937007874017 - hardwareWidth) * 0.5) / hardwareDpi;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------------------------

// Catches the configured scanner missing from the list or named, typed or attributed wrongly,
// anything the backend writes to standard output, and options missing from their standard names,
// groups, lists and ranges.
TEST(SaneScanimage, ListsTheConfiguredScannerAndItsOptions) {
    SaneLab lab;
    ASSERT_TRUE(lab.startSim({"--model", "RQ Office 300"}));
    const RunResult list = lab.scanimage({"-L"}, false);
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_EQ(list.out, "device `" + lab.device() + "' is a RQ Office 300 flatbed scanner\n");

    const RunResult all = lab.scanimage({"-A"});
    EXPECT_EQ(all.exitStatus, 0) << all.err;
    for (const char* line :
         {"  Standard:", "    --source Flatbed|ADF|ADF Duplex [Flatbed]", "    --mode Color|Gray|Lineart [Color]",
          "    --resolution 75|100|150|200|300|600dpi [300]", "    --preview[=(yes|no)] [no]",
          "    --binding Top|Bottom|Top landscape|Bottom landscape [inactive]", "  Geometry:", "    -l 0..215.9mm [0]",
          "    -t 0..297mm [0]", "    -x 0..215.9mm [215.9]", "    -y 0..297mm [297]",
          "    --page-width 25.4..215.9mm [inactive]", "    --page-height 25.4..355.6mm [inactive]",
          "  Enhancement:", "    --brightness -100..100 (in steps of 1) [0]",
          "    --contrast -100..100 (in steps of 1) [0]", "    --threshold 0..100% (in steps of 1) [inactive]",
          "  Sensors:", "    --cover-open[=(yes|no)] [no] [hardware]"})
        EXPECT_TRUE(contains(all.out, std::string(line) + "\n")) << line << "\n" << all.out;

    // A feeder-only scanner is a sheetfed scanner and offers no flatbed.
    SaneLab feeder;
    ASSERT_TRUE(feeder.startSim({"--scanner-type", "2"}));
    const RunResult sheetfed = feeder.scanimage({"-L"}, false);
    EXPECT_TRUE(contains(sheetfed.out, "is a RQ Virtual Scanner sheetfed scanner")) << sheetfed.out;
    EXPECT_TRUE(contains(feeder.scanimage({"-A"}).out, "--source ADF [ADF]"));
}

struct FlatbedCase {
    const char* name;
    const char* mode;
    int dpi;
    const char* format; // scanimage --format
    const char* extension;
    int channels;
};

void PrintTo(const FlatbedCase& c, std::ostream* os) {
    *os << c.name;
}

class SaneFlatbed : public ::testing::TestWithParam<FlatbedCase> {};

// Catches a misplaced or mis-sized area, wrong reduction or colour handling per mode, lineart not
// packed as SANE says (1 is black), and frames whose length differs from their parameters
// (scanimage refuses or truncates those).
TEST_P(SaneFlatbed, ScansTheChartInEachMode) {
    const FlatbedCase& c = GetParam();
    SaneLab lab;
    ASSERT_TRUE(lab.startSim({"--block-size", "8000"}));
    const std::string path = lab.out + "/page." + c.extension;
    // Whole inches from the glass's corner, so that every resolution has whole pixels.
    const RunResult result = lab.scanimage({"--mode", c.mode, "--resolution", std::to_string(c.dpi), "-l", "25.4", "-t",
                                            "25.4", "-x", "152.4", "-y", "50.8", "--format", c.format, "-o", path});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_FALSE(contains(result.err, "rounded value")) << result.err;
    const Picture page = readImage(path);
    ASSERT_TRUE(page.ok) << path;
    EXPECT_EQ(page.width, 6 * c.dpi);
    EXPECT_EQ(page.height, 2 * c.dpi);
    if (std::string(c.format) != "tiff") {
        EXPECT_EQ(page.channels, c.channels);
    }
    const SimRaster chart = expectedChart(1, SimSide::Front, 1.0, 1.0, c.dpi, page.width, page.height, 3, false);
    EXPECT_LT(mismatch(page, chart), 0.03);
    EXPECT_EQ(bestShiftX(page, chart, 6), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, SaneFlatbed,
                         ::testing::Values(FlatbedCase{"ColourPng", "Color", 100, "png", "png", 3},
                                           FlatbedCase{"Colour75Pnm", "Color", 75, "pnm", "pnm", 3},
                                           FlatbedCase{"Grey150Png", "Gray", 150, "png", "png", 1},
                                           FlatbedCase{"ColourTiff300", "Color", 300, "tiff", "tiff", 3},
                                           FlatbedCase{"GreyPng", "Gray", 200, "png", "png", 1},
                                           FlatbedCase{"GreyPnm", "Gray", 100, "pnm", "pnm", 1},
                                           FlatbedCase{"LineartPnm", "Lineart", 200, "pnm", "pnm", 1},
                                           FlatbedCase{"LineartTiff", "Lineart", 100, "tiff", "tiff", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches feeder pages not framed one by one, pages out of order or repeated, and a batch that
// does not end cleanly when the feeder runs empty (SANE_STATUS_NO_DOCS after the last sheet).
TEST(SaneScanimage, FeederBatchOfThreeSheets) {
    SaneLab lab;
    ASSERT_TRUE(lab.startSim({"--sheets", "3", "--block-size", "8000"}));
    const RunResult result = lab.scanimage({"--source", "ADF", "--mode", "Gray", "--resolution", "100", "-l", "0", "-t",
                                            "25.4", "-x", "203.2", "-y", "50.8", "--format", "pnm",
                                            "--batch=" + lab.out + "/p%d.pnm"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(contains(result.err, "Batch terminated, 3 pages scanned")) << result.err;
    const double left = feederLeft(100, 8.0);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        const Picture page = test::readPnmFile(lab.out + "/p" + std::to_string(i) + ".pnm");
        ASSERT_TRUE(page.ok);
        ASSERT_EQ(page.width, 800);
        ASSERT_EQ(page.height, 200);
        const auto chartOf = [&](int sheet) {
            return expectedChart(sheet, SimSide::Front, left, 1.0, 100, page.width, page.height, 1, false);
        };
        const double own = mismatch(page, chartOf(i));
        EXPECT_LT(own, 0.03);
        for (int other = 1; other <= 3; ++other)
            if (other != i) {
                EXPECT_LT(own, mismatch(page, chartOf(other))) << "looks like sheet " << other;
            }
    }
    EXPECT_FALSE(fs::exists(lab.out + "/p4.pnm"));
}

struct TwoSidedCase {
    const char* name;
    const char* scannerType; // 15: both sides in one pass; 7: side after side
    const char* binding;
    bool landscape;
    bool backTurned;
};

void PrintTo(const TwoSidedCase& c, std::ostream* os) {
    *os << c.name;
}

class SaneTwoSided : public ::testing::TestWithParam<TwoSidedCase> {};

// Catches back sides turned against the binding table (the area's shape decides the landscape
// flag), sides out of order, and a sheet that does not give exactly two frames.
TEST_P(SaneTwoSided, BackSidesFollowTheBinding) {
    const TwoSidedCase& c = GetParam();
    SaneLab lab;
    ASSERT_TRUE(lab.startSim({"--sheets", "1", "--scanner-type", c.scannerType, "--block-size", "8000"}));
    const double height = c.landscape ? 2.0 : 9.0;
    const RunResult result = lab.scanimage({"--source", "ADF Duplex", "--binding", c.binding, "--mode", "Gray",
                                            "--resolution", "100", "-l", "0", "-t", "25.4", "-x", "203.2", "-y",
                                            std::to_string(height * 25.4), "--format", "pnm",
                                            "--batch=" + lab.out + "/s%d.pnm"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(contains(result.err, "Batch terminated, 2 pages scanned")) << result.err;
    const double left = feederLeft(100, 8.0);
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "front" : "back");
        const Picture page = test::readPnmFile(lab.out + "/s" + std::to_string(side + 1) + ".pnm");
        ASSERT_TRUE(page.ok);
        const bool turned = side == 1 && c.backTurned;
        const SimRaster chart = expectedChart(1, side == 0 ? SimSide::Front : SimSide::Back, left, 1.0, 100, page.width,
                                              page.height, 1, turned);
        EXPECT_LT(mismatch(page, chart), 0.03);
        const SimRaster wrong = expectedChart(1, side == 0 ? SimSide::Front : SimSide::Back, left, 1.0, 100, page.width,
                                              page.height, 1, !turned);
        EXPECT_LT(mismatch(page, chart), mismatch(page, wrong));
    }
}

INSTANTIATE_TEST_SUITE_P(Bindings, SaneTwoSided,
                         ::testing::Values(TwoSidedCase{"OnePassTop", "15", "Top", false, false},
                                           TwoSidedCase{"OnePassBottom", "15", "Bottom", false, true},
                                           TwoSidedCase{"OnePassTopLandscape", "15", "Top landscape", false, true},
                                           TwoSidedCase{"OnePassBottomLandscape", "15", "Bottom landscape", false,
                                                        false},
                                           TwoSidedCase{"OnePassWideAreaTop", "15", "Top", true, true},
                                           TwoSidedCase{"SideAfterSideTop", "7", "Top", false, true},
                                           TwoSidedCase{"SideAfterSideBottom", "7", "Bottom", false, false},
                                           TwoSidedCase{"SideAfterSideWideAreaBottom", "7", "Bottom", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    bool startSim;
    std::vector<std::string> simOptions;
    std::vector<std::string> args;
    const char* status; // sane_strstatus text scanimage prints
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SaneFault : public ::testing::TestWithParam<FaultCase> {};

// Catches a scanner condition reported as success or as the wrong SANE status.
TEST_P(SaneFault, ReportsTheStatus) {
    const FaultCase& c = GetParam();
    SaneLab lab;
    if (c.startSim) {
        ASSERT_TRUE(lab.startSim(c.simOptions));
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(),
                {"--resolution", "100", "-x", "50", "-y", "50", "--format", "pnm", "-o", lab.out + "/fault.pnm"});
    const RunResult result = lab.scanimage(args);
    EXPECT_NE(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(contains(result.err, c.status)) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    EveryFault, SaneFault,
    ::testing::Values(
        FaultCase{"CoverOpen", true, {"--cover-open"}, {}, "Scanner cover is open"},
        FaultCase{"PaperJam", true, {"--jam-sheet", "1"}, {"--source", "ADF"}, "Document feeder jammed"},
        FaultCase{"FeederEmpty", true, {"--empty"}, {"--source", "ADF"}, "Document feeder out of documents"},
        FaultCase{"Busy", true, {"--busy"}, {}, "Device busy"},
        FaultCase{"ConnectionDropped", true, {"--drop-page", "1"}, {}, "Error during device I/O"},
        FaultCase{"DataStalls", true, {"--stall-page", "1", "--stall-seconds", "20"}, {}, "Error during device I/O"},
        FaultCase{"FeederFault", true, {"--feeder-fault"}, {"--source", "ADF"}, "Error during device I/O"},
        FaultCase{"NothingListening", false, {}, {}, "Error during device I/O"}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches Ctrl-C that leaves scanimage waiting, a cancel the scanner never hears, and a scanner
// left in a job so the next scan fails.
TEST(SaneScanimage, InterruptDuringAPageThenScanAgain) {
    SaneLab lab;
    ASSERT_TRUE(lab.startSim({"--throttle", "60000", "--block-size", "4000", "--transcript"}));
    std::vector<std::string> argv{
        RQSCAN_SCANIMAGE_PATH, "-d", lab.device(), "-p", "--resolution", "300", "--format", "pnm", "-o",
        lab.out + "/cut.pnm"};
    ChildProcess interrupted(argv, lab.environment(), lab.home.root(), "interrupted");
    ASSERT_TRUE(interrupted.started());
    ASSERT_TRUE(interrupted.waitForText("Progress:", true, 30s)) << interrupted.err();
    interrupted.signal(SIGINT);
    const int status = interrupted.wait(30s);
    EXPECT_NE(status, 0) << interrupted.err();
    EXPECT_NE(status, -1) << "scanimage did not end after Ctrl-C";

    const RunResult next = lab.scanimage(
        {"--resolution", "100", "-x", "50", "-y", "50", "--format", "pnm", "-o", lab.out + "/next.pnm"});
    EXPECT_EQ(next.exitStatus, 0) << next.err;
    EXPECT_TRUE(test::readPnmFile(lab.out + "/next.pnm").ok);

    const std::string transcript = lab.sim->stopAndLog();
    const size_t cancel = transcript.find("Set_Cancel_scan");
    ASSERT_NE(cancel, std::string::npos) << transcript;
    EXPECT_NE(transcript.find("Set_Job_Done", cancel), std::string::npos);
    EXPECT_NE(transcript.find("Set_Page_Done", cancel), std::string::npos) << "the next scan did not finish";
}

struct PaperCase {
    const char* name;
    const char* locale; // LC_ALL; one other than C is compiled into the test's own folder
    int width, height;  // pixels at 100 dpi
};

void PrintTo(const PaperCase& c, std::ostream* os) {
    *os << c.name;
}

class SaneFeederPaper : public ::testing::TestWithParam<PaperCase> {};

// Catches a feeder page scanned whole coming out at the feeder's longest sheet instead of the
// locale's paper (frontends then make PDFs of the wrong size).
TEST_P(SaneFeederPaper, APageScannedWholeIsTheLocalesPaper) {
    const PaperCase& c = GetParam();
    SaneLab lab;
    if (std::string(c.locale) != "C") {
        const std::string folder = lab.home.makeFolder("locale");
        const std::string command = "localedef -i " + std::string(c.locale).substr(0, 5) + " -f UTF-8 " + folder + "/" +
                                    c.locale + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "no locale " << c.locale << " could be made";
        lab.extraEnvironment.push_back("LOCPATH=" + folder);
    }
    lab.extraEnvironment.push_back(std::string("LC_ALL=") + c.locale);
    ASSERT_TRUE(lab.startSim({"--sheets", "1", "--block-size", "16000"}));
    const std::string path = lab.out + "/page.pnm";
    const RunResult result = lab.scanimage(
        {"--source", "ADF", "--mode", "Gray", "--resolution", "100", "--format", "pnm", "-o", path});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const Picture page = test::readPnmFile(path);
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.width, c.width);
    EXPECT_EQ(page.height, c.height);
    const SimRaster chart = expectedChart(1, SimSide::Front, feederLeft(100, c.width / 100.0), 0.0, 100, page.width,
                                          page.height, 1, false);
    EXPECT_LT(mismatch(page, chart), 0.03);
}

INSTANTIATE_TEST_SUITE_P(Locales, SaneFeederPaper,
                         ::testing::Values(PaperCase{"A4", "C", 827, 1169},
                                           PaperCase{"Letter", "en_US.UTF-8", 850, 1100}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a preview that scans the chosen area at the chosen resolution instead of the whole
// glass at 75 dpi.
TEST(SaneScanimage, PreviewIsTheWholeGlass) {
    SaneLab lab;
    ASSERT_TRUE(lab.startSim({"--block-size", "16000"}));
    const std::string path = lab.out + "/preview.pnm";
    const RunResult result = lab.scanimage(
        {"--preview=yes", "--resolution", "600", "-l", "25.4", "-x", "25.4", "--format", "pnm", "-o", path});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const Picture page = test::readPnmFile(path);
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.width, 638);
    EXPECT_EQ(page.height, 877);
    // At 75 dpi the chart's fine lines blur into more edge pixels, and the reduction's sampling
    // may sit a pixel off, than at higher resolutions.
    const SimRaster chart = expectedChart(1, SimSide::Front, 0.0, 0.0, 75, page.width, page.height, 3, false);
    EXPECT_LT(mismatch(page, chart), 0.05);
    EXPECT_LE(std::abs(bestShiftX(page, chart, 6)), 1);
}

// The same small area in grey, as the reference for the tone options below.
Picture scanGrey(SaneLab& lab, const std::string& name, std::vector<std::string> options) {
    const std::string path = lab.out + "/" + name + ".pnm";
    std::vector<std::string> args{"--resolution", "100", "-l",   "25.4",     "-t",  "25.4", "-x",
                                  "101.6",        "-y",  "50.8", "--format", "pnm", "-o",   path};
    args.insert(args.begin(), options.begin(), options.end());
    const RunResult result = lab.scanimage(args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return test::readPnmFile(path);
}

// Fraction of pixels where `page` differs from `expected(grey pixel)` by more than `tolerance`.
template <typename F>
double differing(const Picture& grey, const Picture& page, int tolerance, F expected) {
    if (!grey.ok || !page.ok || grey.pixels.size() != page.pixels.size() || page.pixels.empty())
        return 1.0;
    size_t off = 0;
    for (size_t i = 0; i < page.pixels.size(); ++i)
        if (std::abs(int(page.pixels[i]) - expected(int(grey.pixels[i]))) > tolerance)
            ++off;
    return double(off) / double(page.pixels.size());
}

// Catches lineart cut at the engine's fixed 128 whatever the threshold says, and a threshold
// that works the wrong way round (a higher threshold makes more black).
TEST(SaneScanimage, LineartFollowsTheThreshold) {
    SaneLab lab;
    ASSERT_TRUE(lab.startSim({"--block-size", "8000"}));
    const Picture grey = scanGrey(lab, "grey", {"--mode", "Gray"});
    ASSERT_TRUE(grey.ok);
    for (int percent : {20, 50, 80}) {
        SCOPED_TRACE(percent);
        const Picture lineart = scanGrey(lab, "lineart" + std::to_string(percent),
                                         {"--mode", "Lineart", "--threshold", std::to_string(percent)});
        const int cut = int(std::lround(percent * 2.55));
        // readPnm gives lineart as 0 (black) and 255.
        EXPECT_LT(differing(grey, lineart, 0, [&](int v) { return v < cut ? 0 : 255; }), 0.01);
    }
}

// Catches brightness and contrast offered but not applied, or applied the wrong way round.
TEST(SaneScanimage, BrightnessAndContrastChangeTheRows) {
    SaneLab lab;
    ASSERT_TRUE(lab.startSim({"--block-size", "8000"}));
    const Picture grey = scanGrey(lab, "grey", {"--mode", "Gray"});
    ASSERT_TRUE(grey.ok);
    const Picture brighter = scanGrey(lab, "brighter", {"--mode", "Gray", "--brightness", "50"});
    EXPECT_LT(differing(grey, brighter, 2, [](int v) { return std::min(255, v + 64); }), 0.01);
    // Contrast 50 triples the distance from the middle grey.
    const Picture steeper = scanGrey(lab, "steeper", {"--mode", "Gray", "--contrast", "50"});
    EXPECT_LT(differing(grey, steeper, 3,
                        [](int v) { return std::clamp(int(std::lround((v - 127.5) * 3 + 127.5)), 0, 255); }),
              0.01);
}

// Catches SANE_DEBUG_RQSCAN not switching on the backend's and the core's lines, lines written
// to standard output (where scanimage writes the image), and lines written without it.
TEST(SaneScanimage, DebugLinesGoToStandardError) {
    SaneLab lab;
    ASSERT_TRUE(lab.startSim({"--block-size", "8000"}));
    const std::vector<std::string> args{"--resolution", "100", "-x", "25.4", "-y", "25.4", "--format", "pnm"};
    const RunResult quiet = lab.scanimage(args);
    ASSERT_EQ(quiet.exitStatus, 0) << quiet.err;
    EXPECT_FALSE(contains(quiet.err, "[rqscan]")) << quiet.err;
    lab.extraEnvironment.push_back("SANE_DEBUG_RQSCAN=5");
    const RunResult debug = lab.scanimage(args);
    ASSERT_EQ(debug.exitStatus, 0) << debug.err;
    EXPECT_TRUE(contains(debug.err, "[rqscan] rqscan backend: starting a scan")) << debug.err;
    EXPECT_TRUE(contains(debug.err, "[rqscan] HW:scanParameters.WidthPixels=")) << debug.err;
    // Standard output is the image and nothing else.
    EXPECT_EQ(debug.out, quiet.out);
}

// Catches one dead address in the configuration hiding the scanners after it. (The time -L
// takes with dead addresses is measured by hand: see the README.)
TEST(SaneScanimage, ListsTheAnsweringScannerAmongDeadAddresses) {
    SaneLab lab;
    ASSERT_TRUE(lab.startSim());
    const std::string dead1 = clitest::nextLoopbackAddress(), dead2 = clitest::nextLoopbackAddress();
    std::ofstream(lab.config + "/rqscan.conf") << dead1 << "\n" << lab.address << "\n" << dead2 << "\n";
    const RunResult list = lab.scanimage({"-L"}, false);
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_EQ(list.out, "device `" + lab.device() + "' is a RQ Virtual Scanner flatbed scanner\n");
}

} // namespace
} // namespace rq::sanetest
