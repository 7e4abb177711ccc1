#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/ColorMatch.h"
#include "imaging/ColorTableLoader.h"
#include "imaging/GrayGammaTable.h"
#include "platform/Resources.h"

namespace rq {
namespace {

using Entry = std::array<uint8_t, 3>; // as stored: blue, green, red
using EntryFn = std::function<Entry(int i, int j, int k)>;

// A table file as shipped: 54 header bytes, the flat grid, then extra bytes.
std::vector<uint8_t> tableFile(const EntryFn& entry, size_t extra = 1) {
    std::vector<uint8_t> file(kColorTablePixelOffset, 0);
    file[0] = 'B';
    file[1] = 'M';
    file[10] = 54;
    file[14] = 99; // the loader forces the info header's first word to 40
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j)
            for (int k = 0; k < 33; ++k) {
                const Entry e = entry(i, j, k);
                file.insert(file.end(), e.begin(), e.end());
            }
    file.resize(file.size() + extra, 0);
    return file;
}

// Every entry different, so a wrong corner or channel shows.
Entry distinctEntry(int i, int j, int k) {
    return {uint8_t(i * 7 + j * 3 + k), uint8_t(200 - i * 5 + k), uint8_t(j * 7 + 11)};
}

std::vector<uint8_t> randomGrid(uint32_t seed) {
    std::mt19937 rng(seed);
    return tableFile([&](int, int, int) { return Entry{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())}; });
}

struct LoadedTable {
    ColorMatchTable table;
    explicit LoadedTable(const std::vector<uint8_t>& file) {
        InitColorMatch(&table);
        EXPECT_TRUE(LoadCMFromBuffer(&table, file.data(), file.size()));
    }
    Entry at(int i, int j, int k) const {
        const uint8_t* p = table.pLUT + 3 * (i * 1089 + j * 33 + k);
        return {p[0], p[1], p[2]};
    }
    std::array<uint8_t, 3> match(uint8_t r, uint8_t g, uint8_t b) const {
        const uint8_t in[3] = {r, g, b};
        std::array<uint8_t, 3> out{};
        EXPECT_TRUE(ColorMatch(&table, in, out.data(), 1));
        return out;
    }
};

// ---- weights ----

struct WeightCase {
    const char* name;
    int section, u, v, w;
    std::array<int32_t, 8> weights;
};

class ColorWeightsTest : public testing::TestWithParam<WeightCase> {};

