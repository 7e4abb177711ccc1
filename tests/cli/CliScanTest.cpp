// rqscan-cli end to end: the real binary against rqscan-sim on loopback.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "CliProcess.h"
#include "OutputReaders.h" // tests/support
#include "cli/ScanOptions.h"
#include "cli/ScanPlanner.h"
#include "discovery/ScannerEntry.h"
#include "engine/ScanRequestConversion.h"
#include "engine/StorageNeed.h"
#include "platform/Locale.h"
#include "platform/UserDefaults.h"
#include "settings/UserConfigCoreData.h"

namespace rq::clitest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One test's world: private folders, an output folder and, when asked, a simulator.
struct Lab {
    TestHome home;
    std::string address = nextLoopbackAddress();
    std::string out = home.makeFolder("out");
    std::unique_ptr<SimProcess> sim;

    bool startSim(const std::vector<std::string>& options = {}) {
        sim = std::make_unique<SimProcess>(address, options, home.root());
        return sim->ready();
    }
    // {URL} and {OUT} in the arguments become the simulator's address and the output folder.
    RunResult run(std::vector<std::string> args, std::chrono::milliseconds limit = 90s) {
        for (std::string& arg : args) {
            if (arg == "{URL}")
                arg = address;
            else if (arg == "{OUT}")
                arg = out;
        }
        return runCli(home, args, limit);
    }
};

// Every line of stdout must be an existing file in `folder`.
void expectOnlyPaths(const RunResult& result, const std::string& folder) {
    for (const std::string& line : splitLines(result.out)) {
        EXPECT_EQ(line.rfind(folder + "/", 0), 0u) << "not a path in the output folder: " << line;
        EXPECT_TRUE(fs::is_regular_file(line)) << line;
    }
}

struct ExitCase {
    const char* name;
    bool startSim;
    std::vector<std::string> simOptions;
    std::vector<std::string> cliArgs;
    int exitStatus;
    const char* message; // part of stderr
};

class ExitStatusTest : public ::testing::TestWithParam<ExitCase> {};

