/*
 * Checks the limits on a custom paper size typed in inches, centimetres or pixels, and on a
 * selection dragged with the mouse. A typed size is refused with a list of ready message texts,
 * empty when it fits, whereas a dragged one is silently brought into range. The expected refusals
 * are built with formatMessage, so the table tests the choice and order of messages; the English
 * wording is checked separately.
 */
#include <gtest/gtest.h>

#include "scan_window/MessageTexts.h"
#include "scan_window/SizeLimits.h"

namespace rq {
namespace {

// The minimum comes first because the texts fill their placeholders in that order.
std::string message(const char* key, const char* minimum, const char* maximum) {
    return formatMessage(key, {minimum, maximum});
}

struct LimitCase {
    const char* name;
    int32_t unit;
    int32_t dpi;
    double width;
    double height;
    std::vector<std::string> refusals; // in the order shown
};

class SizeLimitTest : public ::testing::TestWithParam<LimitCase> {};

// Catches off-by-rounding limits, the wrong dimension's message, or the refusals out of order.
TEST_P(SizeLimitTest, RefusalsInOrder) {
    EXPECT_EQ(checkCustomPaperSize({GetParam().width, GetParam().height}, GetParam().unit, GetParam().dpi),
              GetParam().refusals);
}

// Limits are compared as shown in the unit. At 600 dpi, 11.693 in is 7015.8 pixels, so 7016 passes
// and 7017 does not. The minimum of 0.30 in is 0.762 cm, so 0.76 passes. When both sides are too
// large only the height is reported; a side below the minimum follows a side above the maximum,
// whichever dimension each is.
INSTANTIATE_TEST_SUITE_P(
    Table, SizeLimitTest,
    ::testing::Values(
        LimitCase{"InchMaximumWidthPasses", 0, 300, 8.50, 11.0, {}},
        LimitCase{"InchWidthOverMaximum", 0, 300, 8.51, 11.0, {message("IDS_OUTRANGE_INCH", "0.30", "8.50")}},
        LimitCase{"InchMinimumPasses", 0, 300, 0.30, 0.30, {}},
        LimitCase{"InchHeightUnderMinimum", 0, 300, 1, 0.29, {message("IDS_OUTRANGE_INCH", "0.30", "11.69")}},
        LimitCase{"BothOverShowsHeight", 0, 300, 9, 12, {message("IDS_OUTRANGE_INCH", "0.30", "11.69")}},
        LimitCase{"CentimetreMinimumAtTwoDecimals", 1, 300, 0.76, 5, {}},
        LimitCase{"CentimetreUnderMinimum", 1, 300, 0.75, 5, {message("IDS_OUTRANGE_CM", "0.76", "21.59")}},
        LimitCase{"CentimetreHeightMaximum", 1, 300, 5, 29.70, {}},
        LimitCase{"Pixel600MaximumHeight", 2, 600, 5100, 7016, {}},
        LimitCase{"Pixel600OverHeight", 2, 600, 5100, 7017, {message("IDS_OUTRANGE_PIXEL", "180", "7016")}},
        LimitCase{"Pixel300TallAndNarrow",
                  2,
                  300,
                  10,
                  3600,
                  {message("IDS_OUTRANGE_PIXEL", "90", "3508"), message("IDS_OUTRANGE_PIXEL", "90", "2550")}},
        LimitCase{"TooWideAndTooLowShowsBothMaximumFirst",
                  0,
                  300,
                  9,
                  0.1,
                  {message("IDS_OUTRANGE_INCH", "0.30", "8.50"), message("IDS_OUTRANGE_INCH", "0.30", "11.69")}},
        LimitCase{"UnknownUnitRefusesNothing", 5, 300, 100, 100, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a message text missing its numbers or a key shown instead of English.
TEST(SizeLimits, MessagesCarryMinimumAndMaximum) {
    EXPECT_EQ(*widthErrorMessage(0, 300), "Enter a value between 0.30 and 8.50 inches.");
    EXPECT_EQ(*heightErrorMessage(1, 300), "Enter a value between 0.76 and 29.70 centimetres.");
    EXPECT_EQ(*heightErrorMessage(2, 300), "Enter a value between 90 and 3508 pixels.");
    EXPECT_FALSE(widthErrorMessage(3, 300));
}

// Catches a dragged selection left outside the bed or below the minimum.
TEST(SizeLimits, DraggedSelectionIsClamped) {
    // The clamp stops at the exact 11.693, not at the 11.69 that the messages show.
    const SizeD big = clampSelectionInches({9, 12});
    EXPECT_DOUBLE_EQ(big.width, 8.5);
    EXPECT_DOUBLE_EQ(big.height, 11.693);
    const SizeD small = clampSelectionInches({0.1, 0.2});
    EXPECT_DOUBLE_EQ(small.width, 0.3);
    EXPECT_DOUBLE_EQ(small.height, 0.3);
}

} // namespace
} // namespace rq
