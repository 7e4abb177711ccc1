/*
 * Covers the arithmetic behind the size fields, from rounding and comparing up to the paper size
 * tables and the stored size. DoubleRound and compareFloat define when two sizes count as equal,
 * and PaperSizeState relies on that notion when it decides whether a typed size is a change. The
 * state holds the size in inches and centimetres and works out pixels from its dpi. The remaining
 * tests tie command line names, tags, offered lists and locale defaults together.
 */
#include <gtest/gtest.h>

#include "scan_window/PaperSizes.h"
#include "scan_window/SizeUnits.h"

namespace rq {
namespace {

// decimals is the number of places kept; 0 rounds to a whole number, as pixels need.
struct RoundCase {
    const char* name;
    int decimals;
    double value;
    double expected;
};

class DoubleRoundTest : public ::testing::TestWithParam<RoundCase> {};

// Catches rounding halves to even or towards zero, which shifts sizes shown in the fields.
TEST_P(DoubleRoundTest, HalvesGoAwayFromZero) {
    EXPECT_DOUBLE_EQ(DoubleRound(GetParam().decimals, GetParam().value), GetParam().expected);
}

// The last row pins the bound on large input: 1e12 at two decimals would need 1e14 as a scaled
// integer, far beyond 32 bits, so the result stops at 2147483647 / 100, which is 21474836.47.
INSTANTIATE_TEST_SUITE_P(Table, DoubleRoundTest,
                         ::testing::Values(RoundCase{"PositiveHalf", 2, 2.345, 2.35},
                                           RoundCase{"NegativeHalf", 2, -2.345, -2.35},
                                           RoundCase{"WholeHalf", 0, 2.5, 3},
                                           RoundCase{"WholeBelowHalf", 0, 7015.8, 7016}, RoundCase{"Zero", 2, 0, 0},
                                           RoundCase{"HugeIsBoundedNotUndefined", 2, 1e12, 2147483647 / 100.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// expected is the sign of a against b after rounding: 1 when a is larger, -1 when it is smaller
// and 0 when both round to the same value.
struct CompareCase {
    const char* name;
    int decimals;
    double a;
    double b;
    int expected;
};

class CompareFloatTest : public ::testing::TestWithParam<CompareCase> {};

// Catches comparisons of unrounded values (8.504 would pass as above 8.50).
TEST_P(CompareFloatTest, ComparesAfterRounding) {
    EXPECT_EQ(compareFloat(GetParam().decimals, GetParam().a, GetParam().b), GetParam().expected);
}

// Both sides are rounded before comparing, so 0.762 becomes 0.76 and equals a typed 0.76. At zero
// decimals 600 * 11.693 is 7015.8, which becomes 7016 and equals a typed 7016.
INSTANTIATE_TEST_SUITE_P(Table, CompareFloatTest,
                         ::testing::Values(CompareCase{"EqualAtTwoDecimals", 2, 8.504, 8.5, 0},
                                           CompareCase{"Greater", 2, 8.51, 8.5, 1},
                                           CompareCase{"Smaller", 2, 0.29, 0.3, -1},
                                           CompareCase{"CentimetreMinimumRoundsDown", 2, 0.76, 0.762, 0},
                                           CompareCase{"PixelsAtZeroDecimals", 0, 7016, 600 * 11.693, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// width and height are the exact texts a field would show, so the number of decimals is tested
// along with the value.
struct ShownCase {
    const char* name;
    int64_t tag;
    int32_t unit;
    int32_t dpi;
    const char* width;
    const char* height;
};

class PaperSizeShownTest : public ::testing::TestWithParam<ShownCase> {};

// Catches a missing 0.0001 (29.69 cm for A4) or a wrong table entry.
TEST_P(PaperSizeShownTest, ShowsInUnit) {
    PaperSizeState state;
    state.dpi = GetParam().dpi;
    state.setInches(paperSizeInches(GetParam().tag));
    // The format belongs to the unit: two decimals for inches and centimetres, none for pixels. It
    // has to take one double, since the size is handed to snprintf unchecked.
    const char* format = fieldFormatForUnit(GetParam().unit);
    char w[32], h[32];
    std::snprintf(w, sizeof w, format, state.lastWidth(GetParam().unit));
    std::snprintf(h, sizeof h, format, state.lastHeight(GetParam().unit));
    EXPECT_STREQ(w, GetParam().width);
    EXPECT_STREQ(h, GetParam().height);
}

// Letter shows the conversion plainly: 8.5 * 2.54 is 21.59 and 11 * 2.54 is 27.94. A tag past the
// end of the table gives an empty size, shown as 0.00, instead of a failure.
INSTANTIATE_TEST_SUITE_P(Table, PaperSizeShownTest,
                         ::testing::Values(ShownCase{"A4Centimetres", 5, 1, 300, "21.00", "29.70"},
                                           ShownCase{"A4Inches", 5, 0, 300, "8.27", "11.69"},
                                           ShownCase{"A4Pixels300", 5, 2, 300, "2480", "3508"},
                                           ShownCase{"LetterCentimetres", 3, 1, 300, "21.59", "27.94"},
                                           ShownCase{"Tag11StillHasItsSize", 11, 0, 300, "7.68", "10.51"},
                                           ShownCase{"TagAbove12IsEmpty", 13, 0, 300, "0.00", "0.00"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches centimetres recomputed from inches (21.59 cm would come back as 21.5900something).
TEST(PaperSizeState, TypedCentimetresComeBackUnchanged) {
    // Starting from A4 makes the typed size a real change, so the store has to write it.
    PaperSizeState state;
    state.setInches(paperSizeInches(kPaperSizeA4));
    ASSERT_TRUE(state.storePaperSize({21.59, 20.0}, kUnitCentimetre));
    EXPECT_DOUBLE_EQ(state.paperSizeCM.width, 21.59);
    // The inches are derived from the typed centimetres (21.59 / 2.54 is 8.5), so they are
    // compared at two decimals; the centimetres themselves must come back as typed.
    EXPECT_EQ(compareFloat(2, state.lastWidth(kUnitInch), 8.5), 0);
    EXPECT_DOUBLE_EQ(state.lastWidth(kUnitCentimetre), 21.59);
}

// Catches a store that overwrites the master value when the same size is typed again.
TEST(PaperSizeState, SameValueAgainChangesNothing) {
    PaperSizeState state;
    state.setInches({8.268, 11.693});
    // These are copies taken before the stores. They are later compared with EXPECT_EQ, which
    // allows no tolerance, so even a tiny overwrite is noticed.
    const SizeD inches = state.paperSizeInch;
    const SizeD cm = state.paperSizeCM;
    // 8.268 by 11.693 is displayed as 8.27 by 11.69. Storing the displayed text must succeed yet
    // keep the finer values, or the size would drift each time a field is left untouched.
    ASSERT_TRUE(state.storePaperSize({8.27, 11.69}, kUnitInch));
    EXPECT_EQ(state.paperSizeInch.width, inches.width);
    EXPECT_EQ(state.paperSizeCM.height, cm.height);
    state.dpi = 300;
    // At 300 dpi the stored size is 2480.4 by 3507.9 pixels, which rounds to exactly these
    // numbers, so this too counts as no change.
    ASSERT_TRUE(state.storePaperSize({2480, 3508}, kUnitPixel));
    EXPECT_EQ(state.paperSizeInch.height, inches.height);
    // An unknown unit is reported by false.
    EXPECT_FALSE(state.storePaperSize({1, 1}, 7));
}

// flatbed and feeder say whether the size is offered for that source; landscape says whether it is
// fed sideways.
struct NameCase {
    const char* name;
    const char* cliName;
    int64_t tag;
    bool flatbed;
    bool feeder;
    bool landscape;
};

class PaperSizeNameTest : public ::testing::TestWithParam<NameCase> {};

// Catches a size offered on the wrong list or a wrong landscape flag.
TEST_P(PaperSizeNameTest, NameTagListsAndLandscape) {
    const NameCase& c = GetParam();
    // The name must resolve to the right tag first, as the checks below use the tag from the
    // table.
    ASSERT_EQ(paperSizeForName(c.cliName), std::optional<int64_t>(c.tag));
    EXPECT_EQ(isPaperSizeOffered(c.tag, 1), c.flatbed);
    EXPECT_EQ(isPaperSizeOffered(c.tag, 2), c.feeder);
    // Source 4, the duplex feeder, offers the same sizes as source 2.
    EXPECT_EQ(isPaperSizeOffered(c.tag, 4), c.feeder);
    EXPECT_EQ(isLandscapePaperSize(c.tag), c.landscape);
}

// Names are accepted in mixed case, as "Statement", "A4" and "a5" show. The small cards and photo
// sizes are for the flatbed only, while legal is for the feeder only, since its 14 inches exceed
// the bed's 11.69.
INSTANTIATE_TEST_SUITE_P(Table, PaperSizeNameTest,
                         ::testing::Values(NameCase{"ThreeByFive", "3x5", 0, true, false, false},
                                           NameCase{"FourBySix", "4x6", 1, true, false, false},
                                           NameCase{"FiveBySeven", "5x7", 2, true, false, false},
                                           NameCase{"Letter", "letter", 3, true, true, false},
                                           NameCase{"Statement", "Statement", 4, true, true, true},
                                           NameCase{"A4", "A4", 5, true, true, false},
                                           NameCase{"A5", "a5", 6, true, true, true},
                                           NameCase{"B5Jis", "b5-jis", 7, true, true, false},
                                           NameCase{"Executive", "executive", 8, true, true, false},
                                           NameCase{"BusinessCard", "business-card", 9, true, false, false},
                                           NameCase{"Legal", "legal", 10, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches unknown names mapped to a size, or the locale defaults swapped.
TEST(PaperSizes, UnknownNamesAndLocaleDefaults) {
    EXPECT_FALSE(paperSizeForName("tabloid"));
    EXPECT_FALSE(paperSizeForName(""));
    // -1 stands for no choice made, and only then does the flag decide: true gives A4 and
    // centimetres, false gives letter and inches. An explicit unit such as 2 wins over the flag.
    EXPECT_EQ(resolvePaperSize(-1, true), kPaperSizeA4);
    EXPECT_EQ(resolvePaperSize(-1, false), kPaperSizeLetter);
    EXPECT_EQ(resolveUnit(-1, true), kUnitCentimetre);
    EXPECT_EQ(resolveUnit(-1, false), kUnitInch);
    EXPECT_EQ(resolveUnit(2, true), kUnitPixel);
}

} // namespace
} // namespace rq
