// Autocrop on 638 x 877 grey previews, white except a dark rectangle (bounds inclusive), and on
// images too small for its first checks.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "device_link/DebugLog.h"
#include "preview/Autocrop.h"

namespace rq {
namespace {

struct Grey {
    int64_t w, h;
    std::vector<uint8_t> bytes;
    Grey(int64_t w, int64_t h, uint8_t value = 255) : w(w), h(h), bytes(size_t(w * h * 3), value) {}
    void fill(int64_t r0, int64_t r1, int64_t c0, int64_t c1, uint8_t value) {
        for (int64_t r = r0; r <= r1; ++r)
            for (int64_t c = c0; c <= c1; ++c)
                for (int k = 0; k < 3; ++k)
                    bytes[size_t((r * w + c) * 3 + k)] = value;
    }
    BitmapRep rep() { return {bytes.data(), double(w), double(h), size_t(w) * 3}; }
};

struct CropCase {
    const char* name;
    int64_t r0, r1, c0, c1; // the dark rectangle; r0 < 0 for none
    uint8_t background;
    AutocropEdges want;
};

class AutocropEdgesTest : public ::testing::TestWithParam<CropCase> {};

// Catches each edge search (trigger, direction, sampled rows and columns, the window of the
// vertical spread) and the fall-back to the whole bed.
TEST_P(AutocropEdgesTest, FindTheDocument) {
    const CropCase& c = GetParam();
    Grey g(638, 877, c.background);
    if (c.r0 >= 0)
        g.fill(c.r0, c.r1, c.c0, c.c1, 0);
    const auto edges = findDocumentEdges(g.rep());
    ASSERT_TRUE(edges.has_value());
    EXPECT_EQ(*edges, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Previews, AutocropEdgesTest,
    ::testing::Values(CropCase{"AllWhite", -1, 0, 0, 0, 255, {0, 0, 877, 638}},
                      CropCase{"AllDark", -1, 0, 0, 0, 0, {0, 0, 877, 638}},
                      // The row above the rectangle: its window reaches into it.
                      CropCase{"Inside", 100, 400, 50, 300, 255, {99, 50, 401, 300}},
                      CropCase{"InTheCorner", 0, 400, 0, 300, 255, {0, 0, 401, 300}},
                      // Upward search from row 10; the right edge's windows never straddle an edge.
                      CropCase{"NearTheTop", 8, 500, 0, 300, 255, {7, 0, 501, 638}}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches the conversion to bed points and the selection the canvas makes of it.
TEST(AutocropTest, EdgesBecomeBedPoints) {
    const PreviewRect r = autocropBedRect({99, 50, 401, 300}, 638, 877, {8.5, 11.693});
    EXPECT_NEAR(r.x, 47.96, 0.01);
    EXPECT_NEAR(r.y, 95.04, 0.01);
    EXPECT_NEAR(r.width, 239.81, 0.01);
    EXPECT_NEAR(r.height, 289.91, 0.01);
    EXPECT_EQ(autocropBedRect({0, 0, 0, 0}, 0, 0, {8.5, 11.693}), (PreviewRect{}));
}

// Catches reads at row or column 10 and size - 10 on an image too small for them: autocrop does
// nothing at 20 pixels or less in either direction, and stays inside any larger image
// (AddressSanitizer reads along).
TEST(AutocropTest, SmallImagesAreLeftAloneAndLargerOnesReadInside) {
    for (auto [w, h] : {std::pair<int64_t, int64_t>{20, 20}, {15, 877}, {638, 15}, {0, 0}, {1, 1}, {20, 400}}) {
        Grey g(w, h, 0);
        EXPECT_FALSE(findDocumentEdges(g.rep()).has_value()) << w << " x " << h;
    }
    EXPECT_FALSE(findDocumentEdges(BitmapRep{nullptr, 638, 877, 638 * 3}).has_value());
    Grey shortRows(638, 877);
    EXPECT_FALSE(findDocumentEdges({shortRows.bytes.data(), 638, 877, 600}).has_value());

    std::mt19937 random(15);
    for (int64_t w = 21; w < 40; ++w)
        for (int64_t h = 21; h < 40; h += 3) {
            // Exactly sized buffers, so any read past them is caught.
            Grey g(w, h);
            for (uint8_t& b : g.bytes)
                b = random() % 2 ? 255 : 0;
            const auto edges = findDocumentEdges(g.rep());
            ASSERT_TRUE(edges.has_value());
            EXPECT_LE(edges->top, edges->bottom);
            EXPECT_LE(edges->bottom, h);
            EXPECT_LE(edges->right, w);
        }
}

// Catches the debug log lines of the left edge's trigger.
TEST(AutocropTest, LogsTheLeftSearchDirection) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("rq-autocrop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string marker = (dir / "marker").string();
    const std::string log = (dir / "log").string();
    std::ofstream(marker).put('\n');
    setDebugLogPathsForTesting(marker, log);
    Grey white(638, 877, 255), dark(638, 877, 0);
    findDocumentEdges(white.rep());
    findDocumentEdges(dark.rep());
    setDebugLogPathsForTesting("", "");
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    std::filesystem::remove_all(dir);
    const std::string s = text.str();
    const size_t right = s.find("[Autocrop] Forward right.");
    const size_t left = s.find("[Autocrop] Forward left.");
    ASSERT_NE(right, std::string::npos) << s;
    ASSERT_NE(left, std::string::npos) << s;
    EXPECT_LT(right, left);
}

} // namespace
} // namespace rq
