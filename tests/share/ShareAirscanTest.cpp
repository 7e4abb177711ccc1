// A real eSCL client: scanimage through sane-airscan against rqscan-share on rqscan-sim, all on
// loopback. A private SANE_CONFIG_DIR loads only airscan, with discovery off and the server's
// URL as its one device. Images are compared with the simulator's chart, as the SANE tests do.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "EngineTestSupport.h" // tests/engine: the chart and its comparison
#include "ShareLab.h"

namespace rq::sharetest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using enginetest::bestShiftX;
using enginetest::expectedChart;
using enginetest::mismatch;
using test::Picture;

// The part after "e0:" must match the quoted device name that start() writes to airscan.conf, or
// scanimage finds no such device.
constexpr const char* kDevice = "airscan:e0:RQ Share";

// Looks for the backend library in fixed folders only, so a copy installed elsewhere makes the
// tests skip rather than fail.
bool airscanInstalled() {
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu/sane", "/usr/lib/aarch64-linux-gnu/sane", "/usr/lib/sane"})
        if (fs::exists(std::string(folder) + "/libsane-airscan.so.1"))
            return true;
    return false;
}

// Both folders come from the base's home, which is constructed before these members are
// initialised.
struct AirscanLab : ShareLab {
    std::string config = home.makeFolder("sane.d");
    std::string out = home.makeFolder("out");

    // The server has to be up before the files are written, because airscan.conf names its port.
    // Call this before scanimage().
    bool start(const std::vector<std::string>& simOptions) {
        if (!ShareLab::start(simOptions))
            return false;
        // Each temporary stream closes at the end of its statement, so the files are complete
        // before a client can read them.
        std::ofstream(config + "/dll.conf") << "airscan\n";
        std::ofstream(config + "/airscan.conf") << "[devices]\n\"RQ Share\" = http://127.0.0.1:" << port
                                                << "/eSCL, eSCL\n\n[options]\ndiscovery = disable\n"
                                                   "ws-discovery = off\n";
        return true;
    }

    // Runs the client to its end and returns its exit status with both outputs. The caller's
    // arguments follow the device choice.
    clitest::RunResult scanimage(const std::vector<std::string>& args) {
        std::vector<std::string> argv{RQSCAN_SCANIMAGE_PATH, "-d", kDevice};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = home.environment();
        env.push_back("SANE_CONFIG_DIR=" + config);
        // Shared by every lab in this process, so each run gets its own tag.
        static int runs = 0;
        ChildProcess process(argv, env, home.root(), "scanimage-" + std::to_string(runs++));
        clitest::RunResult result;
        // The wait comes first, so the outputs read below belong to a finished run.
        result.exitStatus = process.wait(120s);
        result.out = process.out();
        result.err = process.err();
        return result;
    }
};

