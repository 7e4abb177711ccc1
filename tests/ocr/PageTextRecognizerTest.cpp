// Tesseract through PageTextRecognizer on the generated document pages, whose words and boxes are
// known: words found in order, boxes where the generator drew them, pages turned, small pages
// enlarged, pages without text, and every way of refusing work.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "OcrTestSupport.h"
#include "OutputReaders.h"
#include "ocr/PageTextRecognizer.h"
#include "sim/TestChart.h"

namespace rq {
namespace {

using namespace rq::ocrtest;
namespace fs = std::filesystem;

// Recognises a page and checks it against its answer: at least 98 % of the words in order, each
// found word's box within 1.5 mm of the drawn one, the page's turn detected.
void expectRecognized(const GreyPage& grey, const DocumentAnswer& answer) {
    PageTextRecognizer recognizer;
    std::string error;
    ASSERT_TRUE(recognizer.open(OcrSettings{answer.language, {}, true}, error)) << error;
    RecognizedPage page;
    ASSERT_TRUE(recognizer.recognize(grey, answer.dpi, page, error)) << error;
    EXPECT_EQ(page.width, grey.width);
    EXPECT_EQ(page.uprightRotation, answer.orientation);

    const auto pairs = matchInOrder(texts(answer.words), texts(page.words));
    std::string found;
    for (const RecognizedWord& word : page.words)
        found += word.text + " ";
    EXPECT_GE(double(pairs.size()), 0.98 * double(answer.words.size())) << found;
    const double tolerance = millimetresToPixels(1.5, answer.dpi);
    for (auto [e, f] : pairs) {
        EXPECT_LE(edgeDistance(answer.words[e].box, page.words[f].box), tolerance) << answer.words[e].text;
        // The baseline is the row the glyphs sit on, whichever way up the page lies.
        EXPECT_NEAR(page.words[f].baselineY0, answer.words[e].baselineY0, tolerance) << answer.words[e].text;
    }
}

struct PageCase {
    const char* name;
    int page;
    bool blackAndWhite;
};

class RecognizePageTest : public testing::TestWithParam<PageCase> {};

// Catches boxes left in the enlarged or turned image's pixels, a missed turn, and a language not
// passed on (German umlauts).
TEST_P(RecognizePageTest, FindsTheWordsWhereTheyAre) {
    const DocumentAnswer answer = readDocumentAnswer(documentPage(GetParam().page, ".words"));
    ASSERT_TRUE(answer.ok);
    GreyPage grey = readGreyPng(documentPage(GetParam().page, ".png"));
    ASSERT_EQ(grey.width, answer.width);
    if (GetParam().blackAndWhite) {
        for (uint8_t& pixel : grey.pixels)
            pixel = pixel < 128 ? 0 : 255;
    }
    expectRecognized(grey, answer);
}

INSTANTIATE_TEST_SUITE_P(Pages, RecognizePageTest,
                         testing::Values(PageCase{"EnglishGrey", 1, false}, PageCase{"EnglishBlackAndWhite", 1, true},
                                         PageCase{"German", 2, false}, PageCase{"UpsideDown", 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Below 200 dpi the page is enlarged for recognition and the boxes brought back to its pixels.
TEST(RecognizeSmallPageTest, PageAt150DpiIsEnlargedAndMappedBack) {
    const fs::path dir = fs::temp_directory_path() / ("rq_docpages_150_" + std::to_string(getpid()));
    fs::create_directories(dir);
    ASSERT_EQ(test::runCommand(std::string(RQ_MAKE_DOCPAGES) + " --out " + dir.string() + " --dpi 150").exitStatus, 0);
    const DocumentAnswer answer = readDocumentAnswer((dir / "page-3.words").string());
    ASSERT_TRUE(answer.ok);
    expectRecognized(readGreyPng((dir / "page-3.png").string()), answer);
    fs::remove_all(dir);
}

// The simulator's test chart has no text: no words, no error, and nothing printed by Tesseract
// or Leptonica on stdout or stderr.
TEST(RecognizeChartTest, ChartGivesNoWordsAndPrintsNothing) {
    SimScanArea area{300, 300, 0, 0, 2480, 3508, 1};
    const SimRaster chart = TestChart::render(1, SimSide::Front, area);
    GreyPage grey{int(chart.width), int(chart.height), chart.pixels};

    const fs::path captured = fs::temp_directory_path() / ("rq_ocr_output_" + std::to_string(getpid()));
    std::fflush(stdout), std::fflush(stderr);
    const int savedOut = dup(1), savedErr = dup(2);
    const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1), dup2(file, 2);

    PageTextRecognizer recognizer;
    std::string error;
    const bool opened = recognizer.open(OcrSettings{}, error);
    RecognizedPage page;
    const bool recognized = opened && recognizer.recognize(grey, 300, page, error);
    // A page with a resolution Tesseract would complain about is refused before it sees it.
    RecognizedPage ignored;
    std::string resolutionError;
    const bool zeroDpi = recognizer.recognize(grey, 0, ignored, resolutionError);

    std::fflush(stdout), std::fflush(stderr);
    dup2(savedOut, 1), dup2(savedErr, 2);
    close(file), close(savedOut), close(savedErr);
    std::ifstream in(captured);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(captured);

    ASSERT_TRUE(recognized) << error;
    std::string words;
    for (const RecognizedWord& word : page.words)
        words += word.text + " ";
    EXPECT_TRUE(page.words.empty()) << words;
    EXPECT_FALSE(zeroDpi);
    EXPECT_EQ(printed, "");
}

struct RefusalCase {
    const char* name;
    const char* languages;
    const char* dataDirectory;
    const char* expected; // in the message
};

class OpenRefusedTest : public testing::TestWithParam<RefusalCase> {};

// Refused before Tesseract sees the name, or explained by the package to install.
TEST_P(OpenRefusedTest, GivesAClearError) {
    PageTextRecognizer recognizer;
    std::string error;
    EXPECT_FALSE(recognizer.open(OcrSettings{GetParam().languages, GetParam().dataDirectory, true}, error));
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
    RecognizedPage page;
    GreyPage grey{8, 8, std::vector<uint8_t>(64, 255)};
    EXPECT_FALSE(recognizer.recognize(grey, 300, page, error));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, OpenRefusedTest,
    testing::Values(RefusalCase{"MissingLanguage", "eng+xyz", "", "tesseract-ocr-xyz"},
                    RefusalCase{"NoDataFolder", "eng", "/nonexistent/tessdata", "tesseract-ocr-eng"},
                    RefusalCase{"PathInName", "../../etc/eng", "", "not a text-recognition language"},
                    RefusalCase{"OptionInName", "eng -c x=1", "", "not a text-recognition language"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecognizeFileTest, DamagedOrMissingFilesAndCancelAreErrors) {
    PageTextRecognizer recognizer;
    std::string error;
    ASSERT_TRUE(recognizer.open(OcrSettings{"eng", {}, false}, error)) << error;
    RecognizedPage page;
    EXPECT_FALSE(recognizer.recognizeJpegFile("/nonexistent/page.jpg", 300, page, error));
    EXPECT_NE(error.find("/nonexistent/page.jpg"), std::string::npos);

    // A page JPEG cut short is refused, not recognised half.
    const GreyPage grey = readGreyPng(documentPage(6, ".png"));
    const std::string jpeg = encodeGreyJpeg(grey);
    const fs::path cut = fs::temp_directory_path() / ("rq_ocr_cut_" + std::to_string(getpid()) + ".jpg");
    std::ofstream(cut, std::ios::binary) << jpeg.substr(0, jpeg.size() / 2);
    EXPECT_FALSE(recognizer.recognizeJpegFile(cut.string(), 300, page, error));
    EXPECT_TRUE(page.words.empty());
    fs::remove(cut);

    recognizer.cancel();
    EXPECT_FALSE(recognizer.recognize(grey, 300, page, error));
    EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
}

} // namespace
} // namespace rq
