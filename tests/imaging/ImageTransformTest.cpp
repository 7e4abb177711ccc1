#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/ImageTransform.h"

namespace rq {
namespace {

struct Row {
    uint64_t index;
    std::vector<uint8_t> bytes;
    uint64_t channels;
};

// Collects what a transform hands on; the bytes are copied because they live only for the call.
struct Collector {
    std::vector<Row> rows;
    ImageTransform::RowHandler handler() {
        return [this](uint64_t index, const uint8_t* bytes, uint64_t length, uint64_t channels) {
            rows.push_back({index, std::vector<uint8_t>(bytes, bytes + length), channels});
        };
    }
};

std::vector<uint8_t> flat(size_t length, uint8_t value) {
    return std::vector<uint8_t>(length, value);
}

// ---- zoom ----

// Catches a changed row, index or length when no reduction is needed.
TEST(Zoom, EqualResolutionsPassRowsThrough) {
    ImageTransform t;
    Collector out;
    const auto row = flat(12, 77);
    for (uint64_t i : {0, 1, 5})
        t.zoom(true, i, row.data(), row.size(), 300, 3, 300, out.handler());
    ASSERT_EQ(out.rows.size(), 3u);
    EXPECT_EQ(out.rows[2].index, 5u);
    EXPECT_EQ(out.rows[2].bytes, row);
    EXPECT_EQ(out.rows[2].channels, 3u);
}

// Catches a disabled or impossible reduction that still emits or divides by zero.
TEST(Zoom, DisabledOrBadResolutionDoesNothing) {
    ImageTransform t;
    Collector out;
    const auto row = flat(12, 77);
    t.zoom(false, 1, row.data(), row.size(), 300, 3, 200, out.handler());
    t.zoom(true, 1, row.data(), row.size(), 0, 3, 200, out.handler());
    t.zoom(true, 1, row.data(), row.size(), 300, 3, 0, out.handler());
    EXPECT_TRUE(out.rows.empty());
}

struct FlatCase {
    const char* name;
    int dstRes;
    uint64_t channels;
};

class ZoomFlatTest : public testing::TestWithParam<FlatCase> {};

// Catches drift in the smoothing weights or the row blend (a flat page must stay flat).
TEST_P(ZoomFlatTest, FlatHundredStaysHundred) {
    const FlatCase& c = GetParam();
    ImageTransform t;
    Collector out;
    const auto row = flat(300 * c.channels, 100);
    for (uint64_t i = 0; i < 6; ++i)
        t.zoom(true, i, row.data(), row.size(), 300, c.channels, c.dstRes, out.handler());
    ASSERT_FALSE(out.rows.empty());
    for (const Row& r : out.rows) {
        ASSERT_EQ(r.bytes.size(), size_t(300 * c.channels * c.dstRes / 300));
        EXPECT_EQ(r.bytes, flat(r.bytes.size(), 100)) << "row " << r.index;
    }
}

INSTANTIATE_TEST_SUITE_P(Reductions, ZoomFlatTest,
                         testing::Values(FlatCase{"Grey200", 200, 1}, FlatCase{"Grey100", 100, 1},
                                         FlatCase{"Colour200", 200, 3}, FlatCase{"Colour100", 100, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches wrong producing rows, output numbering, or a blend with the wrong saved row: rows 0 and
// 3 only feed the saved row (values 100 and 200); the producing rows are black, so each output
// byte is trunc(0.81 x saved value).
TEST(Zoom, TwoThirdsMapsRowsAndBlendsWithTheLastSavedRow) {
    ImageTransform t;
    Collector out;
    const uint8_t values[6] = {100, 0, 0, 200, 0, 0};
    for (uint64_t i = 0; i < 6; ++i) {
        const auto row = flat(300, values[i]);
        t.zoom(true, i, row.data(), row.size(), 300, 1, 200, out.handler());
    }
    ASSERT_EQ(out.rows.size(), 4u);
    const uint8_t expected[4] = {81, 81, 162, 162};
    for (size_t n = 0; n < 4; ++n) {
        EXPECT_EQ(out.rows[n].index, n);
        EXPECT_EQ(out.rows[n].bytes, flat(200, expected[n])) << "output row " << n;
    }
}

// Catches the wrong source pixels or a wrong right-edge form: 300 grey pixels at a third give
// 100 from pixels 2, 5, ..., 299. Only those carry 250; the saved row is black, so an output byte
// is trunc(0.19 x trunc(H)): H = 0.62 x 250 inside, 0.62 x 250 + 0.19 x 250 at the right edge.
TEST(Zoom, OneThirdUsesEveryThirdPixelAndTheRightEdgeForm) {
    ImageTransform t;
    Collector out;
    std::vector<uint8_t> row(300, 0);
    for (size_t q = 2; q < 300; q += 3)
        row[q] = 250;
    const auto black = flat(300, 0);
    t.zoom(true, 0, black.data(), black.size(), 300, 1, 100, out.handler());
    t.zoom(true, 1, black.data(), black.size(), 300, 1, 100, out.handler());
    t.zoom(true, 2, row.data(), row.size(), 300, 1, 100, out.handler());
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0].index, 0u);
    std::vector<uint8_t> expected(100, 29);
    expected[99] = 38;
    EXPECT_EQ(out.rows[0].bytes, expected);
}

// Catches state carried over a page: row 0 of the next page restarts the numbering.
TEST(Zoom, RowZeroStartsANewPage) {
    ImageTransform t;
    Collector out;
    const auto row = flat(30, 50);
    for (int page = 0; page < 2; ++page)
        for (uint64_t i = 0; i < 3; ++i)
            t.zoom(true, i, row.data(), row.size(), 300, 1, 100, out.handler());
    ASSERT_EQ(out.rows.size(), 2u);
    EXPECT_EQ(out.rows[0].index, 0u);
    EXPECT_EQ(out.rows[1].index, 0u);
}

// Catches reading a saved row shorter than the current one, and channel counts that would divide
// by zero or index past the row; such rows come out zeroed at the reduced length.
TEST(Zoom, OddInputsStayInsideTheirBuffers) {
    ImageTransform t;
    Collector out;
    const auto shortRow = flat(9, 10);
    const auto row = flat(300, 90);
    t.zoom(true, 0, shortRow.data(), shortRow.size(), 300, 1, 100, out.handler());
    t.zoom(true, 2, row.data(), row.size(), 300, 1, 100, out.handler());
    for (uint64_t channels : {0, 2, 4}) {
        ImageTransform fresh;
        fresh.zoom(true, 2, row.data(), row.size(), 300, channels, 100, out.handler());
    }
    ASSERT_EQ(out.rows.size(), 4u);
    EXPECT_EQ(out.rows[0].bytes.size(), 100u);
    for (size_t n = 1; n < 4; ++n)
        EXPECT_EQ(out.rows[n].bytes, flat(100, 0));
}

// ---- rotate180 ----

// Catches emitting early, in the wrong order, with the wrong numbering or unmirrored rows.
TEST(Rotate180, EmitsThePageOnceAtItsEndLastRowFirst) {
    ImageTransform t;
    Collector out;
    const std::vector<std::vector<uint8_t>> page = {
        {1, 2, 3, 4, 5, 6}, {11, 12, 13, 14, 15, 16}, {21, 22, 23, 24, 25, 26}};
    t.rotate180(0, page[0].data(), 6, 3, false, out.handler());
    t.rotate180(1, page[1].data(), 6, 3, false, out.handler());
    EXPECT_TRUE(out.rows.empty());
    t.rotate180(2, page[2].data(), 6, 3, true, out.handler());
    ASSERT_EQ(out.rows.size(), 3u);
    EXPECT_EQ(out.rows[0].index, 0u);
    EXPECT_EQ(out.rows[0].bytes, (std::vector<uint8_t>{24, 25, 26, 21, 22, 23}));
    EXPECT_EQ(out.rows[1].bytes, (std::vector<uint8_t>{14, 15, 16, 11, 12, 13}));
    EXPECT_EQ(out.rows[2].index, 2u);
    EXPECT_EQ(out.rows[2].bytes, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
}

// Catches rows of a broken page leaking into the next one, or cancel keeping them.
TEST(Rotate180, RowZeroAndCancelDiscardCollectedRows) {
    ImageTransform t;
    Collector out;
    const std::vector<uint8_t> a = {1, 2}, b = {3, 4};
    t.rotate180(0, a.data(), 2, 1, false, out.handler());
    t.rotate180(1, a.data(), 2, 1, false, out.handler());
    t.rotate180(0, b.data(), 2, 1, true, out.handler()); // the earlier page never ended
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0].bytes, (std::vector<uint8_t>{4, 3}));
    t.rotate180(1, a.data(), 2, 1, false, out.handler());
    t.cancel();
    EXPECT_TRUE(t.pageData.empty());
}

// Catches reading past the collected bytes when the end row is longer than the rows before it.
TEST(Rotate180, LongerEndRowEmitsOnlyWholeRows) {
    ImageTransform t;
    Collector out;
    const std::vector<uint8_t> small = {1, 2, 3}, big = {4, 5, 6, 7, 8, 9, 10};
    t.rotate180(0, small.data(), small.size(), 1, false, out.handler());
    t.rotate180(1, big.data(), big.size(), 1, true, out.handler());
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0].bytes.size(), big.size());
}