// The left edge of a feeder area: the engine centres it across the feeder path.
double feederLeft(int dpi, double widthInches) {
    // Works in the scanner's own pixels: requests up to 300 dpi count at 300, finer ones at 600.
    // For 100 dpi and 8 inches, the 800 asked pixels become 2400.
    const double hardwareDpi = dpi <= 300 ? 300 : 600;
    const double hardwareWidth = std::round(std::round(widthInches * dpi) * hardwareDpi / dpi);
    // Half the spare width, cut down to a whole hardware pixel. In the same example (2551.18 -
    // 2400) / 2 = 75.59 becomes 75, and 75 / 300 puts the edge at 0.25 inch.
    return std::trunc((hardwareDpi * 8.503937007874017 - hardwareWidth) * 0.5) / hardwareDpi;
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. The channels are what the picture must come back with.
struct FlatbedCase {
    const char* name;
    const char* mode;
    int dpi;
    int channels;
};

class AirscanFlatbed : public testing::TestWithParam<FlatbedCase> {};

// The area, resolution and colour mode reach the scanner as the client asked, and the page comes
// back where the chart says.
TEST_P(AirscanFlatbed, ScansTheChartWithAnArea) {
    if (!airscanInstalled())
        GTEST_SKIP() << "sane-airscan is not installed";
    const FlatbedCase& c = GetParam();
    AirscanLab lab;
    ASSERT_TRUE(lab.start({"--block-size", "8000"}));
    const std::string path = lab.out + "/page.pnm";
    // scanimage takes millimetres: left 12.7 is 0.5 inch, top 25.4 is 1, width 165.1 is 6.5 and
    // height 50.8 is 2. The checks below use the inches.
    const clitest::RunResult result = lab.scanimage({"--mode", c.mode, "--resolution", std::to_string(c.dpi), "-l",
                                                     "12.7", "-t", "25.4", "-x", "165.1", "-y", "50.8", "--format",
                                                     "pnm", "-o", path});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const Picture page = test::readPnmFile(path);
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.channels, c.channels);
    // One pixel of slack allows for rounding between millimetres and pixels; at 100 dpi the page
    // is about 650 by 200.
    EXPECT_NEAR(page.width, 6.5 * c.dpi, 1);
    EXPECT_NEAR(page.height, 2 * c.dpi, 1);
    // Drawn at the size that came back, so a one-pixel difference does not upset the comparison.
    const SimRaster chart = expectedChart(1, SimSide::Front, 0.5, 1.0, c.dpi, page.width, page.height, 3, false);
    EXPECT_LT(mismatch(page, chart), 0.03);
    EXPECT_EQ(bestShiftX(page, chart, 6), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AirscanFlatbed,
                         testing::Values(FlatbedCase{"Colour100", "Color", 100, 3},
                                         FlatbedCase{"Colour300", "Color", 300, 3},
                                         FlatbedCase{"Grey200", "Gray", 200, 1},
                                         FlatbedCase{"Grey600", "Gray", 600, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three sheets through the feeder: three pages in order, then the client hears the feeder is
// empty, and the scanner is free again.
TEST(AirscanFeeder, BatchOfThreeSheets) {
    if (!airscanInstalled())
        GTEST_SKIP() << "sane-airscan is not installed";
    AirscanLab lab;
    ASSERT_TRUE(lab.start({"--sheets", "3", "--block-size", "8000"}));
    // Left is asked as 0, yet the chart is expected at feederLeft(), since the feeder area is
    // centred. The batch numbers its files from 1.
    const clitest::RunResult result = lab.scanimage({"--source", "ADF", "--mode", "Gray", "--resolution", "100", "-l",
                                                     "0", "-t", "25.4", "-x", "203.2", "-y", "50.8", "--format", "pnm",
                                                     "--batch=" + lab.out + "/p%d.pnm"});
    // Running out of sheets after at least one page is a normal end of a batch for scanimage, so
    // the status is still 0.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("Batch terminated, 3 pages scanned"), std::string::npos) << result.err;
    const double left = feederLeft(100, 8.0);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        const Picture page = test::readPnmFile(lab.out + "/p" + std::to_string(i) + ".pnm");
        ASSERT_TRUE(page.ok);
        // 203.2 mm is 8 inches and 50.8 mm is 2, hence 800 by 200 at 100 dpi.
        ASSERT_EQ(page.width, 800);
        ASSERT_EQ(page.height, 200);
        const auto chartOf = [&](int sheet) {
            return expectedChart(sheet, SimSide::Front, left, 1.0, 100, page.width, page.height, 1, false);
        };
        const double own = mismatch(page, chartOf(i));
        EXPECT_LT(own, 0.03);
        // A low mismatch alone would not prove the order if the sheets' charts were much alike, so
        // the page must also fit its own sheet better than both others.
        for (int other = 1; other <= 3; ++other)
            if (other != i) {
                EXPECT_LT(own, mismatch(page, chartOf(other))) << "looks like sheet " << other;
            }
    }
    EXPECT_FALSE(fs::exists(lab.out + "/p4.pnm"));
    // Polled, because the client may exit before the server has finished closing the job.
    EXPECT_TRUE(lab.waitForStatus("<pwg:State>Idle</pwg:State>"));
}

// Both sides of a sheet, front then back, each matching its side of the chart.
TEST(AirscanFeeder, TwoSided) {
    if (!airscanInstalled())
        GTEST_SKIP() << "sane-airscan is not installed";
    // Each scanner type gets a fresh lab, as the simulator takes its type and its sheets at start.
    for (const char* type : {"15", "7"}) {
        SCOPED_TRACE(std::string("scanner type ") + type);
        AirscanLab lab;
        ASSERT_TRUE(lab.start({"--sheets", "1", "--scanner-type", type, "--block-size", "8000"}));
        // One sheet gives two files, s1 for the front and s2 for the back; 228.6 mm is 9 inches.
        const clitest::RunResult result = lab.scanimage({"--source", "ADF Duplex", "--mode", "Gray", "--resolution",
                                                         "100", "-l", "0", "-t", "25.4", "-x", "203.2", "-y", "228.6",
                                                         "--format", "pnm", "--batch=" + lab.out + "/s%d.pnm"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(result.err.find("Batch terminated, 2 pages scanned"), std::string::npos) << result.err;
        const double left = feederLeft(100, 8.0);
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "front" : "back");
            const Picture page = test::readPnmFile(lab.out + "/s" + std::to_string(side + 1) + ".pnm");
            ASSERT_TRUE(page.ok);
            const SimSide simSide = side == 0 ? SimSide::Front : SimSide::Back;
            // Both sides are sheet 1 with the same left edge, so only the side changes between the
            // charts.
            const SimRaster chart = expectedChart(1, simSide, left, 1.0, 100, page.width, page.height, 1, false);
            EXPECT_LT(mismatch(page, chart), 0.03);
            // The opposite side's chart must fit worse, which catches pages delivered back first.
            const SimRaster other = expectedChart(1, side == 0 ? SimSide::Back : SimSide::Front, left, 1.0, 100,
                                                  page.width, page.height, 1, false);
            EXPECT_LT(mismatch(page, chart), mismatch(page, other));
        }
    }
}

} // namespace
} // namespace rq::sharetest
