// A document collected from scanned pages: three sheets from the simulator's feeder, each a page
// JPEG as the engine delivers it, collected, fixed (one turned, one removed, the rest reordered)
// across a restart, and saved as one PDF that is read back and rendered with poppler.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "EngineTestSupport.h"
#include "engine/CollectedDocument.h"
#include "imaging/ImageFormatConverter.h"

namespace rq::enginetest {
namespace {

namespace fs = std::filesystem;

constexpr double kAreaY = 1.0, kAreaWidth = 8.0, kAreaHeight = 2.0;
constexpr int kDpi = 100;

// Where the feeder's centred sheet starts on the chart, in inches.
double feederLeft(int dpi, double widthInches) {
    const double hardwareDpi = dpi <= 300 ? 300 : 600;
    const double hardwareWidth = std::round(std::round(widthInches * dpi) * hardwareDpi / dpi);
    return std::trunc((hardwareDpi * 8.503937007874017 - hardwareWidth) * 0.5) / hardwareDpi;
}

// Which of sheets 1 to 3 the picture shows (turned: as the chart turned by half a turn).
int sheetShown(const Picture& picture, bool turned) {
    int best = 0;
    double bestMismatch = 1.0;
    for (int sheet = 1; sheet <= 3; ++sheet) {
        const double m = mismatch(picture, expectedChart(sheet, SimSide::Front, feederLeft(kDpi, kAreaWidth), kAreaY,
                                                         kDpi, picture.width, picture.height, 3, turned));
        if (m < bestMismatch) {
            bestMismatch = m;
            best = sheet;
        }
    }
    return bestMismatch < 0.05 ? best : 0;
}

// Catches scanned pages that cannot be collected, a restart that loses them or their order, a
// turn that re-encodes the image (the embedded image must stay the sheet as scanned) or that
// renders unturned, and pages saved out of order.
TEST_F(EngineFixture, CollectedPagesAreFixedAndSavedAsOnePdf) {
    SimConfig config;
    config.networkID = "NETB";
    config.feederSheets = 3;
    ASSERT_TRUE(startSim("127.66.30.1", config));
    const JobResult scanned = run(
        request(2, 2, kDpi, 0, kAreaY, kAreaWidth, kAreaHeight, kOutputFormatJPEG, out_, "page"));
    ASSERT_EQ(scanned.files.size(), 3u);

    const std::string folder = root_ + "/document";
    {
        CollectedDocument document(folder);
        ASSERT_EQ(document.open().error, "");
        for (const std::string& path : scanned.files)
            ASSERT_EQ(document.add(path), "");
        ASSERT_EQ(document.turn(1, 2), "");
    }
    // The next start finds the three pages; the user goes on fixing them.
    CollectedDocument document(folder);
    const DocumentOpenReport reopened = document.open();
    ASSERT_EQ(reopened.error, "");
    ASSERT_EQ(reopened.restored, 3u);
    ASSERT_EQ(document.remove(0), "");
    ASSERT_EQ(document.move(1, 0), "");

    const std::string saveFolder = root_ + "/saved";
    fs::create_directories(saveFolder);
    const DocumentSaveResult saved = document.saveAs(kOutputFormatPDF, saveFolder, "Letter");
    ASSERT_EQ(saved.error, "");
    ASSERT_EQ(saved.files.size(), 1u);
    const std::string pdf = saved.files[0];
    EXPECT_EQ(qpdfCheck(pdf), 0);

    // The images as embedded: sheet 3, then sheet 2 as it was scanned.
    const std::vector<Picture> images = readPdfPages(pdf);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(sheetShown(images[0], false), 3);
    EXPECT_EQ(sheetShown(images[1], false), 2);

    // As a reader shows them: the second page turned by half a turn.
    for (int page = 1; page <= 2; ++page) {
        const std::string rendered = root_ + "/rendered" + std::to_string(page);
        ASSERT_EQ(test::run("pdftoppm -r " + std::to_string(kDpi) + " -f " + std::to_string(page) + " -l " +
                            std::to_string(page) + " -singlefile " + test::quoted(pdf) + " " + test::quoted(rendered))
                      .exitStatus,
                  0);
        const Picture shown = test::readPnmFile(rendered + ".ppm");
        ASSERT_TRUE(shown.ok);
        EXPECT_EQ(sheetShown(shown, page == 2), page == 1 ? 3 : 2) << "page " << page;
    }
}

} // namespace
} // namespace rq::enginetest