// Catches a failure reported as success, the wrong exit status for a scanner condition, a missing
// message, or anything but paths on stdout.
TEST_P(ExitStatusTest, StatusMessageAndStdout) {
    const ExitCase& c = GetParam();
    Lab lab;
    if (c.startSim) {
        ASSERT_TRUE(lab.startSim(c.simOptions));
    }
    const RunResult result = lab.run(c.cliArgs);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    expectOnlyPaths(result, lab.out);
    if (c.exitStatus == 0) {
        EXPECT_FALSE(result.out.empty());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatusTest,
    ::testing::Values(
        ExitCase{"FlatbedScanSucceeds", true, {}, {"scan", "{URL}", "--resolution", "100", "--output", "{OUT}"}, 0,
                 "Scanning page 1"},
        ExitCase{"NothingListening", false, {}, {"scan", "{URL}", "--output", "{OUT}"}, 3, "not ready"},
        ExitCase{"ScannerSilent", true, {"--silent-udp"}, {"scan", "{URL}", "--output", "{OUT}"}, 3, "not ready"},
        ExitCase{"ConnectionDropped", true, {"--drop-page", "1"}, {"scan", "{URL}", "--output", "{OUT}"}, 4,
                 "timed out"},
        ExitCase{"DataStalls", true, {"--stall-page", "1", "--stall-seconds", "30"},
                 {"scan", "{URL}", "--output", "{OUT}"}, 4, "timed out"},
        ExitCase{"DataStallIsAnnounced", true, {"--stall-page", "1", "--stall-seconds", "30"},
                 {"scan", "{URL}", "--output", "{OUT}"}, 4, "Waiting for the scanner to send the rest of page 1"},
        ExitCase{"PaperJam", true, {"--jam-sheet", "1"}, {"scan", "{URL}", "--source", "adf", "--output", "{OUT}"},
                 5, "jammed"},
        ExitCase{"CoverOpen", true, {"--cover-open"}, {"scan", "{URL}", "--output", "{OUT}"}, 6, "cover is open"},
        ExitCase{"CoverOpenWaitIsAnnounced", true, {"--cover-open"}, {"scan", "{URL}", "--output", "{OUT}"}, 6,
                 "waiting for the cover to close"},
        ExitCase{"UnreachableWaitIsAnnounced", false, {}, {"scan", "{URL}", "--output", "{OUT}"}, 3,
                 "for its state (a scanner that does not answer is given up after a few seconds)"},
        ExitCase{"FeederFault", true, {"--feeder-fault"}, {"scan", "{URL}", "--source", "adf", "--output", "{OUT}"},
                 7, "feeder fault"},
        ExitCase{"FeederEmpty", true, {"--empty"}, {"scan", "{URL}", "--source", "adf", "--output", "{OUT}"}, 8,
                 "no paper"},
        ExitCase{"Busy", true, {"--busy"}, {"scan", "{URL}", "--output", "{OUT}"}, 9, "busy"},
        ExitCase{"OutputIsAFile", true, {}, {"scan", "{URL}", "--output", "/dev/null"}, 10,
                 "The output folder /dev/null is not a folder."},
        ExitCase{"OutputUnderAFile", true, {}, {"scan", "{URL}", "--output", "/dev/null/out"}, 10,
                 "The output folder /dev/null/out cannot be reached: Not a directory."},
        ExitCase{"PreviewOfBusyScanner", true, {"--busy"}, {"preview", "{URL}", "-o", "{OUT}/p.png"}, 9, "busy"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches a cover-open job telling of a page it never started, or of waiting for the rest of it,
// and its failure told before the wait: the wait is announced, then the failure.
TEST(CliScan, CoverOpenJobAnnouncesTheWaitThenFails) {
    Lab lab;
    ASSERT_TRUE(lab.startSim({"--cover-open"}));
    const RunResult result = lab.run({"scan", "{URL}", "--output", "{OUT}"});
    EXPECT_EQ(result.exitStatus, 6) << result.err;
    const size_t wait = result.err.find(
        "The scanner's cover is open: waiting for the cover to close (about 90 seconds; Ctrl-C stops).");
    const std::string failureText = "rqscan-cli: The scanner cover is open. Close the cover and try again.";
    const size_t failure = result.err.find(failureText);
    ASSERT_NE(wait, std::string::npos) << result.err;
    ASSERT_NE(failure, std::string::npos) << result.err;
    EXPECT_LT(wait, failure) << result.err;
    EXPECT_EQ(result.err.find("page"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("cover is open", failure + failureText.size()), std::string::npos)
        << "said once: " << result.err;
    EXPECT_TRUE(result.out.empty());
}

// Catches a job that waits in silence for a reply the scanner sends only in part (a KESTREL
// scanner's status reply trickling in before the first page): the wait is announced, and Ctrl-C
// ends it.
TEST(CliScan, WaitForACutReplyIsAnnounced) {
    Lab lab;
    ASSERT_TRUE(lab.startSim({"--family", "NETA", "--throttle", "3"}));
    ChildProcess cli({RQSCAN_CLI_PATH, "scan", lab.address, "--resolution", "100", "--output", lab.out},
                     lab.home.environment(), lab.home.root(), "cut-reply");
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.waitForText("Waiting for the scanner to answer (it is given up after about two minutes without "
                                "a reply; Ctrl-C stops).",
                                true, 30s))
        << cli.err();
    EXPECT_EQ(cli.err().find("Scanning page"), std::string::npos) << cli.err();
    // The trickle keeps the cancel's drain busy: the second Ctrl-C quits.
    cli.signal(SIGINT);
    ASSERT_TRUE(cli.waitForText("Cancelling the scan", true, 30s)) << cli.err();
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(30s), 130) << cli.err();
}

// Catches a jam after finished pages losing them, or their paths missing from stdout. The jammed
// sheet's rows that did arrive are kept too, completed as a page, but named on stderr as
// incomplete and never listed on stdout with the finished pages.
TEST(CliScan, JamOnSecondSheetKeepsWhatWasScanned) {
    Lab lab;
    ASSERT_TRUE(lab.startSim({"--jam-sheet", "2"}));
    const RunResult result = lab.run({"scan", "{URL}", "--source", "adf", "--resolution", "100", "--output", "{OUT}"});
    EXPECT_EQ(result.exitStatus, 5) << result.err;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    EXPECT_TRUE(test::readJpegFile(lines[0]).ok) << lines[0];
    const size_t note = result.err.find("page 2 is incomplete: the scanner stopped after row ");
    ASSERT_NE(note, std::string::npos) << result.err;
    const size_t kept = result.err.find("; kept as ", note);
    ASSERT_NE(kept, std::string::npos) << result.err;
    const std::string partial = result.err.substr(kept + 10, result.err.find('\n', kept) - kept - 10);
    EXPECT_NE(partial, lines[0]);
    EXPECT_TRUE(test::readJpegFile(partial).ok) << partial;
}

// Catches Ctrl-C on a PDF job throwing the finished pages away: the PDF keeps the pages finished
// before the cancel, is sound, and its path is listed.
TEST(CliScan, InterruptDuringPdfJobKeepsFinishedPages) {
    Lab lab;
    ASSERT_TRUE(lab.startSim({"--sheets", "4", "--stall-page", "2", "--stall-seconds", "20"}));
    std::vector<std::string> argv = {RQSCAN_CLI_PATH, "scan",     lab.address, "--source", "adf",  "--resolution",
                                     "100",           "--format", "pdf",       "--output", lab.out};
    ChildProcess cli(argv, lab.home.environment(), lab.home.root(), "interrupted-pdf");
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.waitForText("Scanning page 2", true, 60s)) << cli.err();
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(60s), 130) << cli.err();
    EXPECT_NE(cli.err().find("keeps the 1 page finished before it"), std::string::npos) << cli.err();
    const std::vector<std::string> lines = splitLines(cli.out());
    ASSERT_EQ(lines.size(), 1u) << cli.out();
    EXPECT_EQ(fs::path(lines[0]).extension(), ".pdf");
    EXPECT_EQ(test::qpdfCheck(lines[0]), 0);
    EXPECT_EQ(test::soundPdfPageCount(lines[0]), 1);
}

// Catches a quit at once (a second Ctrl-C) leaving half-written pages or documents in the
// temporary folder, or anything under a final name in the output folder.
TEST(CliScan, SecondInterruptQuitsAtOnceAndLeavesNothingBehind) {
    Lab lab;
    ASSERT_TRUE(lab.startSim({"--sheets", "4", "--stall-page", "2", "--stall-seconds", "20"}));
    std::vector<std::string> argv = {RQSCAN_CLI_PATH, "scan",     lab.address, "--source", "adf",  "--resolution",
                                     "100",           "--format", "pdf",       "--output", lab.out};
    ChildProcess cli(argv, lab.home.environment(), lab.home.root(), "quit-at-once");
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.waitForText("Scanning page 2", true, 60s)) << cli.err();
    const std::string temporary = lab.home.cacheHome() + "/rqscan/tmp";
    auto writerFiles = [&] {
        std::vector<std::string> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(temporary, ignored))
            if (entry.path().filename().string().rfind("scan", 0) == 0)
                found.push_back(entry.path().string());
        return found;
    };
    EXPECT_FALSE(writerFiles().empty()) << "the job's PDF is under way in " << temporary;
    cli.signal(SIGINT);
    // The second while the cancel is still under way (signals of one kind do not queue).
    ASSERT_TRUE(cli.waitForText("Cancelling the scan", true, 10s)) << cli.err();
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(10s), 130) << cli.err();
    EXPECT_NE(cli.err().find("Quit before the scan ended."), std::string::npos) << cli.err();
    EXPECT_TRUE(writerFiles().empty());
    // The PDF of the finished page may have been delivered just before; if so, it is whole.
    for (const auto& entry : fs::directory_iterator(lab.out)) {
        EXPECT_EQ(entry.path().extension(), ".pdf") << entry.path();
        EXPECT_EQ(test::qpdfCheck(entry.path().string()), 0) << entry.path();
    }
}

