// The simulator's document pages scanned through rqscan-cli (two-sided feeder, grey, 300 dpi),
// then recognised from the page JPEG files as the OCR worker will read them, and one page written
// as a PDF with its text layer: pdftotext finds the words where the simulator drew them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "CliProcess.h"
#include "OcrTestSupport.h"
#include "OutputReaders.h"
#include "ocr/PageTextRecognizer.h"
#include "ocr/TextLayer.h"

namespace rq {
namespace {

using namespace rq::clitest;
using namespace rq::ocrtest;
using namespace std::chrono_literals;

// Catches a sheet's back side missing or repeated, a turned sheet not detected, and words of a
// scanned page (JPEG noise, the scanner's area) not where the generator put them.
TEST(OcrDocumentScanTest, TwoSidedFeederPagesAreRecognisedAndLaidInTheirPlace) {
    TestHome home;
    const std::string address = nextLoopbackAddress();
    const std::string out = home.makeFolder("out");
    SimProcess sim(address, {"--document"}, home.root());
    ASSERT_TRUE(sim.ready());
    const RunResult scan = runCli(home,
                                  {"scan", address, "--source", "duplex", "--mode", "gray", "--size", "a4",
                                   "--resolution", "300", "--format", "jpeg", "--output", out, "--quiet"},
                                  180s);
    ASSERT_EQ(scan.exitStatus, 0) << scan.err;
    const std::vector<std::string> files = splitLines(scan.out);
    ASSERT_EQ(files.size(), 6u) << scan.out;

    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const DocumentAnswer answer = readDocumentAnswer(documentPage(int(i) + 1, ".words"));
        ASSERT_TRUE(answer.ok);
        PageTextRecognizer recognizer;
        std::string error;
        ASSERT_TRUE(recognizer.open(OcrSettings{answer.language, {}, true}, error)) << error;
        RecognizedPage page;
        ASSERT_TRUE(recognizer.recognizeJpegFile(files[i], 300, page, error)) << error;
        EXPECT_EQ(page.uprightRotation, answer.orientation);
        const auto pairs = matchInOrder(texts(answer.words), texts(page.words));
        std::string read;
        for (const RecognizedWord& word : page.words)
            read += word.text + " ";
        EXPECT_GE(double(pairs.size()), 0.98 * double(answer.words.size())) << read;
        if (i != 0)
            continue;

        // Page 1 as a PDF page with its layer: pdftotext reads at least 98 % of the words in
        // order, each within 1.5 mm of where it was drawn.
        const test::Picture picture = test::readJpegFile(files[i]);
        ASSERT_TRUE(picture.ok);
        const std::string pdf = out + "/page1.pdf";
        ASSERT_TRUE(writeOnePagePdf(pdf, readFile(files[i]), picture.width, picture.height, picture.channels == 1, 300,
                                    textLayerContent(page), page.uprightRotation));
        EXPECT_EQ(test::qpdfCheck(pdf), 0);
        std::vector<RecognizedWord> found = pdfWords(pdf, 300);
        const auto pdfPairs = matchInOrder(texts(answer.words), texts(found));
        ASSERT_GE(double(pdfPairs.size()), 0.98 * double(answer.words.size())) << pdfText(pdf);
        // The feeder centres the A4 sheet on its wider path, so the scan starts a few millimetres
        // left of the page image's edge: one shift for the whole page, then every word in place.
        std::vector<int> shifts;
        for (auto [e, f] : pdfPairs)
            shifts.push_back(found[f].box.left - answer.words[e].box.left);
        std::nth_element(shifts.begin(), shifts.begin() + long(shifts.size() / 2), shifts.end());
        const int shift = shifts[shifts.size() / 2];
        EXPECT_LE(std::abs(shift), millimetresToPixels(4, 300));
        for (auto [e, f] : pdfPairs) {
            PixelBox drawn = answer.words[e].box;
            drawn.left += shift, drawn.right += shift;
            EXPECT_LE(edgeDistance(drawn, found[f].box), millimetresToPixels(1.5, 300)) << answer.words[e].text;
        }
    }
}

} // namespace
} // namespace rq
