// Searchable PDFs made by rqscan-cli scan --ocr from the simulator's document pages: every page's
// text where the simulator drew it, upside-down sheets turned upright, the usage errors before
// any scanner is asked, a cancel while the text is recognised, and a page without words.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <regex>

#include "CliProcess.h"
#include "OcrTestSupport.h"
#include "OutputReaders.h"

namespace rq {
namespace {

using namespace rq::clitest;
using namespace rq::ocrtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Page `page`'s size in pixels at 300 dpi.
std::pair<int, int> pageSize(const std::string& pdf, int page) {
    const std::string n = std::to_string(page);
    const test::CommandResult info = test::runCommand("pdfinfo -f " + n + " -l " + n + " " + test::quoted(pdf) +
                                                      " 2>&1");
    static const std::regex line(R"(Page +\d+ size: +([\d.]+) x ([\d.]+) pts)");
    std::smatch match;
    if (!std::regex_search(info.output, match, line))
        return {0, 0};
    return {int(std::lround(std::stod(match[1]) * 300 / 72)), int(std::lround(std::stod(match[2]) * 300 / 72))};
}

// pdfinfo's "Page N rot: R" lines: each page's /Rotate.
std::vector<int> pageRotations(const std::string& pdf) {
    const test::CommandResult info = test::runCommand("pdfinfo -f 1 -l 100 " + test::quoted(pdf) + " 2>&1");
    std::vector<int> rotations;
    static const std::regex line(R"(Page +\d+ rot: +(\d+))");
    for (std::sregex_iterator it(info.output.begin(), info.output.end(), line), end; it != end; ++it)
        rotations.push_back(std::stoi((*it)[1]));
    return rotations;
}

// Page `page` of the PDF holds the words of generated page `answerPage`, at least 98 % of them in
// order, each within 1.5 mm of where the generator drew it (after one shift for the whole page:
// the feeder centres the sheet on its wider path).
void expectPageText(const std::string& pdf, int page, int answerPage, double minShare = 0.98) {
    SCOPED_TRACE("page " + std::to_string(page));
    const DocumentAnswer answer = readDocumentAnswer(documentPage(answerPage, ".words"));
    ASSERT_TRUE(answer.ok);
    std::vector<RecognizedWord> found = pdfWords(pdf, 300, page);
    // pdftotext places words on the page as shown; the answer has them as scanned.
    if (answer.orientation == 180) {
        const auto [width, height] = pageSize(pdf, page);
        for (RecognizedWord& word : found)
            word.box = {width - word.box.right, height - word.box.bottom, width - word.box.left, height - word.box.top};
    }
    const auto pairs = matchInOrder(texts(answer.words), texts(found));
    std::string read;
    for (const RecognizedWord& word : found)
        read += word.text + " ";
    ASSERT_GE(double(pairs.size()), minShare * double(answer.words.size())) << read;
    std::vector<int> shifts;
    for (auto [e, f] : pairs)
        shifts.push_back(found[f].box.left - answer.words[e].box.left);
    std::nth_element(shifts.begin(), shifts.begin() + long(shifts.size() / 2), shifts.end());
    const int shift = shifts[shifts.size() / 2];
    EXPECT_LE(std::abs(shift), millimetresToPixels(4, 300));
    int misplaced = 0;
    for (auto [e, f] : pairs) {
        PixelBox drawn = answer.words[e].box;
        drawn.left += shift, drawn.right += shift;
        if (edgeDistance(drawn, found[f].box) > millimetresToPixels(1.5, 300)) {
            ADD_FAILURE() << answer.words[e].text << " is " << edgeDistance(drawn, found[f].box) << " px off";
            if (++misplaced > 5)
                break;
        }
    }
}

struct ModeCase {
    const char* name;
    const char* mode;
    double minShare; // of each page's words found in order
};

class OcrSearchablePdfTest : public ::testing::TestWithParam<ModeCase> {};

// Catches pages added out of order or twice, a page's text on another page, a back side left
// without text, an upside-down sheet shown upside down (or its text layer not turned with it),
// and a document qpdf finds broken; in grey and in black and white.
TEST_P(OcrSearchablePdfTest, TwoSidedFeederJobGivesSixSearchablePages) {
    TestHome home;
    const std::string address = nextLoopbackAddress();
    const std::string out = home.makeFolder("out");
    SimProcess sim(address, {"--document"}, home.root());
    ASSERT_TRUE(sim.ready());
    const RunResult scan = runCli(home,
                                  {"scan", address, "--source", "duplex", "--mode", GetParam().mode, "--size", "a4",
                                   "--resolution", "300", "--format", "pdf", "--ocr=deu+eng", "--output", out},
                                  300s);
    ASSERT_EQ(scan.exitStatus, 0) << scan.err;
    EXPECT_EQ(scan.err.find("Warning"), std::string::npos) << scan.err;
    const std::vector<std::string> files = splitLines(scan.out);
    ASSERT_EQ(files.size(), 1u) << scan.out;
    const std::string pdf = files[0];
    EXPECT_EQ(test::qpdfCheck(pdf), 0);
    const std::vector<int> rotations = pageRotations(pdf);
    ASSERT_EQ(rotations.size(), 6u);
    for (int page = 1; page <= 6; ++page) {
        const DocumentAnswer answer = readDocumentAnswer(documentPage(page, ".words"));
        EXPECT_EQ(rotations[size_t(page - 1)], answer.orientation) << "page " << page;
        expectPageText(pdf, page, page, GetParam().minShare);
    }
    EXPECT_TRUE(filesIn(home.cacheHome() + "/rqscan/tmp").empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, OcrSearchablePdfTest,
                         ::testing::Values(ModeCase{"Grey", "gray", 0.98}, ModeCase{"BlackAndWhite", "bw", 0.98}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::vector<std::string> options;
    const char* cause; // in the message
};

class OcrRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Catches --ocr accepted where no text layer can be written, a language Tesseract has no data
// for reaching the scan (and failing every page), and a name that could leave the data folder.
// Each is a usage error before any scanner is asked: nothing listens at the address.
TEST_P(OcrRefusalTest, RefusedBeforeTheScannerIsAsked) {
    TestHome home;
    std::vector<std::string> args = {"scan", nextLoopbackAddress(), "--output", home.makeFolder("out")};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const RunResult scan = runCli(home, args, 30s);
    EXPECT_EQ(scan.exitStatus, 2) << scan.err;
    EXPECT_NE(scan.err.find(GetParam().cause), std::string::npos) << scan.err;
    EXPECT_EQ(scan.err.find("Asking"), std::string::npos) << scan.err;
    EXPECT_EQ(scan.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OcrRefusalTest,
    ::testing::Values(RefusalCase{"Jpeg", {"--format", "jpeg", "--ocr"}, "JPEG"},
                      RefusalCase{"Tiff", {"--format", "tiff", "--ocr=eng"}, "TIFF"},
                      RefusalCase{"MissingLanguage", {"--format", "pdf", "--ocr=eng+fra"}, "tesseract-ocr-fra"},
                      RefusalCase{"PathInName", {"--format", "pdf", "--ocr=../eng"}, "../eng"},
                      RefusalCase{"EmptyValue", {"--format", "pdf", "--ocr="}, "--ocr"}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a cancel that waits for every page's recognition, a cancel that loses the scanned
// pages, and page files left in the temporary folder.
TEST(OcrSearchablePdfCancelTest, CancelWhileRecognisingKeepsEveryScannedPage) {
    TestHome home;
    const std::string address = nextLoopbackAddress();
    const std::string out = home.makeFolder("out");
    SimProcess sim(address, {"--document"}, home.root());
    ASSERT_TRUE(sim.ready());
    std::vector<std::string> env = home.environment();
    ChildProcess cli({RQSCAN_CLI_PATH, "scan", address, "--source", "duplex", "--mode", "gray", "--size", "a4",
                      "--resolution", "300", "--format", "pdf", "--ocr=eng", "--output", out},
                     env, home.root(), "cli");
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.waitForText("Recognising text: page", true, 240s)) << cli.err();
    const auto cancelled = std::chrono::steady_clock::now();
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(60s), 130) << cli.err();
    EXPECT_NE(cli.err().find("Text recognition cancelled"), std::string::npos) << cli.err();
    // Recognising the rest would take seconds a page.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
    const std::vector<std::string> files = filesIn(out);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::qpdfCheck(files[0]), 0);
    EXPECT_EQ(pageRotations(files[0]).size(), 6u);
    // The pages recognised before the job's end began to wait keep their text.
    std::smatch waited;
    const std::string err = cli.err();
    ASSERT_TRUE(std::regex_search(err, waited, std::regex(R"(Recognising text: page (\d+) of 6)")));
    for (int page = 1; page < std::stoi(waited[1]); ++page)
        expectPageText(files[0], page, page);
    EXPECT_TRUE(filesIn(home.cacheHome() + "/rqscan/tmp").empty());
}

// Catches a page without words (the chart glass) dropped or reported as a failure.
TEST(OcrSearchablePdfChartTest, PageWithoutWordsIsKept) {
    TestHome home;
    const std::string address = nextLoopbackAddress();
    const std::string out = home.makeFolder("out");
    SimProcess sim(address, {}, home.root());
    ASSERT_TRUE(sim.ready());
    const RunResult scan = runCli(home,
                                  {"scan", address, "--mode", "gray", "--size", "a4", "--resolution", "300", "--format",
                                   "pdf", "--ocr=eng", "--output", out},
                                  180s);
    ASSERT_EQ(scan.exitStatus, 0) << scan.err;
    const std::vector<std::string> files = splitLines(scan.out);
    ASSERT_EQ(files.size(), 1u) << scan.out;
    EXPECT_EQ(test::qpdfCheck(files[0]), 0);
    EXPECT_EQ(pageRotations(files[0]), std::vector<int>{0});
}

} // namespace
} // namespace rq