// ---- mirror ----

struct MirrorCase {
    const char* name;
    uint8_t channels;
    std::vector<uint8_t> in, out;
};

class MirrorTest : public testing::TestWithParam<MirrorCase> {};

// Catches pixels split apart, a missed middle pair, and touching rows of other channel counts.
TEST_P(MirrorTest, ReversesPixelOrder) {
    const MirrorCase& c = GetParam();
    std::vector<uint8_t> row = c.in;
    ImageTransform::mirrorImageBuffer(row.data(), uint32_t(row.size()), c.channels);
    EXPECT_EQ(row, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MirrorTest,
    testing::Values(MirrorCase{"GreyBytes", 1, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}},
                    MirrorCase{"ColourPixels", 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {7, 8, 9, 4, 5, 6, 1, 2, 3}},
                    MirrorCase{"ColourEven", 3, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 1, 2, 3}},
                    MirrorCase{"ColourShorterThanAPixel", 3, {1, 2}, {1, 2}},
                    MirrorCase{"FourChannelsUnchanged", 4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
                    MirrorCase{"Empty", 1, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- when to turn ----

struct TurnCase {
    const char* name;
    int paperSource;
    bool landscape;
    int binding;
    int64_t page;
    bool turns;
};

class IsNeedRotate180Test : public testing::TestWithParam<TurnCase> {};

// Catches a swapped row of the binding table or turning front sides.
TEST_P(IsNeedRotate180Test, FollowsTheBindingTable) {
    const TurnCase& c = GetParam();
    EXPECT_EQ(ImageTransform::isNeedRotate180(c.paperSource, c.landscape, c.binding, c.page), c.turns);
}

INSTANTIATE_TEST_SUITE_P(Bindings, IsNeedRotate180Test,
                         testing::Values(TurnCase{"ArdfPortraitTop", 3, false, 1, 1, true},
                                         TurnCase{"ArdfPortraitBottomLandscape", 3, false, 4, 1, true},
                                         TurnCase{"ArdfPortraitBottom", 3, false, 2, 1, false},
                                         TurnCase{"ArdfLandscapeBottom", 3, true, 2, 3, true},
                                         TurnCase{"ArdfLandscapeTopLandscape", 3, true, 3, 1, true},
                                         TurnCase{"ArdfLandscapeTop", 3, true, 1, 1, false},
                                         TurnCase{"DadfPortraitBottom", 4, false, 2, 1, true},
                                         TurnCase{"DadfPortraitTopLandscape", 4, false, 3, 1, true},
                                         TurnCase{"DadfPortraitTop", 4, false, 1, 1, false},
                                         TurnCase{"DadfLandscapeTop", 4, true, 1, 1, true},
                                         TurnCase{"DadfLandscapeBottomLandscape", 4, true, 4, 5, true},
                                         TurnCase{"FrontSideNever", 3, false, 1, 2, false},
                                         TurnCase{"OneSidedFeederNever", 2, false, 1, 1, false},
                                         TurnCase{"FlatbedNever", 1, true, 1, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rq
