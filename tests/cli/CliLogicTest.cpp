// The command line's own logic: options, the request it plans, exit statuses, the output watcher.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cli/ExitStatus.h"
#include "cli/ScanOptions.h"
#include "cli/ScanPlanner.h"

namespace rq::cli {
namespace {

// One row of the planning table. A row either fills in the expected request and leaves refusal
// null, or sets refusal, in which case the expected numbers are never compared and are written as
// zeros.
struct PlanCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> args;
    // Passed to planScan as the locale's measuring system. With no size given it decides the
    // default paper: A4 when true, letter when false.
    bool metric;
    // Turned into capabilities before planning. In these rows 1 refuses the feeder, 3 accepts it
    // but refuses duplex, 7 plans duplex as paper source 3, and 15 plans it as paper source 4.
    int32_t scannerType;
    // Expected request, or the start of the first refusal.
    int32_t paperSource;
    // Pixels at the planned resolution, 300 dpi unless the row sets another. 21.00 cm / 2.54 * 300
    // gives 2480, while the same A4 width shown as 8.27 in gives 2481.
    uint64_t width;
    uint64_t height;
    // Left edge in pixels, whatever unit the area was typed in: 8 in at 300 dpi is 2400, and 300
    // given in px stays 300.
    uint64_t x;
    // 0 for one-sided rows. The duplex rows expect 1 without a binding option and 3 with
    // top-landscape.
    int32_t twoSided;
    bool landscape;
    // Compared with the beginning of every planning error, so a row passes wherever its refusal
    // stands in the list.
    const char* refusal;
};

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

// Catches defaults that differ from the desktop app's, sizes in the wrong unit, the two-sided
// rule or capability checks going wrong, or a refusal missed.
TEST_P(PlanTest, RequestOrRefusal) {
    const PlanCase& c = GetParam();
    // False selects the scan subcommand's options rather than the preview's.
    const ParseResult parsed = parseScanArguments(c.args, false);
    // Rows that expect a refusal must parse cleanly too: an area such as 8,0,0.6,1in is well
    // formed, and only the planner can tell that it runs past the edge. Stopping here keeps a
    // parse error from being taken for a planning one.
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    // No row overrides the folder or the format, so both must come through unchanged into the
    // request checked at the end.
    const FileDefaults files{"/srv/scans", "Scan", 1};
    // No configuration is given, so the request comes from the row's options, these file defaults,
    // the measuring system and the capabilities alone.
    const ScanPlan plan = planScan(parsed.options, files, std::nullopt, c.metric,
                                   capabilitiesFromScannerType(c.scannerType));
    if (c.refusal != nullptr) {
        // Must stop the test when it fails, because the message below reads the first error.
        ASSERT_FALSE(plan.errors.empty());
        const bool found = std::any_of(plan.errors.begin(), plan.errors.end(),
                                       [&](const std::string& error) { return error.rfind(c.refusal, 0) == 0; });
        EXPECT_TRUE(found) << plan.errors[0];
        return;
    }
    ASSERT_TRUE(plan.errors.empty()) << plan.errors[0];
    const ImageScanInfo& info = plan.request.info;
    EXPECT_EQ(info.paperSource, c.paperSource);
    EXPECT_EQ(info.widthPixels, c.width);
    EXPECT_EQ(info.heightPixels, c.height);
    EXPECT_EQ(info.xPosition, c.x);
    EXPECT_EQ(info.twoSidedScanOpt, c.twoSided);
    // Set for statement paper, the one row wider than it is high: 8.5 x 5.5 in at 100 dpi is 850 x
    // 550.
    EXPECT_EQ(plan.request.landScapePaperSize, c.landscape);
    EXPECT_EQ(info.save2Directory, std::optional<std::string>("/srv/scans"));
    EXPECT_EQ(info.save2Format, 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, PlanTest,
    ::testing::Values(
        // A4 shown as 21.00 x 29.70 cm; letter as 8.50 x 11.00 in; both at 300 dpi colour.
        PlanCase{"MetricDefaultIsA4", {}, true, 15, 1, 2480, 3508, 0, 0, false, nullptr},
        PlanCase{"ImperialDefaultIsLetter", {}, false, 15, 1, 2550, 3300, 0, 0, false, nullptr},
        // A4 in inches shows 8.27 x 11.69, which the window scans as 2481 x 3507.
        PlanCase{"A4InInchesGoesThroughTheFields", {"--size", "a4"}, false, 15, 1, 2481, 3507, 0, 0, false, nullptr},
        PlanCase{"StatementIsLandscape", {"--size", "statement", "--resolution", "100"}, false, 15, 1, 850, 550, 0, 0,
                 true, nullptr},
        PlanCase{"LegalOnFeeder", {"--source", "adf", "--size", "legal", "--resolution", "100"}, false, 3, 2, 850,
                 1400, 0, 0, false, nullptr},
        PlanCase{"DuplexOnePass", {"--source", "duplex", "--binding", "top-landscape"}, true, 15, 4, 2480, 3508, 0, 3,
                 false, nullptr},
        PlanCase{"DuplexSideAfterSide", {"--source", "duplex"}, true, 7, 3, 2480, 3508, 0, 1, false, nullptr},
        PlanCase{"AreaInPixels", {"--area", "300,0,600,900px"}, true, 1, 1, 600, 900, 300, 0, false, nullptr},
        PlanCase{"AreaUpToTheEdge", {"--area", "8,0,0.5,1in"}, true, 1, 1, 150, 300, 2400, 0, false, nullptr},
        PlanCase{"AreaPastTheRightEdge", {"--area", "8,0,0.6,1in"}, true, 1, 0, 0, 0, 0, 0, false,
                 "--area: x + width reaches 8.60 in"},
        PlanCase{"AreaPastTheBottom", {"--area", "0,20,5,10cm"}, true, 1, 0, 0, 0, 0, 0, false,
                 "--area: y + height reaches 11.81 in"},
        PlanCase{"AreaTooNarrow", {"--area", "0,0,0.2,1in"}, true, 1, 0, 0, 0, 0, 0, false,
                 "--area: the width (0.20 in) is below the minimum"},
        PlanCase{"AreaTooLow", {"--area", "0,0,600,50px"}, true, 1, 0, 0, 0, 0, 0, false,
                 "--area: the height (0.17 in) is below the minimum"},
        PlanCase{"NoFeeder", {"--source", "adf"}, true, 1, 0, 0, 0, 0, 0, false, "This scanner has no document"},
        PlanCase{"NoTwoSidedFeeder", {"--source", "duplex"}, true, 3, 0, 0, 0, 0, 0, false, "This scanner has no two"},
        PlanCase{"BusinessCardNotOnFeeder", {"--source", "adf", "--size", "business-card"}, true, 3, 0, 0, 0, 0, 0,
                 false, "The paper size business-card"},
        PlanCase{"AreaOverMaximum", {"--area", "0,0,5,11.7in"}, true, 1, 0, 0, 0, 0, 0, false, "Enter a value"},
        PlanCase{"BadPrefix", {"--prefix", "a:b"}, true, 1, 0, 0, 0, 0, 0, false, "The prefix"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches a configuration's values lost, its -1 size not following the locale, or options not
// overriding it.
TEST(ScanPlanner, ConfigurationThenOptions) {
    ConfigValues config;
    config.color = 1;
    config.dpi = 200;
    // Size and unit are both left to the locale. The calls below pass false for metric, which
    // makes the paper letter.
    config.paperSize = -1;
    config.unit = -1;
    const FileDefaults files{"/x", "P", 0};
    // Without options, every value checked next has to come from the configuration or the locale.
    ScanPlan plan = planScan(parseScanArguments({}, false).options, files, config, false, {});
    ASSERT_TRUE(plan.errors.empty());
    EXPECT_EQ(plan.request.info.colorMode, 1);
    EXPECT_EQ(plan.request.info.bitPerPixel, 8u);
    EXPECT_EQ(plan.request.info.widthPixels, 1700u); // letter at 200 dpi
    // Mode and resolution now come from the options while the size still comes from the
    // configuration, so letter shrinks to 8.5 * 100 = 850 pixels.
    plan = planScan(parseScanArguments({"--mode", "color", "--resolution", "100"}, false).options, files, config, false,
                    {});
    EXPECT_EQ(plan.request.info.colorMode, 2);
    EXPECT_EQ(plan.request.info.widthPixels, 850u);
    // A user-defined size with its corner halfway across the usual canvas.
    config.paperSize = 12;
    // Read in inches, since the unit is still -1 and the locale is not metric: 2 in at the
    // configured 200 dpi is 400 pixels.
    config.width = 2;
    config.height = 1;
    // Not in inches like the width, but a position on the canvas. Half of letter's 1700 pixels at
    // 200 dpi gives the 850 expected below.
    config.x = 168;
    // Parses an empty command line again, so the 100 dpi of the previous plan does not carry over
    // and the configured 200 applies.
    plan = planScan(parseScanArguments({}, false).options, files, config, false, {});
    EXPECT_EQ(plan.request.info.widthPixels, 400u);
    EXPECT_EQ(plan.request.info.xPosition, 850u);
}

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    // Chooses whose options are accepted: --mode is good for a scan but an unknown option for a
    // preview.
    bool preview;
    const char* error; // start of the error, or null when the arguments are good
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// Catches a bad value accepted, a good one refused, or options mixed across subcommands.
TEST_P(ParseTest, ErrorOrNone) {
    const ParseResult result = parseScanArguments(GetParam().args, GetParam().preview);
    if (GetParam().error == nullptr) {
        EXPECT_TRUE(result.error.empty()) << result.error;
    } else {
        // Only the start is compared, so the rest of a message can be reworded freely. An empty
        // error fails as well, which catches a bad value that was accepted.
        EXPECT_EQ(result.error.rfind(GetParam().error, 0), 0u) << result.error;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTest,
    ::testing::Values(ParseCase{"Everything",
                                {"10.0.0.5", "--source=duplex", "--binding", "bottom-landscape", "--mode", "bw",
                                 "--resolution", "600", "--size", "a5", "--format", "tiff", "--output", "/o",
                                 "--prefix=", "--config", "Receipts", "--network-id", "NETA", "--quiet"},
                                false, nullptr},
                      ParseCase{"MissingValue", {"--mode"}, false, "--mode must be"},
                      ParseCase{"TwoURLs", {"10.0.0.1", "10.0.0.2"}, false, "unexpected argument"},
                      ParseCase{"AreaAndSize", {"--area", "0,0,1,1in", "--size", "a4"}, false, "give either"},
                      ParseCase{"NegativeArea", {"--area", "-1,0,1,1in"}, false, "--area: the x '-1'"},
                      ParseCase{"AreaNotANumber", {"--area", "0,0,x,1cm"}, false, "--area: the width 'x'"},
                      ParseCase{"AreaInfinity", {"--area", "0,0,inf,1cm"}, false, "--area: the width 'inf'"},
                      ParseCase{"AreaHexadecimal", {"--area", "0,0x10,1,1in"}, false, "--area: the y '0x10'"},
                      ParseCase{"AreaExponent", {"--area", "0,0,1,1e1in"}, false, "--area: the height '1e1'"},
                      ParseCase{"UrlGarbage", {"garbage"}, false, "'garbage' is not a scanner address"},
                      ParseCase{"UrlWithScheme", {"http://10.0.0.5/"}, false, "'http://10.0.0.5/' is not a scanner"},
                      ParseCase{"UrlBadOctet", {"999.1.1.1"}, false, "'999.1.1.1' is not a scanner address"},
                      ParseCase{"UrlUnknownInterface", {"fe80::1%nosuchif9"}, false,
                                "'fe80::1%nosuchif9' names the network interface 'nosuchif9'"},
                      ParseCase{"UrlLoopbackInterface", {"fe80::1%lo"}, false, nullptr},
                      ParseCase{"UrlBracketedIPv6", {"[::1]"}, false, nullptr},
                      ParseCase{"UrlUsb", {"1234,5678,20"}, false, nullptr},
                      ParseCase{"UrlUsbShort", {"1234,5678"}, false, "'1234,5678' is not a USB scanner URL"},
                      ParseCase{"UrlUsbNotDecimal", {"0x4,1,2"}, false, "'0x4,1,2' is not a USB scanner URL"},
                      ParseCase{"DemoWithURL", {"127.0.0.1", "--demo"}, false, "--demo uses its own"},
                      ParseCase{"PreviewNotPng", {"-o", "x.jpg"}, true, "the preview is a PNG image"},
                      ParseCase{"PreviewToStdout", {"-o", "-", "--force"}, true, nullptr},
                      ParseCase{"FlagWithValue", {"--quiet=yes"}, false, "--quiet takes no value"},
                      ParseCase{"NetworkIDTooLong", {"--network-id", "NETCX"}, false, "--network-id must"},
                      ParseCase{"PreviewTakesOutputFile", {"-o", "x.png"}, true, nullptr},
                      ParseCase{"PreviewRefusesScanOptions", {"-o", "x.png", "--mode", "bw"}, true, "unknown option"},
                      ParseCase{"EmptyURL", {""}, false, "the scanner address is empty"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches a status code mapped to the wrong exit, or the cancel acknowledgement counted a failure.
TEST(ExitStatus, PerScanStatus) {
    // Pairs of scan status and exit status. Several statuses may share an exit, such as -12 and
    // -13. -9 is the cancel acknowledgement and exits 0, as the positive values do, and -99,
    // outside the run from -1 to -14, exits 4 like -3.
    const std::pair<int32_t, int> table[] = {{-1, 3},   {-2, 3},   {-3, 4},  {-4, 5},   {-5, 6},   {-6, 7},
                                             {-7, 8},   {-8, 9},   {-9, 0},  {-10, 10}, {-11, 11}, {-12, 12},
                                             {-13, 12}, {-14, 13}, {-99, 4}, {5, 0},    {3, 0}};
    // EXPECT rather than ASSERT, so one wrong mapping does not hide the others; the status is
    // printed to tell which pair failed.
    for (const auto& [status, exit] : table)
        EXPECT_EQ(exitStatusForScanStatus(status), exit) << status;
}

} // namespace
} // namespace rq::cli
