/*
 * Checks the four functions behind a typed size: dimensionText turns a number into text or into
 * nothing, dimensionValue and dimensionFloatValue read a number back, and isPartialDimensionValid
 * judges text while it is being typed. Each rule is a row in a table, and the row's name becomes
 * the test's suffix, so it must be unique in its table and hold only characters gtest allows in
 * names. The cases share no data, but the reading test switches the process-wide numeric locale
 * and must put it back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

#include "scan_window/DimensionText.h"

namespace rq {
namespace {

struct ShowCase {
    const char* name;
    double value;
    const char* format;
    const char* expected;
};

class DimensionTextShowTest : public ::testing::TestWithParam<ShowCase> {};

// Catches printf's half-to-even in pixel mode (850.5 must show 851), a "-0", and a format taken
// from outside being handed to printf.
TEST_P(DimensionTextShowTest, ShowsValueInFormat) {
    const auto text = dimensionText(GetParam().value, GetParam().format);
    // Stops here on an empty result, because the next line dereferences it.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, GetParam().expected);
}

// In whole numbers halves go away from zero: 849.5 gives 850 and 850.5 gives 851, where
// half-to-even would give 850 for both. With "%.1f" the exact tie 1.25 still goes to the even
// digit, 1.2. A format that isn't accepted falls back to two decimals, and 1e20 rules out a detour
// through a 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Table, DimensionTextShowTest,
    ::testing::Values(ShowCase{"PixelHalfUp", 850.5, "%.0f", "851"}, ShowCase{"PixelHalfOdd", 849.5, "%.0f", "850"},
                      ShowCase{"PixelWhole", 850.0, "%.0f", "850"}, ShowCase{"PixelNegativeHalf", -2.5, "%.0f", "-3"},
                      ShowCase{"PixelSmallNegative", -0.4, "%.0f", "0"}, ShowCase{"TwoDecimals", 8.5, "%.2f", "8.50"},
                      ShowCase{"TwoDecimalsCentimetres", 21.59, "%.2f", "21.59"},
                      ShowCase{"OtherPrecision", 1.25, "%.1f", "1.2"},
                      ShowCase{"UnknownFormatFallsBack", 3.14159, "%s%s%n", "3.14"},
                      ShowCase{"LargeValueWholeDigits", 1e20, "%.0f", "100000000000000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DimensionTextShow, NotANumberHasNoText) {
    EXPECT_FALSE(dimensionText(std::numeric_limits<double>::quiet_NaN(), "%.2f").has_value());
    EXPECT_FALSE(dimensionText(std::numeric_limits<double>::infinity(), "%.0f").has_value());
}

struct ReadCase {
    const char* name;
    const char* text;
    double expected;
};

class DimensionTextReadTest : public ::testing::TestWithParam<ReadCase> {};

// Catches reading in the user's locale (a German locale would stop at the point), failing on a
// trailing unit, and hex or "inf" texts that strtod would take.
TEST_P(DimensionTextReadTest, ReadsLeadingNumberInCLocale) {
    // Where that locale isn't installed, setlocale returns null and changes nothing, so the case
    // still passes but proves less.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // when installed
    EXPECT_DOUBLE_EQ(dimensionValue(GetParam().text), GetParam().expected);
    // A locale left behind would leak into later tests of the same process; the EXPECT above
    // doesn't return on failure, so this line is still reached.
    std::setlocale(LC_NUMERIC, "C");
}

// Reading stops at the first character that can't continue the number: "2e" gives 2, "8,5" gives 8
// and "0x10" gives 0. Text without a number also gives 0, so callers can't tell "abc" from a typed
// zero, and "1e999" gives 0 instead of infinity.
INSTANTIATE_TEST_SUITE_P(Table, DimensionTextReadTest,
                         ::testing::Values(ReadCase{"Plain", "8.5", 8.5}, ReadCase{"LeadingBlanks", "  12.25", 12.25},
                                           ReadCase{"TrailingText", "8.5in", 8.5}, ReadCase{"Empty", "", 0},
                                           ReadCase{"NoNumber", "abc", 0}, ReadCase{"LonePoint", ".", 0},
                                           ReadCase{"LeadingPoint", ".5", 0.5}, ReadCase{"Signed", "-3", -3},
                                           ReadCase{"Plus", "+4.5", 4.5}, ReadCase{"Exponent", "1e2", 100},
                                           ReadCase{"DanglingExponent", "2e", 2}, ReadCase{"Comma", "8,5", 8},
                                           ReadCase{"Hex", "0x10", 0}, ReadCase{"Infinity", "inf", 0},
                                           ReadCase{"OutOfRange", "1e999", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches reading the height through a double (its float value is what the store keeps).
TEST(DimensionTextRead, HeightReadsAsFloat) {
    // The expected value is the float nearest to 11.693, widened exactly; a plain double 11.693
    // would not be equal.
    EXPECT_EQ(double(dimensionFloatValue("11.693")), 11.692999839782715);
    EXPECT_EQ(dimensionFloatValue("junk"), 0.0f);
}

struct KeystrokeCase {
    const char* name;
    const char* text;
    bool accepted;
};

class DimensionKeystrokeTest : public ::testing::TestWithParam<KeystrokeCase> {};

// Catches an off-by-one in the length limit, a second point, signs and exponents slipping in.
TEST_P(DimensionKeystrokeTest, FollowsKeystrokeRule) {
    EXPECT_EQ(isPartialDimensionValid(GetParam().text), GetParam().accepted);
}

// Seven characters pass and eight fail. Empty text and a lone point pass because a number can
// still grow from them. Signs and exponents are refused here although dimensionValue reads them.
// The NonAscii literal is split so that the 5 isn't taken as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(Table, DimensionKeystrokeTest,
                         ::testing::Values(KeystrokeCase{"SixCharacters", "12.345", true},
                                           KeystrokeCase{"SevenCharacters", "12.3456", true},
                                           KeystrokeCase{"EightCharacters", "12.34567", false},
                                           KeystrokeCase{"Empty", "", true}, KeystrokeCase{"LonePoint", ".", true},
                                           KeystrokeCase{"SecondPoint", "1.2.", false},
                                           KeystrokeCase{"Minus", "-1", false}, KeystrokeCase{"Exponent", "1e5", false},
                                           KeystrokeCase{"Comma", "8,5", false}, KeystrokeCase{"Blank", "8 5", false},
                                           KeystrokeCase{"NonAscii",
                                                         "8\xc2\xb7"
                                                         "5",
                                                         false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rq