// Catches a wrong evaluation order, rounding or section numbering in the weight table.
TEST_P(ColorWeightsTest, MatchesHandComputedWeights) {
    ColorMatchTable table;
    InitColorMatch(&table);
    const WeightCase& c = GetParam();
    const int32_t* W = &table.wTable[8 * (729 * c.section + 81 * c.u + 9 * c.v + c.w)];
    EXPECT_EQ(std::vector<int32_t>(W, W + 8), std::vector<int32_t>(c.weights.begin(), c.weights.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Sections, ColorWeightsTest,
    testing::Values(WeightCase{"AllEightOrigin", 7, 0, 0, 0, {1024, 0, 0, 0, 0, 0, 0, 0}},
                    WeightCase{"AllEightExactProducts", 7, 1, 2, 3, {420, 252, 140, 84, 60, 36, 20, 12}},
                    WeightCase{"TopRedAxisRounded", 3, 3, 0, 0, {585, 0, 0, 0, 439, 0, 0, 0}},
                    WeightCase{"AllSevenRoundedSumsTo1023", 0, 1, 1, 1, {645, 107, 107, 18, 107, 18, 18, 3}},
                    WeightCase{"AllSevenFarCorner", 0, 7, 7, 7, {0, 0, 0, 0, 0, 0, 0, 1024}}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a weight that would not fit the vector kernel's 16-bit pairs or a sum that could
// overflow past 255 (each section's weights add up to 1024 give or take rounding).
TEST(ColorWeights, EverySectionSumsNear1024AndFits16Bits) {
    ColorMatchTable table;
    InitColorMatch(&table);
    for (int s = 0; s < 8; ++s) {
        const int A = s & 4 ? 8 : 7, C = s & 2 ? 8 : 7, N = s & 1 ? 8 : 7;
        for (int u = 0; u < 8 && u <= A; ++u)
            for (int v = 0; v < 8 && v <= C; ++v)
                for (int w = 0; w < 8 && w <= N; ++w) {
                    const int32_t* W = &table.wTable[8 * (729 * s + 81 * u + 9 * v + w)];
                    int32_t sum = 0;
                    for (int n = 0; n < 8; ++n) {
                        ASSERT_GE(W[n], 0);
                        ASSERT_LT(W[n], 32768);
                        sum += W[n];
                    }
                    ASSERT_NEAR(sum, 1024, 4) << s << " " << u << v << w;
                }
    }
}

// ---- single pixels ----

struct PixelCase {
    const char* name;
    uint8_t r, g, b;
    int i, j, k; // the grid point the pixel sits on
};

class ColorMatchOnGridTest : public testing::TestWithParam<PixelCase> {};

// Catches wrong level/section choice, a wrong corner offset or a missing byte-order turn.
TEST_P(ColorMatchOnGridTest, GridPointReturnsItsEntryInRowOrder) {
    const LoadedTable t(tableFile(distinctEntry));
    const PixelCase& c = GetParam();
    const Entry e = t.at(c.i, c.j, c.k);
    EXPECT_EQ(t.match(c.r, c.g, c.b), (std::array<uint8_t, 3>{e[2], e[1], e[0]}));
}

INSTANTIATE_TEST_SUITE_P(Pixels, ColorMatchOnGridTest,
                         testing::Values(PixelCase{"Black", 0, 0, 0, 0, 0, 0},
                                         PixelCase{"White", 255, 255, 255, 32, 32, 32},
                                         PixelCase{"GridPoint1_2_3", 8, 16, 24, 1, 2, 3},
                                         PixelCase{"LastInnerLevel", 248, 248, 248, 31, 31, 31},
                                         PixelCase{"MixedTopAndInner", 255, 0, 248, 32, 0, 31},
                                         PixelCase{"Level30", 240, 120, 8, 30, 15, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches rounding instead of truncating, or an interpolation towards the wrong neighbour.
TEST(ColorMatch, HalfwayBetweenTwoEntriesTruncatesTheAverage) {
    const LoadedTable t(tableFile([](int i, int j, int k) {
        if (i == 1 && j == 0 && k == 0)
            return Entry{20, 41, 50};
        return Entry{10, 20, 30};
    }));
    // Red 4 lies halfway from level 0 to level 1: (10+20)/2, (20+41)/2 = 30.5, (30+50)/2.
    EXPECT_EQ(t.match(4, 0, 0), (std::array<uint8_t, 3>{40, 30, 15}));
}

// Catches a converted unloaded table or a destination written on failure.
TEST(ColorMatch, UnloadedTableFailsAndLeavesDestination) {
    ColorMatchTable table;
    InitColorMatch(&table);
    const uint8_t in[3] = {1, 2, 3};
    uint8_t out[3] = {9, 9, 9};
    EXPECT_FALSE(ColorMatch(&table, in, out, 1));
    EXPECT_FALSE(ColorMatch(nullptr, in, out, 1));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{9, 9, 9}));

    const auto file = tableFile(distinctEntry);
    ASSERT_TRUE(LoadCMFromBuffer(&table, file.data(), file.size()));
    InitColorMatch(&table); // marks it unloaded again
    EXPECT_FALSE(ColorMatch(&table, in, out, 1));
    DestroyColorMatch(&table);
    EXPECT_FALSE(ColorMatch(&table, in, out, 1));
}

// Float trilinear interpolation with the grid's uneven last step.
double referenceComponent(const std::vector<uint8_t>& file, int x0, int x1, int x2, int c) {
    auto axis = [](int x, int& level, double& t) {
        if (x < 248) {
            level = x / 8;
            t = (x % 8) / 8.0;
        } else {
            level = 31;
            t = (x - 248) / 7.0;
        }
    };
    int i, j, k;
    double tu, tv, tw;
    axis(x0, i, tu);
    axis(x1, j, tv);
    axis(x2, k, tw);
    double sum = 0;
    for (int di = 0; di < 2; ++di)
        for (int dj = 0; dj < 2; ++dj)
            for (int dk = 0; dk < 2; ++dk) {
                const double weight = (di ? tu : 1 - tu) * (dj ? tv : 1 - tv) * (dk ? tw : 1 - tw);
                sum += weight * file[54 + 3 * ((i + di) * 1089 + (j + dj) * 33 + (k + dk)) + c];
            }
    return sum;
}

// Catches interpolation faults anywhere in the cube (wrong fraction, section or corner).
TEST(ColorMatch, StaysWithinTwoOfFloatTrilinearReference) {
    const auto file = randomGrid(7);
    const LoadedTable t(file);
    std::mt19937 rng(11);
    for (int n = 0; n < 200000; ++n) {
        const uint8_t r = uint8_t(rng()), g = uint8_t(rng()), b = uint8_t(rng());
        const auto out = t.match(r, g, b);
        for (int c = 0; c < 3; ++c) {
            const double expected = referenceComponent(file, r, g, b, c);
            ASSERT_NEAR(out[2 - c], expected, 2.0) << int(r) << "," << int(g) << "," << int(b) << " c" << c;
        }
    }
}

// ---- vector kernel ----

// Catches any difference between the vector and the plain kernel, over every colour there is,
// in place and out of place, at every tail length.
TEST(ColorMatchAVX2, ByteIdenticalToScalarForEveryColour) {
    if (!colorMatchHasAVX2())
        GTEST_SKIP() << "no AVX2 on this processor";
    for (uint32_t seed : {1u, 2u}) {
        const LoadedTable t(seed == 1 ? randomGrid(seed) : tableFile([](int, int, int) {
            return Entry{255, 255, 255}; // the largest sums the kernel can meet
        }));
        std::vector<uint8_t> src(256 * 256 * 3), scalar(src.size()), vector(src.size());
        // The saturated table only needs the extreme reds to show an overflow.
        const std::vector<int> reds = seed == 1 ? std::vector<int>() : std::vector<int>{0, 7, 8, 247, 248, 255};
        for (int r = 0; r < 256; ++r) {
            if (!reds.empty() && std::find(reds.begin(), reds.end(), r) == reds.end())
                continue;
            for (int g = 0; g < 256; ++g)
                for (int b = 0; b < 256; ++b) {
                    src[3 * (g * 256 + b)] = uint8_t(r);
                    src[3 * (g * 256 + b) + 1] = uint8_t(g);
                    src[3 * (g * 256 + b) + 2] = uint8_t(b);
                }
            colorMatchScalar(t.table, src.data(), scalar.data(), 65536);
            colorMatchAVX2(t.table, src.data(), vector.data(), 65536);
            ASSERT_EQ(scalar, vector) << "red " << r;
        }
    }
}

// Catches a tail that is skipped, overrun (under ASan) or converted twice, and in-place faults.
TEST(ColorMatchAVX2, TailsAndInPlaceMatchScalar) {
    if (!colorMatchHasAVX2())
        GTEST_SKIP() << "no AVX2 on this processor";
    const LoadedTable t(randomGrid(3));
    std::mt19937 rng(5);
    for (size_t pixels = 0; pixels <= 33; ++pixels) {
        // Exact-size heap buffers so ASan sees any byte read or written past the row.
        std::vector<uint8_t> src(pixels * 3);
        for (auto& b : src)
            b = uint8_t(rng());
        std::vector<uint8_t> scalar(src.size()), inPlace = src;
        colorMatchScalar(t.table, src.data(), scalar.data(), pixels);
        colorMatchAVX2(t.table, inPlace.data(), inPlace.data(), pixels);
        ASSERT_EQ(scalar, inPlace) << pixels << " pixels";
    }
}

// ---- loading ----

struct LoadCase {
    const char* name;
    size_t length; // of the file handed over
    bool loads;
};

class LoadCMFromBufferTest : public testing::TestWithParam<LoadCase> {};

// Catches a short file accepted (lookups would leave the data) or a long one refused; garbage
// bytes are valid grid data and lookups over them must stay in the buffer (ASan).
TEST_P(LoadCMFromBufferTest, AcceptsOnlyFilesHoldingTheWholeGrid) {
    const LoadCase& c = GetParam();
    std::mt19937 rng(17);
    std::vector<uint8_t> file(c.length);
    for (auto& b : file)
        b = uint8_t(rng());
    ColorMatchTable table;
    InitColorMatch(&table);
    EXPECT_EQ(LoadCMFromBuffer(&table, file.data(), file.size()), c.loads);
    EXPECT_EQ(table.hDIBLUT != nullptr, c.loads);
    if (!c.loads)
        return;
    EXPECT_EQ(table.dwBitsSizeLUT, c.length);
    EXPECT_EQ(0, std::memcmp(&table.bmfHeaderLUT, file.data(), 14));
    uint32_t infoSize = 0;
    std::memcpy(&infoSize, table.lpBI, 4);
    EXPECT_EQ(infoSize, 40u);
    EXPECT_EQ(table.pLUT, table.pDIBLUT + 40);
    EXPECT_EQ(table.pLUT[0], file[54]);
    std::vector<uint8_t> cube;
    for (int v : {0, 7, 8, 247, 248, 254, 255})
        for (int w : {0, 255, 248})
            for (int x : {0, 131, 255})
                cube.insert(cube.end(), {uint8_t(v), uint8_t(w), uint8_t(x)});
    std::vector<uint8_t> out(cube.size());
    EXPECT_TRUE(ColorMatch(&table, cube.data(), out.data(), cube.size() / 3));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LoadCMFromBufferTest,
                         testing::Values(LoadCase{"HeaderOnly", 14, false}, LoadCase{"NoPixelData", 54, false},
                                         LoadCase{"OneEntryShort", kColorTableMinFileBytes - 3, false},
                                         LoadCase{"OneByteShort", kColorTableMinFileBytes - 1, false},
                                         LoadCase{"ExactGrid", kColorTableMinFileBytes, true},
                                         LoadCase{"PaddedRow", kColorTableMinFileBytes + 1, true},
                                         LoadCase{"Long", 4 * kColorTableMinFileBytes, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a refused load that drops the table in use, and missing-argument checks.
TEST(LoadCMFromBuffer, RefusalKeepsThePreviousTableAndMissingArgumentsFail) {
    const auto good = tableFile(distinctEntry);
    LoadedTable t(good);
    const std::vector<uint8_t> shortFile(100, 7);
    EXPECT_FALSE(LoadCMFromBuffer(&t.table, shortFile.data(), shortFile.size()));
    EXPECT_FALSE(LoadCMFromBuffer(&t.table, nullptr, good.size()));
    EXPECT_FALSE(LoadCMFromBuffer(&t.table, good.data(), 0));
    EXPECT_FALSE(LoadCMFromBuffer(nullptr, good.data(), good.size()));
    const Entry e = t.at(1, 2, 3);
    EXPECT_EQ(t.match(8, 16, 24), (std::array<uint8_t, 3>{e[2], e[1], e[0]}));
}

// Catches weights left empty when a table is loaded without InitColorMatch first.
TEST(LoadCMFromBuffer, WorksWithoutInitColorMatch) {
    const auto file = tableFile(distinctEntry);
    ColorMatchTable table;
    ASSERT_TRUE(LoadCMFromBuffer(&table, file.data(), file.size()));
    const uint8_t in[3] = {8, 16, 24};
    uint8_t out[3];
    ASSERT_TRUE(ColorMatch(&table, in, out, 1));
    const Entry e = distinctEntry(1, 2, 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{e[2], e[1], e[0]}));
}

// ---- tone table ----

struct ToneCase {
    const char* name;
    const char* text; // nullptr: no text at all
    bool result;
    std::vector<std::pair<int, int>> entries; // index, expected value
};

class GrayGammaTableTest : public testing::TestWithParam<ToneCase> {};

// Catches atoi-style parsing faults, a missing low-byte cut, reading past the text, or a short
// file leaving entries undefined.
TEST_P(GrayGammaTableTest, ParsesOneNumberPerLine) {
    const ToneCase& c = GetParam();
    uint8_t table[256];
    std::memset(table, 0xAB, sizeof table);
    // An exact-size heap copy with no terminator, so ASan sees a read past the text.
    std::vector<char> text;
    if (c.text)
        text.assign(c.text, c.text + std::strlen(c.text));
    EXPECT_EQ(LoadGrayGammaTableFromBuffer(table, c.text ? text.data() : nullptr, text.size()), c.result);
    for (auto [index, value] : c.entries)
        EXPECT_EQ(int(table[index]), value) << "entry " << index;
}

std::string lines(int count, int value) {
    std::string s;
    for (int n = 0; n < count; ++n)
        s += std::to_string(value) + "\n";
    return s;
}

const std::string kFullFile = lines(256, 9);
const std::string kLongFile = lines(256, 9) + "77\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, GrayGammaTableTest,
    testing::Values(ToneCase{"NoTextGivesIdentity", nullptr, false, {{0, 0}, {128, 128}, {255, 255}}},
                    ToneCase{"EmptyTextGivesIdentity", "", false, {{0, 0}, {255, 255}}},
                    ToneCase{"FirstLine12", "12\n", true, {{0, 12}}},
                    ToneCase{"LowByteOf300", "300\n", true, {{0, 44}}},
                    ToneCase{"NegativeWraps", "-1\n", true, {{0, 255}}},
                    ToneCase{"SpacesSignAndTrailingText", "  +7 px\r\n5abc\n", true, {{0, 7}, {1, 5}}},
                    ToneCase{"NoDigitsIsZero", "abc\n", true, {{0, 0}}},
                    ToneCase{"EmptyLineReadsAheadLikeAtoi", "3\n\n4\n", true, {{0, 3}, {1, 4}, {2, 4}}},
                    ToneCase{"ShortFileKeepsIdentityAfterTheText", "10\n20\n30", true, {{2, 30}, {3, 3}, {255, 255}}},
                    ToneCase{"FullFile", kFullFile.c_str(), true, {{0, 9}, {255, 9}}},
                    ToneCase{"LinesAfter256Ignored", kLongFile.c_str(), true, {{255, 9}}},
                    ToneCase{"HugeNumberIsBounded", "99999999999999999999999\n", true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the row entry point ----

struct RowCase {
    const char* name;
    int colorMode, bitPerPixel;
    bool tableLoaded;
    size_t length;
    enum Expect { Converted, Copied, Toned } expect;
};

class ColorMatchRowTest : public testing::TestWithParam<RowCase> {};

// Catches the wrong treatment per colour mode, an overrun when the pixel size and the colour mode
// disagree (ASan), and a lost tail after the last whole pixel.
TEST_P(ColorMatchRowTest, CorrectsByColourMode) {
    const RowCase& c = GetParam();
    LoadedTable t(tableFile(distinctEntry));
    if (!c.tableLoaded)
        DestroyColorMatch(&t.table);
    uint8_t tone[256];
    for (int n = 0; n < 256; ++n)
        tone[n] = uint8_t(255 - n);
    std::vector<uint8_t> row(c.length);
    for (size_t n = 0; n < row.size(); ++n)
        row[n] = uint8_t(n * 8);
    std::vector<uint8_t> expected = row;
    if (c.expect == RowCase::Toned) {
        for (auto& b : expected)
            b = tone[b];
    } else if (c.expect == RowCase::Converted) {
        ASSERT_TRUE(ColorMatch(&t.table, row.data(), expected.data(), row.size() / 3));
    }
    std::vector<uint8_t> out(c.length, 0xEE);
    colorMatchRow(&t.table, tone, c.colorMode, c.bitPerPixel, row.data(), out.data(), row.size());
    EXPECT_EQ(out, expected);
    colorMatchRow(&t.table, tone, c.colorMode, c.bitPerPixel, row.data(), row.data(), row.size());
    EXPECT_EQ(row, expected) << "in place";
}

INSTANTIATE_TEST_SUITE_P(Modes, ColorMatchRowTest,
                         testing::Values(RowCase{"Colour", 2, 24, true, 30, RowCase::Converted},
                                         RowCase{"ColourTailCopied", 2, 24, true, 32, RowCase::Converted},
                                         RowCase{"ColourNoTableCopied", 2, 24, false, 30, RowCase::Copied},
                                         RowCase{"ColourWithGreyPixelSizeStaysInRow", 2, 8, true, 31,
                                                 RowCase::Converted},
                                         RowCase{"ColourZeroPixelSizeCopied", 2, 0, true, 30, RowCase::Copied},
                                         RowCase{"Grey", 1, 8, true, 31, RowCase::Toned},
                                         RowCase{"BlackAndWhiteCopied", 0, 1, true, 31, RowCase::Copied}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- shipped tables ----

// Catches missing or malformed shipped files and a generator that drifted to harsh corrections.
TEST(ShippedTables, LoadAndCorrectMildly) {
    for (const char* name : {kFlatbedColorTableName, kFeederColorTableName}) {
        ColorMatchTable table;
        ASSERT_TRUE(loadColorMatchResource(&table, name)) << name;
        const uint8_t in[] = {0, 0, 0, 255, 255, 255, 128, 128, 128, 200, 40, 40};
        uint8_t out[sizeof in];
        ASSERT_TRUE(ColorMatch(&table, in, out, 4));
        for (size_t n = 0; n < sizeof in; ++n)
            EXPECT_NEAR(out[n], in[n], 20) << name << " byte " << n;
        EXPECT_LE(out[0] + out[1] + out[2], 6) << name;
        EXPECT_GE(out[3] + out[4] + out[5], 3 * 245) << name;
    }
    uint8_t tone[256];
    ASSERT_TRUE(loadGrayGammaResource(tone));
    EXPECT_EQ(tone[0], 0);
    EXPECT_EQ(tone[255], 255);
    for (int n = 1; n < 256; ++n)
        EXPECT_GE(tone[n], tone[n - 1]) << n;
}

// Catches a missing file that leaves a half-made table instead of pass-through and identity.
TEST(ShippedTables, MissingFilesLeaveColourUnloadedAndGreyIdentity) {
    const std::string empty = testing::TempDir() + "rq_no_tables/";
    std::filesystem::create_directories(empty);
    setResourceDirectoryForTesting(empty);
    ColorMatchTable table;
    EXPECT_FALSE(loadColorMatchResource(&table, kFlatbedColorTableName));
    EXPECT_EQ(table.hDIBLUT, nullptr);
    uint8_t tone[256];
    EXPECT_FALSE(loadGrayGammaResource(tone));
    for (int n = 0; n < 256; ++n)
        ASSERT_EQ(tone[n], n);
    setResourceDirectoryForTesting("");
}

} // namespace
} // namespace rq
