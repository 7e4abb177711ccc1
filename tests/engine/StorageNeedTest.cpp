// The free space a page needs before it is scanned: the rule the engine checks and the command
// line reports.

#include <gtest/gtest.h>

#include <limits>

#include "engine/StorageNeed.h"
#include "imaging/ImageFormatConverter.h"

namespace rq {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr int32_t kJpeg = 0;
constexpr int32_t kTiff = 2;

struct NeedCase {
    const char* name;
    uint64_t width;
    uint64_t height;
    uint64_t bitPerPixel;
    int32_t format;
    uint64_t pagesScanned;
    uint64_t bytes;
};

class StorageNeedTest : public ::testing::TestWithParam<NeedCase> {};

// Catches the rule counting the request's pixels or bits instead of the scanner's bytes, a PDF
// not growing with its pages (or another format growing), and a product that wraps to a small
// figure and lets a scan start on a full disk.
TEST_P(StorageNeedTest, Bytes) {
    const NeedCase& c = GetParam();
    ImageScanInfo hardware;
    hardware.widthPixels = c.width;
    hardware.heightPixels = c.height;
    hardware.bitPerPixel = c.bitPerPixel;
    EXPECT_EQ(storageNeededBytes(hardware, c.format, c.pagesScanned), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, StorageNeedTest,
                         ::testing::Values(
                             // A4 colour as a TARVO scanner sends it at 300 dpi: three raw pages.
                             NeedCase{"ColourJpeg", 2484, 3512, 24, kJpeg, 0, 3ull * 2484 * 3512 * 3},
                             NeedCase{"Grey", 2484, 3512, 8, kJpeg, 0, 3ull * 2484 * 3512},
                             NeedCase{"JpegDoesNotGrowWithPages", 2484, 3512, 8, kJpeg, 5, 3ull * 2484 * 3512},
                             NeedCase{"TiffDoesNotGrowWithPages", 2484, 3512, 8, kTiff, 5, 3ull * 2484 * 3512},
                             NeedCase{"PdfFirstPage", 2484, 3512, 24, kOutputFormatPDF, 0, 3ull * 2484 * 3512 * 3},
                             NeedCase{"PdfAfterFivePages", 2484, 3512, 24, kOutputFormatPDF, 5, 8ull * 2484 * 3512 * 3},
                             NeedCase{"EmptyArea", 0, 3512, 24, kOutputFormatPDF, 5, 0},
                             NeedCase{"HugePageSaturates", uint64_t(1) << 32, uint64_t(1) << 32, 24, kJpeg, 0, kMax},
                             NeedCase{"EndlessPdfSaturates", 2484, 3512, 24, kOutputFormatPDF, kMax - 1, kMax}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rq
