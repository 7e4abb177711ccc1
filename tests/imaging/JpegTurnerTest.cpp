// Lossless quarter turns: the turned image must be jpegtran's (-rotate N -trim) block for block,
// and damaged input must give an error.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "JpegTestImages.h"
#include "OutputReaders.h" // tests/support
#include "imaging/JpegTurner.h"

namespace rq {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
    std::string path = [] {
        std::string name = (fs::temp_directory_path() / "jpeg-turner-XXXXXX").string();
        return std::string(mkdtemp(name.data()));
    }();
    ~TempFolder() { fs::remove_all(path); }
};

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TurnCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    int components;
    int quarterTurns;
    const char* jpegtranRotation; // what jpegtran is asked for the same turn
};

class JpegTurnerTest : public ::testing::TestWithParam<TurnCase> {};

// Catches a turn the wrong way, recompression (pixels that differ from the moved blocks), edge
// strips kept or dropped otherwise than by -trim, and the density lost. Sizes that are no
// multiple of the 16-pixel block leave partial blocks on both edges.
TEST_P(JpegTurnerTest, MatchesJpegtranTrim) {
    const TurnCase& c = GetParam();
    TempFolder folder;
    const std::vector<uint8_t> original = test::encodeJpeg(test::makeTestImage(c.width, c.height, c.components), 85);
    const std::string input = folder.path + "/in.jpg";
    const std::string expectedPath = folder.path + "/expected.jpg";
    writeFile(input, original);
    ASSERT_EQ(test::run(std::string("jpegtran -rotate ") + c.jpegtranRotation + " -trim -outfile " +
                        test::quoted(expectedPath) + " " + test::quoted(input))
                  .exitStatus,
              0);

    const TurnedJpeg turned = JpegTurner::turnFile(input, c.quarterTurns);
    ASSERT_TRUE(turned.error.empty()) << turned.error;
    const test::DecodedJpeg ours = test::decodeJpeg(turned.bytes);
    const test::DecodedJpeg theirs = test::decodeJpeg(readFile(expectedPath));
    const test::DecodedJpeg before = test::decodeJpeg(original, 1, true);
    ASSERT_TRUE(ours.ok);
    ASSERT_TRUE(theirs.ok);
    EXPECT_EQ(ours.width, theirs.width);
    EXPECT_EQ(ours.height, theirs.height);
    EXPECT_EQ(ours.components, c.components);
    EXPECT_TRUE(ours.rows == theirs.rows) << "the turned pixels differ from jpegtran's";
    EXPECT_EQ(ours.densityUnit, before.densityUnit);
    EXPECT_EQ(ours.xDensity, before.xDensity);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Turns, JpegTurnerTest,
    ::testing::Values(
        TurnCase{"ColourQuarter", 203, 131, 3, 1, "90"},
        TurnCase{"ColourHalf", 203, 131, 3, 2, "180"},
        TurnCase{"ColourThreeQuarters", 203, 131, 3, 3, "270"},
        TurnCase{"ColourAnticlockwise", 203, 131, 3, -1, "270"},
        TurnCase{"GreyQuarter", 157, 99, 1, 1, "90"},
        TurnCase{"WholeBlocksHalf", 160, 96, 3, 2, "180"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches a crash, a hang or a huge allocation on bytes that are no JPEG, a cut-off stream, and a
// header that claims a giant image: each is an error.
TEST(JpegTurner, DamagedInputIsAnError) {
    const std::vector<uint8_t> good = test::encodeJpeg(test::makeTestImage(64, 48, 3), 85);
    std::vector<uint8_t> giant = good;
    test::patchJpegSize(giant, 65000, 65000);
    std::vector<uint8_t> flipped = good;
    for (size_t i = good.size() / 2; i < good.size() - 2; i += 7)
        flipped[i] ^= 0x5a;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"text", {'n', 'o', ' ', 'J', 'P', 'E', 'G'}},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
        {"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2))},
        {"giant", giant},
        {"scrambled data", flipped},
    };
    for (const auto& c : cases) {
        const TurnedJpeg turned = JpegTurner::turn(c.bytes, 1);
        EXPECT_FALSE(turned.error.empty()) << c.name;
        EXPECT_TRUE(turned.bytes.empty()) << c.name;
    }
    EXPECT_FALSE(JpegTurner::turnFile("/nonexistent/page.jpg", 1).error.empty());
    EXPECT_FALSE(JpegTurner::turnFile("/dev/null", 1).error.empty());
}

} // namespace
} // namespace rq