// Catches a read-only folder accepted (files silently not written) instead of exit 10. Root
// writes into any folder, so as root the folder is a read-only file system instead.
TEST(CliScan, ReadOnlyOutputFolder) {
    Lab lab;
    bool mounted = false;
    if (geteuid() == 0) {
        if (mount("tmpfs", lab.out.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a read-only file system here";
        mounted = true;
    } else {
        fs::permissions(lab.out, fs::perms::owner_read | fs::perms::owner_exec);
    }
    ASSERT_TRUE(lab.startSim());
    const RunResult result = lab.run({"scan", "{URL}", "--output", "{OUT}"});
    if (mounted)
        umount(lab.out.c_str());
    else
        fs::permissions(lab.out, fs::perms::owner_all);
    EXPECT_EQ(result.exitStatus, 10) << result.err;
    EXPECT_NE(result.err.find("cannot be written to"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
}

// Catches a full disk reported as success or as another failure (a 1 MB file system holds no page),
// and a figure in the message other than the one the engine checked: a 100-dpi request is
// scanned at 300 dpi, and the engine's rule counts what the scanner sends.
TEST(CliScan, DiskFull) {
    Lab lab;
    const std::string tiny = lab.home.makeFolder("tiny");
    if (mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    ASSERT_TRUE(lab.startSim());
    const std::vector<std::string> args = {lab.address, "--resolution", "100", "--output", tiny};
    std::vector<std::string> command = {"scan"};
    command.insert(command.end(), args.begin(), args.end());
    const RunResult result = lab.run(command);
    umount(tiny.c_str());
    EXPECT_EQ(result.exitStatus, 11) << result.err;
    EXPECT_NE(result.err.find("disk space"), std::string::npos) << result.err;

    const cli::ParseResult parsed = cli::parseScanArguments(args, false);
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    const cli::ScanPlan plan = cli::planScan(parsed.options, {tiny, "Scan", 0}, std::nullopt, usesMetricSystem(),
                                             cli::kEveryCapability);
    ImageScanInfo hardware;
    convertImageScanInfo(plan.request.info, true, hardware); // the simulator answers as NETC: job framing
    ASSERT_EQ(hardware.xResolution, 300u);
    const uint64_t needed = storageNeededBytes(hardware, plan.request.info.save2Format, 0);
    const std::string figure = std::to_string(uint64_t(std::ceil(double(needed) / 1048576.0)));
    EXPECT_NE(
        result.err.find("Each page needs about " + figure + " MB free in the output folder " + tiny + " (1 MB free)"),
        std::string::npos)
        << result.err;
    EXPECT_TRUE(result.out.empty());
}

struct FormatCase {
    const char* name;
    const char* format;
    size_t files;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

// Catches output files that other readers refuse, pages lost, or one PDF per page.
TEST_P(FormatTest, FeederPagesReadBack) {
    Lab lab;
    ASSERT_TRUE(lab.startSim({"--sheets", "2"}));
    const RunResult result = lab.run({"scan", "{URL}", "--source", "adf", "--mode", "gray", "--resolution", "100",
                                      "--format", GetParam().format, "--output", "{OUT}", "--prefix", "Batch",
                                      "--quiet"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << "--quiet printed: " << result.err;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_EQ(lines.size(), GetParam().files) << result.out;
    for (const std::string& path : lines) {
        EXPECT_EQ(fs::path(path).filename().string().rfind("Batch_", 0), 0u) << path;
        const std::string format = GetParam().format;
        if (format == "jpeg") {
            const test::Picture shape = test::readJpegFile(path);
            EXPECT_TRUE(shape.ok) << path;
            EXPECT_EQ(shape.channels, 1);
            // A4 in centimetres under the C locale: 21.00 x 29.70 cm at 100 dpi.
            EXPECT_EQ(shape.width, 827);
            EXPECT_EQ(shape.height, 1169);
        } else if (format == "tiff") {
            const test::CommandResult info = test::runCommand("tiffinfo " + test::shellQuoted(path));
            EXPECT_EQ(info.exitStatus, 0) << info.output;
            EXPECT_NE(info.output.find("Image Width: 827 Image Length: 1169"), std::string::npos) << info.output;
        } else {
            EXPECT_EQ(test::soundPdfPageCount(path), 2);
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, FormatTest,
                         ::testing::Values(FormatCase{"Jpeg", "jpeg", 2}, FormatCase{"Tiff", "tiff", 2},
                                           FormatCase{"Pdf", "pdf", 1}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches the scanner not remembered after a successful scan, or the remembered one not used.
TEST(CliScan, SuccessfulScanRemembersTheScanner) {
    Lab lab;
    ASSERT_TRUE(lab.startSim());
    const RunResult none = lab.run({"scan", "--output", "{OUT}"});
    EXPECT_EQ(none.exitStatus, 2) << none.err;
    EXPECT_NE(none.err.find("No scanner is selected"), std::string::npos) << none.err;

    const RunResult first = lab.run({"scan", "{URL}", "--resolution", "100", "--output", "{OUT}"});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    UserDefaults defaults(lab.home.configHome() + "/rqscan/defaults");
    const std::optional<ScannerEntry> entry = rememberedScannerEntry(defaults);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->url, lab.address);
    EXPECT_EQ(entry->modelName, "RQ Virtual Scanner");
    EXPECT_EQ(entry->networkID, "NETC");

    const RunResult second = lab.run({"scan", "--resolution", "100", "--output", "{OUT}"});
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(splitLines(second.out).size(), 1u);
}

// Catches a failed scan overwriting the remembered scanner.
TEST(CliScan, FailedScanDoesNotRemember) {
    Lab lab;
    const RunResult result = lab.run({"scan", "{URL}", "--output", "{OUT}"});
    EXPECT_EQ(result.exitStatus, 3);
    UserDefaults defaults(lab.home.configHome() + "/rqscan/defaults");
    EXPECT_FALSE(rememberedScannerEntry(defaults));
}

struct ConfigCase {
    const char* name;
    const char* config;
    int components;
    int width;
    int height;
};

class ConfigTest : public ::testing::TestWithParam<ConfigCase> {};

// Catches --config ignored, the wrong configuration or preset applied, or its custom size lost.
TEST_P(ConfigTest, AppliesStoredValues) {
    Lab lab;
    {
        UserConfigCoreData store(lab.home.dataHome() + "/rqscan/UserConfigCoreData.sqlite");
        store.createUserConfigInPaperSource(1, "Receipts", 1, 100, 12, 0, 0, 0, 2.0, 3.0);
        store.createUserConfigInPaperSource(2, "Receipts", 2, 200, 3, 0, 0, 0, 0, 0);
    }
    ASSERT_TRUE(lab.startSim());
    const RunResult result = lab.run({"scan", "{URL}", "--config", GetParam().config, "--output", "{OUT}"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    const test::Picture shape = test::readJpegFile(lines[0]);
    EXPECT_EQ(shape.channels, GetParam().components);
    EXPECT_EQ(shape.width, GetParam().width);
    EXPECT_EQ(shape.height, GetParam().height);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigTest,
    ::testing::Values(ConfigCase{"UserConfigurationOfFlatbed", "Receipts", 1, 200, 300},
                      // 100 dpi colour, A4 in centimetres (C locale).
                      ConfigCase{"PresetByEnglishName", "color document (faster)", 3, 827, 1169},
                      ConfigCase{"PresetByKey", "IDS_COLORDOCUMENTFASTER", 3, 827, 1169}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches an unknown --config silently scanning with defaults.
TEST(CliScan, UnknownConfigIsAUsageError) {
    Lab lab;
    const RunResult result = lab.run({"scan", "{URL}", "--config", "Nope", "--output", "{OUT}"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("Editing text"), std::string::npos) << "the names on offer are listed: " << result.err;
}

struct AreaCase {
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    const char* message;
};

class AreaTest : public ::testing::TestWithParam<AreaCase> {};

// Catches an area outside the window's limits reaching the scanner, or the wrong limit text.
TEST_P(AreaTest, RefusedWithTheWindowsText) {
    Lab lab;
    ASSERT_TRUE(lab.startSim());
    std::vector<std::string> args = {"scan", "{URL}", "--output", "{OUT}"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult result = lab.run(args);
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, AreaTest,
    ::testing::Values(
        AreaCase{"TooWideInches", {"--area", "0,0,8.51,5in"}, 2, "Enter a value between 0.30 and 8.50 inches."},
        AreaCase{"TooSmallCentimetres", {"--area", "0,0,0.75,5cm"}, 2,
                 "Enter a value between 0.76 and 21.59 centimetres."},
        AreaCase{"TooTallPixels", {"--resolution", "300", "--area", "0,0,100,3509px"}, 2,
                 "Enter a value between 90 and 3508 pixels."},
        AreaCase{"StartsOffTheGlass", {"--area", "9,0,1,1in"}, 2, "must begin on the glass"},
        AreaCase{"NoUnit", {"--area", "1,1,4,6"}, 2, "in, cm or px"},
        AreaCase{"ThreeNumbers", {"--area", "1,1,4in"}, 2, "exactly four numbers"},
        AreaCase{"FeederHasNoArea", {"--source", "adf", "--area", "1,1,4,6in"}, 2, "only to the flatbed"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

class UnaskedRefusalTest : public ::testing::TestWithParam<AreaCase> {};

// Catches a refusal that needs no scanner waiting for one that does not answer (and then told as
// "not ready" instead), and a feeder check made before the scanner could say what it has.
TEST_P(UnaskedRefusalTest, NothingListening) {
    Lab lab; // no simulator: nothing listens on the address
    std::vector<std::string> args = {"scan", "{URL}", "--output", "{OUT}"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult result = lab.run(args);
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    if (GetParam().exitStatus == 2) {
        EXPECT_EQ(result.err.find("Asking"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("not ready"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("not reachable"), std::string::npos) << result.err;
    }
    EXPECT_TRUE(result.out.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, UnaskedRefusalTest,
    ::testing::Values(
        AreaCase{"AreaPastTheGlass", {"--area", "1,1,8,5in"}, 2, "--area: x + width reaches 9.00 in"},
        AreaCase{"AreaTooWide", {"--area", "0,0,8.51,5in"}, 2, "Enter a value between 0.30 and 8.50 inches."},
        AreaCase{"AreaBelowTheMinimum", {"--area", "1,1,0.2,5in"}, 2, "--area: the width (0.20 in) is below"},
        AreaCase{"LegalOnFlatbed", {"--size", "legal"}, 2, "only for the document feeder"},
        AreaCase{"BadPrefix", {"--prefix", "a..b"}, 2, "breaks the rule"},
        // Whether the scanner has a feeder only the scanner can say.
        AreaCase{"FeederNeedsTheScanner", {"--source", "adf"}, 3, "not ready"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches an accepted area scanned at the wrong size or cut wrongly at the glass's edge.
TEST(CliScan, AreaWithinLimitsIsScanned) {
    Lab lab;
    ASSERT_TRUE(lab.startSim());
    const RunResult inside = lab.run(
        {"scan", "{URL}", "--resolution", "100", "--area", "1,1,2,3in", "--output", "{OUT}"});
    ASSERT_EQ(inside.exitStatus, 0) << inside.err;
    const test::Picture shape = test::readJpegFile(splitLines(inside.out).at(0));
    EXPECT_EQ(shape.width, 200);
    EXPECT_EQ(shape.height, 300);
    // 8 in from the left and 0.5 in wide at 100 dpi: 50 pixels, within the 850 of the glass.
    const RunResult edge = lab.run(
        {"scan", "{URL}", "--resolution", "100", "--area", "8,0,0.5,1in", "--output", "{OUT}"});
    ASSERT_EQ(edge.exitStatus, 0) << edge.err;
    EXPECT_EQ(test::readJpegFile(splitLines(edge.out).at(0)).width, 50);
}

// Catches the demo failing for a new user, or printing more than the one PDF path.
TEST(CliDemo, FeederToPdfPrintsOnePath) {
    Lab lab;
    const RunResult result = lab.run(
        {"scan", "--demo", "--source", "adf", "--format", "pdf", "--resolution", "100", "--output", "{OUT}"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    EXPECT_EQ(test::soundPdfPageCount(lines[0]), 3);
    // The demo scanner is not remembered as the user's scanner.
    UserDefaults defaults(lab.home.configHome() + "/rqscan/defaults");
    EXPECT_FALSE(rememberedScannerEntry(defaults));
}

// Catches a preview of the wrong size, a grey or truncated PNG, or info failing on the demo.
TEST(CliDemo, PreviewAndInfo) {
    Lab lab;
    const std::string png = lab.out + "/glass.png";
    const RunResult preview = lab.run({"preview", "--demo", "-o", png});
    ASSERT_EQ(preview.exitStatus, 0) << preview.err;
    EXPECT_EQ(preview.out, png + "\n");
    const std::string header = readFile(png);
    ASSERT_GE(header.size(), 26u);
    EXPECT_EQ(header.substr(1, 3), "PNG");
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(header[at])) << 24) | (uint32_t(uint8_t(header[at + 1])) << 16) |
               (uint32_t(uint8_t(header[at + 2])) << 8) | uint32_t(uint8_t(header[at + 3]));
    };
    EXPECT_EQ(be32(16), 638u);
    EXPECT_EQ(be32(20), 877u);
    EXPECT_EQ(uint8_t(header[25]), 2) << "colour type RGB";

    const RunResult info = lab.run({"info", "--demo"});
    ASSERT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_NE(info.out.find("Model:        RQ Virtual Scanner (demo)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Condition:    ready"), std::string::npos) << info.out;
}

// Catches info misreading the family, capabilities or condition, or succeeding without an answer.
TEST(CliInfo, ReportsTheScanner) {
    Lab lab;
    ASSERT_TRUE(lab.startSim({"--family", "NETA", "--scanner-type", "3", "--cover-open", "--model", "Desk 9"}));
    const RunResult info = lab.run({"info", "{URL}"});
    ASSERT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_NE(info.out.find("Model:        Desk 9"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Network ID:   NETA"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Family:       KESTREL"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Capabilities: flatbed, document feeder\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Condition:    cover open"), std::string::npos) << info.out;

    Lab nobody;
    EXPECT_EQ(nobody.run({"info", "{URL}"}).exitStatus, 3);
}

// Catches a scanner's model name reaching the terminal raw: escapes would drive it, a newline
// would forge a line of output.
TEST(CliInfo, ScannerTextIsShownWithoutControlCharacters) {
    Lab lab;
    ASSERT_TRUE(lab.startSim({"--model", "X\x1B]0;t\x07\x1B[2J\nURL:\t1.2.3.4"}));
    const RunResult info = lab.run({"info", "{URL}"});
    ASSERT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_NE(info.out.find("Model:        X\\x1B]0;t\\x07\\x1B[2J\\x0AURL:\\x091.2.3.4\n"), std::string::npos)
        << info.out;
    EXPECT_EQ(info.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(splitLines(info.out).size(), 6u) << info.out;
}

// Catches a damaged prefix in the store used unchecked, and the engine's refusal then blamed on
// the output folder.
TEST(CliScan, DamagedStoredPrefixIsNamed) {
    Lab lab;
    ASSERT_TRUE(lab.startSim());
    const std::string store = lab.home.dataHome() + "/rqscan/" + UserConfigCoreData::kStoreFileName;
    UserConfigCoreData(store).fileSetting();
    ASSERT_EQ(test::runCommand("sqlite3 '" + store + "' \"UPDATE FileSetting SET prefix='../up'\"").exitStatus, 0);
    const RunResult result = lab.run({"scan", "{URL}", "--output", "{OUT}"});
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    EXPECT_NE(result.err.find("prefix stored in the settings ('../up') breaks the rule"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("folder"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
    // --prefix replaces it.
    EXPECT_EQ(lab.run({"scan", "{URL}", "--output", "{OUT}", "--prefix", "Fine", "--resolution", "100"}).exitStatus, 0);
}

// Catches a missing --output folder refused instead of made (with its parents), a stored folder
// that has gone made again in silence, and a fresh account without Documents refused.
TEST(CliScan, OutputFolderMadeOnlyWhenAskedFor) {
    Lab lab;
    // The Documents folder named through user-dirs.dirs, which the child reads from its own
    // XDG_CONFIG_HOME whatever HOME it inherits.
    std::ofstream(lab.home.configHome() + "/user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"" << lab.home.root() << "/Documents\"\n";
    ASSERT_TRUE(lab.startSim());
    const std::string fresh = lab.out + "/new/deeper";
    RunResult result = lab.run({"scan", "{URL}", "--resolution", "100", "--output", fresh});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(fs::is_directory(fresh));
    expectOnlyPaths(result, fresh);

    // A fresh account: the default folder does not exist yet.
    fs::remove_all(lab.home.root() + "/Documents");
    result = lab.run({"scan", "{URL}", "--resolution", "100"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    expectOnlyPaths(result, lab.home.root() + "/Documents");

    // A stored folder that has since gone.
    const std::string store = lab.home.dataHome() + "/rqscan/" + UserConfigCoreData::kStoreFileName;
    {
        UserConfigCoreData settings(store);
        FileSetting& files = settings.fileSetting();
        files.dir = lab.home.root() + "/gone";
        ASSERT_TRUE(settings.setFileSetting(files));
    }
    result = lab.run({"scan", "{URL}", "--resolution", "100"});
    EXPECT_EQ(result.exitStatus, 10) << result.err;
    EXPECT_NE(result.err.find("The output folder " + lab.home.root() +
                              "/gone does not exist; create it or give "
                              "--output DIR."),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(lab.home.root() + "/gone"));
}

// Catches preview overwriting a file, writing something other than PNG under another name, or
// mixing a path into the PNG on stdout.
TEST(CliPreview, StdoutExtensionAndForce) {
    Lab lab;
    ASSERT_TRUE(lab.startSim());
    RunResult result = lab.run({"preview", "{URL}", "-o", "-"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out.rfind("\x89PNG\r\n\x1A\n", 0), 0u);
    ASSERT_GT(result.out.size(), 24u);
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(result.out[at + i]);
        return v;
    };
    EXPECT_EQ(be32(16), 638u); // IHDR width and height
    EXPECT_EQ(be32(20), 877u);

    const std::string existing = lab.out + "/kept.png";
    std::ofstream(existing) << "mine";
    result = lab.run({"preview", "{URL}", "-o", existing});
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    EXPECT_NE(result.err.find(existing + " exists; give --force to replace it"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(existing), "mine");
    result = lab.run({"preview", "{URL}", "-o", existing, "--force"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(readFile(existing).rfind("\x89PNG", 0), 0u);
    EXPECT_EQ(result.out, existing + "\n");

    result = lab.run({"preview", "{URL}", "-o", lab.out + "/p.jpg"});
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    EXPECT_NE(result.err.find("the preview is a PNG image"), std::string::npos) << result.err;
}

// Catches --version missing from either program, and configs not listing what --config accepts.
TEST(CliConventions, VersionAndConfigurationList) {
    Lab lab;
    RunResult result = lab.run({"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out.rfind("rqscan-cli ", 0), 0u) << result.out;
    const test::CommandResult sim = test::runCommand(std::string(RQSCAN_SIM_PATH) + " --version");
    EXPECT_EQ(sim.output.rfind("rqscan-sim ", 0), 0u);
    EXPECT_EQ(sim.exitStatus, 0);

    const std::string store = lab.home.dataHome() + "/rqscan/" + UserConfigCoreData::kStoreFileName;
    UserConfigCoreData(store).createUserConfigInPaperSource(2, "Receipts\x1B[2J", 1, 200, 1, 0, 0, 0, 0, 0);
    result = lab.run({"configs", "--source", "adf"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_EQ(lines.size(), 5u) << result.out;
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i].rfind("preset\t", 0), 0u) << lines[i];
    EXPECT_EQ(lines[4], "saved\tReceipts\\x1B[2J");
    result = lab.run({"configs"});
    EXPECT_EQ(splitLines(result.out).size(), 6u) << result.out;
    EXPECT_EQ(lab.run({"configs", "--source", "glass"}).exitStatus, 2);
}

struct StopSignalCase {
    const char* name;
    int signal;
};

class StopSignalTest : public ::testing::TestWithParam<StopSignalCase> {};

// Catches Ctrl-C, a logout or a service manager's stop losing finished pages, leaving the
// scanner's job open, or a wrong exit status: the scanner must see cancel, then job done.
TEST_P(StopSignalTest, DuringFeederJobKeepsFinishedPages) {
    Lab lab;
    ASSERT_TRUE(lab.startSim({"--sheets", "5", "--stall-page", "3", "--stall-seconds", "20"}));
    std::vector<std::string> argv = {RQSCAN_CLI_PATH, "scan", lab.address, "--source", "adf",
                                     "--resolution",  "100",  "--output",  lab.out};
    ChildProcess cli(argv, lab.home.environment(), lab.home.root(), "interrupted");
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.waitForText("Scanning page 3", true, 60s)) << cli.err();
    cli.signal(GetParam().signal);
    const int status = cli.wait(60s);
    EXPECT_EQ(status, 130) << cli.err();
    const std::vector<std::string> lines = splitLines(cli.out());
    ASSERT_EQ(lines.size(), 2u) << cli.out();
    for (const std::string& path : lines)
        EXPECT_TRUE(test::readJpegFile(path).ok) << path;
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(lab.out))
        ++files;
    EXPECT_EQ(files, 2u) << "no partial page is left behind";

    const std::string log = lab.sim->stopAndLog();
    const size_t cancel = log.find("Set_Cancel_scan");
    const size_t done = log.find("Set_Job_Done");
    ASSERT_NE(cancel, std::string::npos) << log;
    ASSERT_NE(done, std::string::npos) << log;
    EXPECT_LT(cancel, done);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, StopSignalTest,
                         ::testing::Values(StopSignalCase{"Interrupt", SIGINT}, StopSignalCase{"Terminate", SIGTERM},
                                           StopSignalCase{"HangUp", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    const char* text; // part of stdout for help, of stderr otherwise
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

// Catches bad arguments reaching the scanner, or a subcommand without --help.
TEST_P(UsageTest, ExitAndText) {
    Lab lab;
    ASSERT_TRUE(lab.startSim({"--scanner-type", "1"})); // flatbed only
    const RunResult result = lab.run(GetParam().args);
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.err;
    const std::string& where = GetParam().exitStatus == 0 ? result.out : result.err;
    EXPECT_NE(where.find(GetParam().text), std::string::npos) << where;
    if (GetParam().exitStatus != 0) {
        EXPECT_TRUE(result.out.empty());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, UsageTest,
    ::testing::Values(UsageCase{"NoCommand", {}, 2, "Usage: rqscan-cli"},
                      UsageCase{"UnknownCommand", {"print"}, 2, "unknown command"},
                      UsageCase{"ScanHelp", {"scan", "--help"}, 0, "--area X,Y,W,H"},
                      UsageCase{"PreviewHelp", {"preview", "--help"}, 0, "638 x 877"},
                      UsageCase{"InfoHelp", {"info", "--help"}, 0, "capabilities"},
                      UsageCase{"DiscoverHelp", {"discover", "--help"}, 0, "separated by tabs"},
                      UsageCase{"UnknownOption", {"scan", "{URL}", "--colour", "red"}, 2, "unknown option"},
                      UsageCase{"BadMode", {"scan", "{URL}", "--mode", "sepia"}, 2, "color, gray or bw"},
                      UsageCase{"BadResolution", {"scan", "{URL}", "--resolution", "150"}, 2, "100, 200, 300 or 600"},
                      UsageCase{"BadSize", {"scan", "{URL}", "--size", "tabloid"}, 2, "business-card"},
                      UsageCase{"LegalOnFlatbed", {"scan", "{URL}", "--size", "legal"}, 2, "only for the document feeder"},
                      UsageCase{"BindingWithoutDuplex", {"scan", "{URL}", "--binding", "top"}, 2, "only to --source duplex"},
                      UsageCase{"ForbiddenPrefix", {"scan", "{URL}", "--prefix", "a/b"}, 2, "at most 50 characters"},
                      UsageCase{"PrefixTooLong", {"scan", "{URL}", "--prefix", std::string(51, 'x')}, 2, "at most 50"},
                      UsageCase{"PrefixWithControl", {"scan", "{URL}", "--prefix", "a\x1B[2Jb"}, 2,
                                "'a\\x1B[2Jb' breaks the rule"},
                      UsageCase{"PrefixWithDots", {"scan", "{URL}", "--prefix", "a..b"}, 2, "no \"..\""},
                      UsageCase{"FeederMissing", {"scan", "{URL}", "--source", "adf"}, 2, "no document feeder"},
                      UsageCase{"DuplexMissing", {"scan", "{URL}", "--source", "duplex"}, 2, "no two-sided"},
                      UsageCase{"PreviewWithoutFile", {"preview", "{URL}"}, 2, "-o FILE.png"},
                      UsageCase{"BadNetworkID", {"scan", "{URL}", "--network-id", "NET/C"}, 2, "letters or digits"},
                      UsageCase{"InfoWithoutURL", {"info"}, 2, "needs the scanner's URL"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches duplex using the one-pass feeder on a scanner that only turns pages, or the reverse.
TEST(CliScan, DuplexChoosesTheFeederTheScannerHas) {
    for (const auto& [type, source] : {std::pair{"7", "3"}, std::pair{"15", "4"}}) {
        Lab lab;
        ASSERT_TRUE(lab.startSim({"--scanner-type", type, "--sheets", "1"}));
        const RunResult result = lab.run(
            {"scan", "{URL}", "--source", "duplex", "--binding", "bottom", "--resolution", "100", "--output", "{OUT}"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(splitLines(result.out).size(), 2u) << "front and back of one sheet: " << result.out;
        const std::string log = lab.sim->stopAndLog();
        EXPECT_NE(log.find(std::string(" source=") + source + " mode="), std::string::npos) << log;
    }
}

} // namespace
} // namespace rq::clitest
